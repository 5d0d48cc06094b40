/*
 * Runs file systems that depend on their own server or mount for the tests, and simulates a power
 * cut of the machine behind them. A caller asks missing_for() what the machine lacks, then
 * make_served() builds one: first the xfs images that keep the files, then for GlusterFS and sshfs
 * a Sandbox, the daemons inside it and last the client mount. Programs started after the Sandbox
 * exists are born in its namespaces, so dropping it ends servers and FUSE clients together. A
 * power cut copies the images while all still runs, then stops everything and mounts the copies.
 */
#include "served.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace zbtest::storage {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The shift is done in int before it widens: 300 << 20 is 314,572,800 and fits, while 2048 << 20
// would not.
constexpr std::uint64_t kBrickBytes = 300 << 20;  // about the smallest xfs
// glusterd is started without a port option, so this has to equal its default management port.
constexpr int kGlusterdPort = 24007;
constexpr int kSshPort = 2222;  // the sandbox's own loopback: no other test sees it
const char* const kVolume = "zb";

// Reads errno, so it belongs directly after the system call that failed.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Throws where find_program() returns an empty string, so a command line is never built around a
// missing program.
std::string need(const std::string& program) {
  const std::string p = find_program(program);
  if (p.empty()) throw std::runtime_error("no " + program);
  return p;
}

void mount_tmpfs(const std::string& dir, const char* size) {
  fs::create_directories(dir);
  const std::string opts = std::string("size=") + size + ",mode=0755";
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) != 0) fail("mount tmpfs at " + dir);
}

// A plain unmount is tried first; when it fails, for example because a file there is still open,
// the mount is detached from the tree now and released when its last user goes.
void lazy_unmount(const std::string& dir) {
  if (::umount2(dir.c_str(), 0) != 0) ::umount2(dir.c_str(), MNT_DETACH);
}

// A new network namespace starts with its loopback down. The flags are read before they are
// written so that those already set are kept.
void loopback_up() {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  if (s < 0 || ::ioctl(s, SIOCGIFFLAGS, &ifr) != 0) fail("loopback flags");
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
  if (::ioctl(s, SIOCSIFFLAGS, &ifr) != 0) fail("loopback up");
  ::close(s);
}

// Until a server listens on the loopback port.
void wait_for_port(int port) {
  // Each try takes a new socket, since one whose connect failed is not reliably usable again. The
  // tries are 50 ms apart and end after about 30 s.
  for (auto end = std::chrono::steady_clock::now() + 30s;;) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int r = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::close(s);
    if (r == 0) return;
    if (std::chrono::steady_clock::now() > end)
      fail("nothing listens on port " + std::to_string(port));
    std::this_thread::sleep_for(50ms);
  }
}

std::string host_name() {
  char h[256] = {};
  // The length passed leaves out the last byte of the zeroed buffer, so the name stays terminated
  // even when it is cut short.
  if (::gethostname(h, sizeof h - 1) != 0) fail("gethostname");
  return h;
}

// Whether `name` resolves to a loopback address only, as the sandbox has
// nothing else.
bool on_loopback(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0) return false;
  bool ok = res != nullptr;
  for (addrinfo* a = res; a != nullptr; a = a->ai_next) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    // One address outside the loopback makes the answer false. The top byte decides: 0x7F000101 >>
    // 24 is 127 and passes, 0xC0A80105 >> 24 is 192 and does not.
    ok = ok && (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  ::freeaddrinfo(res);
  return ok;
}

bool kernel_knows(const std::string& name) {
  std::ifstream in("/proc/filesystems");
  for (std::string line; std::getline(in, line);) {
    // A line is an optional "nodev", a tab and the name. Matching the tab too keeps a name that
    // merely ends in the wanted one from counting.
    if (line.size() >= name.size() && line.ends_with("\t" + name)) return true;
  }
  return fs::exists("/lib/modules");  // a module may bring it in at the mount
}

// The process (of the sandbox) whose command line holds `arg` followed by
// `value`, as this process sees it; -1 when none.
pid_t find_process(const std::string& arg, const std::string& value) {
  // The kernel separates the arguments in cmdline with NUL bytes. The closing NUL makes the value
  // match whole: a search for "/x/b" does not find "/x/b2".
  const std::string want = arg + '\0' + value + '\0';
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string n = e.path().filename().string();
    // Only the entries of /proc that are all digits are processes.
    if (n.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "cmdline", std::ios::binary);
    const std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmd.find(want) != std::string::npos) return std::stoi(n);
  }
  return -1;
}

