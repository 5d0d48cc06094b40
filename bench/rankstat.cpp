// rankstat: what one process of an MPI job (or one program run alone) cost,
// for the scaling and big-grid benchmarks.
//
//   mpirun -n R rankstat <stats dir> <program> [args...]
//
// Runs the program as a child and, when it has ended, writes one line to
// <stats dir>/rank.<N> (N: the process's rank in the job):
//
//   rank <N> wall <s> maxrss_kb <peak resident kB> rchar <bytes> read_bytes <bytes> cpu <s>
//        write_bytes <bytes> majflt <count> anon_kb <peak private kB>
//
// rchar is what the process read through read()-like calls, from any file
// (the page cache included); read_bytes is what it made the kernel fetch
// from a block device, which stays 0 on tmpfs. Both come from the child's
// /proc/<pid>/io, taken after it ended and before it is reaped. Exits with
// the child's status. cpu is the child's user and system time together: on a
// machine shared with other work, the time a process would take with a core
// of its own. write_bytes is what it sent toward a block device (0 on
// tmpfs), majflt the page faults that waited for a device, and anon_kb the
// largest private resident memory (RssAnon of /proc/<pid>/status) seen by
// sampling every 10 ms while it ran.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

long long io_value(const std::string& io, const char* key) {
  const std::size_t at = io.find(key);
  return at == std::string::npos ? -1 : std::atoll(io.c_str() + at + std::strlen(key));
}

// The child's RssAnon in kB, or -1 once it can no longer be read.
long long rss_anon_kb(const std::string& status_path) {
  FILE* f = std::fopen(status_path.c_str(), "r");
  if (f == nullptr) return -1;
  char line[256];
  long long kb = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "RssAnon:", 8) == 0) {
      kb = std::atoll(line + 8);
      break;
    }
  }
  std::fclose(f);
  return kb;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <stats dir> <program> [args...]\n", argv[0]);
    return 2;
  }
  const char* rank = std::getenv("OMPI_COMM_WORLD_RANK");
  if (rank == nullptr) rank = std::getenv("PMI_RANK");
  if (rank == nullptr) rank = "0";

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    ::execv(argv[2], argv + 2);
    std::perror(argv[2]);
    ::_exit(126);
  }
  std::atomic<bool> ended{false};
  long long anon_kb = 0;
  std::thread sampler([&] {
    const std::string status_path = "/proc/" + std::to_string(pid) + "/status";
    while (!ended.load()) {
      anon_kb = std::max(anon_kb, rss_anon_kb(status_path));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  siginfo_t info{};
  ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  ended.store(true);
  sampler.join();
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string io;
  if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/io").c_str(), "r")) {
    char buf[512];
    const std::size_t n = std::fread(buf, 1, sizeof buf, f);
    io.assign(buf, n);
    std::fclose(f);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);

  const std::string out = std::string(argv[1]) + "/rank." + rank;
  if (FILE* f = std::fopen(out.c_str(), "w")) {
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    std::fprintf(
        f,
        "rank %s wall %.3f maxrss_kb %ld rchar %lld read_bytes %lld cpu %.3f write_bytes %lld "
        "majflt %ld anon_kb %lld\n",
        rank, wall, usage.ru_maxrss, io_value(io, "rchar: "), io_value(io, "read_bytes: "), cpu,
        io_value(io, "write_bytes: "), usage.ru_majflt, anon_kb);
    std::fclose(f);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
