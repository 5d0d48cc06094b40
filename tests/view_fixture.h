// Shared by the tests of zelbrix-export and zelbrix-map: a small-grid run
// directory (generated inputs, and the per-task files of the small tool),
// and changing single words of its record files.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "small_grid.h"
#include "tool_run.h"

namespace zbtest {

inline constexpr int kTasks = kNm * kIxm * kJym;
// Elements of one single-level field, halo ring included.
inline constexpr std::int64_t kH = (kIm + 2) * (kJm + 2) * kNm;

inline std::int64_t at(int i, int j, int n) { return i + (kIm + 2) * (j + (kJm + 2) * (n - 1)); }

// Inputs from the small generator; with `run`, the small tool's outputs too.
inline void make_run(const std::string& dir, int seed, const std::string& mode, bool run) {
  RunResult g =
      run_in(dir, {ZELBRIX_SMALL_GEN, ".", "--seed", std::to_string(seed), "--mode", mode}, "");
  ASSERT_EQ(g.status, 0) << g.err;
  if (!run) return;
  RunResult t = run_in(dir, {ZELBRIX_SMALL_BIN}, dir + "/stdin.txt");
  ASSERT_EQ(t.status, 0) << t.err;
}

// A companion program on the small grid.
inline RunResult run_program(const std::string& dir, const char* program,
                             std::vector<std::string> args) {
  std::vector<std::string> argv{program, "--grid", kSmallGrid};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_in(dir, argv, "");
}

// File offset of element `element` (4-byte words) of record `record` (from
// 0), for files whose records are single pieces, as the tool writes them.
inline std::uint64_t word_offset(const std::string& path, int record, std::int64_t element) {
  const std::string bytes = read_file(path);
  std::uint64_t pos = 0;
  for (int r = 0; r < record; ++r) {
    std::uint32_t len;
    std::memcpy(&len, bytes.data() + pos, 4);
    pos += len + 8u;
  }
  return pos + 4 + 4 * static_cast<std::uint64_t>(element);
}

inline void patch_word(const std::string& path, int record, std::int64_t element, std::uint32_t w) {
  const std::uint64_t off = word_offset(path, record, element);
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(off));
  f.write(reinterpret_cast<const char*>(&w), 4);
  ASSERT_TRUE(f.good()) << path;
}

inline std::uint32_t bits_of(float v) {
  std::uint32_t w;
  std::memcpy(&w, &v, 4);
  return w;
}

// The lines of a program's standard error.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t a = 0;
  while (a < text.size()) {
    const std::size_t b = text.find('\n', a);
    out.push_back(text.substr(a, b == std::string::npos ? std::string::npos : b - a));
    if (b == std::string::npos) break;
    a = b + 1;
  }
  return out;
}

}  // namespace zbtest