// The command with a /proc of the sandbox's PID namespace, which glusterd
// and its command line need to find themselves: in a mount namespace of its
// own, a copy of this process's, so that the /proc of this process stays
// the one that shows it. Every mount there was made beforehand.
std::vector<std::string> in_sandbox(std::vector<std::string> argv) {
  // Works as meant only once a Sandbox exists: unshare is then started in the new PID namespace,
  // and the /proc it mounts shows that one. A mount made by such a command disappears with it, so
  // the client mount must not go through here.
  argv.insert(argv.begin(),
              {need("unshare"), "--mount", "--propagation", "private", "--mount-proc"});
  return argv;
}

}  // namespace

const char* fs_name(Served s) {
  switch (s) {
    case Served::glusterfs: return "glusterfs";
    case Served::sshfs: return "sshfs";
    case Served::overlayfs: return "overlayfs";
  }
  return "";
}

std::string missing_for(Served s) {
  // All three kinds keep their files on an xfs volume, so whatever that lacks rules them all out.
  std::string m = missing_for(Fs::xfs);
  if (!m.empty()) return m;
  std::vector<std::string> programs;
  switch (s) {
    case Served::glusterfs:
      programs = {"glusterd", "gluster", "glusterfsd", "glusterfs", "mount.glusterfs", "unshare"};
      if (!fs::exists("/var/lib/glusterd/groups")) return "no /var/lib/glusterd/groups";
      // Without a network of machines the bricks are served at the host name, which inside the
      // sandbox can be reached only if it means the loopback.
      if (!on_loopback(host_name())) {
        return "the host name " + host_name() + " does not resolve to the loopback";
      }
      break;
    case Served::sshfs: programs = {"sshd", "sshfs", "ssh", "ssh-keygen"}; break;
    case Served::overlayfs:
      if (!kernel_knows("overlay")) return "the kernel has no overlay";
      break;
  }
  for (const std::string& p : programs) {
    if (find_program(p).empty()) return "no " + p;
  }
  if (s != Served::overlayfs && !fs::exists("/dev/fuse")) return "no /dev/fuse";
  return "";
}

