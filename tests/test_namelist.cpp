// Namelist group reader: accepted forms, failures with the line they are
// reported on, and random input that must never fail otherwise or store
// outside the group's items.

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "recio/namelist.h"

namespace {

// Lines of an in-memory text, split at line feeds (the last line may lack
// one). Counts every request, as the record layer does for its reports.
class TextLines : public zb::LineSource {
 public:
  explicit TextLines(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t lf = text.find('\n', start);
      if (lf == std::string_view::npos) {
        lines_.emplace_back(text.substr(start));
        break;
      }
      lines_.emplace_back(text.substr(start, lf - start));
      start = lf + 1;
    }
  }

  bool next(std::string& line) override {
    ++requests_;
    if (at_ < lines_.size()) {
      line = lines_[at_++];
      return true;
    }
    ++requests_past_end_;
    // A reader that used the line after being told the file has ended
    // would find a complete group here.
    line = "&cnstdata inday=555 /";
    return false;
  }

  int requests() const { return requests_; }
  int requests_past_end() const { return requests_past_end_; }
  int line_count() const { return static_cast<int>(lines_.size()); }

 private:
  std::vector<std::string> lines_;
  std::size_t at_ = 0;
  int requests_ = 0;
  int requests_past_end_ = 0;
};

// inday, ihrst, idat(1..3), ioutnum, iiout.
using Vals = std::array<std::int32_t, 7>;
constexpr std::int32_t N = -7777;  // value before the read: "not assigned"
constexpr std::int32_t kGuard = 0x3C5A96E1;

// The group's variables with a guard word before, between and after them,
// so a store past any item's last element lands on a guard.
struct Vars {
  std::array<std::int32_t, 13> w{};
  static constexpr std::array<int, 6> kGuardAt{0, 2, 4, 8, 10, 12};
  static constexpr std::array<int, 7> kValueAt{1, 3, 5, 6, 7, 9, 11};

  Vars() {
    w.fill(N);
    for (int g : kGuardAt) w[g] = kGuard;
  }
  Vals values() const {
    Vals v{};
    for (std::size_t k = 0; k < v.size(); ++k) v[k] = w[kValueAt[k]];
    return v;
  }
  bool guards_intact() const {
    for (int g : kGuardAt) {
      if (w[g] != kGuard) return false;
    }
    return true;
  }
};

struct Outcome {
  int code;
  int lines;  // requests made, i.e. the line a report would name
  Vals vals;
};

Outcome run(std::string_view text) {
  Vars v;
  const std::array<zb::GroupItem, 5> items{{
      {"inday", &v.w[1], 1, false},
      {"ihrst", &v.w[3], 1, false},
      {"idat", &v.w[5], 3, true},
      {"ioutnum", &v.w[9], 1, false},
      {"iiout", &v.w[11], 1, false},
  }};
  TextLines src(text);
  const int code = zb::parse_group(src, zb::Group{"cnstdata", items});
  EXPECT_TRUE(v.guards_intact()) << "store outside the items";
  EXPECT_LE(src.requests_past_end(), 1) << "line requested after the end of the file";
  return Outcome{code, src.requests(), v.values()};
}

struct Accepted {
  const char* text;
  Vals vals;
  int lines;
};

