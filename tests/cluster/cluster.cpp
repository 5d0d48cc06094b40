#include "cluster.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tool_run.h"

namespace zbtest::cluster {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The cluster's subnet: the storage node, then the compute nodes from .11.
const char* const kSubnet = "10.34.0.0/24";
const char* const kStorageAddress = "10.34.0.1";

std::string node_address(int node) { return "10.34.0." + std::to_string(11 + node); }

std::string need(const std::string& program) {
  const std::string p = storage::find_program(program);
  if (p.empty()) throw std::runtime_error("no " + program);
  return p;
}

// Detaches every mount at or under `root`, deepest first.
void detach_under(const std::string& root) {
  std::ifstream in("/proc/self/mountinfo");
  std::vector<std::string> points;
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string id, parent, dev, rootfield, point;
    f >> id >> parent >> dev >> rootfield >> point;
    if (point == root || point.starts_with(root + "/")) points.push_back(point);
  }
  // A mount point inside another always has the longer path, so sorting by length puts the inner
  // one first.
  std::sort(points.begin(), points.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& p : points) ::umount2(p.c_str(), MNT_DETACH);
}

// A process that holds namespaces of its own (`flags`) until the sandbox
// ends. A compute node's also gets its host name, none of the test's
// mounts under `root` (it mounts the volume itself) and tmpfs mounts for
// the state and logs of its own file-system client, where no other node's
// are. It is the child of a process that ends at once, so that the
// sandbox's first process takes it over: when the sandbox ends, that
// process waits for every other of its namespace to be reaped, and it
// reaps its own.
Holder hold_namespaces(int flags, const std::string& host, const std::string& root) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::fflush(nullptr);
  const pid_t between = ::fork();
  if (between < 0) throw std::runtime_error("fork");
  if (between == 0) {
    ::close(ready[0]);
    const pid_t pid = ::fork();
    if (pid != 0) ::_exit(pid < 0 ? 1 : 0);
    // A first number 0 tells the step that failed by the byte after it.
    auto failed = [&](char step) {
      // Five bytes in all, four zeros and the step, against eight for the two pids sent on
      // success. The reader tells the cases apart by length.
      const char msg[sizeof(pid_t) + 1] = {0, 0, 0, 0, step};
      if (::write(ready[1], msg, sizeof msg) < 0) ::_exit(1);
      ::_exit(1);
    };
    if (::unshare(flags) != 0) failed(1);
    if ((flags & CLONE_NEWUTS) != 0 && ::sethostname(host.c_str(), host.size()) != 0) failed(2);
    if ((flags & CLONE_NEWNS) != 0) {
      // Making the whole tree private has to come first: otherwise the unmounts and tmpfs mounts
      // below could propagate back to the mount namespace this one was copied from.
      if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) failed(3);
      detach_under(root);
      for (const char* d : {"/run", "/var/log/glusterfs", "/var/lib/glusterd"}) {
        if (::mount("tmpfs", d, "tmpfs", 0, "size=16m,mode=0755") != 0) failed(4);
      }
    }
    // Its number as the test sees it (/proc is the test's), then as the
    // sandbox does, where `ip` runs.
    char link[32] = {};
    // The link names this process by its number in the PID namespace that /proc was mounted for,
    // while getpid() gives the number in its own. readlink adds no terminator, so the zeroed
    // buffer and the byte held back supply it.
    if (::readlink("/proc/self", link, sizeof link - 1) <= 0) failed(5);
    const pid_t both[2] = {std::atoi(link), ::getpid()};
    if (::write(ready[1], both, sizeof both) != sizeof both) ::_exit(1);
    // The namespaces live as long as this process does, so it sleeps again after any signal that
    // lets pause() return.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  ::waitpid(between, nullptr, 0);
  pid_t both[2] = {0, 0};
  char step = 0;
  // The write is far below the pipe's atomic limit, so one read gets the whole message. If the
  // holder or the process between could not report, every write end closes and the read returns 0,
  // which is thrown as step 0.
  const ssize_t n = ::read(ready[0], both, sizeof both);
  const bool ok = n == sizeof both && both[0] > 0;
  if (!ok && n == sizeof(pid_t) + 1) step = reinterpret_cast<const char*>(both)[sizeof(pid_t)];
  ::close(ready[0]);
  if (!ok) throw std::runtime_error("a node's namespaces: step " + std::to_string(step));
  return {both[0], std::to_string(both[1])};
}