Sandbox::Sandbox() {
  if (::unshare(CLONE_NEWNET) != 0) fail("a network namespace");
  loopback_up();
  // Kept for the destructor, which needs it to send later children back to this namespace.
  own_pid_ns_ = ::open("/proc/self/ns/pid", O_RDONLY | O_CLOEXEC);
  int alive[2];
  // This process itself does not move; only its children from here on do. The first one forked
  // becomes process 1 of the namespace, so the keeper must be forked before any other program is
  // run.
  if (own_pid_ns_ < 0 || ::unshare(CLONE_NEWPID) != 0) fail("a PID namespace");
  if (::pipe2(alive, O_CLOEXEC) != 0) fail("pipe");
  keeper_ = ::fork();
  if (keeper_ < 0) fail("fork");
  if (keeper_ == 0) {
    // The namespace's first process: it goes with the test process, and
    // takes every other process of the namespace with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(alive[1]);
    pollfd p{alive[0], POLLIN, 0};
    // Covers a test process that died before prctl() took effect, for which no signal would come.
    // Its end of the pipe is then closed, and poll() reports the hang-up at once. getppid() could
    // not tell, as it gives 0 for a parent outside the namespace.
    if (::poll(&p, 1, 0) != 0) ::_exit(0);  // the test is gone already
    for (;;) {
      // Daemons that detach become children of process 1 and stay zombies until it reaps them.
      // Gluster::kill_brick() relies on this, since a zombie still answers kill(pid, 0).
      while (::waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      ::usleep(20000);
    }
  }
  ::close(alive[0]);
  alive_ = alive[1];  // open while the test lives
  // The daemons' sockets and pid files, where no other test's are.
  mount_tmpfs("/run", "64m");
  fs::create_directories("/run/gluster");
  fs::create_directories("/run/sshd");
}

// The wait for the keeper returns only when the whole namespace has ended, so no daemon still
// holds a file in /run at the unmount. Without the setns() this process could fork no more,
// because a PID namespace whose first process is dead takes no new ones.
Sandbox::~Sandbox() {
  ::kill(keeper_, SIGKILL);
  ::waitpid(keeper_, nullptr, 0);
  // Children of this process belong to its own namespace again.
  ::setns(own_pid_ns_, CLONE_NEWPID);
  ::close(own_pid_ns_);
  ::close(alive_);
  lazy_unmount("/run");
}

// ---------------------------------------------------------------------------

Gluster::Gluster(const std::string& root, int bricks, std::uint64_t brick_bytes,
                 std::uint64_t backing, const std::function<std::string()>& network)
    : root_(root), mnt_(root + "/mnt"), host_(host_name()) {
  fs::create_directories(mnt_);
  for (int k = 0; k < bricks; ++k) {
    // The images are mounted before the sandbox starts, so that the private mount namespaces of
    // in_sandbox() contain them.
    bricks_.push_back(std::make_unique<Volume>(Fs::xfs, root + "/brick" + std::to_string(k),
                                               brick_bytes, backing));
    fs::create_directories(brick_dir(k));
  }
  // The package's own parts of glusterd's store, before a tmpfs covers it.
  const std::string pkg = root + "/glusterd-package";
  fs::create_directories(pkg);
  for (const char* d : {"groups", "hooks"}) {
    fs::copy(std::string("/var/lib/glusterd/") + d, pkg + "/" + d, fs::copy_options::recursive);
  }
  sandbox_ = std::make_unique<Sandbox>();
  // Called after the sandbox is made, so that it acts on the new network namespace, and before
  // glusterd starts, so that the bricks are created at the address it returns.
  if (network) host_ = network();
  // glusterd configures geo-replication at its start, some twenty runs of
  // its Python helper (8 s); nothing here replicates, so in this mount
  // namespace the helper is a script that only gives its version, which
  // glusterd checks.
  const std::string fake = root + "/gsyncd";
  { std::ofstream(fake) << "#!/bin/sh\n[ \"$1\" = --version ] && echo gsyncd.py 10\nexit 0\n"; }
  fs::permissions(fake, fs::perms::owner_all);
  // The helper's directory depends on the architecture, so each directory of /usr/lib is looked
  // at. A bind that fails is passed over, and the real helper is then used.
  for (const auto& lib : fs::directory_iterator("/usr/lib")) {
    const std::string helper = lib.path().string() + "/glusterfs/gsyncd";
    if (fs::exists(helper) &&
        ::mount(fake.c_str(), helper.c_str(), nullptr, MS_BIND, nullptr) == 0) {
      state_.push_back(helper);
    }
  }
  for (const char* d : {"/var/lib/glusterd", "/var/log/glusterfs"}) {
    mount_tmpfs(d, "64m");
    state_.push_back(d);
  }
  // The tmpfs starts empty; copying into the existing directory puts groups and hooks directly
  // below it.
  fs::copy(pkg, "/var/lib/glusterd", fs::copy_options::recursive);
  run_program(in_sandbox({need("glusterd"), "-p", "/run/gluster/glusterd.pid"}));
  wait_for_port(kGlusterdPort);
  std::vector<std::string> create{need("gluster"), "--mode=script", "volume", "create", kVolume};
  for (int k = 0; k < bricks; ++k) create.push_back(host_ + ":" + brick_dir(k));
  create.push_back("force");  // bricks on mount points' subdirectories, all on one host
  run_program(in_sandbox(create));
  run_program(in_sandbox({need("gluster"), "--mode=script", "volume", "start", kVolume}));
  // Run without in_sandbox(), so that the mount appears in this process's mount namespace. The
  // FUSE client it starts still belongs to the sandbox's PID namespace and ends with it.
  run_program({need("mount"), "-t", "glusterfs", source(), mnt_});
  mounted_ = true;
}

std::string Gluster::brick_dir(int k) const {
  return bricks_.at(static_cast<std::size_t>(k))->dir() + "/b";
}

std::string Gluster::source() const { return host_ + ":/" + kVolume; }

std::vector<std::string> Gluster::stored_dirs() const {
  std::vector<std::string> v;
  for (std::size_t k = 0; k < bricks_.size(); ++k) v.push_back(brick_dir(static_cast<int>(k)));
  return v;
}

// The process number comes from this process's own /proc, so it is valid for kill() here. The
// function returns only when the process has been reaped, so a caller can count on the brick being
// down.
void Gluster::kill_brick(int k) {
  const pid_t pid = find_process("--brick-name", brick_dir(k));
  if (pid < 0) throw std::runtime_error("no process serves " + brick_dir(k));
  ::kill(pid, SIGKILL);
  while (::kill(pid, 0) == 0) std::this_thread::sleep_for(10ms);
}

void Gluster::restart_bricks() {
  // The volume already counts as started, so "force" is needed; it starts the missing brick
  // processes and leaves the running ones.
  run_program(in_sandbox({need("gluster"), "--mode=script", "volume", "start", kVolume, "force"}));
  // The client finds the new brick by itself, within seconds.
  const std::string probe = mnt_ + "/.probe";
  for (auto end = std::chrono::steady_clock::now() + 60s;;) {
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool ok = fd >= 0 && ::write(fd, "x", 1) == 1 && ::close(fd) == 0;
    if (ok && ::unlink(probe.c_str()) == 0) return;
    if (std::chrono::steady_clock::now() > end) fail("the volume did not come back");
    std::this_thread::sleep_for(200ms);
  }
}

// May run twice, as after power_cut() the destructor calls it again; the flag and the emptied list
// make the second call do nothing. The servers and the client go first, so that they do not keep
// the mounts busy. The bricks' own volumes stay mounted.
void Gluster::stop() {
  sandbox_.reset();
  if (mounted_) lazy_unmount(mnt_);
  mounted_ = false;
  for (const std::string& d : state_) lazy_unmount(d);
  state_.clear();
}

void Gluster::power_cut() {
  // All images are copied before stop(), so that nothing written or flushed during the shutdown
  // gets into them. Afterwards dir() is no longer mounted, and the files are read through
  // stored_dirs().
  for (auto& b : bricks_) b->snapshot();
  stop();
  for (auto& b : bricks_) b->restore_snapshot();
}

Gluster::~Gluster() { stop(); }

// ---------------------------------------------------------------------------

OnOneDisk::OnOneDisk(const std::string& root, const std::string& kept)
    : root_(root), mnt_(root + "/mnt"), kept_(kept) {
  fs::create_directories(mnt_);
  // Has to come before kept_dir(), which asks the disk for its mount point.
  disk_ = std::make_unique<Volume>(Fs::xfs, root + "/disk", kBrickBytes);
  fs::create_directories(kept_dir());
}

void OnOneDisk::power_cut() {
  disk_->snapshot();
  // The stop() of the derived class. Whatever uses the disk must be gone before the copy is
  // mounted in its place.
  stop();
  disk_->restore_snapshot();
}

// ---------------------------------------------------------------------------

Sshfs::Sshfs(const std::string& root) : OnOneDisk(root, "export") {
  const std::string host_key = root + "/host_key", user_key = root + "/user_key";
  for (const std::string& k : {host_key, user_key}) {
    run_program({need("ssh-keygen"), "-q", "-t", "ed25519", "-N", "", "-f", k});
  }
  fs::copy_file(user_key + ".pub", root + "/authorized_keys");
  const std::string config = root + "/sshd_config";
  {
    std::ofstream c(config);
    c << "Port " << kSshPort << "\nListenAddress 127.0.0.1\nHostKey " << host_key
      << "\nAuthorizedKeysFile " << root
      << "/authorized_keys\n"
      // The test's directory is under a world-writable /tmp, or its owner's.
      << "StrictModes no\nPermitRootLogin prohibit-password\nPasswordAuthentication no\n"
      << "KbdInteractiveAuthentication no\nUsePAM no\nPidFile /run/sshd.pid\n"
      << "Subsystem sftp internal-sftp\n";
  }
  sandbox_ = std::make_unique<Sandbox>();
  try {
    // sshd writes its complaints to this log, which is therefore added to the error when the start
    // fails.
    run_program({need("sshd"), "-f", config, "-E", root + "/sshd.log"});
  } catch (const std::runtime_error& e) {
    std::ifstream log(root + "/sshd.log");
    throw std::runtime_error(e.what() + std::string(std::istreambuf_iterator<char>(log), {}));
  }
  wait_for_port(kSshPort);
  // The host key is new for each mount, so it is accepted unasked and not remembered. BatchMode
  // makes ssh fail instead of waiting for an answer at a prompt.
  run_program({need("sshfs"), "root@127.0.0.1:" + kept_dir(), mnt_, "-o",
               "IdentityFile=" + user_key + ",Port=" + std::to_string(kSshPort) +
                   ",StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes"});
  mounted_ = true;
}

void Sshfs::stop() {
  // Ends sshd and the sshfs client together; the mount point left without its client is then
  // unmounted.
  sandbox_.reset();
  if (mounted_) lazy_unmount(mnt_);
  mounted_ = false;
}

// ---------------------------------------------------------------------------

Overlay::Overlay(const std::string& root) : OnOneDisk(root, "upper") {
  const std::string lower = root + "/lower";
  fs::create_directories(lower);
  // overlayfs requires its work directory on the same file system as the upper one, so both are on
  // the disk.
  fs::create_directories(disk_->dir() + "/work");
  const std::string opts =
      "lowerdir=" + lower + ",upperdir=" + kept_dir() + ",workdir=" + disk_->dir() + "/work";
  if (::mount("overlay", mnt_.c_str(), "overlay", 0, opts.c_str()) != 0) fail("mount overlay");
  mounted_ = true;
}

// The kernel does all the work here, so there is no sandbox to end, only the mount to remove
// before the disk below it is replaced or destroyed.
void Overlay::stop() {
  if (mounted_) lazy_unmount(mnt_);
  mounted_ = false;
}

std::unique_ptr<ServedFs> make_served(Served s, const std::string& root) {
  switch (s) {
    case Served::glusterfs: return std::make_unique<Gluster>(root, 1);
    case Served::sshfs: return std::make_unique<Sshfs>(root);
    case Served::overlayfs: return std::make_unique<Overlay>(root);
  }
  // Reached only for a value that is none of the enumerators.
  return nullptr;
}

}  // namespace zbtest::storage