TEST(NamelistRead, AcceptedForms) {
  const Accepted cases[] = {
      // The whole group on one line.
      {"&cnstdata inday=1, ihrst=0, idat=7,30,2020, ioutnum=24, iiout=6 /",
       {1, 0, 7, 30, 2020, 24, 6},
       1},
      {"&CNSTDATA\nIDAT = 3*1\n/\n", {N, N, 1, 1, 1, N, N}, 3},
      // Whole array, single element, section.
      {"&cnstdata idat = 5 /", {N, N, 5, N, N, N, N}, 1},
      {"&cnstdata idat(2) = 30 /", {N, N, N, 30, N, N, N}, 1},
      {"&cnstdata idat(2) = 8, 9 /", {N, N, N, 8, 9, N, N}, 1},
      {"&cnstdata idat(2:3) = 4, 5 /", {N, N, N, 4, 5, N, N}, 1},
      {"&cnstdata idat(:2) = 4 5 idat(3:) = 6 /", {N, N, 4, 5, 6, N, N}, 1},
      {"&cnstdata idat(1:3:2) = 4, 6 /", {N, N, 4, N, 6, N, N}, 1},
      {"&cnstdata idat(::2) = 4, 6 /", {N, N, 4, N, 6, N, N}, 1},
      {"&cnstdata idat(1:3:9) = 4 /", {N, N, 4, N, N, N, N}, 1},
      {"&cnstdata idat(:) = 1,2,3 /", {N, N, 1, 2, 3, N, N}, 1},
      {"&cnstdata idat(3:1) = ioutnum=2 /", {N, N, N, N, N, 2, N}, 1},
      {"&cnstdata idat ( +2 ) = 7 /", {N, N, N, 7, N, N, N}, 1},
      // Null values.
      {"&cnstdata idat = 1,,3 /", {N, N, 1, N, 3, N, N}, 1},
      {"&cnstdata idat = 1 , , 3 /", {N, N, 1, N, 3, N, N}, 1},
      {"&cnstdata idat = 2*, 9 /", {N, N, N, N, 9, N, N}, 1},
      {"&cnstdata idat = 2* 9 /", {N, N, N, N, 9, N, N}, 1},
      {"&cnstdata idat = ,5 /", {N, N, N, 5, N, N, N}, 1},
      {"&cnstdata idat = 3* /", {N, N, N, N, N, N, N}, 1},
      {"&cnstdata idat = 1*7, 2*8 /", {N, N, 7, 8, 8, N, N}, 1},
      {"&cnstdata inday = , ihrst = 1 /", {N, 1, N, N, N, N, N}, 1},
      {"&cnstdata inday = 1*, ihrst = 1*4 /", {N, 4, N, N, N, N, N}, 1},
      // A trailing comma, or null values past the end, store nothing.
      {"&cnstdata idat = 1,2,3, , ioutnum=1 /", {N, N, 1, 2, 3, 1, N}, 1},
      {"&cnstdata inday = 1,, /", {1, N, N, N, N, N, N}, 1},
      // Real constants are truncated toward zero.
      {"&cnstdata inday = 2.9 ihrst = -2.9 ioutnum = 1e2 /", {2, -2, N, N, N, 100, N}, 1},
      {"&cnstdata idat = 1.5+3, 2.5D2, -1.5d-1 /", {N, N, 1500, 250, 0, N, N}, 1},
      {"&cnstdata idat = .5, 7., +8 ioutnum=-0 /", {N, N, 0, 7, 8, 0, N}, 1},
      {"&cnstdata inday = 2.99999999999999999999 ihrst = 1234567891.9 /",
       {2, 1234567891, N, N, N, N, N},
       1},
      {"&cnstdata idat = 0.000123e7, 1E-99999999999999, 12345e-3 /", {N, N, 1230, 0, 12, N, N}, 1},
      // 64-bit integers and in-range reals keep their low 32 bits.
      {"&cnstdata idat = 4294967297, -4294967297, 2147483648 /", {N, N, 1, -1, INT32_MIN, N, N}, 1},
      {"&cnstdata inday=9223372036854775807 ihrst=-9223372036854775808 iiout=5e9 /",
       {-1, 0, N, N, N, N, 705032704},
       1},
      {"&cnstdata inday = -9.2233720368547758089e18 /", {0, N, N, N, N, N, N}, 1},
      // Logical constants and the name-versus-logical rule.
      {"&cnstdata idat = .true., .F., t ioutnum=false iiout=.fx /", {N, N, -1, 0, -1, 0, 0}, 1},
      {"&cnstdata idat = 3*.t. /", {N, N, -1, -1, -1, N, N}, 1},
      {"&cnstdata idat = T, True, f, /", {N, N, -1, -1, 0, N, N}, 1},
      // Case, separators, comments, line ends.
      {"&cnstdata InDay=7\tIHRST=8\r\n/\r\n", {7, 8, N, N, N, N, N}, 2},
      {"&cnstdata\tinday=1/", {1, N, N, N, N, N, N}, 1},
      {"&cnstdata\r\ninday=\n\n  3 ! the day\n/", {3, N, N, N, N, N, N}, 5},
      {"&cnstdata idat = 1, ! first\n 2\n 3 &end", {N, N, 1, 2, 3, N, N}, 3},
      {"&cnstdata\ninday\n=\n4\n/", {4, N, N, N, N, N, N}, 5},
      // Later assignments overwrite.
      {"&cnstdata inday=1 idat=5,6 inday=2 idat(2)=9 /", {2, N, 5, 9, N, N, N}, 1},
      {"&cnstdata /", {N, N, N, N, N, N, N}, 1},
      // Text before the group and lines that do not start it are skipped.
      {"run control\n! comment\n  &other inday=9 /\n &cnstdata ! here\n inday = 4 ! c\n/\n",
       {4, N, N, N, N, N, N},
       6},
      {"&cnstdata2 inday=9 /\n&cnstdata/\n\t&cnstdata inday=9 /\nx &cnstdata inday=9 /\n"
       "&cnstdat inday=9 /\n&cnstdata inday=3 /",
       {3, N, N, N, N, N, N},
       6},
      {"$CnStDaTa ihrst=5 $end\n", {N, 5, N, N, N, N, N}, 1},
      // Nothing after the line holding the end marker is read.
      {"&cnstdata inday=1 / %% junk 'open\n&cnstdata inday=2 /\n%%", {1, N, N, N, N, N, N}, 1},
      {"&cnstdata\ninday=1\nihrst=2 & more\n%%\n", {1, 2, N, N, N, N, N}, 3},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.text);
    const Outcome o = run(c.text);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.vals, c.vals);
    EXPECT_EQ(o.lines, c.lines);
  }
}

