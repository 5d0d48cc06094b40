// The record layer: the only place that touches the platform's files.
// Every operation either completes or ends the process through the failure
// report; none returns a status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "layout/records.h"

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

// The layer's own failure numbers (200 and above; below 200 they are the
// platform's errno) with their texts: the one list that the report, the
// `fail::` names and the tests read.
#define ZB_FAILURES(X)                                                   \
  X(conflicting_specifiers, 202, "conflicting specifiers")               \
  X(already_connected, 207, "file is already connected to another unit") \
  X(old_missing, 209, "'OLD' specified for file which does not exist")   \
  X(invalid_name, 211, "invalid file name")                              \
  X(invalid_unit, 212, "invalid unit number")                            \
  X(form_conflict, 215, "formatted/unformatted file conflict")           \
  X(past_eof, 217, "attempt to read past end of file")                   \
  X(past_eor, 219, "attempt to read/write past end of record")           \
  X(lexical, 225, "lexical error-- unknown token type")                  \
  X(group_not_found, 228, "end of file reached without finding group")   \
  X(eof_in_group, 229, "end of file reached while processing group")     \
  X(conversion, 231, "error on data conversion")                         \
  X(too_many, 233, "too many constants to initialize group item")        \
  X(not_member, 239, "entity name is not member of group")               \
  X(name_expected, 244, "syntax error - entity name expected")           \
  X(group_syntax, 245, "syntax error within group definition")           \
  X(subscript, 248, "illegal subscript or substring specification")

namespace fail {
#define ZB_FAILURE_NAME(name, number, text) inline constexpr int name = number;
ZB_FAILURES(ZB_FAILURE_NAME)
#undef ZB_FAILURE_NAME
}  // namespace fail

struct FailureText {
  int number;
  std::string_view text;
};
inline constexpr FailureText kFailureTexts[] = {
#define ZB_FAILURE_ROW(name, number, text) {number, text},
    ZB_FAILURES(ZB_FAILURE_ROW)
#undef ZB_FAILURE_ROW
};

// Text of a failure number of the layer ("" for an unknown one).
constexpr std::string_view failure_text(int number) {
  for (const FailureText& f : kFailureTexts) {
    if (f.number == number) return f.text;
  }
  return {};
}

// A 32-bit element seen as raw bits, whatever its declared type (real,
// integer or logical): values pass through the tool unchanged.
typedef std::uint32_t word32 __attribute__((may_alias));

// Address space from which one item of a read may be served without a copy.
// The caller's range of `room` bytes from the page-aligned `base` is where
// the item is copied to; when the item is served from the file's pages
// instead, they are mapped where the platform places them best, or into that
// range when there is no address space for more (then `room` must hold the
// item and one page more, since an item need not start on a page boundary
// of its file).
struct ItemMap {
  void* base = nullptr;
  std::uint64_t room = 0;
  // Out: the item's first byte, and whether it is served from the file's
  // pages; those are `pages_bytes` bytes from `pages`, either the caller's
  // range or a mapping of their own that the caller then owns (and releases
  // with munmap) in place of its range.
  void* placed = nullptr;
  bool mapped = false;
  void* pages = nullptr;
  std::uint64_t pages_bytes = 0;
  // In: the item may be served across the pieces of its record. Out, when
  // it was: where its bytes lie past `placed`, between the length words.
  bool pieces = false;
  std::vector<Run> runs;
};

// A byte range of an item: `bytes` bytes from `offset` past its first byte.
struct Part {
  std::uint64_t offset;
  std::uint64_t bytes;
};

