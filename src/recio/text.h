// Text I/O: line input, list-directed output and integer fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "recio/failure.h"
#include "recio/streams.h"

namespace zb {

// Reads the next line of standard input into a field of `width` characters,
// blank-filled.
void read_text_line(char* field, std::size_t width, Site site);

// `value` in exactly `width` characters with at least `min_digits` digits,
// right-justified; asterisks when it does not fit.
std::string format_integer(std::int32_t value, int width, int min_digits);

// List-directed output.
enum class ListKind : std::uint8_t { Integer, Real, Logical, Character };
struct ListItem {
  ListKind kind;
  const void* addr;
  std::uint64_t count;  // elements; for Character the length in characters
};
void write_list(std::int32_t unit, std::span<const ListItem> items, Site site);

}  // namespace zb
