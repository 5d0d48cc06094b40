// The listing for a reader: one line a record, one an item, values in
// aligned columns.
#include <cmath>
#include <cstring>

#include "inspect/render.h"

namespace zb::inspect {
namespace {

using companion::grouped;

// A real exactly (nine significant digits), an integer, or a logical as T
// or F by its lowest bit, with the word when it is neither 0 nor 1.
void put_value(std::string& out, Elem e, std::uint32_t w) {
  switch (e) {
    case Elem::Real: {
      float f;
      std::memcpy(&f, &w, 4);
      // NaN and infinities are left to printf, which spells them as words; only the JSON listing
      // needs a substitute.
      appendf(out, "%.9g", static_cast<double>(f));
      return;
    }
    case Elem::Integer: appendf(out, "%d", static_cast<std::int32_t>(w)); return;
    case Elem::Logical:
      out += (w & 1u) != 0 ? 'T' : 'F';
      // The letter alone would hide the other bits: a word of 2 prints as F(0x00000002), and one
      // of 0xffffffff as T(0xffffffff).
      if (w > 1) appendf(out, "(0x%08x)", w);
      return;
  }
}

// Writes part of a line and no line end, because the caller has already put the item's or level's
// columns before it and ends the line itself.
void put_stats(std::string& out, const Stats& s) {
  const auto ll = [](std::int64_t v) { return static_cast<long long>(v); };
  if (s.elem == Elem::Logical) {
    appendf(out, "true %lld  false %lld", ll(s.trues), ll(s.count - s.trues));
    return;
  }
  // Dashes stand in when nothing was counted, since min and max would then show their initial 0 as
  // if it had been found.
  if (s.counted > 0) {
    appendf(out, "min %.9g  max %.9g  mean %.7g", s.min, s.max,
            s.sum / static_cast<double>(s.counted));
  } else {
    out += "min -  max -  mean -";
  }
  if (s.elem == Elem::Real) {
    appendf(out, "  nan %lld  inf %lld  subnormal %lld", ll(s.nan), ll(s.inf), ll(s.subnormal));
  }
}

// Appends lines to the caller's string. Text has no brackets to close, so several of the closing
// calls write nothing. A grid row is built by three calls: row_begin writes the j label,
// row_values the cells, in one or more runs, and row_end the line end.
class TextRenderer final : public Renderer {
 public:
  explicit TextRenderer(std::string& out) : out_(out) {}

  // The file name and the reason go to standard error, not into the listing.
  void unreadable(std::string_view, const std::string&) override {}

  void dump(std::string_view file, std::uint64_t bytes, std::uint64_t lines) override {
    out_.append(file);
    appendf(out_,
            ": the text dump of the sea-ice field sice that zelbrix writes, %s bytes in %s "
            "line%s; its values are those of sfckiv2.dat, and zelbrix-verify checks them\n",
            grouped(bytes).c_str(), grouped(lines).c_str(), lines == 1 ? "" : "s");
  }

  void listing_begin(std::string_view file, const FileLayout* layout, std::uint64_t bytes,
                     std::size_t records) override {
    out_.append(file);
    out_ += ": ";
    if (layout) {
      appendf(out_, "%s file \"%s\", ", kind_text(layout->kind), layout->table_name.c_str());
    }
    appendf(out_, "%s bytes, %s record%s", grouped(bytes).c_str(), grouped(records).c_str(),
            records == 1 ? "" : "s");
    if (!layout) out_ += " (not a file zelbrix reads or writes: records only)";
    out_ += '\n';
  }

  // The number shown counts from 1. The clause on bytes beyond the items appears only when there
  // are some, so the layout itself is not needed here.
  void record_begin(std::size_t k, const scan::RecordSpan& r, const RecordLayout*,
                    std::uint64_t beyond) override {
    appendf(out_, "record %zu at byte %s: %s bytes, %zu piece%s", k + 1, grouped(r.offset).c_str(),
            grouped(r.length).c_str(), r.pieces.size(), r.pieces.size() == 1 ? "" : "s");
    if (beyond > 0) appendf(out_, ", %s bytes beyond its items", grouped(beyond).c_str());
    out_ += '\n';
  }

