// The namelist reader: a group read from a stream, and the parser behind
// it, independent of where its lines come from.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "recio/failure.h"
#include "recio/streams.h"

namespace zb {

// Namelist group descriptor: every item is a 32-bit integer scalar or array.
struct GroupItem {
  const char* name;  // lower case
  std::int32_t* addr;
  std::int32_t count;  // 1 for a scalar
  bool is_array;
};
struct Group {
  const char* name;  // lower case
  std::span<const GroupItem> items;
};
void read_group(std::int32_t unit, const Group& group, Site site);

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
