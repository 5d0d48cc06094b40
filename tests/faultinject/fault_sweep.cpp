// I/O fault sweep on the small grid. The fault injector is preloaded into the
// tool; a clean run first lists every call the tool makes to the platform,
// then every call of each kind is made to fail in turn. Each run must end
// either in the exact failure report of the statement that made the call,
// with exit status 127, the files written before complete and the later ones
// untouched, or, where the layer recovers (transfers that come up short, an
// existing file that refuses to open for update), in a normal run with exact
// outputs. A crash, a hang or exit 0 after a failure fails the sweep.
//
// The tool runs with few descriptors, so that it holds only a small window
// of closed outputs and waits for the oldest of them during the task loop:
// the waits for stable storage happen there as well as at the end.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "small_grid.h"
#include "statements.h"
#include "streams.h"
#include "tool_run.h"
#include "verify.h"

namespace zbtest {
namespace {

namespace fs = std::filesystem;

// A run that has not ended after this long is taken for a hang.
constexpr unsigned kHangSeconds = 60;
constexpr int kMaxReported = 10;
// The tool's descriptor limit: a quarter of it holds closed outputs.
constexpr rlim_t kDescriptors = 64;
// Under the sanitizers a run takes about four times as long: there the sweep
// takes every kStride-th call of each kind.
#ifdef ZB_SWEEP_STRIDE
constexpr long kStride = ZB_SWEEP_STRIDE;
#else
constexpr long kStride = 1;
#endif

// ---------------------------------------------------------------------------
// The injector's log.

struct Call {
  std::string kind;
  long n = 0;
  int fd = -1;
  long long offset = -1;
  unsigned long long bytes = 0;
  int flags = 0;
  std::string name;
  std::string text;  // the line as logged
};

std::vector<Call> parse_log(const std::string& log) {
  std::vector<Call> calls;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    Call c;
    std::istringstream f(line);
    f >> c.kind >> c.n >> c.fd >> c.offset >> c.bytes >> c.flags;
    f.get();
    std::getline(f, c.name);
    c.text = line;
    calls.push_back(std::move(c));
  }
  return calls;
}

bool creates(const Call& c) { return c.kind == "open" && (c.flags & O_CREAT) != 0; }

// ---------------------------------------------------------------------------
// What a run leaves behind.

// The files of a run directory, apart from the inputs.
using Files = std::map<std::string, std::string>;

// State of every output, replayed from the clean run's calls.
struct Replay {
  struct State {
    bool present = false;
    bool stale = false;
    long long len = 0;
  };
  std::map<std::string, State> files;

