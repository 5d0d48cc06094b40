// Namelist group reader, independent of where its lines come from.
#pragma once

#include <string>

#include "recio/recio.h"

namespace zb {

// Supplies the lines of a text file one at a time (without the line feed).
class LineSource {
 public:
  virtual ~LineSource() = default;
  // False at the end of the file.
  virtual bool next(std::string& line) = 0;
};

// Finds `group` in `src` and applies its assignments to the group's items.
// Returns 0 on success, otherwise the failure number (225 ... 248). Lines
// after the one holding the end marker are never requested. Nothing is ever
// stored outside an item's elements.
int parse_group(LineSource& src, const Group& group);

}  // namespace zb
