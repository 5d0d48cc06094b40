// Inputs served from their own pages, on the small grid: a file that ends
// inside its record, an input changed while the tool runs, and the tile
// buffers of the second thread when memory is short.
//
// A preloaded hook (tool_hooks.cpp) stops the tool as it opens its first
// per-task file, when every input is mapped and no tile has been written;
// the test changes an input and lets the tool go on.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "recio/recio.h"
#include "record_items.h"
#include "reframe.h"
#include "small_grid.h"
#include "statements.h"
#include "support/pause.h"
#include "tool_run.h"
#include "verify.h"

namespace zbtest {
namespace {

namespace fs = std::filesystem;
const GridSpec kGrid{kIm, kJm, kNm, kLm, kIlm, kJlm, kIxm, kJym};
constexpr int kSeed = 6;

// The file and statement lines of a failed read of record `record` (1 or 2)
// of the input `in`.
std::string read_tail(const InputStmts& in, int record) {
  return " File name = " + std::string(in.name) +
         "    unformatted, sequential access   record = " + std::to_string(record) + "\n" +
         stmt_line(main_stmt(record == 2 ? in.read2 : in.read));
}
// The input's pages are gone: the read of that record now reaches past the
// end of the file.
std::string gone(const InputStmts& in, int record) {
  return "PGFIO-F-217/unformatted read/unit=" + std::to_string(in.unit) +
         "/attempt to read past end of file.\n" + read_tail(in, record);
}
// The input is not what it was when its first record was mapped: a platform
// error of that read.
std::string changed(const char* text, int err, const InputStmts& in) {
  return std::string("PGFIO/stdio: ") + text +
         "\nPGFIO-F-/unformatted read/unit=" + std::to_string(in.unit) +
         "/error code returned by host stdio - " + std::to_string(err) + ".\n" + read_tail(in, 1);
}
std::string stale(const InputStmts& in) { return changed("Stale file handle", 116, in); }

struct ToolDir {
  explicit ToolDir(const std::string& name) : dir(name) {
    RunResult g = run_in(dir.path, {ZELBRIX_SMALL_GEN, ".", "--seed", std::to_string(kSeed)}, "");
    EXPECT_EQ(g.status, 0) << g.err;
  }
  std::string path(const std::string& n) const { return dir.path + "/" + n; }

  // Runs the tool with the hooks preloaded and `env` set; `at_pause` runs
  // while the tool stands before opening "vrbls01.0000".
  RunResult tool(const std::vector<std::string>& env, const std::function<void()>& at_pause = {}) {
    Command c{.argv = {ZELBRIX_SMALL_BIN}, .dir = dir.path, .stdin_path = path("stdin.txt")};
    c.env = preloading(ZELBRIX_TOOL_HOOKS);
    c.env.insert(c.env.end(), env.begin(), env.end());
    Pause pause("vrbls01.0000");
    if (at_pause) pause.arm(c);
    Child child(c);
    paused = false;
    if (at_pause && pause.reached()) {
      paused = true;
      at_pause();
      pause.go();
    }
    return child.wait();
  }

