// Global fields from the nine input files.
#include <algorithm>
#include <cstdint>

#include "companion/error.h"
#include "gather/input_fields.h"
#include "gather/sources.h"
#include "layout/input_tables.h"

namespace zb::gather {
namespace {

// From the input files, through the loader that walks the tool's input
// tables: a field's slices are read where they lie in the files' pages, as
// the tool reads its rows, so that no copy of a whole field is made.
class InputSource final : public FieldSource {
 public:
  InputSource(const std::string& dir, const Grid& g, std::span<const F> fields, Report report)
      : FieldSource(g, std::move(report)), inputs_(dir, g) {
    for (F f : fields) {
      const std::string file = input_file_of(field_def(f).name);
      if (file.empty())
        throw companion::Error(std::string(field_def(f).name) + " is in no input file");
      if (std::find(files_.begin(), files_.end(), file) == files_.end()) files_.push_back(file);
    }
    // In the order the tool reads them.
    std::vector<std::string> ordered;
    for (const InputFile& in : input_files()) {
      if (std::find(files_.begin(), files_.end(), in.name) != files_.end())
        ordered.push_back(in.name);
    }
    files_ = std::move(ordered);
  }

  const std::uint32_t* load(F f, std::int64_t first, std::int64_t count,
                            std::vector<std::uint32_t>& scratch) override {
    if (held_ != f) {
      held_.reset();
      array_ = inputs_.array(field_def(f).name);
      held_ = f;
    }
    // The slices' words in the file's pages where they lie in one piece on a
    // 4-byte boundary, else put together in the scratch buffer.
    const auto slice_bytes = static_cast<std::uint64_t>(slice_elements(f, grid_)) * 4u;
    const std::uint64_t from = static_cast<std::uint64_t>(first) * slice_bytes;
    const std::uint64_t n = static_cast<std::uint64_t>(count) * slice_bytes;
    const zb::Segmented& view = array_.view;
    const zb::Stretch r = view.stretch_at(from);
    const unsigned char* at = view.base() + r.pos + (from - r.offset);
    if (from + n <= r.offset + r.len && reinterpret_cast<std::uintptr_t>(at) % 4 == 0) {
      return reinterpret_cast<const std::uint32_t*>(at);
    }
    scratch.resize(static_cast<std::size_t>(n / 4));
    view.copy(from, n, scratch.data());
    return scratch.data();
  }

  std::vector<std::string> files() const override { return files_; }
  std::string note(F) const override { return {}; }

 private:
  InputFiles inputs_;
  std::vector<std::string> files_;
  std::optional<F> held_;
  InputArray array_;
};

}  // namespace

std::unique_ptr<FieldSource> input_source(const std::string& dir, const Grid& g,
                                          std::span<const F> fields, Report report) {
  return std::make_unique<InputSource>(dir, g, fields, std::move(report));
}

}  // namespace zb::gather
