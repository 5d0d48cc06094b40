// The record layer: framing, pieces, truncation, text statements and the
// exact failure reports.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numeric>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "recio/connection.h"
#include "recio/recio.h"
#include "recio/sync_path.h"
#include "record_items.h"
#include "tool_run.h"

// Test seam: the record layer's platform calls resolve to these definitions
// of this program before the C library's. While `g_stalled` is set, reads and
// writes on any descriptor but the standard streams move no bytes, as a
// platform that makes no progress would.
namespace {
volatile bool g_stalled = false;
bool stalled(int fd) { return g_stalled && fd > 2; }
}  // namespace

extern "C" ssize_t read(int fd, void* buf, size_t n) {
  return stalled(fd) ? 0 : ::syscall(SYS_read, fd, buf, n);
}
extern "C" ssize_t write(int fd, const void* buf, size_t n) {
  return stalled(fd) ? 0 : ::syscall(SYS_write, fd, buf, n);
}
extern "C" ssize_t writev(int fd, const struct iovec* iov, int cnt) {
  return stalled(fd) ? 0 : ::syscall(SYS_writev, fd, iov, cnt);
}

namespace zbtest {
namespace {

using zb::CItem;
using zb::Item;
using zb::Site;
using zbtest::citem;
using zbtest::item;

const Site kSite{"zelbrix", 7};

std::string hex(const std::string& s) {
  std::string h;
  char b[4];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02x ", c);
    h += b;
  }
  return h;
}

std::string words(std::initializer_list<std::uint32_t> ws) {
  std::string s;
  for (auto w : ws) s.append(reinterpret_cast<const char*>(&w), 4);
  return s;
}

// Runs `body` in a child process inside `dir` with `stdin_text` as standard
// input.
RunResult run_child(const std::string& dir, const std::function<void()>& body,
                    const std::string& stdin_text = "") {
  return run({.dir = dir, .stdin_text = stdin_text, .in_child = body});
}

class RecordFiles : public ::testing::Test {
 protected:
  TempDir dir;
  RunResult child(const std::function<void()>& body) { return run_child(dir.path, body); }
  std::string path(const std::string& n) const { return dir.path + "/" + n; }
  std::string written(const std::string& n, const std::function<void()>& body) {
    zb::open_stream(30, path(n), "unformatted", "", kSite);
    body();
    zb::close_stream(30, kSite);
    return read_file(path(n));
  }
};

TEST_F(RecordFiles, FramingIsByteExact) {
  const std::int32_t three[] = {1, 2, 3};
  const std::int32_t scalar = 9;
  std::vector<std::int32_t> arr1249(1249, 5), arr1250(1250, 6);
  struct Case {
    const char* what;
    std::vector<CItem> items;
    std::string head;  // the first bytes of the file
    std::uint32_t lead, trail;
    std::size_t size;
  } cases[] = {
      {"three integers", {citem(three, 3)}, words({12, 1, 2, 3, 12}), 12, 12, 20},
      {"no items", {}, words({0, 0}), 0, 0, 8},
      {"scalar then array",
       {citem(&scalar), citem(arr1249.data(), 1249)},
       words({5000, 9}),
       5000,
       5000,
       5008},
      {"array then scalar",
       {citem(arr1250.data(), 1250), citem(&scalar)},
       words({5004, 6}),
       5004,
       5004,
       5012},
  };
  for (const Case& c : cases) {
    const std::string f = written(c.what, [&] { zb::put_record(30, c.items, kSite); });
    ASSERT_EQ(f.size(), c.size) << c.what;
    EXPECT_EQ(hex(f.substr(0, c.head.size())), hex(c.head)) << c.what;
    std::uint32_t lead, trail;
    std::memcpy(&lead, f.data(), 4);
    std::memcpy(&trail, f.data() + f.size() - 4, 4);
    EXPECT_EQ(lead, c.lead) << c.what;
    EXPECT_EQ(trail, c.trail) << c.what;
  }
}

TEST_F(RecordFiles, FirstWriteCutsALongerFile) {
  write_file(path("old"), std::string(10000, 'z'));
  const std::int32_t v = 42;
  const std::string f = written("old", [&] { zb::put_record(30, {{citem(&v)}}, kSite); });
  EXPECT_EQ(hex(f), hex(words({4, 42, 4})));
}

TEST_F(RecordFiles, FileWithoutWritesKeepsItsContent) {
  write_file(path("kept"), "content");
  EXPECT_EQ(written("kept", [] {}), "content");
}

TEST_F(RecordFiles, ReadsPiecesAndSkipsTheRestOfARecord) {
  std::string two_pieces = words({0x80000010u}) + words({1, 2, 3, 4}) + words({0x10}) + words({4}) +
                           words({5}) + words({0x80000004u});
  write_file(path("in"), two_pieces + words({16, 6, 7, 8, 9, 16}) + words({4, 10, 4}));
  zb::open_stream(31, path("in"), "unformatted", "old", kSite);
  std::int32_t a[5] = {};
  zb::get_record(31, {{item(a, 5)}}, kSite);
  EXPECT_EQ(std::vector<std::int32_t>(a, a + 5), (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
  std::int32_t b = 0, c = 0;
  zb::get_record(31, {{item(&b)}}, kSite);  // the rest of this record is skipped
  zb::get_record(31, {{item(&c)}}, kSite);
  EXPECT_EQ(b, 6);
  EXPECT_EQ(c, 10);
  zb::close_stream(31, kSite);
  zb::close_stream(31, kSite);  // closing an unconnected stream is accepted
}

// With the piece limit lowered, a record of 100 bytes spans several pieces;
// every length word is checked, continuation bits included.
TEST_F(RecordFiles, RecordsOfSeveralPiecesAtALoweredLimit) {
  unsigned char payload[100];
  for (int k = 0; k < 100; ++k) payload[k] = static_cast<unsigned char>(k + 1);
  // Items that straddle the ends of the pieces.
  const std::vector<CItem> items = {{payload, 30}, {payload + 30, 50}, {payload + 80, 20}};
  const std::int32_t next = 7;
  const struct {
    std::uint64_t max_piece;
    std::vector<std::uint32_t> words;  // leading and trailing word of each piece
  } cases[] = {
      {40, {0x80000028u, 0x28u, 0x80000028u, 0x80000028u, 0x14u, 0x80000014u}},
      {50, {0x80000032u, 0x32u, 0x32u, 0x80000032u}},  // no empty third piece
      {100, {100u, 100u}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max_piece);
    const std::string f = written("pieces", [&] {
      zb::detail::put_record_pieces(30, items, kSite, c.max_piece);
      zb::put_record(30, {{citem(&next)}}, kSite);
    });
    std::string want;
    std::size_t off = 0;
    for (std::size_t p = 0; p < c.words.size(); p += 2) {
      const std::size_t len = c.words[p] & 0x7FFFFFFFu;
      want += words({c.words[p]}) + std::string(reinterpret_cast<const char*>(payload) + off, len) +
              words({c.words[p + 1]});
      off += len;
    }
    ASSERT_EQ(off, 100u);
    EXPECT_EQ(hex(f), hex(want + words({4, 7, 4})));

    // Read back across the piece ends, then the record after it.
    unsigned char back[100] = {};
    std::int32_t after = 0, first = 0;
    zb::open_stream(31, path("pieces"), "unformatted", "old", kSite);
    zb::get_record(31, {{item(back, 10), item(back + 10, 65), item(back + 75, 25)}}, kSite);
    zb::get_record(31, {{item(&after)}}, kSite);
    zb::close_stream(31, kSite);
    EXPECT_EQ(std::memcmp(back, payload, 100), 0);
    EXPECT_EQ(after, 7);
    // A read that takes less skips the remaining pieces.
    zb::open_stream(31, path("pieces"), "unformatted", "old", kSite);
    zb::get_record(31, {{item(&first)}}, kSite);
    zb::get_record(31, {{item(&after)}}, kSite);
    zb::close_stream(31, kSite);
    EXPECT_EQ(first, 0x04030201);
    EXPECT_EQ(after, 7);
  }
}

TEST_F(RecordFiles, ReadFailuresNameTheRecordInProgress) {
  write_file(path("empty"), "");
  std::string five;
  for (int k = 0; k < 5; ++k) five += words({4, 1, 4});
  write_file(path("six"), five + words({8, 1, 2, 8}));
  write_file(path("claims_more"), words({400, 1, 2}));
  struct Case {
    const char* file;
    int reads;  // records read before the failing one
    int items;  // 4-byte items asked of the failing read
    std::string first_line, record;
  } cases[] = {
      {"empty", 0, 1, "PGFIO-F-217/unformatted read/unit=32/attempt to read past end of file.",
       "record = 1"},
      {"six", 5, 3,
       "PGFIO-F-219/unformatted read/unit=32/attempt to read/write past end of record.",
       "record = 6"},
      {"six", 6, 1, "PGFIO-F-217/unformatted read/unit=32/attempt to read past end of file.",
       "record = 7"},
      {"claims_more", 0, 1,
       "PGFIO-F-217/unformatted read/unit=32/attempt to read past end of file.", "record = 1"},
  };
  for (const Case& c : cases) {
    RunResult r = child([&] {
      zb::open_stream(32, path(c.file), "UNFORMATTED ", "Old", kSite);
      std::int32_t v[3];
      for (int k = 0; k < c.reads; ++k) zb::get_record(32, {{item(v, 1)}}, kSite);
      zb::get_record(32, {{item(v, static_cast<std::uint64_t>(c.items))}}, Site{"zelbrix", 101});
    });
    EXPECT_EQ(r.status, 127) << c.file;
    EXPECT_EQ(r.err, c.first_line + "\n File name = " + path(c.file) +
                         "    unformatted, sequential access   " + c.record +
                         "\n In source file zelbrix, at line number 101\n")
        << c.file;
  }
}

TEST_F(RecordFiles, OpenAndWriteFailureReports) {
  const std::string missing = path("missing.dat");
  RunResult old = child([&] {
    zb::open_stream(21, missing, "unformatted", "old", {"zelbrix", 107});
  });
  EXPECT_EQ(old.status, 127);
  EXPECT_EQ(old.err,
            "PGFIO-F-209/OPEN/unit=21/'OLD' specified for file which does not exist.\n"
            " File name = " +
                missing + "\n In source file zelbrix, at line number 107\n");
  EXPECT_FALSE(std::filesystem::exists(missing));

  // A name that cannot be created: the report shows the name buffer as passed.
  std::string buffer = path("no_such_dir/vrbls01.0000");
  buffer.resize(256, ' ');
  RunResult create = child([&] {
    zb::open_stream(10, buffer, "unformatted", "", {"zelbrix", 178});
  });
  EXPECT_EQ(create.status, 127);
  EXPECT_EQ(create.err,
            "PGFIO/stdio: No such file or directory\n"
            "PGFIO-F-/OPEN/unit=10/error code returned by host stdio - 2.\n"
            " File name = " +
                buffer + "\n In source file zelbrix, at line number 178\n");

  // A device that is always full stands in for a full disk.
  std::filesystem::create_symlink("/dev/full", path("full"));
  RunResult full = child([&] {
    zb::open_stream(12, path("full"), "unformatted", "", {"zelbrix", 346});
    const std::int32_t v = 1;
    zb::put_record(12, {{citem(&v)}}, {"a2al", 36});
  });
  EXPECT_EQ(full.status, 127);
  EXPECT_EQ(full.err,
            "PGFIO/stdio: No space left on device\n"
            "PGFIO-F-/unformatted write/unit=12/error code returned by host stdio - 28.\n"
            " File name = " +
                path("full") +
                "    unformatted, sequential access   record = 1\n"
                " In source file a2al, at line number 36\n");

  RunResult blank = child([&] { zb::open_stream(12, "   ", "", "", {"zelbrix", 1}); });
  EXPECT_EQ(blank.err,
            "PGFIO-F-211/OPEN/unit=12/invalid file name.\n File name =    \n"
            " In source file zelbrix, at line number 1\n");
  RunResult negative = child([&] { zb::open_stream(-3, "x", "", "", {"zelbrix", 2}); });
  EXPECT_EQ(negative.err,
            "PGFIO-F-212/OPEN/unit=-3/invalid unit number.\n File name = x\n"
            " In source file zelbrix, at line number 2\n");
}

// Only "no such file" means missing: any other error of the existence check
// is the platform's failure of that open.
TEST_F(RecordFiles, ExistenceCheckErrorsAreReportedAtTheOpen) {
  std::filesystem::create_symlink("loop", path("loop"));
  std::filesystem::create_directory(path("closed"));
  const std::string too_long = path(std::string(300, 'n'));
  const struct {
    const char* what;
    std::string name;
    bool lose_search;  // run inside "closed" without search permission on it
    std::string platform_line;
    int number;
  } cases[] = {
      {"loop of links", path("loop"), false, "Too many levels of symbolic links", ELOOP},
      {"name too long", too_long, false, "File name too long", ENAMETOOLONG},
      {"no search permission", "dynam.dat", true, "Permission denied", EACCES},
  };
  for (const auto& c : cases) {
    for (const char* status : {"old", ""}) {
      RunResult r = child([&] {
        if (c.lose_search) {
          if (::chdir("closed") != 0) ::_exit(205);
          lose_search_permission();
        }
        zb::open_stream(21, c.name, "unformatted", status, {"zelbrix", 107});
      });
      restore_search(path("closed"));
      EXPECT_EQ(r.status, 127) << c.what;
      EXPECT_EQ(r.err, "PGFIO/stdio: " + c.platform_line +
                           "\nPGFIO-F-/OPEN/unit=21/error code returned by host stdio - " +
                           std::to_string(c.number) + ".\n File name = " + c.name +
                           "\n In source file zelbrix, at line number 107\n")
          << c.what << ", status \"" << status << "\"";
    }
  }
}

// A write that moves no bytes is a failure (reported as an input/output
// error), never a loop that waits for progress; a read that gets no bytes is
// the end of the file.
TEST_F(RecordFiles, TransfersThatMoveNothing) {
  write_file(path("data"), words({4, 1, 4}));
  const std::int32_t v = 1;
  const zb::ListItem line{zb::ListKind::Integer, &v, 1};
  const struct {
    const char* what;
    const char* form;
    std::function<void()> statement;
    std::string first_lines, record;
  } cases[] = {
      {"record write", "unformatted",
       [&] {
         zb::put_record(33, {{citem(&v)}}, {"zelbrix", 335});
       },
       "PGFIO/stdio: Input/output error\n"
       "PGFIO-F-/unformatted write/unit=33/error code returned by host stdio - 5.\n",
       "unformatted, sequential access   record = 1"},
      {"text write", "formatted",
       [&] {
         zb::write_list(33, {&line, 1}, {"zelbrix", 335});
       },
       "PGFIO/stdio: Input/output error\n"
       "PGFIO-F-/list-directed write/unit=33/error code returned by host stdio - 5.\n",
       "formatted, sequential access   record = 1"},
      {"record read", "unformatted",
       [&] {
         std::int32_t x;
         zb::get_record(33, {{item(&x)}}, {"zelbrix", 335});
       },
       "PGFIO-F-217/unformatted read/unit=33/attempt to read past end of file.\n",
       "unformatted, sequential access   record = 1"},
  };
  for (const auto& c : cases) {
    RunResult r = child([&] {
      ::alarm(10);  // a loop that spins ends here, killed by the signal
      zb::open_stream(33, path("data"), c.form, "old", kSite);
      g_stalled = true;
      c.statement();
    });
    EXPECT_EQ(r.status, 127) << c.what;
    EXPECT_EQ(r.err, c.first_lines + " File name = " + path("data") + "    " + c.record +
                         "\n In source file zelbrix, at line number 335\n")
        << c.what;
  }
}

// Records laid out in an image and written together leave exactly what
// writing them one at a time leaves: the same bytes, pieces included, and
// where the file cannot grow past a size (the process's file size limit
// stands in for a full disk), the same bytes before that point and the same
// report, naming the record that the first byte not written belongs to.
TEST_F(RecordFiles, ImagedRecordsFailLikeRecordsPutOneAtATime) {
  const std::int32_t first = 8, three[] = {1, 2, 3}, last = 4;
  std::vector<std::int32_t> arr(1250, 6);
  std::iota(arr.begin(), arr.end(), 0);
  const struct {
    std::vector<CItem> items;
    Site site;
    bool in_place;  // its payload filled in by the caller
  } records[] = {
      {{citem(three, 3)}, {"a2al", 36}, true},
      {{citem(arr.data(), arr.size())}, {"zelbrix", 322}, false},
      {{}, {"zelbrix", 326}, false},
      {{citem(&last)}, {"a2aloc", 37}, true},
  };
  // A record put alone first: the imaged ones continue its count. The file
  // may hold only `limit` bytes; pieces hold at most `piece` bytes.
  const auto run = [&](const std::string& name, bool imaged, rlim_t limit, std::uint64_t piece) {
    return child([&] {
      ::signal(SIGXFSZ, SIG_IGN);
      zb::open_stream(12, path(name), "unformatted", "", {"zelbrix", 340});
      zb::put_record(12, {{citem(&first)}}, {"zelbrix", 341});
      const rlimit lim{limit, RLIM_INFINITY};
      ::setrlimit(RLIMIT_FSIZE, &lim);
      if (imaged) {
        zb::RecordImage image(piece);
        std::uint64_t room = 0;
        for (const auto& r : records) {
          std::uint64_t payload = 0;
          for (const CItem& it : r.items) payload += it.bytes;
          room += zb::RecordImage::room(payload);
        }
        if (!image.hold(room)) ::_exit(99);
        for (const auto& r : records) {
          if (!r.in_place) {
            image.add(r.items, r.site);
            continue;
          }
          auto* p = static_cast<char*>(image.add_payload(r.items[0].bytes, r.site));
          std::memcpy(p, r.items[0].addr, r.items[0].bytes);
        }
        image.put(12);
      } else {
        for (const auto& r : records) zb::detail::put_record_pieces(12, r.items, r.site, piece);
      }
      zb::close_stream(12, {"zelbrix", 342});
    });
  };
  // Whole records: the first record ends at 12; then 20, 5008, 8 and 12
  // bytes. In pieces of 7 bytes the second record ends at 40.
  const struct {
    std::uint64_t piece;
    std::vector<rlim_t> limits;
  } cases[] = {
      {zb::kMaxPiece, {12, 14, 20, 31, 32, 33, 5036, 5039, 5040, 5044, 5048, 5057, 5060, 1 << 20}},
      {7, {12, 23, 27, 31, 39, 40, 44, 60, 1000, 1 << 20}},
      {5000, {12, 32, 5036, 5040, 5044, 5056, 1 << 20}},
  };
  for (const auto& c : cases) {
    for (const rlim_t limit : c.limits) {
      const std::string at = std::to_string(c.piece) + "." + std::to_string(limit);
      const RunResult alone = run("alone." + at, false, limit, c.piece);
      const RunResult together = run("together." + at, true, limit, c.piece);
      EXPECT_EQ(together.status, alone.status) << at;
      EXPECT_EQ(together.err, std::regex_replace(alone.err, std::regex("alone\\."), "together."))
          << at;
      EXPECT_EQ(hex(read_file(path("together." + at))), hex(read_file(path("alone." + at)))) << at;
    }
  }
  // Below the end every case fails, one of them in each record.
  EXPECT_NE(run("x", true, 5048, zb::kMaxPiece)
                .err.find("record = 5\n In source file a2aloc, at line number 37"),
            std::string::npos);
  const RunResult whole = run("whole", true, 1 << 20, zb::kMaxPiece);
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(read_file(path("whole")).size(), 5060u);
}

TEST_F(RecordFiles, AnOpenWithoutStatusCreatesAnEmptyFileThatStays) {
  RunResult r = child([&] {
    zb::open_stream(20, path("init_out.dat"), "unformatted", "", {"zelbrix", 100});
    float x;
    zb::get_record(20, {{item(&x)}}, {"zelbrix", 101});
  });
  EXPECT_EQ(r.status, 127);
  EXPECT_TRUE(std::filesystem::exists(path("init_out.dat")));
  EXPECT_EQ(std::filesystem::file_size(path("init_out.dat")), 0u);
}

TEST(LineInput, FieldsAndEndOfInput) {
  struct Case {
    std::string input;
    std::string first, second;  // fields' leading text; "" with failure
    std::string err;
  } cases[] = {
      {std::string(300, 'a') + "\nsecond\n", std::string(256, 'a'), "second", ""},
      {"abc\r\nx\n", "abc\r", "x", ""},
      {"\n\n", "", "", ""},
      {"only line", "only line", "",
       "PGFIO-F-217/formatted read/unit=5/attempt to read past end of file.\n"
       " File name = stdin     formatted, sequential access   record = 2\n"
       " In source file zelbrix, at line number 90\n"},
      {"", "", "",
       "PGFIO-F-217/formatted read/unit=5/attempt to read past end of file.\n"
       " File name = stdin     formatted, sequential access   record = 1\n"
       " In source file zelbrix, at line number 89\n"},
  };
  TempDir d;
  for (const Case& c : cases) {
    const std::string out = d.file("fields");
    RunResult r = run_child(
        d.path,
        [&] {
          char f1[256], f2[256];
          zb::read_text_line(f1, 256, {"zelbrix", 89});
          zb::read_text_line(f2, 256, {"zelbrix", 90});
          write_file(out, std::string(f1, 256) + std::string(f2, 256));
        },
        c.input);
    EXPECT_EQ(r.err, c.err) << c.input;
    if (!c.err.empty()) {
      EXPECT_EQ(r.status, 127);
      continue;
    }
    EXPECT_EQ(r.status, 0);
    const std::string fields = read_file(out);
    std::string want1 = c.first, want2 = c.second;
    want1.resize(256, ' ');
    want2.resize(256, ' ');
    EXPECT_EQ(fields, want1 + want2);
    std::filesystem::remove(out);
  }
}

TEST(IntegerField, TagsAndOverflow) {
  const struct {
    std::int32_t v;
    int w, m;
    const char* text;
  } cases[] = {
      {0, 4, 4, "0000"},     {7, 4, 4, "0007"},     {599, 4, 4, "0599"},
      {12345, 4, 4, "****"}, {10000, 4, 4, "****"}, {-1, 4, 4, "****"},
      {-7, 6, 4, " -0007"},  {0, 3, 0, "   "},      {-2147483647 - 1, 12, 1, "-2147483648"}};
  for (const auto& c : cases) {
    std::string want = c.text;
    if (static_cast<int>(want.size()) < c.w) want.insert(0, c.w - want.size(), ' ');
    EXPECT_EQ(zb::format_integer(c.v, c.w, c.m), want) << c.v;
  }
}

TEST(ListOutput, LinesAreAssembledExactly) {
  TempDir d;
  using zb::ListItem;
  using zb::ListKind;
  const std::int32_t dims[] = {401, 401, 6, 50};
  const float dt = 40.0f, ten = 10.0f,
              half[9] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
  const std::int32_t ntstm = 21600, logicals[] = {0, -1}, ints[] = {7, 30, 2020}, one = 1,
                     most_negative = -2147483647 - 1;
  const std::int32_t seven_ints[] = {1, 2, 3, 4, 5, 6, 7};
  struct Case {
    std::vector<ListItem> items;
    std::string text;
  } cases[] = {
      {{{ListKind::Integer, dims, 4}}, "          401          401            6           50\n"},
      {{{ListKind::Character, "dt,ntstm,", 9},
        {ListKind::Real, &dt, 1},
        {ListKind::Integer, &ntstm, 1},
        {ListKind::Real, &ten, 1}},
       " dt,ntstm,    40.00000            21600    10.00000    \n"},
      {{{ListKind::Logical, logicals, 2}, {ListKind::Integer, ints, 3}},
       "  F  T            7           30         2020\n"},
      {{{ListKind::Character, "abc", 3},
        {ListKind::Character, "def", 3},
        {ListKind::Integer, &one, 1}},
       " abcdef            1\n"},
      {{{ListKind::Real, half, 9}},
       std::string(" ") + "  0.5000000    " + " " + "  0.5000000    " + " " + "  0.5000000    " +
           " " + "  0.5000000    " + " \n" + " " + "  0.5000000    " + " " + "  0.5000000    " +
           " " + "  0.5000000    " + " " + "  0.5000000    " + " \n" + "   0.5000000    \n"},
      {{{ListKind::Integer, &most_negative, 1}}, "  -2147483648\n"},  // field " -2147483648"
      {{}, " \n"},
      {{{ListKind::Integer, seven_ints, 7}},
       "            1            2            3            4            5            6 \n"
       "            7\n"},
      {{{ListKind::Character, "FINISH DECOMPOSITION", 20}}, " FINISH DECOMPOSITION\n"},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string p = d.path + "/list" + std::to_string(k++);
    write_file(p, std::string(500, '#'));  // an older, longer file is cut
    zb::open_stream(666, p, "", "", kSite);
    zb::write_list(666, c.items, kSite);
    zb::close_stream(666, kSite);
    EXPECT_EQ(read_file(p), c.text);
  }
}

// Runs `body` in a child whose address space may grow by only 16 MB more.
RunResult with_little_memory(const std::string& dir, const std::function<void()>& body,
                             const std::string& stdin_path = "") {
  return run({.dir = dir, .stdin_path = stdin_path, .in_child = [&] {
                long pages = 0;
                if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
                  if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
                  std::fclose(f);
                }
                const rlim_t limit =
                    static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (16 << 20);
                const rlimit rl{limit, limit};
                if (pages == 0 || ::setrlimit(RLIMIT_AS, &rl) != 0) ::_exit(206);
                body();
              }});
}

// A sparse file of `bytes` zero bytes: one long line without a line feed.
std::string long_line_file(const std::string& path, off_t bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_TRUE(fd >= 0 && ::ftruncate(fd, bytes) == 0) << path;
  ::close(fd);
  return path;
}

// Memory that runs short on an I/O path ends in a report, never in an
// exception that nothing catches; records and lines of any size need no
// memory of their own.
TEST(ShortMemory, IoPathsEndInAReport) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-sanitized program reserves more address space than any limit allows";
#endif
  TempDir d;
  const std::string line64m = long_line_file(d.file("long_line"), 64 << 20);
  // A record of 2 million one-byte items.
  static const char byte = 'x';
  const std::vector<CItem> many(2'000'000, CItem{&byte, 1});
  RunResult rec = with_little_memory(d.path, [&] {
    zb::open_stream(12, "many", "unformatted", "", kSite);
    zb::put_record(12, many, kSite);
    zb::close_stream(12, kSite);
  });
  EXPECT_EQ(rec.status, 0) << rec.err;
  std::error_code ec;
  EXPECT_EQ(std::filesystem::file_size(d.file("many"), ec), 2'000'008u);

  // A first line of 64 MB fills its field; the input then ends.
  RunResult line = with_little_memory(
      d.path,
      [&] {
        char f[256];
        zb::read_text_line(f, 256, {"zelbrix", 89});
        if (std::string(f, 256) != std::string(256, '\0')) ::_exit(207);
        zb::read_text_line(f, 256, {"zelbrix", 90});
      },
      line64m);
  EXPECT_EQ(line.status, 127);
  EXPECT_EQ(line.err,
            "PGFIO-F-217/formatted read/unit=5/attempt to read past end of file.\n"
            " File name = stdin     formatted, sequential access   record = 2\n"
            " In source file zelbrix, at line number 90\n");

  // A namelist line is held whole: 64 MB of it do not fit.
  RunResult group = with_little_memory(d.path, [&] {
    std::int32_t iiout = 0;
    const zb::GroupItem items[] = {{"iiout", &iiout, 1, false}};
    zb::open_stream(19, "long_line", "", "old", {"zelbrix", 94});
    zb::read_group(19, {"cnstdata", items}, {"zelbrix", 95});
  });
  EXPECT_EQ(group.status, 127);
  EXPECT_TRUE(std::regex_match(
      group.err, std::regex("0: ALLOCATE: [0-9]+ bytes requested; not enough memory\n")))
      << group.err;
}

TEST(Allocation, ShortMemoryStopsBeforeAnyFileIsOpened) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-sanitized tool reserves more address space than any limit allows";
#endif
  TempDir d;
  // Enough for the program and the first arrays, not for the whole store.
  RunResult r =
      run_in(d.path, {"/bin/sh", "-c", std::string("ulimit -v 900000; exec ") + ZELBRIX_BIN}, "");
  EXPECT_EQ(r.status, 127);
  EXPECT_EQ(r.err, "0: ALLOCATE: 3897816 bytes requested; not enough memory\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(std::filesystem::is_empty(d.path));
}

// The file systems whose range writeback and one flush reach the device
// (or that keep everything in memory) keep the cheap way; every client of a
// server, overlayfs and any type not known sync each file.
TEST(SyncPathOfFileSystem, OnlyLocalDevicesAndMemoryFlushOnce) {
  using zb::SyncPath;
  const struct {
    const char* fs;
    std::uint32_t type;
    SyncPath path;
  } cases[] = {
      {"tmpfs", 0x01021994, SyncPath::flush},
      {"ext2/3/4", 0xEF53, SyncPath::flush},
      {"xfs", 0x58465342, SyncPath::flush},
      {"btrfs", 0x9123683E, SyncPath::flush},
      {"f2fs", 0xF2F52010, SyncPath::flush},
      {"fuse (glusterfs, sshfs, ...)", 0x65735546, SyncPath::each_file},
      {"nfs", 0x6969, SyncPath::each_file},
      {"smb2", 0xFE534D42, SyncPath::each_file},
      {"cifs", 0xFF534D42, SyncPath::each_file},
      {"ceph", 0x00C36400, SyncPath::each_file},
      {"lustre", 0x0BD00BD0, SyncPath::each_file},
      {"gpfs", 0x47504653, SyncPath::each_file},
      {"9p", 0x01021997, SyncPath::each_file},
      {"overlayfs", 0x794C7630, SyncPath::each_file},
      {"ramfs (not shown equivalent)", 0x858458F6, SyncPath::each_file},
      {"unknown", 0, SyncPath::each_file},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zb::sync_path_for(c.type), c.path) << c.fs;
  }
}

// Whether the task loop may cut on a second thread: a thread bound to one
// processor (as a launcher binds a process) has one at hand, whatever the
// machine has; an unbound one has at least one.
TEST(Processors, AtHandFollowTheBinding) {
  EXPECT_GE(zb::processors_at_hand(), 1);
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
  int first = 0;
  while (!CPU_ISSET(first, &mine)) ++first;
  int bound = 0;
  // Set in a thread of its own: the binding is the calling thread's, and the
  // thread's end takes it away.
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (::sched_setaffinity(0, sizeof one, &one) == 0) bound = zb::processors_at_hand();
  }).join();
  EXPECT_EQ(bound, 1);
}

}  // namespace
}  // namespace zbtest