  TempDir dir;
  bool paused = false;
};

std::uint64_t first_record_bytes(const std::string& path) {
  return read_records(path).at(0).size() + 8;
}

int lines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

TEST(ChangedInputs, PagesLostUnderARunningTool) {
  const struct {
    const char* what;
    const char* file;
    std::function<std::uint64_t(const std::string&)> cut_at;
    std::string err;
    std::uint64_t piece_limit;  // 0: records of one piece
  } cases[] = {
      {"init_out.dat emptied", "init_out.dat", [](const std::string&) { return 0; },
       gone(kInitOut, 1), 0},
      // Cut where the second record's item begins: the page holding its
      // first bytes still reads, those after it are gone.
      {"qintc_2.dat cut inside its second record", "qintc_2.dat",
       [](const std::string& p) { return first_record_bytes(p) + 4; }, gone(kQintc, 2), 0},
      // `t` crosses from the first piece into the second 1,001 bytes in,
      // inside an element; the file is cut 8 bytes into the second piece,
      // so the next page, which holds only bytes of the second piece of
      // `t`, is gone.
      {"init_out.dat in pieces cut inside the second piece of t", "init_out.dat",
       [](const std::string&) { return 4 + item_offset("init_out.dat", "t") + 1001 + 8 + 8; },
       gone(kInitOut, 1), item_offset("init_out.dat", "t") + 1001},
  };
  for (const auto& c : cases) {
    ToolDir run("lost");
    const std::string p = run.path(c.file);
    if (c.piece_limit != 0) reframe(p, c.piece_limit);
    const std::uint64_t size = c.cut_at(p);
    RunResult r = run.tool({}, [&] { fs::resize_file(p, size); });
    EXPECT_TRUE(run.paused) << c.what;
    EXPECT_EQ(r.status, 127) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(lines(r.out), 3) << c.what << ": no completion line";
    EXPECT_FALSE(fs::exists(run.path("dgnsserver.dat"))) << c.what;
  }
}

TEST(ChangedInputs, InputChangedBeforeTheCompletionLine) {
  const struct {
    const char* what;
    const char* file;
    void (*change)(const std::string& path);
    std::string err;  // empty: the run completes
  } cases[] = {
      {"hs.dat grown", "hs.dat",
       // Grown in place: a rewrite would leave the file empty for a moment,
       // and the cutter, already running at the pause, may read it then.
       [](const std::string& p) { fs::resize_file(p, fs::file_size(p) + 4); }, stale(kHs)},
      {"gridinit.dat touched", "gridinit.dat",
       [](const std::string& p) {
         const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
       },
       stale(kGridinit)},
      {"init_out.dat replaced by a copy", "init_out.dat",
       [](const std::string& p) {
         write_file(p + ".new", read_file(p));
         fs::rename(p + ".new", p);
       },
       stale(kInitOut)},
      {"sfckiv.dat removed", "sfckiv.dat", [](const std::string& p) { fs::remove(p); },
       changed("No such file or directory", 2, kSfckiv)},
      // Its values were copied when read: no later change can reach them.
      {"ctlblk.dat touched", "ctlblk.dat",
       [](const std::string& p) {
         const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
       },
       ""},
  };
  for (const auto& c : cases) {
    ToolDir run("changed");
    RunResult r = run.tool({}, [&] { c.change(run.path(c.file)); });
    EXPECT_TRUE(run.paused) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    if (c.err.empty()) {
      EXPECT_EQ(r.status, 0) << c.what;
      EXPECT_EQ(lines(r.out), 4) << c.what;
      VerifyOptions opt;
      opt.iiout = kSeed % 97;
      for (const std::string& p : verify_run(run.dir.path, kGrid, opt))
        ADD_FAILURE() << c.what << ": " << p;
    } else {
      EXPECT_EQ(r.status, 127) << c.what;
      EXPECT_EQ(lines(r.out), 3) << c.what << ": no completion line";
      // The check comes after every output is written.
      EXPECT_TRUE(fs::exists(run.path("fcstdata.0023"))) << c.what;
      EXPECT_TRUE(fs::exists(run.path("dgnsserver.dat"))) << c.what;
    }
  }
}

// One record of two pieces: an item whole inside a piece is served from the
// file's pages wherever it lies in a page, an item across the pieces'
// boundary is copied (or, with `across`, served from the pages of both
// pieces), and every byte arrives. With address space for a
// mapping of their own the served pages are placed apart; without, they go
// into the caller's ranges. Returns what was wrong, one line each.
std::string read_two_pieces(const std::string& dir, bool short_of_space, bool across = false) {
  std::ostringstream wrong;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::string a((1 << 21) + 4, '\0'), b(12000, '\0'), c(1 << 20, '\0');
  for (std::size_t k = 0; k < a.size(); ++k) a[k] = static_cast<char>(k * 7 + 1);
  for (std::size_t k = 0; k < b.size(); ++k) b[k] = static_cast<char>(k * 5 + 2);
  for (std::size_t k = 0; k < c.size(); ++k) c[k] = static_cast<char>(k * 3 + 3);
  const std::string scalar("\x11\x22\x33\x44", 4);
  auto word = [](std::uint32_t w) { return std::string(reinterpret_cast<const char*>(&w), 4); };
  // Piece 1: the scalar, a, the first 400 bytes of b. Piece 2: the rest of b, c.
  const std::string p1 = scalar + a + b.substr(0, 400), p2 = b.substr(400) + c;
  const auto n1 = static_cast<std::uint32_t>(p1.size()), n2 = static_cast<std::uint32_t>(p2.size());
  const std::string path = dir + "/two_pieces.dat";
  write_file(path, word(n1 | 0x80000000u) + p1 + word(n1) + word(n2) + p2 + word(n2 | 0x80000000u));

  std::uint32_t got_scalar = 0;
  std::vector<void*> blocks;
  std::vector<zb::Item> items{zbtest::item(&got_scalar)};
  std::vector<zb::ItemMap> maps(1);
  maps.reserve(4);  // the items point at their maps
  for (const std::string* s : {&a, &b, &c}) {
    const std::size_t room = (s->size() + page - 1) / page * page + page;
    void* block = ::mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return "no memory for the blocks\n";
    blocks.push_back(block);
    maps.emplace_back();
    maps.back().base = block;
    maps.back().room = room;
    maps.back().pieces = across && s == &b;
    items.push_back(zb::Item{block, s->size(), &maps.back()});
  }
  zb::open_stream(44, path, "unformatted", "old", {"zelbrix", 1});
  if (short_of_space) {
    // Room for the heap to grow a little, not for another mapping of a or c.
    const std::string status = read_file("/proc/self/status");
    const std::size_t vm_kb = std::stoul(status.substr(status.find("VmSize:") + 7));
    const rlimit lim{(vm_kb << 10) + (512 << 10), RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &lim) != 0) return "setrlimit failed\n";
  }
  zb::get_record(44, items, {"zelbrix", 2});
  zb::close_stream(44, {"zelbrix", 3});