  void apply(const Call& c) {
    if (creates(c) && !files[c.name].present) files[c.name] = {true, false, 0};
    if (c.kind == "ftruncate") {
      State& s = files[c.name];
      if (s.stale && c.bytes != 0) throw std::runtime_error("partial cut of a stale file");
      s.stale = false;
      s.len = static_cast<long long>(c.bytes);
    }
    if (c.kind == "write" || c.kind == "writev") {
      State& s = files[c.name];
      s.len = std::max(s.len, c.offset + static_cast<long long>(c.bytes));
    }
  }
};

struct Scenario {
  std::string dir;
  std::vector<Call> calls;                                  // of the clean run, in order
  std::map<std::string, std::vector<std::size_t>> by_kind;  // indices into calls
  Files clean;                                // outputs of the clean run, "<stdout>" included
  Files stale;                                // outputs present before the run
  std::map<std::string, std::string> inputs;  // text inputs and binary inputs
};

// ---------------------------------------------------------------------------
// Running the tool.

struct Fault {
  std::string kind;
  long at = 0;  // 0: every call of the kind
  int err = 0;
  const char* shorten = nullptr;  // "half" or "one"
};

std::string self_dir() { return fs::current_path().string(); }

RunResult run_tool(const std::string& dir, const std::string& log, const Fault* f) {
  std::vector<std::string> env = preloading(ZELBRIX_FAULTINJECT);
  env.push_back("ZB_FAULT_LOG=" + log);
  if (f != nullptr) {
    env.push_back("ZB_FAULT_KIND=" + f->kind);
    env.push_back("ZB_FAULT_AT=" + std::to_string(f->at));
    if (f->shorten != nullptr) {
      env.push_back(std::string("ZB_FAULT_SHORT=") + f->shorten);
    } else {
      env.push_back("ZB_FAULT_ERRNO=" + std::to_string(f->err));
    }
  }
  fs::remove(log);
  return run({.argv = {ZELBRIX_SMALL_BIN},
              .dir = dir,
              .env = env,
              .stdin_path = dir + "/stdin.txt",
              .limit = std::chrono::seconds(kHangSeconds),
              .in_child = [] {
                const rlimit few{kDescriptors, kDescriptors};
                if (::setrlimit(RLIMIT_NOFILE, &few) != 0) ::_exit(203);
              }});
}

const std::set<std::string>& input_names() {
  static const std::set<std::string> s = {
      "init_out.dat", "dynam.dat",  "ctlblk.dat",  "gridinit.dat", "zeff.dat", "hs.dat",
      "sfckiv2.dat",  "sfckiv.dat", "qintc_2.dat", "cnstdata",     "stdin.txt"};
  return s;
}

Files outputs_of(const std::string& dir, const std::string& out) {
  Files f;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (input_names().count(n) == 0) f[n] = read_file(e.path().string());
  }
  f["<stdout>"] = out;
  return f;
}

// A logged call ("name index descriptor bytes ... file") without its
// descriptor number.
std::string without_descriptor(const std::string& line) {
  const std::size_t first = line.find(' ');
  const std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
  const std::size_t third = second == std::string::npos ? second : line.find(' ', second + 1);
  if (third == std::string::npos) return line;
  return line.substr(0, second) + line.substr(third);
}

// A fresh case directory: the inputs as links, the stale outputs as copies.
void lay_out(const Scenario& sc, const std::string& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const std::string& n : input_names())
    fs::create_hard_link(sc.dir + "/inputs/" + n, dir + "/" + n);
  for (const auto& [n, content] : sc.stale) {
    if (n != "<stdout>") write_file(dir + "/" + n, content);
  }
}

// ---------------------------------------------------------------------------
// The expected failure report of a call.

// Whether the file of call `at` was opened by an earlier call.
bool opened_before(const Scenario& sc, std::size_t at) {
  for (std::size_t k = 0; k < at; ++k) {
    if (sc.calls[k].kind == "open" && sc.calls[k].name == sc.calls[at].name) return true;
  }
  return false;
}

// Calls on the working directory: opened with the first output, flushed
// with its file system at the end. What fails there belongs to no file and
// is reported as the failed close of the last output, the server file, once
// every output is complete.
bool on_directory(const Call& c) { return c.name == "."; }

std::size_t first_of(const Scenario& sc, const char* kind) { return sc.by_kind.at(kind).at(0); }

