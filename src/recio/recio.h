// The record layer: the only place that touches the platform's files.
// Every operation either completes or ends the process through the failure
// report; none returns a status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zb {

// Identity of the calling statement, printed by the failure report.
struct Site {
  const char* source;
  std::int32_t line;
};

// A statement of the tool's own source "zelbrix" (the tile extractors have
// sources of their own).
constexpr Site at(std::int32_t line) { return Site{"zelbrix", line}; }

// Statement kinds as the failure report names them.
enum class StmtKind : std::uint8_t {
  Open,
  Close,
  UnformattedRead,
  UnformattedWrite,
  FormattedRead,
  NamelistRead,
  ListWrite,
};

// Failure numbers of the layer itself (below 200 are the platform's errno).
namespace fail {
inline constexpr int conflicting_specifiers = 202;
inline constexpr int already_connected = 207;
inline constexpr int old_missing = 209;
inline constexpr int invalid_name = 211;
inline constexpr int invalid_unit = 212;
inline constexpr int form_conflict = 215;
inline constexpr int past_eof = 217;
inline constexpr int past_eor = 219;
inline constexpr int lexical = 225;
inline constexpr int group_not_found = 228;
inline constexpr int eof_in_group = 229;
inline constexpr int conversion = 231;
inline constexpr int too_many = 233;
inline constexpr int not_member = 239;
inline constexpr int name_expected = 244;
inline constexpr int group_syntax = 245;
inline constexpr int subscript = 248;
}  // namespace fail

// Text of a failure number of the layer ("" for an unknown one).
std::string_view failure_text(int code);

// A 32-bit element seen as raw bits, whatever its declared type (real,
// integer or logical): values pass through the tool unchanged.
typedef std::uint32_t word32 __attribute__((may_alias));

// One item of a binary record: a block of memory moved as it is.
struct Item {
  void* addr;
  std::uint64_t bytes;
};
struct CItem {
  const void* addr;
  std::uint64_t bytes;
};

template <class T>
Item item(T* p, std::uint64_t count = 1) {
  return Item{p, count * sizeof(T)};
}
template <class T>
CItem citem(const T* p, std::uint64_t count = 1) {
  return CItem{p, count * sizeof(T)};
}

// Largest payload of one record piece.
inline constexpr std::uint64_t kMaxPiece = 2147483639ULL;

// Opens `name` (a fixed-width buffer whose trailing blanks are not part of
// the name) on stream `unit`. `form` is "formatted", "unformatted" or empty
// (formatted); `status` is "old" or empty (none given).
void open_stream(std::int32_t unit, std::string_view name, std::string_view form,
                 std::string_view status, Site site);
void close_stream(std::int32_t unit, Site site);

// Reads the next record into the items; the rest of the record is skipped.
void get_record(std::int32_t unit, std::span<const Item> items, Site site);
// Appends one record made of the items, back to back.
void put_record(std::int32_t unit, std::span<const CItem> items, Site site);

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

// Flushes and closes every open connection (the normal end of a run).
void close_all();

// Writes the failure report to standard error and ends the process with
// status 127. `open_name` is the name buffer of a failed open, shown when
// the stream is not connected.
[[noreturn]] void report_failure(int code, StmtKind kind, std::int32_t unit, Site site,
                                 std::string_view open_name = {});
// Flushes standard error and ends the process at once with status 127.
[[noreturn]] void abort_run();
#ifdef ZELBRIX_FUZZ_SEAM
// Fuzz builds only: abort_run throws this instead, so that the fuzz target
// lives on to the next input. The tool never has it.
struct FuzzAbort {};
#endif
// "0: ALLOCATE: <bytes> bytes requested; not enough memory", then abort_run.
[[noreturn]] void allocation_failure(std::uint64_t bytes);

}  // namespace zb
