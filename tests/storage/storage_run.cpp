/*
 * Runs the tool on a prepared directory and compares what it leaves with a stored fault-free run.
 * make_reference comes first, because the run and check functions read its input path, report,
 * file contents and write order. lay_inputs then fills a run directory, run_tool produces a
 * RunResult, and a check reads that result together with the files on disk. The write order
 * carries most of the logic: it tells which files must be whole, which one failed and which must
 * not exist.
 */
#include "storage_run.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <stdexcept>

#include "streams.h"
#include "support/pause.h"
#include "tool_run.h"

namespace zbtest::storage {
namespace {

namespace fs = std::filesystem;

// Built on the first call and returned by reference, so the separate begin() and end() calls in
// is_input refer to the same vector.
const std::vector<std::string>& input_names() {
  static const std::vector<std::string> v = [] {
    std::vector<std::string> n;
    for (const InputStmts& in : kInputStmts) n.push_back(in.name);
    n.push_back(kCnstdata.name);
    n.push_back("stdin.txt");
    return n;
  }();
  return v;
}

// The per-task stems in the order a task's files are written (by the line
// of their open statement).
std::vector<std::string> task_stems() {
  std::vector<OutputStmts> v{kVrblsOut, kConstOut, kHsOut, kDgnsOut, kSfckiv3Out, kFcstdataOut};
  std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.open < b.open; });
  std::vector<std::string> s;
  for (const auto& o : v) s.push_back(o.name);
  return s;
}

// Pads to four digits, so task 7 gives "0007", as in const.0007. The buffer holds any int.
std::string tag(int task) {
  char t[16];
  std::snprintf(t, sizeof t, "%04d", task);
  return t;
}

bool is_input(const std::string& n) {
  return std::find(input_names().begin(), input_names().end(), n) != input_names().end();
}

// The outputs present in run directories (inputs and fillers left aside,
// and the pointers a distributed volume leaves on a brick to a file kept on
// another: empty, with the sticky bit as their only mode bit).
std::map<std::string, std::string> outputs_in(const std::vector<std::string>& dirs) {
  // Keyed by bare file name, so the outputs of several bricks merge into one set; a name found in
  // two directories keeps the content read last.
  std::map<std::string, std::string> m;
  for (const std::string& dir : dirs) {
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string n = e.path().filename().string();
      if (is_input(n) || n[0] == '.' || n == "lost+found") continue;
      // Both conditions are needed: an output that is merely empty has ordinary mode bits and must
      // still be reported as present.
      if (e.is_regular_file() && e.file_size() == 0 &&
          e.status().permissions() == fs::perms::sticky_bit) {
        continue;
      }
      m[n] = read_file(e.path().string());
    }
  }
  return m;
}

std::map<std::string, std::string> outputs_in(const std::string& dir) {
  return outputs_in(std::vector<std::string>{dir});
}

// Empty when the status is the expected one, so a check can start its problem list with it. A
// negative status stands for death by signal.
std::string header(const RunResult& r, int status) {
  std::string p;
  if (r.status != status) {
    p += r.status < 0 ? "ended by a signal\n" : "exit status " + std::to_string(r.status) + "\n";
  }
  return p;
}

}  // namespace

Reference make_reference(const std::string& gen, const std::string& tool, const std::string& inputs,
                         const std::string& scratch) {
  Reference ref;
  ref.inputs = inputs;
  RunResult g = run_in(inputs, {gen, ".", "--seed", "28"}, "");
  if (g.status != 0) throw std::runtime_error("generator: " + g.err);
  fs::create_directories(scratch);
  lay_inputs(ref, scratch);
  RunResult r = run_in(scratch, {tool}, inputs + "/stdin.txt");
  // Anything on standard error disqualifies the reference even with status 0, since check_complete
  // demands an empty standard error.
  if (r.status != 0 || !r.err.empty()) throw std::runtime_error("reference run: " + r.err);
  ref.out = r.out;
  ref.files = outputs_in(scratch);
  // The number of tasks is found by probing 0000, 0001 and so on until a name is absent.
  int tasks = 0;
  while (ref.files.count(std::string(kVrblsOut.name) + tag(tasks)) != 0) ++tasks;
  ref.order.push_back(kSiceOut.name);
  for (int t = 0; t < tasks; ++t) {
    for (const std::string& stem : task_stems()) ref.order.push_back(stem + tag(t));
  }
  ref.order.push_back(kServerOut.name);
  // With 3 tasks the order holds 1 + 3 * 6 + 1 = 20 names, and the run must have left as many
  // files. The checks look names up with files.at(), which throws on an unknown one.
  if (ref.order.size() != ref.files.size()) throw std::runtime_error("unexpected reference files");
  return ref;
}