std::string expected_report(const Scenario& sc, std::size_t at, int err) {
  const Call& c = sc.calls[at];
  if (on_directory(c)) {
    return errno_head(err, "CLOSE", kServerOut.unit) + " File name = " + kServerOut.name +
           "    unformatted, sequential access   record = 1\n" +
           stmt_line(main_stmt(kServerOut.close));
  }
  const Stream& s = stream_of(c.name);
  if (c.kind == "stat" && s.input && opened_before(sc, at)) {
    // An input asked for again after it was read: the check, before the
    // completion line, that it is still what its pages were mapped from.
    // The report is that of the read that mapped them; here the first
    // record of every such input holds an item whole inside one piece.
    return errno_head(err, "unformatted read", s.unit) + " File name = " + c.name +
           "    unformatted, sequential access   record = 1\n" + stmt_line(s.records.at(0));
  }
  if (c.kind == "open" || c.kind == "stat") return open_report(err, c.name);
  // The statement in progress, and the record counter it shows.
  const char* kind;
  long long shown;
  Stmt stmt;
  const std::string& content = s.input ? sc.inputs.at(c.name) : sc.clean.at(c.name);
  if (c.kind == "close" || c.kind == "sync_file_range" || c.kind == "fdatasync") {
    // The close statement, or the wait for the file on stable storage that
    // its close began.
    kind = "CLOSE";
    if (!s.formatted) {
      shown = static_cast<long long>(record_ends(content).size());
    } else if (s.input) {
      // Lines up to the one holding the end marker of the group.
      shown = newlines(content, static_cast<long long>(content.find('/'))) + 1;
    } else {
      shown = newlines(content, static_cast<long long>(content.size()));
    }
    stmt = s.close;
  } else if (s.input) {
    // Reads, and the seeks and size checks of skipping inside a record.
    if (s.formatted) {
      kind = s.unit == 5 ? "formatted read" : "namelist read";
      shown = newlines(content, c.offset) + 1;
    } else {
      kind = "unformatted read";
      shown = count_below(record_ends(content), c.offset) + 1;
    }
    stmt = record_stmt(s, shown);
  } else if (c.kind == "write" || c.kind == "writev") {
    const long long end = c.offset + static_cast<long long>(c.bytes);
    if (s.formatted) {
      kind = "list-directed write";
      shown = newlines(content, end) + (content[static_cast<std::size_t>(end - 1)] != '\n' ? 1 : 0);
    } else {
      kind = "unformatted write";
      shown = count_below(record_ends(content), c.offset) + 1;
    }
    stmt = record_stmt(s, shown);
  } else {
    // Cutting the file at the first write, before its record is begun.
    kind = s.formatted ? "list-directed write" : "unformatted write";
    shown = s.formatted ? newlines(content, c.offset) : count_below(record_ends(content), c.offset);
    stmt = record_stmt(s, shown + 1);
  }
  return statement_report(err, kind, c.name, shown, stmt);
}

// ---------------------------------------------------------------------------
// Checking one case.

struct Expect {
  int status = 0;
  std::string err;
  std::size_t point = 0;  // outputs as the clean run left them before this call
};

// The problems of a finished case, empty when it ended as expected.
std::string check_case(const Scenario& sc, Replay& replay, std::size_t& replayed,
                       const std::string& dir, const RunResult& r, const Expect& want) {
  std::string p;
  if (r.status != want.status) {
    p += r.status < 0 ? "killed by a signal (a crash, or a hang cut short)\n"
                      : "exit status " + std::to_string(r.status) + "\n";
  }
  if (r.err != want.err) p += "standard error:\n" + r.err + "expected:\n" + want.err;
  if (replayed > want.point) {
    replay = Replay{};
    for (const auto& [n, content] : sc.stale) replay.files[n] = {true, true, 0};
    replay.files["<stdout>"] = {true, false, 0};
    replayed = 0;
  }
  for (; replayed < want.point; ++replayed) replay.apply(sc.calls[replayed]);
  const Files got = outputs_of(dir, r.out);
  for (const auto& [n, s] : replay.files) {
    auto g = got.find(n);
    if (!s.present) {
      if (g != got.end()) p += n + ": exists, expected absent\n";
      continue;
    }
    const std::string want_bytes =
        s.stale ? sc.stale.at(n) : sc.clean.at(n).substr(0, static_cast<std::size_t>(s.len));
    if (g == got.end()) {
      p += n + ": absent\n";
    } else if (g->second != want_bytes) {
      p += n + ": " + std::to_string(g->second.size()) + " bytes, expected " +
           std::to_string(want_bytes.size()) + (s.stale ? " (untouched)" : "") + "\n";
    }
  }
  for (const auto& [n, content] : got) {
    if (replay.files.count(n) == 0) p += n + ": unexpected file\n";
  }
  return p;
}

