// The set's directory, its files in order, and the text files beside them.
#include "gen/input_set.h"

#include <optional>
#include <vector>

#include "companion/error.h"
#include "companion/platform.h"
#include "gen/records.h"
#include "gen/sphere.h"
#include "gen/writer.h"
#include "layout/input_tables.h"

namespace zb::gen {

void write_set(const std::string& dir, const Grid& g, std::uint64_t seed, Mode mode,
               bool overwrite) {
  if (const companion::Entry e = companion::look(dir); e.exists() && !e.directory()) {
    throw companion::Error(dir + ": not a directory; give a directory to write the set into");
  }
  companion::make_directory(dir, unwritable(dir));
  // The set replaces an earlier one only when asked to.
  std::vector<std::string> names{"cnstdata", "stdin.txt"};
  for (const InputFile& f : input_files()) names.emplace_back(f.name);
  // All names are checked before the first file is written, so a refusal here leaves an earlier
  // set untouched.
  for (const std::string& name : names) {
    if (!overwrite && companion::look(dir + "/" + name).exists()) {
      throw companion::Error(dir + "/" + name +
                             " exists; give -O to write a new set over it, or another DIR");
    }
  }
  // Each file's number goes into its random seed, so reordering input_files() changes the bytes a
  // given seed yields in the random modes.
  int file_no = 0;
  std::optional<Places> places;
  // Worked out once and shared by all the files; the other modes pass null, which write_input
  // never dereferences outside smooth mode.
  if (mode == Mode::smooth) places.emplace(g);
  for (const InputFile& f : input_files()) {
    write_input(dir, f, g, seed, mode, file_no++, places ? &*places : nullptr);
  }
  // The date and hour must agree with date_word, which puts the same 7, 30, 2020 and 12 or 0 into
  // the control words. iiout stays within 0 to 96: seed 100 gives 3.
  write_text(dir + "/cnstdata",
             std::string("&cnstdata inday=1, ihrst=") + (mode == Mode::smooth ? "12" : "0") +
                 ", idat=7,30,2020, ioutnum=24, iiout=" + std::to_string(seed % 97) + " /\n");
  write_text(dir + "/stdin.txt", "./\n./\n");
}

}  // namespace zb::gen