// One item of a binary record: a block of memory moved as it is. A read may
// say more of it: `map`, where the item may be served from its file's pages
// instead of being copied; `parts`, when not null, the only ranges of it to
// move (ascending, not overlapping), the rest passed over unread and left as
// it was.
struct Item {
  void* addr;
  std::uint64_t bytes;
  ItemMap* map = nullptr;
  const std::vector<Part>* parts = nullptr;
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

// Opens `name` (a fixed-width buffer whose trailing blanks are not part of
// the name) on stream `unit`. `form` is "formatted", "unformatted" or empty
// (formatted); `status` is "old" or empty (none given).
void open_stream(std::int32_t unit, std::string_view name, std::string_view form,
                 std::string_view status, Site site);
void close_stream(std::int32_t unit, Site site);

// Reads the next record into the items; the rest of the record is skipped.
// An item with a map that lies whole inside one piece of the record (or
// crosses pieces, when its map allows) is served from the file's own pages,
// mapped read-only, one mapping for the item; should the file later
// lose those pages, the run ends with the failure report of this read. Every
// framing check and failure is the same whatever the items ask for.
void get_record(std::int32_t unit, std::span<const Item> items, Site site);

// Makes `room` bytes from the page-aligned `base` private, zero-filled memory
// again where a file's pages served an item. False when that memory cannot
// be had.
bool unmap_items(void* base, std::uint64_t room);

// The address space of one array of the store. It begins as private,
// zero-filled memory: the array's bytes rounded up to whole pages, and one
// page more, since an array served from its file need not start on a page
// boundary of it. A read may serve the array from its file's pages instead
// (Item::map); those pages then become the block. Moving a block moves its
// mapping; the block releases it when destroyed.
class Block {
 public:
  Block() = default;
  // Ends the run with the allocation line for `bytes` when the room cannot
  // be had. Plain anonymous mappings are charged at once, so acquisition
  // fails here, visibly, not later when the pages are first touched.
  explicit Block(std::uint64_t bytes);
  ~Block();
  Block(Block&& other) noexcept;
  Block& operator=(Block&& other) noexcept;

  void* base() const { return base_; }
  std::uint64_t size() const { return size_; }
  // Where a read may put the array's words: the whole block.
  void lend(ItemMap& m) const {
    m.base = base_;
    m.room = size_;
  }
  // After a read that served the array from its file's pages (`m.mapped`):
  // those pages are the block from now on.
  void take_pages(const ItemMap& m);
  // Private, zero-filled memory again where a file's pages served the
  // array; ends the run with the allocation line for `bytes` when that
  // memory cannot be had.
  void make_private(std::uint64_t bytes);

 private:
  void release();
  void* base_ = nullptr;
  std::uint64_t size_ = 0;
};

// Starts reading the file pages that serve the `n` bytes at `p` and returns
// without waiting for them; a page that cannot be had faults when touched,
// with its report. Private memory is left as it is.
void read_ahead_pages(const void* p, std::uint64_t n);

// Compares every input file that still serves items with what it was when it
// was mapped (device, inode, size, modification time); a change ends the run
// with the failure report of the read that mapped it.
void check_mapped_inputs();

// Appends one record made of the items, back to back.
void put_record(std::int32_t unit, std::span<const CItem> items, Site site);

// Records framed ahead of their writing, for files written whole: a record of
// P payload bytes (P at most kMaxPiece) is the word leading_word(P, false),
// the payload, and the same word again. put_framed writes such records, `bytes`
// back to back, as one write statement each: record k ends `records[k].end`
// bytes into `bytes` and is the statement `records[k].site`. A failure is
// reported as the statement of the record the first unwritten byte belongs
// to, with the file holding what was written before it, just as when the
// records are put one at a time.
struct FramedRecord {
  std::uint64_t end;
  Site site;
};
void put_framed(std::int32_t unit, std::span<const CItem> bytes,
                std::span<const FramedRecord> records);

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

// Waits until every output file closed so far is on stable storage, names
// included: each file in the order it was closed, then one flush of the file
// system and of the working directory. A failure is reported as the failed
// close of the first file in that order that shows it (one that belongs to
// no file, as that of the last file closed) and ends the run.
void wait_for_outputs();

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
// The leading 0 is the process number.
[[noreturn]] void allocation_failure(std::uint64_t bytes);

// For a run of several processes: the process number that begins the
// exhaustion line, and a function that abort_run calls, once standard error
// is written, to end every process of the run with status 127. The function
// must not return; should it return, the process ends alone.
void set_process_number(int number);
void set_abort_hook(void (*end_all)());

}  // namespace zb
