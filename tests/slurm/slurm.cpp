#include "slurm.h"

#include <glob.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tool_run.h"
#include "volume.h"

namespace zbtest::slurm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const kPrograms[] = {"munged", "slurmctld", "slurmd",  "sbatch", "scontrol",
                                 "srun",   "unshare",   "install", "env"};

std::string need(const std::string& program) {
  const std::string p = storage::find_program(program);
  if (p.empty()) throw std::runtime_error("no " + program);
  return p;
}

bool has_pmix_plugin() {
  glob_t g{};
  const bool found = ::glob("/usr/lib/*/slurm-wlm/mpi_pmix*.so", 0, nullptr, &g) == 0 ||
                     ::glob("/usr/lib*/slurm/mpi_pmix*.so", 0, nullptr, &g) == 0;
  ::globfree(&g);
  return found;
}

// munged with its key, socket, seed and logs all in /run/munge of the
// namespace it is started in, its output kept out of the caller's pipe.
// Its log in the failure when it does not start.
std::string munged_command() {
  return need("munged") +
         " --key-file=/run/munge/munge.key --socket=/run/munge/munge.socket.2"
         " --pid-file=/run/munge/munged.pid --seed-file=/run/munge/munged.seed"
         " --log-file=/run/munge/munged.log </dev/null >/dev/null 2>&1 ||"
         " { cat /run/munge/munged.log; exit 1; }";
}

// A daemon that detaches itself, its output in `log`, shown when it fails.
std::string daemon_command(const std::string& command, const std::string& log) {
  return command + " </dev/null >>" + log + " 2>&1 || { cat " + log + "; exit 1; }";
}

// "1-02:03:04", "02:03:04" or "03:04" in seconds.
long seconds_of(const std::string& t) {
  long days = 0;
  std::string rest = t;
  if (const std::size_t dash = t.find('-'); dash != std::string::npos) {
    days = std::stol(t.substr(0, dash));
    rest = t.substr(dash + 1);
  }
  long s = 0;
  std::istringstream in(rest);
  for (std::string part; std::getline(in, part, ':');) s = s * 60 + std::stol(part);
  return days * 86400 + s;
}

bool ended(const std::string& state) {
  for (const char* s : {"COMPLETED", "FAILED", "TIMEOUT", "NODE_FAIL", "CANCELLED", "OUT_OF_MEMORY",
                        "BOOT_FAIL", "DEADLINE", "PREEMPTED"}) {
    if (state == s) return true;
  }
  return false;
}

}  // namespace

std::string missing() {
  std::string m = cluster::missing();
  if (!m.empty()) return m;
  for (const char* p : kPrograms) {
    if (storage::find_program(p).empty()) return std::string("no ") + p;
  }
  if (!has_pmix_plugin()) return "no PMIx plugin of Slurm (mpi_pmix.so)";
  return "";
}