struct Failing {
  const char* text;
  int code;
  int lines;
};

TEST(NamelistRead, Failures) {
  using namespace zb::fail;
  const Failing cases[] = {
      // The group is missing: every line is read, then one more request.
      {"", group_not_found, 1},
      {"&other inday=1 /\n! &cnstdata\n&cnstdata2 /\n", group_not_found, 4},
      {"&cnstdata/", group_not_found, 2},
      // The file ends inside the group.
      {"&cnstdata inday=1", eof_in_group, 2},
      {"&cnstdata\ninday=1,\n! /\n", eof_in_group, 4},
      {"&cnstdata inday = 'no end\n/\n", eof_in_group, 3},
      {"&cnstdata idat(1\n", eof_in_group, 2},
      // Unknown tokens.
      {"&cnstdata # /", lexical, 1},
      {"&cnstdata\ninday = *3 /", lexical, 2},
      {"&cnstdata inday = +2*3 /", lexical, 1},
      {"&cnstdata inday = 1 % /", lexical, 1},
      {"&cnstdata inday%x = 1 /", lexical, 1},
      {"&cnstdata inday = \x80 /", lexical, 1},
      // Names.
      {"&cnstdata\n inday = 1\n xyz = 3\n/\n", not_member, 3},
      {"&cnstdata idatx = 1 /", not_member, 1},
      {"&cnstdata xyz(2) = 1 /", not_member, 1},
      {"&cnstdata inday = 1 t = 3 /", not_member, 1},
      {"&cnstdata = 5 /", name_expected, 1},
      {"&cnstdata , inday = 1 /", name_expected, 1},
      {"&cnstdata 5 /", name_expected, 1},
      {"&cnstdata .true. /", name_expected, 1},
      {"&cnstdata 'inday' = 1 /", name_expected, 1},
      {"&cnstdata inday = (1) /", name_expected, 1},
      {"&cnstdata 2*3 /", name_expected, 1},
      {"&cnstdata inday 5 /", group_syntax, 1},
      {"&cnstdata\ninday\n/", group_syntax, 3},
      {"&cnstdata idat(2) , 5 /", group_syntax, 1},
      // Subscripts.
      {"&cnstdata idat(0) = 1 /", subscript, 1},
      {"&cnstdata idat(4) = 1 /", subscript, 1},
      {"&cnstdata idat(-1) = 1 /", subscript, 1},
      {"&cnstdata idat(99999999999999999999) = 1 /", subscript, 1},
      {"&cnstdata idat(1:4) = 1 /", subscript, 1},
      {"&cnstdata idat(1:3:0) = 1 /", subscript, 1},
      {"&cnstdata idat(1:3:-1) = 1 /", subscript, 1},
      {"&cnstdata idat(1:3:) = 1 /", subscript, 1},
      {"&cnstdata idat() = 1 /", subscript, 1},
      {"&cnstdata idat(1.0) = 1 /", subscript, 1},
      {"&cnstdata idat(i) = 1 /", subscript, 1},
      {"&cnstdata idat(1,2) = 1 /", subscript, 1},
      {"&cnstdata idat(2*) = 1 /", subscript, 1},
      {"&cnstdata idat(1 = 1 /", subscript, 1},
      {"&cnstdata\ninday(1) = 1 /", subscript, 2},
      // Too many constants for the item.
      {"&cnstdata idat = 1, 2, 3, 4 /", too_many, 1},
      {"&cnstdata idat = 1 2 3\n\n 4 /", too_many, 3},
      {"&cnstdata inday = 1, 2 /", too_many, 1},
      {"&cnstdata inday = 1 2 /", too_many, 1},
      {"&cnstdata inday = , 2 /", too_many, 1},
      {"&cnstdata inday = 1,,2 /", too_many, 1},
      {"&cnstdata inday = 2*5 /", too_many, 1},
      {"&cnstdata inday = 2* /", too_many, 1},
      {"&cnstdata idat = 4*1 /", too_many, 1},
      {"&cnstdata idat = 1, 3* /", too_many, 1},
      {"&cnstdata idat(3) = 1, 2 /", too_many, 1},
      {"&cnstdata idat(2) = 3*0 /", too_many, 1},
      {"&cnstdata idat(2:3) = 1,2,3 /", too_many, 1},
      {"&cnstdata idat(1:3:2) = 1,2,3 /", too_many, 1},
      {"&cnstdata idat(3:1) = 5 /", too_many, 1},
      {"&cnstdata idat = 9223372036854775807*1 /", too_many, 1},
      // Constants that do not convert.
      {"&cnstdata inday = 'x' /", conversion, 1},
      {"&cnstdata inday = \"it\"\"s\" /", conversion, 1},
      {"&cnstdata\ninday = 'a\nb''\nc'\n/", conversion, 4},
      {"&cnstdata inday = 1.2.3 /", conversion, 1},
      {"&cnstdata inday = - /", conversion, 1},
      {"&cnstdata inday = . /", conversion, 1},
      {"&cnstdata inday = 1e /", conversion, 1},
      {"&cnstdata inday = 1d+ /", conversion, 1},
      {"&cnstdata inday = 1e5.0 /", conversion, 1},
      {"&cnstdata inday = 1-2-3 /", conversion, 1},
      {"&cnstdata inday = 9223372036854775808 /", conversion, 1},
      {"&cnstdata inday = -9223372036854775809 /", conversion, 1},
      {"&cnstdata inday = 1e30 /", conversion, 1},
      {"&cnstdata inday = 2e19 /", conversion, 1},
      {"&cnstdata inday = -9.3e18 /", conversion, 1},
      {"&cnstdata inday = 9223372036854775808.0 /", conversion, 1},
      {"&cnstdata idat = 0*5 /", conversion, 1},
      {"&cnstdata idat = 0* /", conversion, 1},
      {"&cnstdata idat = 99999999999999999999*1 /", conversion, 1},
      {"&cnstdata idat = 2*'a' /", conversion, 1},
  };
  for (const Failing& c : cases) {
    SCOPED_TRACE(c.text);
    const Outcome o = run(c.text);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.lines, c.lines);
  }
}

