/*
 * Looks up which input item fills an array last, maps that item's file, and hands the array out as
 * a view of the mapped bytes or as copied words. The file, record and item numbers found in the
 * input tables also index the file's layout and its scanned records. InputFiles keeps one entry
 * per path, so arrays from the same file share one mapping and one scan.
 */
#include "gather/input_fields.h"

#include <cstring>
#include <map>
#include <memory>

#include "companion/error.h"
#include "companion/platform.h"
#include "layout/input_tables.h"
#include "layout/views.h"
#include "scan/scanner.h"

namespace zb::gather {

float FieldData::real(std::int64_t k) const {
  // Copies the bits, since the words are held as unsigned integers; k counts from 0 and must be
  // below words.size().
  float f;
  std::memcpy(&f, &words[static_cast<std::size_t>(k)], 4);
  return f;
}

std::int32_t FieldData::integer(std::int64_t k) const {
  return static_cast<std::int32_t>(words[static_cast<std::size_t>(k)]);
}

namespace {

// Where the tool takes an array from: the last input item that fills it.
struct Origin {
  const InputFile* file = nullptr;
  std::size_t record = 0, item = 0;
};

// The search does not stop at a match: a later one overwrites s, and a null file at the end means
// that nothing matched.
Origin last_source(const std::string& name) {
  Origin s;
  for (const InputFile& f : input_files()) {
    for (std::size_t r = 0; r < f.records.size(); ++r) {
      const auto& items = f.records[r].items;
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].source == Source::Field && name == items[i].name) s = {&f, r, i};
      }
    }
  }
  return s;
}

}  // namespace

// One input file, mapped and walked once however many arrays come from it.
struct InputFiles::Open {
  companion::WholeFile map;
  scan::Scan scan;
  FileLayout layout;
  Open(const std::string& path, FileLayout l) : map(path), layout(std::move(l)) {
    // After a failed mapping the scan stays empty, so callers test map.ok() before they use it.
    if (map.ok()) scan = scan::scan_records(map.bytes(), layout.records.size());
  }
};

InputFiles::InputFiles(std::string dir, const Grid& g) : dir_(std::move(dir)), grid_(g) {}
InputFiles::~InputFiles() = default;

InputArray InputFiles::array(const std::string& name) {
  const Origin src = last_source(name);
  if (src.file == nullptr) {
    throw companion::Error("no array called \"" + name + "\" is read from the input files");
  }
  const std::string path = dir_ + "/" + src.file->name;
  // A file that failed to map keeps its entry too, so asking again gives the same error without
  // another attempt.
  auto& in = open_[path];
  if (!in) in = std::make_unique<Open>(path, *known_layout(src.file->name, grid_));
  if (!in->map.ok()) throw companion::Error(path + ": " + in->map.error());
  if (in->map.bytes().empty())
    throw companion::Error(path + ": empty file", companion::Status::finding);
  // Records after the wanted one are not checked here.
  for (std::size_t k = 0; k <= src.record; ++k) {
    if (auto p = scan::record_problem(in->scan, in->map.bytes().size(), in->layout.table_name,
                                      in->layout.record_bytes(), k)) {
      throw companion::Error(path + ": " + *p, companion::Status::finding);
    }
  }
  const ItemLayout& it = in->layout.records[src.record].items[src.item];
  const zb::Segmented record = scan::payload_view(in->map.bytes(), in->scan.records[src.record]);
  const auto bytes = static_cast<std::uint64_t>(it.elements()) * 4u;
  const auto offset = static_cast<std::uint64_t>(it.offset);
  const unsigned char* base = record.base();
  const zb::Stretch first = record.stretch_at(offset);
  // An empty item also goes this way, so the loop below has at least one byte to cover.
  if (bytes == 0 || first.offset + first.len >= offset + bytes) {
    const zb::Segmented whole(base + first.pos + (offset - first.offset), bytes);
    return {name, it.elem, it.dims, whole};
  }
  // The record's stretches from the item's first byte on, counted from there.
  zb::StretchList stretches;
  // With stretches of 100 bytes, an item of 60 bytes at offset 80 gives {0, pos + 80, 20} and {20,
  // pos, 100}; the last is not trimmed to the item's end.
  for (zb::Stretch r = first;; r = record.stretch_at(r.offset + r.len)) {
    const std::uint64_t skip = offset > r.offset ? offset - r.offset : 0;
    stretches.add({r.offset + skip - offset, r.pos + skip, r.len - skip});
    if (r.offset + r.len >= offset + bytes) break;
  }
  return {name, it.elem, it.dims, zb::Segmented(base, bytes, stretches.take())};
}

std::optional<InputPlace> input_place(const std::string& name) {
  const Origin src = last_source(name);
  if (src.file == nullptr) return std::nullopt;
  return InputPlace{src.file->name, src.record, src.item};
}

std::string input_file_of(const std::string& name) {
  const Origin src = last_source(name);
  return src.file == nullptr ? "" : src.file->name;
}

std::vector<FieldData> load_input_fields(const std::string& dir, const Grid& g,
                                         const std::vector<std::string>& names) {
  InputFiles files(dir, g);
  std::vector<FieldData> out;
  for (const std::string& name : names) {
    InputArray a = files.array(name);
    FieldData d{name, a.elem, std::move(a.dims), {}};
    d.words.resize(static_cast<std::size_t>(a.view.bytes() / 4));
    // Joins the pieces, so words is contiguous and outlives the mapping, which ends with files.
    a.view.copy(0, a.view.bytes(), d.words.data());
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace zb::gather