  void item(std::size_t index, const ItemLayout& it, const ItemStats& s) override {
    std::string shape;
    for (std::size_t d = 0; d < it.dims.size(); ++d) {
      if (d > 0) shape += 'x';
      shape += std::to_string(it.dims[d]);
    }
    // The widths are minimums: a longer name or shape is not cut but pushes the rest of its line
    // to the right.
    appendf(out_, "  %2zu %-12s %-8s %-16s ", index + 1, it.name.c_str(), elem_name(it.elem),
            shape.c_str());
    // A small item shows its elements in place of the statistics, which would say less in the same
    // space.
    if (!s.small.empty()) {
      out_ += s.small.size() == 1 ? "value" : "values";
      for (std::uint32_t w : s.small) {
        out_ += ' ';
        put_value(out_, it.elem, w);
      }
    } else {
      put_stats(out_, s.total);
    }
    out_ += '\n';
    // Levels of more than one further dimension also show their indices.
    const bool indices = it.dims.size() > static_cast<std::size_t>(it.plane_rank) + 1;
    for (std::size_t l = 0; l < s.levels.size(); ++l) {
      // With plane_rank 3, an item of six dims gives 6 > 4 and shows the label; one of four dims
      // gives 4 > 4 and leaves the column blank, as the level number already is the index.
      appendf(out_, "       level %-4zu %-25s ", l + 1,
              indices ? it.level_label(static_cast<std::int64_t>(l)).c_str() : "");
      put_stats(out_, s.levels[l]);
      out_ += '\n';
    }
  }

  void record_end(const RecordLayout*) override {}

  void listing_end(const Outcome& o, bool stopped, std::uint64_t max_listed) override {
    // The note is written only for a walk cut short at the limit without an error; in the other
    // cases nothing is added.
    if (!o && stopped) {
      appendf(out_, "(the listing stops after %s records)\n", grouped(max_listed).c_str());
    }
  }

  void values_begin(std::string_view file, std::int64_t record, const ItemLayout& it,
                    std::int64_t level) override {
    // A string_view need not end in a null byte, so its length is passed as the precision.
    appendf(out_, "%.*s record %lld item %s level %lld", static_cast<int>(file.size()), file.data(),
            static_cast<long long>(record), it.name.c_str(), static_cast<long long>(level));
    // level counts from 1 here and level_label from 0, hence the subtraction. An item with a
    // single level needs no label.
    if (it.levels() > 1) {
      out_ += ' ';
      out_ += it.level_label(level - 1);
    }
    out_ += '\n';
  }

  void list_begin() override {}
  // One element a line, with its position from 1. As first carries on from run to run, a run with
  // first = 4 starts at 5 and the numbering has no gap.
  void list_values(Elem e, const std::uint32_t* w, std::size_t n, std::int64_t first) override {
    for (std::size_t k = 0; k < n; ++k) {
      appendf(out_, "%6lld  ", static_cast<long long>(first + static_cast<std::int64_t>(k) + 1));
      put_value(out_, e, w[k]);
      out_ += '\n';
    }
  }
  void list_end() override {}

  void faces_begin() override {}
  // Writes the column heads for the rows that follow. The corner label is 6 characters wide like
  // the j label of row_begin, and each head takes a space and 15 characters like a cell of
  // row_values, so these widths must change together. The face line is left out for an item whose
  // plane is not made of faces.
  void face_begin(const ItemLayout& it, std::int64_t face, bool) override {
    if (it.plane_rank == 3) appendf(out_, "face %lld\n", static_cast<long long>(face));
    out_ += "   j\\i";
    for (std::int64_t i = 0; i < it.dims[0]; ++i)
      appendf(out_, " %15lld", static_cast<long long>(i));
    out_ += '\n';
  }
  void row_begin(std::int64_t j) override { appendf(out_, "%6lld", static_cast<long long>(j)); }
  void row_values(Elem e, const std::uint32_t* w, std::size_t n, std::int64_t) override {
    for (std::size_t k = 0; k < n; ++k) {
      // The value is formatted on its own first so that it can be padded as a whole. A width of 15
      // holds the longest real, such as -1.17549435e-38, and a logical with its word.
      value_.clear();
      put_value(value_, e, w[k]);
      appendf(out_, " %15s", value_.c_str());
    }
  }
  void row_end() override { out_ += '\n'; }
  void face_end() override {}
  void faces_end() override {}

 private:
  std::string& out_;
  // Holds one cell's text; as a member it can keep its storage from cell to cell.
  std::string value_;
};

}  // namespace

// The renderer writes through a reference to out, so out must live at least as long.
std::unique_ptr<Renderer> text_renderer(std::string& out) {
  return std::make_unique<TextRenderer>(out);
}

}  // namespace zb::inspect