void lay_inputs(const Reference& ref, const std::string& dir) {
  for (const std::string& n : input_names()) {
    fs::copy_file(ref.inputs + "/" + n, dir + "/" + n, fs::copy_options::overwrite_existing);
  }
  // syncfs takes any descriptor on the file system, here the directory's, and flushes that whole
  // file system. Without it a later power cut could lose the inputs as well as the outputs under
  // test.
  const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0 || ::syncfs(d) != 0) throw std::runtime_error("cannot flush " + dir);
  ::close(d);
}

RunResult run_single_at_full_device(const std::string& tool, const Reference& ref,
                                    const std::string& at, const std::string& scratch) {
  const std::string dir = scratch + "/single_at_full_device";
  fs::create_directories(dir);
  lay_inputs(ref, dir);
  // /dev/full opens normally but fails each write with ENOSPC. create_symlink throws if the name
  // exists, so the directory must not already hold `at`.
  fs::create_symlink("/dev/full", dir + "/" + at);
  return run_tool({tool}, dir, ref);
}

RunResult run_tool(const std::vector<std::string>& argv, const std::string& dir,
                   const Reference& ref, const std::string& kill_at,
                   const std::function<void()>& at_pause) {
  // Open MPI's mpiexec refuses to run as root unless both variables are set.
  Command c{.argv = argv,
            .dir = dir,
            .env = {"OMPI_ALLOW_RUN_AS_ROOT=1", "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1"},
            .stdin_path = ref.inputs + "/stdin.txt"};
  Pause pause(kill_at);
  // The hooks and the pause must be in the command before Child is built from it. With an empty
  // kill_at the tool runs without either.
  if (!kill_at.empty()) {
    for (std::string& e : preloading(ZELBRIX_TOOL_HOOKS)) c.env.push_back(e);
    pause.arm(c);
  }
  Child tool(c);
  if (!kill_at.empty() && pause.reached()) {
    if (!at_pause) {
      ::kill(tool.pid(), SIGKILL);
    } else {
      at_pause();
      // If the tool cannot be told to go on it is killed, so that wait() below is not left with a
      // paused process.
      if (!pause.go()) ::kill(tool.pid(), SIGKILL);
    }
  }
  return tool.wait();
}

std::string check_complete(const Reference& ref, const std::string& dir, const RunResult& r) {
  return check_complete(ref, std::vector<std::string>{dir}, r);
}

std::string check_complete(const Reference& ref, const std::vector<std::string>& dirs,
                           const RunResult& r) {
  std::string p = header(r, 0);
  if (r.out != ref.out) p += "console report:\n" + r.out;
  if (!r.err.empty()) p += "standard error:\n" + r.err;
  const auto got = outputs_in(dirs);
  for (const std::string& n : ref.order) {
    auto g = got.find(n);
    if (g == got.end()) {
      p += n + ": missing\n";
    } else if (g->second != ref.files.at(n)) {
      // The sizes are only a hint: equal numbers here mean that the content differs.
      p += n + ": " + std::to_string(g->second.size()) + " bytes differ from the reference's " +
           std::to_string(ref.files.at(n).size()) + "\n";
    }
  }
  for (const auto& [n, bytes] : got) {
    if (ref.files.count(n) == 0) p += n + ": not an output\n";
  }
  return p;
}

namespace {

// The console report up to the completion line, without it.
std::string report_lines(const Reference& ref) {
  // Without a completion line find gives npos, and substr then returns the whole report.
  const std::size_t at = ref.out.find(" FINISH DECOMPOSITION");
  return ref.out.substr(0, at);
}

}  // namespace

