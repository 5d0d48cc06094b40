// Global fields from the nine input files.
#include <algorithm>

#include "check/error.h"
#include "gather/input_fields.h"
#include "gather/sources.h"
#include "layout/inputs.h"

namespace zb::gather {
namespace {

// From the input files, through the loader that walks the tool's input
// tables; one field at a time, kept while its slices are asked for.
class InputSource final : public FieldSource {
 public:
  InputSource(const std::string& dir, const Grid& g, std::span<const F> fields, Report report)
      : FieldSource(g, std::move(report)), dir_(dir) {
    for (F f : fields) {
      const std::string file = input_file_of(field_def(f).name);
      if (file.empty()) throw check::Error(std::string(field_def(f).name) + " is in no input file");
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

  const std::uint32_t* load(F f, std::int64_t first, std::int64_t,
                            std::vector<std::uint32_t>&) override {
    if (held_ != f) {
      held_.reset();
      words_ = std::move(load_input_fields(dir_, grid_, {field_def(f).name}).front().words);
      held_ = f;
    }
    return words_.data() + first * slice_elements(f, grid_);
  }

  std::vector<std::string> files() const override { return files_; }
  std::string note(F) const override { return {}; }

 private:
  std::string dir_;
  std::vector<std::string> files_;
  std::optional<F> held_;
  std::vector<std::uint32_t> words_;
};

}  // namespace

std::unique_ptr<FieldSource> input_source(const std::string& dir, const Grid& g,
                                          std::span<const F> fields, Report report) {
  return std::make_unique<InputSource>(dir, g, fields, std::move(report));
}

}  // namespace zb::gather
