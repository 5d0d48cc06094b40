#include "gather/input_fields.h"

#include <cstring>
#include <map>
#include <memory>

#include "check/error.h"
#include "check/records.h"
#include "layout/inputs.h"
#include "layout/views.h"

namespace zb::gather {

float FieldData::real(std::int64_t k) const {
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

// One input file, mapped and walked once however many arrays come from it.
struct OpenInput {
  check::MappedFile map;
  check::Scan scan;
  FileLayout layout;
  OpenInput(const std::string& path, FileLayout l) : map(path), layout(std::move(l)) {
    if (map.ok()) scan = check::scan_records(map.bytes(), layout.records.size());
  }
};

}  // namespace

std::string input_file_of(const std::string& name) {
  const Origin src = last_source(name);
  return src.file == nullptr ? "" : src.file->name;
}

std::vector<FieldData> load_input_fields(const std::string& dir, const Grid& g,
                                         const std::vector<std::string>& names) {
  std::map<std::string, std::unique_ptr<OpenInput>> open;
  std::vector<FieldData> out;
  for (const std::string& name : names) {
    const Origin src = last_source(name);
    if (src.file == nullptr) {
      throw check::Error("no array called \"" + name + "\" is read from the input files");
    }
    const std::string path = dir + "/" + src.file->name;
    auto& in = open[path];
    if (!in) in = std::make_unique<OpenInput>(path, *known_layout(src.file->name, g));
    if (!in->map.ok()) throw check::Error(path + ": " + in->map.error());
    if (in->map.bytes().empty()) throw check::Error(path + ": empty file");
    for (std::size_t k = 0; k <= src.record; ++k) {
      if (auto p = check::record_problem(in->scan, in->map.bytes().size(), in->layout.table_name,
                                         in->layout.record_bytes(), k)) {
        throw check::Error(path + ": " + *p);
      }
    }
    const ItemLayout& it = in->layout.records[src.record].items[src.item];
    FieldData d{name, it.elem, it.dims, {}};
    d.words.resize(static_cast<std::size_t>(it.elements()));
    check::copy_payload(in->map.bytes(), in->scan.records[src.record],
                        static_cast<std::uint64_t>(it.offset), d.words.size() * 4u, d.words.data());
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace zb::gather
