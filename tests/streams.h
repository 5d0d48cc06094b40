// The statements of the tool by file, for the tests that expect a failure
// report of any record of any file: the stream of each file, its open and
// close statements and the statement of each record or line, with the
// arithmetic that finds the record a byte offset belongs to.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "statements.h"

namespace zbtest {

// The statements of the tool, by file: stream number, open and close
// statement, and the statement (source name, number) of each record or line.

struct Stream {
  int unit = 0;
  bool formatted = false;
  bool input = false;
  bool padded = false;  // opened from the 256-character name buffer
  int open = 0;
  Stmt close = main_stmt(0);
  std::vector<Stmt> records;  // of record (line) k at k-1; the last one repeats
  std::string shown;          // name in the file line, when it differs
};

inline std::vector<Stmt> run_of(std::vector<Stmt> v, int count, Stmt s) {
  v.insert(v.end(), static_cast<std::size_t>(count), s);
  return v;
}

inline std::map<std::string, Stream> stems() {
  auto out = [](const OutputStmts& o, std::vector<Stmt> records) {
    return Stream{o.unit, false, false, true, o.open, main_stmt(o.close), std::move(records), ""};
  };
  std::map<std::string, Stream> s;
  s[kVrblsOut.name] = out(kVrblsOut, run_of({}, 6, kA2al));
  std::vector<Stmt> c = run_of({}, 164, kA2al);
  c.push_back(kA2almsk);
  c.push_back(kConstValueA);
  c.push_back(kConstValueB);
  s[kConstOut.name] = out(kConstOut, c);
  s[kHsOut.name] = out(kHsOut, {kHsProfile, kA2aloc});
  s[kDgnsOut.name] = out(kDgnsOut, {kDgnsRecord});
  std::vector<Stmt> sfc = run_of({}, 4, kA2al);  // fis ... vtm
  sfc = run_of(sfc, 2, kA2ali);                  // lmh, lmv
  sfc = run_of(sfc, 7, kA2al);                   // sst ... vegfrc
  sfc = run_of(sfc, 3, kA2ali);                  // ivgtyp, isltyp, islope
  sfc = run_of(sfc, 7, kA2al);                   // sh2o ... z0eff
  s[kSfckiv3Out.name] = out(kSfckiv3Out, sfc);
  s[kFcstdataOut.name] = out(kFcstdataOut, {kFcstdataRecord});
  return s;
}

inline std::map<std::string, Stream> named() {
  std::map<std::string, Stream> s;
  for (const InputStmts& in : kInputStmts) {
    Stream f{in.unit, false, true, false, in.open, main_stmt(in.close), {main_stmt(in.read)}, ""};
    if (in.read2 != 0) f.records.push_back(main_stmt(in.read2));
    s[in.name] = f;
  }
  // Stream 19 is closed by the normal end of the run, which has no
  // statement of its own.
  s[kCnstdata.name] = {kCnstdata.unit,
                       true,
                       true,
                       false,
                       kCnstdata.open,
                       main_stmt(kCnstdata.close),
                       {main_stmt(kCnstdata.read)},
                       ""};
  s["<stdin>"] = {
      5, true, true, false, 0, {}, {std::begin(kStdinReads), std::end(kStdinReads)}, "stdin "};
  std::vector<Stmt> report(std::begin(kReportLines), std::end(kReportLines));
  report.push_back(kCompletionLine);
  s["<stdout>"] = {6, true, false, false, 0, {}, report, "stdout "};
  s[kSiceOut.name] = {kSiceOut.unit, true, false, false, kSiceOut.open, main_stmt(kSiceOut.close),
                      {kSiceWrite},  ""};
  s[kServerOut.name] = {
      kServerOut.unit, false, false, true, kServerOut.open, main_stmt(kServerOut.close),
      {kServerRecord}, ""};
  return s;
}

inline const Stream& stream_of(const std::string& name) {
  static const std::map<std::string, Stream> by_name = named();
  static const std::map<std::string, Stream> by_stem = stems();
  if (auto it = by_name.find(name); it != by_name.end()) return it->second;
  if (name.size() > 4) {
    auto it = by_stem.find(name.substr(0, name.size() - 4));
    if (it != by_stem.end()) return it->second;
  }
  throw std::runtime_error("no statements known for " + name);
}

// Offsets where the records of a binary record file end.
inline std::vector<long long> record_ends(const std::string& bytes) {
  std::vector<long long> ends;
  std::size_t pos = 0;
  while (pos + 4 <= bytes.size()) {
    std::uint32_t lead;
    std::memcpy(&lead, bytes.data() + pos, 4);
    pos += 8 + (lead & 0x7fffffffu);
    if ((lead >> 31) == 0) ends.push_back(static_cast<long long>(pos));
  }
  if (pos != bytes.size()) throw std::runtime_error("bad framing in a clean file");
  return ends;
}

inline long long count_below(const std::vector<long long>& v, long long x) {
  return std::upper_bound(v.begin(), v.end(), x) - v.begin();
}

inline long long newlines(const std::string& s, long long end) {
  return std::count(s.begin(), s.begin() + end, '\n');
}

inline std::string errno_head(int err, const char* kind, int unit) {
  return "PGFIO/stdio: " + std::string(std::strerror(err)) + "\nPGFIO-F-/" + kind +
         "/unit=" + std::to_string(unit) + "/error code returned by host stdio - " +
         std::to_string(err) + ".\n";
}

inline Stmt record_stmt(const Stream& s, long long k) {
  const auto i = static_cast<std::size_t>(std::max(0LL, k - 1));
  return s.records.at(std::min(i, s.records.size() - 1));
}

// The length of the name buffer that the per-task files are opened from.
inline constexpr std::size_t kNameBuffer = 256;

// The report of a failed open of `name`.
inline std::string open_report(int err, const std::string& name) {
  const Stream& s = stream_of(name);
  std::string buffer = name;
  if (s.padded) buffer.resize(kNameBuffer, ' ');
  return errno_head(err, "OPEN", s.unit) + " File name = " + buffer + "\n" +
         stmt_line(main_stmt(s.open));
}

// The report of statement `stmt` of `kind` failing with `err` on `name`,
// with `shown` as its record counter.
inline std::string statement_report(int err, const char* kind, const std::string& name,
                                    long long shown, Stmt stmt) {
  const Stream& s = stream_of(name);
  return errno_head(err, kind, s.unit) + " File name = " + (s.shown.empty() ? name : s.shown) +
         (s.formatted ? "    formatted, " : "    unformatted, ") +
         "sequential access   record = " + std::to_string(shown) + "\n" + stmt_line(stmt);
}

}  // namespace zbtest