// Values stored before a failure stay stored; later ones are not made.
TEST(NamelistRead, FailureKeepsEarlierAssignments) {
  const Outcome o = run("&cnstdata inday=1 idat=4,5 ihrst=2.5.5 ioutnum=3 /");
  EXPECT_EQ(o.code, zb::fail::conversion);
  EXPECT_EQ(o.vals, (Vals{1, N, 4, 5, N, N, N}));
}

// ---- random input ----------------------------------------------------------

// Success, or one of the reader's own failure numbers (225 and above), which
// the report can name.
bool known_outcome(int code) {
  return code == 0 || (code >= zb::fail::lexical && !zb::failure_text(code).empty());
}

const char* const kPieces[] = {
    "&cnstdata ", "$cnstdata ", "inday",  "ihrst", "idat", "ioutnum", "iiout",      "INDAY",
    "xyz",        "=",          ",",      "(",     ")",    ":",       "*",          "/",
    "&",          "$",          "&end",   "!",     "'",    "\"",      "''",         " ",
    " ",          "\t",         "\r",     "\n",    "\n",   "1",       "2",          "3",
    "0",          "-",          "+",      ".",     "e",    "D",       "9999999999", "4294967296",
    "1.5",        "2.9e1",      ".true.", "t",     "F",    ".f",      "%",          "#",
    "_",          "3*",         "2*",     "0*",    "-1",   "1:3:2",
};
const char* const kNames[] = {"inday", "IHRST", "idat", "idat", "ioutnum", "iiout", "xyz", "t"};
const char* const kSubscripts[] = {"(1)", "(3)",     "(2:3)", "(:)", "(1:3:2)", "(0)",
                                   "(4)", "(1:3:0)", "(2",    "()",  "(-1)"};