Slurm::Slurm(cluster::Cluster& cluster, const std::string& dir, int slurmd_timeout)
    : cluster_(cluster), dir_(dir), conf_(dir + "/slurm.conf") {
  fs::create_directories(dir_);
  {
    std::ofstream c(conf_);
    c << "ClusterName=zb\n"
      << "SlurmctldHost=zbctl(" << cluster::Cluster::storage_address() << ")\n"
      << "SlurmUser=root\nSlurmdUser=root\n"
      << "AuthType=auth/munge\nCredType=cred/munge\n"
      // The daemons' state on the tmpfs of /run: the test's own for the
      // controller, each node's for its slurmd.
      << "StateSaveLocation=/run/slurm/ctld\nSlurmdSpoolDir=/run/slurm/d\n"
      << "SlurmctldPidFile=/run/slurm/slurmctld.pid\nSlurmdPidFile=/run/slurm/slurmd.pid\n"
      << "SlurmctldLogFile=" << dir_ << "/slurmctld.log\n"
      << "SlurmdLogFile=" << dir_ << "/slurmd-%n.log\n"
      << "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
      << "JobAcctGatherType=jobacct_gather/none\nAccountingStorageType=accounting_storage/none\n"
      << "SelectType=select/cons_tres\nSelectTypeParameters=CR_CPU\n"
      << "SchedulerType=sched/builtin\nMpiDefault=none\nSwitchType=switch/none\n"
      << "PropagateResourceLimits=NONE\nSlurmdParameters=config_overrides\n"
      << "ReturnToService=2\nInactiveLimit=0\nMessageTimeout=10\n"
      << "SlurmdTimeout=" << slurmd_timeout << "\nKillWait=" << kKillWait
      << "\n"
      // Ended jobs stay in the controller's memory for the test to read:
      // there is no accounting database.
      << "MinJobAge=3600\n";
    for (int k = 0; k < cluster_.nodes(); ++k) {
      c << "NodeName=" << cluster_.host_name(k) << " NodeAddr=" << cluster_.address(k)
        << " CPUs=8 RealMemory=8000 State=UNKNOWN\n";
    }
    c << "PartitionName=zb Nodes=ALL Default=YES MaxTime=INFINITE State=UP\n";
  }
  // The PMIx plugin's directories on each node's own /run, not the shared /tmp.
  std::ofstream(dir_ + "/mpi.conf") << "PMIxCliTmpDirBase=/run/slurm/pmix\n";
  ::setenv("SLURM_CONF", conf_.c_str(), 1);

  // The key, on this process's /run (the cluster sandbox's tmpfs).
  fs::create_directories("/run/munge");
  // The socket's directory open to all, as munged wants it; the key is
  // root's alone.
  fs::permissions("/run/munge", fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
  fs::create_directories("/run/slurm/ctld");
  {
    std::ifstream rnd("/dev/urandom", std::ios::binary);
    std::string key(1024, '\0');
    rnd.read(key.data(), static_cast<std::streamsize>(key.size()));
    std::ofstream("/run/munge/munge.key", std::ios::binary) << key;
  }
  fs::permissions("/run/munge/munge.key", fs::perms::owner_read);
  storage::run_program({"/bin/sh", "-c", munged_command()});
  // Each node takes a copy of the key into its own /run, through this
  // process's root.
  const std::string key = "/proc/" + std::to_string(::getpid()) + "/root/run/munge/munge.key";
  // Also, on a tmpfs of its own, room for the slurmd's spool and the PMIx
  // stores (a few MiB a job), and a /proc of the cluster's PID namespace,
  // in which the daemons and the jobs run and look themselves up.
  for (int k = 0; k < cluster_.nodes(); ++k) {
    cluster_.on_node(
        k, {"/bin/sh", "-c",
            "mkdir -p -m 0755 /run/munge /run/slurm && " + need("install") + " -m 0400 " + key +
                " /run/munge/munge.key && mount -t tmpfs -o size=256m,mode=0755 "
                "tmpfs /run/slurm && mkdir -p /run/slurm/d /run/slurm/pmix && "
                "mount -t proc proc /proc && " +
                munged_command()});
  }
  storage::run_program({need("unshare"), "--uts", "--mount", "--propagation", "private",
                        "--mount-proc", "/bin/sh", "-c",
                        "hostname zbctl && " + daemon_command(need("slurmctld") + " -c -f " + conf_,
                                                              dir_ + "/slurmctld.out")});
  for (int k = 0; k < cluster_.nodes(); ++k) {
    cluster_.on_node(k, {"/bin/sh", "-c",
                         daemon_command(need("slurmd") + " -f " + conf_,
                                        dir_ + "/slurmd-" + cluster_.host_name(k) + ".out")});
  }
  // Until every node has registered and is idle.
  std::string nodes;
  for (auto end = std::chrono::steady_clock::now() + 90s;;) {
    try {
      nodes = storage::run_program({need("scontrol"), "show", "node", "-o"});
    } catch (const std::runtime_error& e) {
      nodes = e.what();
    }
    int idle = 0;
    for (std::size_t at = nodes.find("State=IDLE"); at != std::string::npos;
         at = nodes.find("State=IDLE", at + 1)) {
      ++idle;
    }
    if (idle == cluster_.nodes()) return;
    if (std::chrono::steady_clock::now() > end) {
      const std::string log = read_file(dir_ + "/slurmctld.log");
      throw std::runtime_error("the Slurm nodes did not come up:\n" + nodes + "\nslurmctld.log:\n" +
                               log.substr(log.size() > 3000 ? log.size() - 3000 : 0));
    }
    std::this_thread::sleep_for(300ms);
  }
}

std::string Slurm::submit(const std::vector<std::string>& args, const std::string& script,
                          const std::vector<std::string>& env) {
  std::vector<std::string> argv{need("env")};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(need("sbatch"));
  argv.push_back("--parsable");
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(script);
  const std::string out = storage::run_program(argv);
  // The last line: "<job>" or "<job>;<cluster>".
  std::string last = out.substr(0, out.find_last_not_of('\n') + 1);
  last = last.substr(last.rfind('\n') + 1);
  last = last.substr(0, last.find(';'));
  if (last.empty() || last.find_first_not_of("0123456789") != std::string::npos) {
    throw std::runtime_error("sbatch: " + out);
  }
  return last;
}

JobEnd Slurm::read_job(const std::string& job) {
  JobEnd e;
  e.record = storage::run_program({need("scontrol"), "show", "job", "-o", job});
  std::istringstream in(e.record);
  for (std::string field; in >> field;) {
    const std::size_t eq = field.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
    if (key == "JobState") e.state = value;
    if (key == "RunTime") e.run_seconds = seconds_of(value);
    if (key == "ExitCode") {
      e.exit_code = std::stoi(value.substr(0, value.find(':')));
      e.signal = std::stoi(value.substr(value.find(':') + 1));
    }
  }
  return e;
}

JobEnd Slurm::wait_end(const std::string& job, std::chrono::seconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit;;) {
    JobEnd e = read_job(job);
    if (ended(e.state)) return e;
    if (std::chrono::steady_clock::now() > end) {
      e.state.clear();
      return e;
    }
    std::this_thread::sleep_for(500ms);
  }
}

}  // namespace zbtest::slurm