// The inode number identifies a network namespace: two processes share one exactly when the
// numbers match. 0 stands for a process that is gone or cannot be looked at.
ino_t net_namespace(pid_t pid) {
  struct stat st {};
  const std::string ns = "/proc/" + std::to_string(pid) + "/ns/net";
  return ::stat(ns.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

std::string missing() {
  std::string m = storage::missing_for(storage::Served::glusterfs);
  if (!m.empty()) return m;
  for (const char* p : {"ip", "nsenter"}) {
    if (storage::find_program(p).empty()) return std::string("no ") + p;
  }
  return "";
}

// Both programs are looked up before anything is created. nodes_ must have its size before the
// fixture is built, because network() loops over nodes() and stores the holders there. gluster_ is
// still null while the callback runs, so network() must not call dir() or storage().
Cluster::Cluster(const std::string& root, int nodes, std::uint64_t brick_bytes,
                 std::uint64_t backing)
    : root_(root), nsenter_(need("nsenter")), ip_(need("ip")) {
  fs::create_directories(root_);
  nodes_.resize(static_cast<std::size_t>(nodes));
  gluster_ = std::make_unique<storage::Gluster>(root_ + "/storage", 2, brick_bytes, backing,
                                                [this] { return network(); });
  for (int k = 0; k < nodes; ++k) {
    on_node(k, {need("mount"), "-t", "glusterfs", gluster_->source(), dir()});
  }
}

// In the sandbox, before glusterd starts: the switch, the nodes, their links
// and addresses, and the launcher's agent.
std::string Cluster::network() {
  switch_ = hold_namespaces(CLONE_NEWNET, "", root_);
  const std::string sw = std::to_string(switch_.pid);
  auto in_switch = [&](std::vector<std::string> argv) {
    argv.insert(argv.begin(), {nsenter_, "-t", sw, "-n", "--", ip_});
    storage::run_program(argv);
  };
  in_switch({"link", "add", "br0", "type", "bridge"});
  in_switch({"link", "set", "br0", "up"});
  // The storage node is this process's namespace.
  storage::run_program({ip_, "link", "add", "zbstore", "type", "veth", "peer", "name", "port0",
                        "netns", switch_.in_sandbox});
  // The bridge and the port must both exist in the switch by now, hence the order of these
  // commands.
  in_switch({"link", "set", "port0", "master", "br0", "up"});
  storage::run_program(
      {ip_, "address", "add", std::string(kStorageAddress) + "/24", "dev", "zbstore"});
  storage::run_program({ip_, "link", "set", "zbstore", "up"});
  std::ofstream table(root_ + "/nodes");
  for (int k = 0; k < nodes(); ++k) {
    const Holder node =
        hold_namespaces(CLONE_NEWNET | CLONE_NEWNS | CLONE_NEWUTS, host_name(k), root_);
    nodes_[static_cast<std::size_t>(k)] = node;
    // port0 belongs to the storage node, so node k has port k+1: node 0 is on port1. link_down()
    // relies on the same numbering.
    const std::string port = "port" + std::to_string(k + 1);
    in_switch(
        {"link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", node.in_sandbox});
    in_switch({"link", "set", port, "master", "br0", "up"});
    on_node(k, {ip_, "link", "set", "lo", "up"});
    on_node(k, {ip_, "address", "add", node_address(k) + "/24", "dev", "eth0"});
    on_node(k, {ip_, "link", "set", "eth0", "up"});
    table << node_address(k) << ' ' << node.pid << '\n';
  }
  table.close();
  // The launcher's agent: `agent HOST COMMAND...` runs COMMAND in the
  // namespaces of the node at HOST, as ssh would run it on that host.
  const std::string agent = root_ + "/agent";
  {
    std::ofstream a(agent);
    a << "#!/bin/sh\npid=$(sed -n \"s/^$1 //p\" " << root_ << "/nodes)\n"
      << "[ -n \"$pid\" ] || { echo \"agent: no node $1\" >&2; exit 255; }\nshift\n"
      << "exec " << nsenter_ << " -t \"$pid\" -n -m -u -- /bin/sh -c \"$*\"\n";
  }
  fs::permissions(agent, fs::perms::owner_all);
  return kStorageAddress;
}

std::string Cluster::address(int node) const { return node_address(node); }
std::string Cluster::storage_address() { return kStorageAddress; }
std::string Cluster::subnet() { return kSubnet; }

std::vector<std::string> Cluster::launch(int ranks, const std::vector<int>& nodes,
                                         const std::vector<std::string>& program) const {
  // The name carries the node list: nodes 0 and 2 give "hostfile_0_2". A second call with the same
  // list rewrites that file with its own slot count.
  std::string name = root_ + "/hostfile";
  for (int k : nodes) name.append("_").append(std::to_string(k));
  {
    std::ofstream h(name);
    // Each node offers slots for all the ranks, so the slot count never limits the job; "--map-by
    // node" does the spreading. Four ranks on two nodes put 0 and 2 on the first, 1 and 3 on the
    // second.
    for (int k : nodes) h << node_address(k) << " slots=" << ranks << '\n';
  }
  // Without tree spawn, mpiexec starts every daemon through the agent itself instead of having
  // nodes start one another. "self,tcp" leaves out shared memory, so ranks on the same node use
  // TCP as well.
  std::vector<std::string> argv{ZELBRIX_MPIEXEC,
                                "-q",
                                "--hostfile",
                                name,
                                "--map-by",
                                "node",
                                "--bind-to",
                                "none",
                                "-n",
                                std::to_string(ranks),
                                "--mca",
                                "plm_rsh_agent",
                                root_ + "/agent",
                                "--mca",
                                "plm_rsh_no_tree_spawn",
                                "1",
                                "--mca",
                                "btl",
                                "self,tcp",
                                "--mca",
                                "oob_tcp_if_include",
                                kSubnet,
                                "--mca",
                                "btl_tcp_if_include",
                                kSubnet};
  argv.insert(argv.end(), program.begin(), program.end());
  return argv;
}

std::vector<std::string> Cluster::enter(int node, const std::vector<std::string>& argv,
                                        const std::string& dir) const {
  std::vector<std::string> a{
      nsenter_, "-t", std::to_string(nodes_.at(static_cast<std::size_t>(node)).pid),
      "-n",     "-m", "-u"};
  if (!dir.empty()) a.push_back("--wd=" + dir);
  // Ends nsenter's own options, so that flags in `argv`, such as mount's -t, reach the program.
  a.push_back("--");
  a.insert(a.end(), argv.begin(), argv.end());
  return a;
}

void Cluster::kill_node(int node) {
  Holder& holder = nodes_.at(static_cast<std::size_t>(node));
  const ino_t net = net_namespace(holder.pid);
  // This check also protects the scan below: with 0 as the target, every process whose namespace
  // cannot be read would match and be killed.
  if (net == 0) throw std::runtime_error(host_name(node) + " is not up");
  // One pass is not enough, since a process may fork while /proc is being read. The scan repeats
  // until it finds nothing left in the namespace, and gives up after ten seconds. The holder is
  // among those killed.
  for (auto end = std::chrono::steady_clock::now() + 10s;;) {
    int found = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string n = e.path().filename().string();
      // Skips entries such as "self" and "meminfo", on which stoi would throw.
      if (n.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = std::stoi(n);
      if (net_namespace(pid) == net) {
        ::kill(pid, SIGKILL);
        ++found;
      }
    }
    if (found == 0) break;
    if (std::chrono::steady_clock::now() > end) throw std::runtime_error("a node does not die");
    std::this_thread::sleep_for(5ms);
  }
  // A second kill_node() on this node then finds no such process and throws that it is not up.
  holder.pid = -1;
}

void Cluster::link_down(int node) {
  // Takes down the switch's end of the pair, so the node's processes keep running and its address
  // stays configured.
  storage::run_program({nsenter_, "-t", std::to_string(switch_.pid), "-n", "--", ip_, "link", "set",
                        "port" + std::to_string(node + 1), "down"});
}

Cluster::~Cluster() {
  // The sandbox goes, and every process of the cluster with it.
  gluster_.reset();
}

// ---------------------------------------------------------------------------

long count_of(const std::string& text, const std::string& what) {
  long n = 0;
  // Moving on by one character counts overlapping matches too: "aa" occurs twice in "aaa".
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace zbtest::cluster