  if (got_scalar != 0x44332211u) wrong << "scalar " << std::hex << got_scalar << "\n";
  const bool served[] = {true, across, true};
  const std::string* want[] = {&a, &b, &c};
  for (std::size_t k = 0; k < 3; ++k) {
    const zb::ItemMap& m = maps[k + 1];
    if (m.mapped != served[k]) wrong << "item " << k << (served[k] ? " copied" : " served") << "\n";
    if (served[k] && (m.pages == blocks[k]) != short_of_space) {
      wrong << "item " << k << (short_of_space ? " mapped apart\n" : " mapped into the range\n");
    }
    if (!served[k] && m.placed != blocks[k])
      wrong << "item " << k << " not copied into its range\n";
    const auto* first = static_cast<const unsigned char*>(m.placed);
    const zb::Segmented view = m.stretches.empty()
                                   ? zb::Segmented(first, want[k]->size())
                                   : zb::Segmented(first, want[k]->size(), m.stretches);
    if (view.whole() != (k != 1 || !across)) wrong << "item " << k << " stretches wrong\n";
    std::string got(want[k]->size(), '\0');
    view.copy(0, got.size(), got.data());
    if (got != *want[k]) wrong << "item " << k << " has other bytes\n";
  }
  // a begins 8 bytes into the file: 8 bytes into its first page.
  if (static_cast<char*>(maps[1].placed) - static_cast<char*>(maps[1].pages) != 8) {
    wrong << "a not 8 bytes into its page\n";
  }
  // Pages handed back are private, zeroed and writable.
  if (!zb::unmap_items(maps[1].pages, maps[1].pages_bytes))
    return wrong.str() + "not handed back\n";
  auto* fresh = static_cast<unsigned char*>(maps[1].pages);
  fresh[maps[1].pages_bytes - 1] = 1;
  if (fresh[100] != 0) wrong << "handed back, not zeroed\n";
  for (std::size_t k = 0; k < 3; ++k) {
    ::munmap(blocks[k], maps[k + 1].room);
    if (maps[k + 1].mapped && maps[k + 1].pages != blocks[k]) {
      ::munmap(maps[k + 1].pages, maps[k + 1].pages_bytes);
    }
  }
  return wrong.str();
}

TEST(MappedInputs, ItemsWholeInsideAPieceComeFromTheFile) {
  TempDir d("pieces");
  EXPECT_EQ(read_two_pieces(d.path, false), "");
}

TEST(MappedInputs, ItemAcrossPiecesComesFromThePagesOfBoth) {
  TempDir d("across");
  EXPECT_EQ(read_two_pieces(d.path, false, true), "");
}

TEST(MappedInputs, WithoutAddressSpaceTheCallersRangeTakesThePages) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-sanitized process reserves more address space than any limit allows";
#endif
  TempDir d("nospace");
  RunResult r = run({.dir = d.path, .in_child = [&] {
                       const std::string wrong = read_two_pieces(d.path, true);
                       (void)!::write(2, wrong.data(), wrong.size());
                     }});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// Every input cut in the middle of its first record, with the record's
// length words as they were: the file ends inside an item that would have
// been served from its pages, and the read fails as it always did.
TEST(MappedInputs, FileEndingInsideAnItem) {
  for (const InputStmts& in : kInputStmts) {
    ToolDir run("cut");
    const std::string p = run.path(in.name);
    fs::resize_file(p, first_record_bytes(p) / 2);
    RunResult r = run_in(run.dir.path, {ZELBRIX_SMALL_BIN}, run.path("stdin.txt"));
    EXPECT_EQ(r.status, 127) << in.name;
    EXPECT_EQ(r.err, gone(in, 1)) << in.name;
  }
}

// Short memory in the task loop. Without its image (one buffer, the size of
// the largest per-task file) the loop writes record by record and the run is
// complete. When the tile buffers of that way are short too, the run fails
// with the allocation line at the first such tile, with exactly the files
// that one thread leaves: "vrbls01.0000" holding its first record.
TEST(TileBuffers, ShortMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer owns the allocator; the shortage hook is not built";
#endif
  const std::string lm_tile = std::to_string(7 * 7 * 3 * 4);  // 588 bytes
  std::string image;
  {
    ToolDir sizes("sizes");
    ASSERT_EQ(sizes.tool({}).status, 0);
    std::uintmax_t largest = 0;
    for (const auto& e : fs::directory_iterator(sizes.dir.path)) {
      if (e.path().extension() == ".0000") largest = std::max(largest, e.file_size());
    }
    image = std::to_string(largest);
  }
  const struct {
    const char* what;
    std::string sizes;
    bool completes;
  } cases[] = {
      {"the image short", image, true},
      {"the image and the tile buffers short", image + "," + lm_tile, false},
  };
  for (const auto& c : cases) {
    ToolDir run("short");
    RunResult r = run.tool({"ZBTEST_SHORT_SIZE=" + c.sizes, "ZBTEST_SHORT_AFTER=0"});
    if (c.completes) {
      EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
      EXPECT_EQ(r.err, "") << c.what;
      VerifyOptions opt;
      opt.iiout = kSeed % 97;
      for (const std::string& p : verify_run(run.dir.path, kGrid, opt))
        ADD_FAILURE() << c.what << ": " << p;
    } else {
      EXPECT_EQ(r.status, 127) << c.what;
      EXPECT_EQ(r.err, "0: ALLOCATE: " + lm_tile + " bytes requested; not enough memory\n")
          << c.what;
      EXPECT_EQ(fs::file_size(run.path("vrbls01.0000")), 7u * 7 * 4 + 8) << c.what;
      EXPECT_FALSE(fs::exists(run.path("const.0000"))) << c.what;
    }
  }
}

// A second thread that cannot be started (its stack does not fit the
// address space) leaves the whole task loop to one thread.
TEST(TileBuffers, NoSecondThread) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-sanitized tool reserves more address space than any limit allows";
#endif
  ToolDir run("onethread");
  RunResult r =
      run_in(run.dir.path,
             {"/bin/sh", "-c",
              std::string("ulimit -v 400000 && ulimit -s 1000000 && exec ") + ZELBRIX_SMALL_BIN},
             run.path("stdin.txt"));
  ASSERT_EQ(r.status, 0) << r.err;
  VerifyOptions opt;
  opt.iiout = kSeed % 97;
  for (const std::string& p : verify_run(run.dir.path, kGrid, opt)) ADD_FAILURE() << p;
}

}  // namespace
}  // namespace zbtest