const char* const kValues[] = {"1",      "-7",    "2.9",    "1.5+3", "1e30", "4294967297",
                               ".true.", "f",     "'a''b'", "2*",    "3*4",  "9*1",
                               "0*1",    "1.2.3", "-",      ",",     ",",    ", ,"};
const char* const kGaps[] = {" ", ",", ", ", "\n", "\t", " ! note\n"};

template <std::size_t K>
const char* pick(std::mt19937& rng, const char* const (&from)[K]) {
  return from[rng() % K];
}

// Either a free mix of pieces and arbitrary bytes, or assignments built
// from names, subscripts and values with some noise in between.
std::string random_text(std::mt19937& rng) {
  std::string s;
  if (rng() % 4 != 0) s = "&cnstdata ";
  if (rng() % 2 == 0) {
    const int pieces = static_cast<int>(rng() % 40);
    for (int k = 0; k < pieces; ++k) {
      if (rng() % 5 == 0) {
        s.push_back(static_cast<char>(rng() % 256));  // any byte, NUL and 0x80+ included
      } else {
        s += pick(rng, kPieces);
      }
    }
    return s;
  }
  const int assignments = static_cast<int>(rng() % 5);
  for (int a = 0; a < assignments; ++a) {
    s += pick(rng, kNames);
    if (rng() % 3 == 0) s += pick(rng, kSubscripts);
    s += rng() % 8 == 0 ? " " : " = ";
    const int values = static_cast<int>(rng() % 5);
    for (int v = 0; v < values; ++v) {
      s += pick(rng, kValues);
      s += pick(rng, kGaps);
      if (rng() % 10 == 0) s.push_back(static_cast<char>(rng() % 256));
    }
  }
  if (rng() % 5 != 0) s += "/";
  return s;
}