// ---------------------------------------------------------------------------
// The sweep.

enum class Setting { fresh, stale };

// Which calls of the kind a test makes fail.
enum class Calls {
  every,
  // The record writes, apart from the ones in the middle of a file of a task
  // after the first: every file's first and last write and every write of
  // the first task's files and of the server file. The writes in between
  // take the same path with other data; the complete set runs apart.
  boundaries,
  // The calls on the sea-ice dump, the files of the first and of the last
  // task and the server file: waited for during the task loop and at the
  // end. The other task files take the same paths.
  ends,
};

struct SweepParam {
  const char* name;
  Setting setting;
  const char* kind;
  int err;  // 0: short transfers on every call
  Calls calls = Calls::every;
  int shard = 0, shards = 1;  // this test takes the n-th call when n % shards == shard
};

void PrintTo(const SweepParam& p, std::ostream* os) { *os << p.name; }

class FaultSweep : public ::testing::TestWithParam<SweepParam> {
 protected:
  void SetUp() override {
    root_ = self_dir() + "/sweep_" + GetParam().name;
    fs::remove_all(root_);
    fs::create_directories(root_ + "/inputs");
    sc_.dir = root_;
    // Records in several pieces: reading them takes every kind of call.
    RunResult g =
        run_in(root_ + "/inputs", {ZELBRIX_SMALL_GEN, ".", "--seed", "3", "--mode", "pieces"}, "");
    ASSERT_EQ(g.status, 0) << g.err;
    for (const std::string& n : input_names()) sc_.inputs[n] = read_file(root_ + "/inputs/" + n);
    sc_.inputs["<stdin>"] = sc_.inputs["stdin.txt"];

    // The outputs of a run without the injector are the reference; the
    // independent checker vouches for them.
    const std::string plain = root_ + "/plain";
    lay_out(sc_, plain);
    RunResult r = run_in(plain, {ZELBRIX_SMALL_BIN}, plain + "/stdin.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    VerifyOptions opt;
    opt.iiout = 3;
    for (const std::string& prob :
         verify_run(plain, {kIm, kJm, kNm, kLm, kIlm, kJlm, kIxm, kJym}, opt))
      ADD_FAILURE() << prob;
    sc_.clean = outputs_of(plain, r.out);
    fs::remove_all(plain);

    if (GetParam().setting == Setting::stale) {
      // Every output already there, longer than what the run writes.
      for (const auto& [n, content] : sc_.clean) {
        if (n != "<stdout>") sc_.stale[n] = content + std::string(37, '#') + "old run\n";
      }
    }

    // The clean run under the injector lists the calls; it must change
    // nothing.
    const std::string clean = root_ + "/clean";
    lay_out(sc_, clean);
    r = run_tool(clean, log_path(), nullptr);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.err, "");
    EXPECT_EQ(outputs_of(clean, r.out), sc_.clean) << "the injector changed the run";
    fs::remove_all(clean);
    sc_.calls = parse_log(read_file(log_path()));
    for (std::size_t i = 0; i < sc_.calls.size(); ++i) sc_.by_kind[sc_.calls[i].kind].push_back(i);
    // The injector must see every kind of call the record layer makes; a
    // kind missing here means the platform is reached through a symbol it
    // does not catch.
    for (const char* k : {"open", "stat", "fstat", "read", "write", "writev", "close", "lseek",
                          "sync_file_range", "syncfs", "fsync"}) {
      ASSERT_GT(sc_.by_kind[k].size(), 0u) << "no " << k << " calls seen";
    }
    for (const auto& [n, content] : sc_.clean) {
      if (!stream_of(n).formatted) {
        ASSERT_EQ(record_ends(content).size(), stream_of(n).records.size()) << n;
      }
    }
  }

