// The listing for a script: one JSON value a file, with no line breaks;
// reals that are not finite are null.
#include <cmath>
#include <cstring>

#include "inspect/render.h"

namespace zb::inspect {
namespace {

void json_string(std::string& out, std::string_view s) {
  out += '"';
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c >= 0x7f) {
      appendf(out, "\\u%04x", c);
    } else {
      out += ch;
    }
  }
  out += '"';
}

// A real exactly (nine significant digits) or null, an integer, or a
// logical as true or false by its lowest bit.
void put_value(std::string& out, Elem e, std::uint32_t w) {
  switch (e) {
    case Elem::Real: {
      float f;
      // Copies the bits, since the word holds the float's representation and not a number to
      // convert: 0x3f800000 comes out as 1.
      std::memcpy(&f, &w, 4);
      // JSON has no number for NaN or infinity, and printf would write words that a parser
      // rejects.
      if (!std::isfinite(f)) {
        out += "null";
      } else {
        appendf(out, "%.9g", static_cast<double>(f));
      }
      return;
    }
    case Elem::Integer: appendf(out, "%d", static_cast<std::int32_t>(w)); return;
    case Elem::Logical: out += (w & 1u) != 0 ? "true" : "false"; return;
  }
}

// Writes one object whose keys depend on the element kind: logicals get only their two counts,
// false being the rest of count; integers get min, max and mean; reals get three more counters.
void put_stats(std::string& out, const Stats& s) {
  const auto ll = [](std::int64_t v) { return static_cast<long long>(v); };
  if (s.elem == Elem::Logical) {
    appendf(out, "{\"true\":%lld,\"false\":%lld}", ll(s.trues), ll(s.count - s.trues));
    return;
  }
  // With nothing counted, as for an item of NaNs only, the mean would be 0 / 0 and min and max
  // would still be their initial 0, so all three are null.
  if (s.counted > 0) {
    appendf(out, "{\"min\":%.17g,\"max\":%.17g,\"mean\":%.17g", s.min, s.max,
            s.sum / static_cast<double>(s.counted));
  } else {
    out += "{\"min\":null,\"max\":null,\"mean\":null";
  }
  if (s.elem == Elem::Real) {
    appendf(out, ",\"nan\":%lld,\"inf\":%lld,\"subnormal\":%lld", ll(s.nan), ll(s.inf),
            ll(s.subnormal));
  }
  out += '}';
}

// Builds the value by appending fragments to the caller's string, so the text is valid JSON only
// when the calls nest properly: a listing holds records, a record its items, and values_begin is
// followed by either one list or a set of faces with their rows. Commas between array elements are
// written before an element, going by its position, because no call knows whether another will
// follow.
class JsonRenderer final : public Renderer {
 public:
  explicit JsonRenderer(std::string& out) : out_(out) {}

  // {"file": ..., "error": ...}
  void unreadable(std::string_view file, const std::string& error) override {
    out_ += "{\"file\":";
    json_string(out_, file);
    out_ += ",\"error\":";
    json_string(out_, error);
    out_ += '}';
  }

  void dump(std::string_view file, std::uint64_t bytes, std::uint64_t lines) override {
    out_ += "{\"file\":";
    json_string(out_, file);
    appendf(out_, ",\"kind\":\"sea-ice dump\",\"table\":null,\"bytes\":%llu,\"lines\":%llu}",
            static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(lines));
  }

  // Leaves both the object and its records array open; listing_end closes them.
  void listing_begin(std::string_view file, const FileLayout* layout, std::uint64_t bytes,
                     std::size_t) override {
    out_ += "{\"file\":";
    json_string(out_, file);
    if (layout) {
      appendf(out_, ",\"kind\":\"%s\",\"table\":", kind_text(layout->kind));
      json_string(out_, layout->table_name);
    } else {
      out_ += ",\"kind\":null,\"table\":null";
    }
    appendf(out_, ",\"bytes\":%llu,\"records\":[", static_cast<unsigned long long>(bytes));
  }

  void record_begin(std::size_t k, const scan::RecordSpan& r, const RecordLayout* rl,
                    std::uint64_t beyond) override {
    // k counts from 0 and the number shown from 1, so the first record has number 1 and no comma
    // before it.
    appendf(out_, "%s{\"number\":%zu,\"offset\":%llu,\"length\":%llu,\"pieces\":%zu", k ? "," : "",
            k + 1, static_cast<unsigned long long>(r.offset),
            static_cast<unsigned long long>(r.length), r.pieces.size());
    // The items array is opened only for a known layout. record_end tests its own rl to close it,
    // so both calls must get a null pointer or neither, or the brackets would not match.
    if (rl)
      appendf(out_, ",\"beyond_items\":%llu,\"items\":[", static_cast<unsigned long long>(beyond));
  }