std::string check_disk_full(const Reference& ref, const std::string& dir, const RunResult& r,
                            std::string& where) {
  std::string p = header(r, 127);
  if (r.out != report_lines(ref)) p += "console report:\n" + r.out;
  const auto got = outputs_in(dir);
  std::size_t k = 0;
  // k stops at the first output that is missing or differs, which is taken as the place of the
  // failure; everything before it is thereby proved identical.
  while (k < ref.order.size() && got.count(ref.order[k]) != 0 &&
         got.at(ref.order[k]) == ref.files.at(ref.order[k])) {
    ++k;
  }
  if (k == ref.order.size()) {
    where = "nowhere";
    return p + "every output complete\n";
  }
  const std::string& name = ref.order[k];
  const std::string& want = ref.files.at(name);
  const Stream& s = stream_of(name);
  std::string report;
  auto g = got.find(name);
  if (g == got.end()) {
    where = name + " (its open)";
    // The file is absent, so space ran out while creating it and the open report is expected.
    report = open_report(28, name);
  } else if (g->second.size() >= want.size() || want.compare(0, g->second.size(), g->second) != 0) {
    where = name;
    p += name + ": " + std::to_string(g->second.size()) + " bytes, not a prefix of the reference\n";
  } else {
    const auto len = static_cast<long long>(g->second.size());
    if (s.formatted) {
      // The dump is one statement, whose text leaves in one write: the
      // report counts all its lines.
      where = name + " at byte " + std::to_string(len);
      report = statement_report(28, "list-directed write", name, newlines(want, want.size()),
                                s.records.at(0));
    } else {
      const auto ends = record_ends(want);
      // The record being written is one past those counted below the file's length. For const.0005
      // cut at 8192 bytes the test expects record 41, so 40 are counted. An empty file gives
      // record 1.
      const long long shown = count_below(ends, len) + 1;
      // A length of 0 or exactly at a record's end means nothing of the next record arrived. The
      // binary search needs the ends in ascending order.
      const bool edge = len == 0 || std::binary_search(ends.begin(), ends.end(), len);
      where = name + (edge ? " at the edge of record " : " inside record ") +
              std::to_string(shown) + " (byte " + std::to_string(len) + ")";
      report = statement_report(28, "unformatted write", name, shown, record_stmt(s, shown));
    }
  }
  // report stays empty when the file was no prefix of its reference; that problem is already noted
  // and no exact text can be derived.
  if (!report.empty() && r.err != report) {
    p += "standard error:\n" + r.err + "expected:\n" + report;
  }
  for (std::size_t later = k + 1; later < ref.order.size(); ++later) {
    if (got.count(ref.order[later]) != 0) p += ref.order[later] + ": written after the failure\n";
  }
  return p;
}

std::string check_failed_writeback(const Reference& ref, const std::string& dir, const RunResult& r,
                                   int& err, int processes) {
  std::string p = header(r, 127);
  if (r.out != report_lines(ref)) p += "console report:\n" + r.out;
  // One report per process that met the failure; a report names the file
  // and the platform's error number.
  const std::string head = "PGFIO/stdio: ", code_at = "host stdio - ", name_at = " File name = ";
  std::vector<std::string> reports;
  // Cuts standard error at each head. With heads at 0 and 180 the pieces are [0, 180) and [180,
  // end); searching from at + 1 steps past the current head.
  for (std::size_t at = r.err.find(head); at != std::string::npos;) {
    const std::size_t next = r.err.find(head, at + 1);
    reports.push_back(r.err.substr(at, next == std::string::npos ? next : next - at));
    at = next;
  }
  // Fewer reports than processes are accepted, since not every process need meet the failure. Text
  // before the first head is not.
  if (reports.empty() || static_cast<int>(reports.size()) > processes || !r.err.starts_with(head)) {
    return p + "not one report per failing process:\n" + r.err;
  }
  const auto got = outputs_in(dir);
  for (const std::string& one : reports) {
    const std::size_t c = one.find(code_at), n = one.find(name_at);
    if (c == std::string::npos || n == std::string::npos) return p + "no report:\n" + one;
    // Set anew for each report, so the caller gets the last one's number.
    err = std::atoi(one.c_str() + c + code_at.size());
    const std::size_t name_end = one.find("    ", n);
    // The name lies between the 13-character label and the next four spaces: with n = 50 and
    // name_end = 73 it has 73 - 50 - 13 = 10 characters, as const.0007 does.
    const std::string name = one.substr(n + name_at.size(), name_end - n - name_at.size());
    auto it = std::find(ref.order.begin(), ref.order.end(), name);
    if (it == ref.order.end()) return p + "the report names no output:\n" + one;
    const std::string& want = ref.files.at(name);
    const Stream& s = stream_of(name);
    // At the close every statement has run, so the count covers the whole reference file, not what
    // reached the disk.
    const long long shown = s.formatted ? newlines(want, static_cast<long long>(want.size()))
                                        : static_cast<long long>(record_ends(want).size());
    // Rebuilt with the number just read, so any errno passes here; a caller that expects a certain
    // one must test `err` itself.
    const std::string report = statement_report(err, "CLOSE", name, shown, s.close);
    if (one != report) p += "report:\n" + one + "expected:\n" + report;
    // A process writes its tasks in order: all before the named file are there.
    for (auto k = ref.order.begin(); k <= it; ++k) {
      // With several processes an earlier file may belong to another one that has not written it,
      // so only the named file must exist. Presence alone is checked, as a failed writeback may
      // leave the content incomplete.
      if (got.count(*k) == 0 && (processes == 1 || k == it)) p += *k + ": removed\n";
    }
  }
  return p;
}

}  // namespace zbtest::storage