  void TearDown() override {
    if (!HasFailure()) fs::remove_all(root_);
  }

  std::string log_path() const { return root_ + "/calls.log"; }

  // Runs one case and checks it against `want`. Returns the problems found
  // and sets `matched` to 0 when the run matched, -1 otherwise.
  std::string run_case(const Fault& f, const Expect& want, const Call* hit, int& matched) {
    const std::string dir = root_ + "/case";
    lay_out(sc_, dir);
    RunResult r = run_tool(dir, log_path(), &f);
    std::string p = check_case(sc_, replay_, replayed_, dir, r, want);
    matched = p.empty() ? 0 : -1;
    // The injector names the call it made fail: it must be the one the
    // expectation was derived from. Its descriptor number is left out: a
    // sanitizer's runtime may hold a descriptor of its own for a moment on
    // another thread, which moves the numbers without changing the call.
    if (hit != nullptr) {
      const std::string seen = read_file(log_path());
      if (without_descriptor(seen) != without_descriptor(hit->text + "\n")) {
        p += "failed call: " + seen + "expected: " + hit->text + "\n";
        matched = -1;
      }
    }
    fs::remove_all(dir);
    return p;
  }

  void note(const std::string& label, const std::string& problems) {
    if (++failures_ <= kMaxReported) ADD_FAILURE() << label << "\n" << problems;
  }

  Scenario sc_;
  std::string root_;
  Replay replay_;
  std::size_t replayed_ = ~std::size_t{0};  // calls applied to replay_
  int failures_ = 0;
};

// The platform's error number for cutting a file opened for reading only.
int read_only_cut_errno(const std::string& dir) {
  const std::string p = dir + "/cut_probe";
  write_file(p, "x");
  const int fd = ::open(p.c_str(), O_RDONLY);
  const int err = ::ftruncate(fd, 0) == 0 ? 0 : errno;
  ::close(fd);
  fs::remove(p);
  return err;
}

TEST_P(FaultSweep, EveryCall) {
  const SweepParam& prm = GetParam();
  std::map<std::string, int> outcomes;
  const Expect normal{0, "", sc_.calls.size()};
  int matched = 0;
  if (prm.err == 0) {
    // Short transfers on every call of the kind: continued, never reported.
    for (const char* how : {"half", "one"}) {
      std::string p = run_case(Fault{prm.kind, 0, 0, how}, normal, nullptr, matched);
      if (!p.empty()) note(std::string(prm.kind) + ", every call moving " + how, p);
      ++outcomes[std::string("normal runs, every call moving ") + how];
    }
  }
  const std::vector<std::size_t>& idx = sc_.by_kind[prm.kind];
  ASSERT_TRUE(prm.err == 0 || !idx.empty()) << "no " << prm.kind << " calls seen";
  const int cut_errno = read_only_cut_errno(root_);
  for (std::size_t i = 0; prm.err != 0 && i < idx.size(); ++i) {
    const Call& c = sc_.calls[idx[i]];
    if (c.n % prm.shards != prm.shard || (c.n - 1) % kStride != 0) continue;
    if (prm.calls == Calls::boundaries) {
      const bool first = i == 0 || sc_.calls[idx[i - 1]].name != c.name;
      const bool last = i + 1 == idx.size() || sc_.calls[idx[i + 1]].name != c.name;
      const bool task0 = c.name.ends_with(".0000") || c.name == "dgnsserver.dat";
      if (!first && !last && !task0) continue;
    }
    if (prm.calls == Calls::ends) {
      const std::string last_tag =
          std::prev(sc_.clean.upper_bound("fcstdata.9999"))->first.substr(9);
      if (!c.name.ends_with(".0000") && !c.name.ends_with("." + last_tag) &&
          c.name != "SICE_ZELBRIX.txt" && c.name != "dgnsserver.dat") {
        continue;
      }
    }
    const std::string label = std::string(prm.kind) + " " + std::to_string(c.n) + " (" + c.name +
                              ") fails with " + std::to_string(prm.err);
    Expect want;
    std::string outcome;
    if (on_directory(c)) {
      want = {127, expected_report(sc_, idx[i], prm.err),
              std::max(idx[i], first_of(sc_, "syncfs"))};
      outcome = "reports at the last close";
    } else if (c.kind == "open" && !creates(c) && stream_of(c.name).input) {
      // An existing input that refuses to open for update is read all the same.
      want = normal;
      outcome = "normal runs, opened for reading only";
    } else if (c.kind == "open" && !creates(c)) {
      // An existing output opened for reading only cannot be cut at its
      // first write: the report names that write.
      std::size_t cut = idx[i];
      while (cut < sc_.calls.size() &&
             !(sc_.calls[cut].kind == "ftruncate" && sc_.calls[cut].name == c.name)) {
        ++cut;
      }
      ASSERT_LT(cut, sc_.calls.size()) << label;
      want = {127, expected_report(sc_, cut, cut_errno), cut};
      outcome = "reports at the first write";
    } else {
      want = {127, expected_report(sc_, idx[i], prm.err), idx[i]};
      outcome = "reports";
    }
    const std::string p = run_case(Fault{prm.kind, c.n, prm.err, nullptr}, want, &c, matched);
    if (matched < 0) note(label, p);
    ++outcomes[outcome];
  }
  std::printf("[sweep] %s%s:", prm.name, kStride > 1 ? " (every few calls)" : "");
  for (const auto& [what, n] : outcomes) std::printf(" %d %s;", n, what.c_str());
  std::printf(" %d failed\n", failures_);
  EXPECT_EQ(failures_, 0);
}

