// The record layer's failure report: the statement a report names, the
// layer's own failure numbers with their texts, and the one way a run ends
// when a statement fails.
#pragma once

#include <cstdint>
#include <string_view>

namespace zb {

// Identity of the calling statement, printed by the failure report.
struct Site {
  const char* source;
  std::int32_t line;
};

// The site of a statement of the tool's own source "zelbrix" (the tile
// extractors have sources of their own: extractor_site).
constexpr Site zelbrix_site(std::int32_t line) { return Site{"zelbrix", line}; }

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

}  // namespace zb