const char* const kSeedGroups[] = {
    "&cnstdata inday=1, ihrst=0, idat=7,30,2020, ioutnum=24, iiout=6 /",
    "&CNSTDATA\nIDAT = 3*1\n/\n",
    "&cnstdata idat(2:3) = 4, 5 inday=2.9 /",
    "&cnstdata idat = 1,,3 ihrst=-2.9 ioutnum = 1e2 /",
    "&cnstdata idat = 2*, 9 iiout=.true. /",
    "text\n! comment\n$cnstdata\n idat(1:3:2) = 4, 6 ! c\n inday='x'\n$end\n",
    "&cnstdata idat(2) = 8,\n 9, ioutnum = 4294967297 /\n",
};

std::string mutated_group(std::mt19937& rng) {
  std::string s = kSeedGroups[rng() % std::size(kSeedGroups)];
  // Most edits keep the group line's start intact, so that they reach the
  // assignments.
  const std::size_t body = s.find_first_of("&$") + 9;
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int k = 0; k < edits; ++k) {
    const std::size_t from = rng() % 8 == 0 || body > s.size() ? 0 : body;
    const std::size_t at = from + rng() % (s.size() - from + 1);
    switch (rng() % 5) {
      case 0:
        if (at < s.size()) s.erase(at, 1 + rng() % 3);
        break;
      case 1: s.insert(at, pick(rng, kPieces)); break;
      case 2:
        if (at < s.size()) s[at] = static_cast<char>(rng() % 256);
        break;
      case 3:
        if (at < s.size()) s.insert(at, s.substr(at, 1 + rng() % 8));
        break;
      default:
        if (rng() % 4 == 0) s.resize(at);
        break;
    }
  }
  return s;
}

// The first `n` lines of `text`, followed by lines the reader must not see.
std::string first_lines_then_junk(const std::string& text, int n) {
  std::string out;
  std::size_t start = 0;
  for (int k = 0; k < n && start <= text.size(); ++k) {
    const std::size_t lf = text.find('\n', start);
    const std::size_t end = lf == std::string::npos ? text.size() : lf;
    out.append(text, start, end - start);
    out.push_back('\n');
    start = end + 1;
  }
  return out + "idat(1)=999999 %% 'x\n&cnstdata idat=1,2,3 /\n";
}

void check_random(const std::string& text) {
  SCOPED_TRACE(testing::PrintToString(text));
  const Outcome o = run(text);
  ASSERT_TRUE(known_outcome(o.code)) << o.code;
  const int line_count = TextLines(text).line_count();
  if (o.code == zb::fail::group_not_found || o.code == zb::fail::eof_in_group) {
    EXPECT_EQ(o.lines, line_count + 1);
    return;
  }
  ASSERT_LE(o.lines, line_count);
  // The outcome depends on nothing past the line in progress.
  const Outcome again = run(first_lines_then_junk(text, o.lines));
  EXPECT_EQ(again.code, o.code);
  EXPECT_EQ(again.lines, o.lines);
  EXPECT_EQ(again.vals, o.vals);
}

TEST(NamelistRead, RandomBytesStayInsideItems) {
  std::mt19937 rng(20240611);
  for (int k = 0; k < 3000 && !testing::Test::HasFatalFailure(); ++k) {
    check_random(random_text(rng));
  }
}

TEST(NamelistRead, MutatedGroupsStayInsideItems) {
  std::mt19937 rng(7);
  for (int k = 0; k < 3000 && !testing::Test::HasFatalFailure(); ++k) {
    check_random(mutated_group(rng));
  }
}

}  // namespace