  void item(std::size_t index, const ItemLayout& it, const ItemStats& s) override {
    std::string shape;
    for (std::size_t d = 0; d < it.dims.size(); ++d) {
      if (d > 0) shape += ',';
      shape += std::to_string(it.dims[d]);
    }
    appendf(out_, "%s{\"number\":%zu,\"name\":", index ? "," : "", index + 1);
    json_string(out_, it.name);
    appendf(out_, ",\"type\":\"%s\",\"shape\":[%s],\"offset\":%lld,\"stats\":", elem_name(it.elem),
            shape.c_str(), static_cast<long long>(it.offset));
    put_stats(out_, s.total);
    // The elements of a small item are added to its statistics here, whereas the text listing
    // shows them instead of the statistics.
    if (!s.small.empty()) {
      out_ += ",\"values\":[";
      for (std::size_t k = 0; k < s.small.size(); ++k) {
        if (k > 0) out_ += ',';
        put_value(out_, it.elem, s.small[k]);
      }
      out_ += ']';
    }
    if (!s.levels.empty()) {
      out_ += ",\"levels\":[";
      for (std::size_t l = 0; l < s.levels.size(); ++l) {
        // level_label takes the level from 0, while the level shown counts from 1.
        appendf(out_, "%s{\"level\":%zu,\"indices\":\"%s\",\"stats\":", l ? "," : "", l + 1,
                it.level_label(static_cast<std::int64_t>(l)).c_str());
        put_stats(out_, s.levels[l]);
        out_ += '}';
      }
      out_ += ']';
    }
    out_ += '}';
  }

  void record_end(const RecordLayout* rl) override {
    if (rl) out_ += ']';
    out_ += '}';
  }

  // The error key is written in either case, null for an empty outcome, so a script can test it
  // without first asking whether it exists.
  void listing_end(const Outcome& o, bool, std::uint64_t) override {
    out_ += "],\"error\":";
    if (!o) {
      out_ += "null";
    } else {
      json_string(out_, o->what());
    }
    out_ += "}";
  }

  // Ends with a comma inside an open object, so list_begin or faces_begin must come next to supply
  // the last key.
  void values_begin(std::string_view file, std::int64_t record, const ItemLayout& it,
                    std::int64_t level) override {
    out_ += "{\"file\":";
    json_string(out_, file);
    appendf(out_, ",\"record\":%lld,\"item\":", static_cast<long long>(record));
    json_string(out_, it.name);
    appendf(out_, ",\"level\":%lld,", static_cast<long long>(level));
  }

  void list_begin() override { out_ += "\"values\":["; }
  void list_values(Elem e, const std::uint32_t* w, std::size_t n, std::int64_t first) override {
    for (std::size_t k = 0; k < n; ++k) {
      // Only the element at position 0 goes without a comma. A run of 3 with first = 4 writes one
      // before each of its elements, the first of them joining it to the run before.
      if (first + static_cast<std::int64_t>(k) > 0) out_ += ',';
      put_value(out_, e, w[k]);
    }
  }
  void list_end() override { out_ += "]}"; }

  void faces_begin() override { out_ += "\"faces\":["; }
  void face_begin(const ItemLayout&, std::int64_t face, bool first) override {
    appendf(out_, "%s{\"face\":%lld,\"rows\":[", first ? "" : ",", static_cast<long long>(face));
  }
  // The comma depends on j and not on how many rows were written, so the rows of a face must start
  // at j = 0.
  void row_begin(std::int64_t j) override { out_ += j > 0 ? ",[" : "["; }
  // Here first counts within the row, so each row's opening element again has no comma.
  void row_values(Elem e, const std::uint32_t* w, std::size_t n, std::int64_t first) override {
    list_values(e, w, n, first);
  }
  void row_end() override { out_ += "]"; }
  // Closes the rows array and the face object; faces_end closes the faces array and the object
  // that values_begin opened.
  void face_end() override { out_ += "]}"; }
  void faces_end() override { out_ += "]}"; }

 private:
  std::string& out_;
};

}  // namespace

// The renderer keeps a reference to out, which must outlive it.
std::unique_ptr<Renderer> json_renderer(std::string& out) {
  return std::make_unique<JsonRenderer>(out);
}

}  // namespace zb::inspect