const SweepParam kSweeps[] = {
    {"open_EACCES", Setting::fresh, "open", EACCES},
    {"stat_EACCES", Setting::fresh, "stat", EACCES},
    {"fstat_EIO", Setting::fresh, "fstat", EIO},
    {"read_EIO", Setting::fresh, "read", EIO},
    {"read_short", Setting::fresh, "read", 0},
    {"write_ENOSPC", Setting::fresh, "write", ENOSPC},
    {"write_EIO", Setting::fresh, "write", EIO},
    {"write_short", Setting::fresh, "write", 0},
    {"writev_ENOSPC", Setting::fresh, "writev", ENOSPC, Calls::boundaries},
    // Every write of records (a per-task file's records go out in one gathered
    // write); label faultsweep_full.
    {"writev_ENOSPC_all_0", Setting::fresh, "writev", ENOSPC, Calls::every, 0, 4},
    {"writev_ENOSPC_all_1", Setting::fresh, "writev", ENOSPC, Calls::every, 1, 4},
    {"writev_ENOSPC_all_2", Setting::fresh, "writev", ENOSPC, Calls::every, 2, 4},
    {"writev_ENOSPC_all_3", Setting::fresh, "writev", ENOSPC, Calls::every, 3, 4},
    {"writev_short", Setting::fresh, "writev", 0},
    {"close_EIO", Setting::fresh, "close", EIO},
    {"lseek_EIO", Setting::fresh, "lseek", EIO},
    // Writeback started at a close, the waits for stable storage, and the
    // flush of the file system and of the directory at the end.
    {"sync_file_range_EIO", Setting::fresh, "sync_file_range", EIO, Calls::ends},
    {"syncfs_EIO", Setting::fresh, "syncfs", EIO},
    {"fsync_EIO", Setting::fresh, "fsync", EIO},
    // Outputs left by an earlier run: each is cut at its first write.
    {"ftruncate_EIO_stale", Setting::stale, "ftruncate", EIO},
    {"open_EACCES_stale", Setting::stale, "open", EACCES},
};

INSTANTIATE_TEST_SUITE_P(Calls, FaultSweep, ::testing::ValuesIn(kSweeps),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zbtest
