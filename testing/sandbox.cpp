#include "sandbox.hpp"

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <utility>
#include <vector>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef WTO_BUILD_BIN_DIR
#error "WTO_BUILD_BIN_DIR must name the build's bin directory"
#endif

// The machine's own build of the sandbox for a build of another CPU's
// programs: it runs them through qemu-user (cross_sandbox.cmake).
#ifdef WTO_SANDBOX_CROSS
#include "cross_sandbox.h"
#endif

namespace wto::sandbox {
namespace {

// How long a daemon may take to come up or to go, on a loaded machine.
constexpr auto kDaemonBound = std::chrono::seconds(30);

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "sandbox: %s: %s\n", what, std::strerror(errno));
  std::_Exit(125);
}

void WriteFileOrDie(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) Die(path);
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) Die(path);
  ::close(fd);
}

// Waits for `child` and turns its end into an exit status.
int WaitStatus(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) Die("waitpid");
  }
  return ExitCode(status);
}

// A private /dev, as bubblewrap's --dev makes it: a tmpfs with the devices
// programs expect bound back from the machine's and a devpts of its own,
// so what runs inside (a
// syslog daemon's /dev/log, a stray file) never appears in the machine's
// /dev. The machine's /dev stays reachable through the working directory
// while the tmpfs covers it; binds need no mknod, so this works in a user
// namespace too.
void MountPrivateDev() {
  const int here = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (::chdir("/dev") != 0) Die("chdir /dev");
  if (::mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=0755") != 0) Die("tmpfs on /dev");
  for (const char* name : {"null", "zero", "full", "random", "urandom", "tty"}) {
    const std::string target = std::string("/dev/") + name;
    const int fd = ::open(target.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) Die(target.c_str());
    ::close(fd);
    if (::mount(name, target.c_str(), nullptr, MS_BIND, nullptr) != 0) Die(target.c_str());
  }
  // Terminals of its own: a new devpts instance, its ptmx reached through
  // /dev/ptmx (a bound /dev/ptmx would look for its devpts beside the
  // machine's /dev and fail). Without devpts, the machine's terminals.
  if (::mkdir("/dev/pts", 0755) != 0) Die("mkdir /dev/pts");
  if (::mount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC, "newinstance,ptmxmode=0666,mode=0620") != 0 &&
      ::mount("pts", "/dev/pts", nullptr, MS_BIND | MS_REC, nullptr) != 0)
    Die("/dev/pts");
  if (::symlink("pts/ptmx", "/dev/ptmx") != 0) Die("/dev/ptmx");
  if (::mkdir("/dev/shm", 01777) != 0 || ::chmod("/dev/shm", 01777) != 0) Die("/dev/shm");
  const std::pair<const char*, const char*> links[] = {
      {"/proc/self/fd", "/dev/fd"}, {"/proc/self/fd/0", "/dev/stdin"},
      {"/proc/self/fd/1", "/dev/stdout"}, {"/proc/self/fd/2", "/dev/stderr"}};
  for (const auto& [to, from] : links) {
    if (::symlink(to, from) != 0) Die(from);
  }
  if (here < 0 ? ::chdir("/") != 0 : ::fchdir(here) != 0) Die("back to the working directory");
  if (here >= 0) ::close(here);
}

#ifdef WTO_SANDBOX_CROSS
// The other CPU's programs run through a binfmt_misc instance of the
// sandbox's own user namespace: every exec inside (the shell's of the
// daemon, a test's of wtoctl) finds them there, and the machine's own
// registrations are neither used nor touched. The interpreter is opened
// now (flag F), so the rule works in every mount namespace below; P keeps
// each program's argv[0].
void RegisterForeignPrograms() {
  constexpr const char* kMount = "/proc/sys/fs/binfmt_misc";
  if (::mount("binfmt_misc", kMount, "binfmt_misc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
    Die("binfmt_misc in the sandbox's user namespace (Linux 6.7 or later)");
  WriteFileOrDie("/proc/sys/fs/binfmt_misc/register", kCrossBinfmtRule);
}
#endif

void MountFreshFileSystems() {
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) Die("make / private");
  if (::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) Die("tmpfs on /run");
  if (::mkdir("/run/lock", 01777) != 0) Die("mkdir /run/lock");
  ::chmod("/run/lock", 01777);
  if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) Die("mount /proc");
  MountPrivateDev();
#ifdef WTO_SANDBOX_CROSS
  RegisterForeignPrograms();
#endif
  std::string path = WTO_BUILD_BIN_DIR;
  if (const char* old = std::getenv("PATH")) path += std::string(":") + old;
  ::setenv("PATH", path.c_str(), 1);
  ::setenv("WTO_IN_SANDBOX", "1", 1);
}

// The signals that ask the whole sandbox to stop. The process that entered
// it and the namespace's init pass each on to their child, so a stop sent
// to the outermost process reaches the command; when the command ends, init
// ends, and the kernel kills whatever else the namespace still holds.
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};
volatile sig_atomic_t forward_to = 0;

void Forward(int sig) {
  if (forward_to > 0) ::kill(static_cast<pid_t>(forward_to), sig);
}

struct StopSignals {
  sigset_t old_mask{};
  struct sigaction old_action[std::size(kStopSignals)]{};
};

// Blocks the stop signals and, for each the caller did not ignore, installs
// Forward; a signal that comes before the child is known waits, blocked.
StopSignals CatchStopSignals() {
  StopSignals saved;
  sigset_t stops;
  sigemptyset(&stops);
  for (int sig : kStopSignals) sigaddset(&stops, sig);
  ::sigprocmask(SIG_BLOCK, &stops, &saved.old_mask);
  struct sigaction forward {};
  forward.sa_handler = Forward;
  sigemptyset(&forward.sa_mask);
  forward.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    ::sigaction(kStopSignals[i], nullptr, &saved.old_action[i]);
    if (saved.old_action[i].sa_handler != SIG_IGN) ::sigaction(kStopSignals[i], &forward, nullptr);
  }
  return saved;
}

// In the parent: forward from now on to `child`.
void ForwardStopSignalsTo(pid_t child, const StopSignals& saved) {
  forward_to = child;
  ::sigprocmask(SIG_SETMASK, &saved.old_mask, nullptr);
}

// In a child: the caller's own dispositions and mask again, and death with
// the parent, so nothing outlives a parent killed by SIGKILL.
void RestoreStopSignals(const StopSignals& saved, pid_t parent) {
  forward_to = 0;
  for (size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &saved.old_action[i], nullptr);
  ::sigprocmask(SIG_SETMASK, &saved.old_mask, nullptr);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) Die("PR_SET_PDEATHSIG");
  if (::getppid() != parent) std::_Exit(125);  // the parent is already gone
}

}  // namespace

namespace {
// For root entering a user namespace of its own: a helper left in the
// machine's namespace, the one that may map every uid and gid onto itself
// (the process inside may map only its own). Returns the helper and the
// pipe end that tells it the namespace is there.
std::pair<pid_t, int> StartIdentityMapper() {
  int unshared[2];
  if (::pipe2(unshared, O_CLOEXEC) != 0) Die("pipe");
  const pid_t inside = ::getpid();
  const pid_t helper = ::fork();
  if (helper < 0) Die("fork");
  if (helper == 0) {
    ::close(unshared[1]);
    char go = 0;
    if (::read(unshared[0], &go, 1) != 1) std::_Exit(125);
    const std::string proc = "/proc/" + std::to_string(inside);
    WriteFileOrDie((proc + "/uid_map").c_str(), "0 0 4294967295");
    WriteFileOrDie((proc + "/gid_map").c_str(), "0 0 4294967295");
    std::_Exit(0);
  }
  ::close(unshared[0]);
  return {helper, unshared[1]};
}

void FinishIdentityMap(std::pair<pid_t, int> mapper) {
  if (::write(mapper.second, "x", 1) != 1) Die("identity map");
  ::close(mapper.second);
  if (WaitStatus(mapper.first) != 0) {
    errno = EPERM;
    Die("identity map of the user namespace");
  }
}

#ifdef WTO_SANDBOX_CROSS
constexpr bool kOwnUserNamespace = true;  // for its binfmt_misc instance
#else
constexpr bool kOwnUserNamespace = false;
#endif
}  // namespace

void Enter() {
  if (std::getenv("WTO_IN_SANDBOX") != nullptr) return;
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  int flags = CLONE_NEWNS | CLONE_NEWPID;
  if (uid != 0 || kOwnUserNamespace) flags |= CLONE_NEWUSER;
  std::pair<pid_t, int> mapper{-1, -1};
  if (uid == 0 && kOwnUserNamespace) mapper = StartIdentityMapper();
  if (::unshare(flags) != 0) Die("unshare (run as root, or allow user namespaces)");
  if (mapper.first > 0) FinishIdentityMap(mapper);
  if (uid != 0) {
    WriteFileOrDie("/proc/self/setgroups", "deny");
    WriteFileOrDie("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    WriteFileOrDie("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  }
  std::fflush(nullptr);
  const StopSignals saved = CatchStopSignals();
  // Init cannot ask getppid() whether its parent, outside the namespace,
  // still lives: it sees the end of this pipe close instead.
  int outer_alive[2];
  if (::pipe2(outer_alive, O_CLOEXEC) != 0) Die("pipe");
  const pid_t init = ::fork();
  if (init < 0) Die("fork");
  if (init > 0) {
    ::close(outer_alive[0]);
    ForwardStopSignalsTo(init, saved);
    std::_Exit(WaitStatus(init));
  }

  // PID 1 of the new namespace: mount, start the worker, reap orphans (the
  // daemons started through the shell) until the worker ends. Its handlers
  // stay installed (signals to a namespace's init without one are dropped).
  ::close(outer_alive[1]);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) Die("PR_SET_PDEATHSIG");
  pollfd gone{outer_alive[0], POLLIN, 0};
  if (::poll(&gone, 1, 0) != 0) std::_Exit(125);  // the outer process has already ended
  ::close(outer_alive[0]);
  MountFreshFileSystems();
  const pid_t worker = ::fork();
  if (worker < 0) Die("fork");
  if (worker == 0) {
    RestoreStopSignals(saved, 1);
    return;
  }
  ForwardStopSignalsTo(worker, saved);
  for (;;) {
    int status = 0;
    const pid_t done = ::wait(&status);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) std::_Exit(125);
    if (done == worker) {
      std::fflush(nullptr);
      std::_Exit(ExitCode(status));
    }
  }
}

long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

namespace {
// False once the process has ended, as a zombie or gone from /proc.
bool Alive(const std::filesystem::path& proc_entry) {
  std::ifstream stat(proc_entry / "stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close_paren = line.rfind(')');
  return !(close_paren != std::string::npos && close_paren + 2 < line.size() && line[close_paren + 2] == 'Z');
}
}  // namespace

std::vector<pid_t> Processes(std::string_view name) {
  std::vector<pid_t> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string number = entry.path().filename();
    if (number.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    if (std::getline(comm, command) && (name.empty() || command == name) && Alive(entry.path()))
      pids.push_back(static_cast<pid_t>(std::stol(number)));
  }
  return pids;
}

int CountProcesses(std::string_view name) { return static_cast<int>(Processes(name).size()); }

bool WaitGone(pid_t pid, std::chrono::milliseconds bound) {
  // A pidfd turns readable when the process ends, whoever its parent is.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd ended{fd, POLLIN, 0};
  int n = 0;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  do {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    n = ::poll(&ended, 1, static_cast<int>(std::max<long long>(0, left.count())));
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  return n > 0;
}

void Kill(pid_t pid, int sig) {
  if (pid <= 1) return;
  // Gone means every thread of it has exited, and so its descriptors are
  // closed: the leader of a process with other threads (as every program
  // under qemu-user has) may show as a zombie while they still run.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  const bool sent = ::kill(pid, sig) == 0;
  if (pidfd >= 0) {
    if (sent && (sig == SIGKILL || sig == SIGTERM)) {
      pollfd ended{pidfd, POLLIN, 0};
      while (::poll(&ended, 1, static_cast<int>(std::chrono::milliseconds(kDaemonBound).count())) < 0 && errno == EINTR) {
      }
    }
    ::close(pidfd);
  }
  if (!sent || (sig != SIGKILL && sig != SIGTERM)) return;
  // Our own children are reaped here; the others (reparented to PID 1) are
  // gone once /proc no longer lists them as alive.
  const std::filesystem::path entry = "/proc/" + std::to_string(pid);
  const auto deadline = std::chrono::steady_clock::now() + kDaemonBound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid || !Alive(entry)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void Reset() {
  const pid_t self = ::getpid();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == 1 || pid == self) continue;
    Kill(pid, SIGKILL);
  }
  for (const auto& entry : std::filesystem::directory_iterator("/run")) {
    if (entry.path() == "/run/lock") {
      for (const auto& inner : std::filesystem::directory_iterator("/run/lock")) std::filesystem::remove_all(inner.path());
      continue;
    }
    if (entry.path() == "/run/wto-test") continue;  // fixtures that may be bound somewhere
    std::filesystem::remove_all(entry.path());
  }
}

void BindFile(std::string_view content, const std::string& target) {
  static std::map<std::string, int> generation;
  std::filesystem::create_directories("/run/wto-test");
  const int n = ++generation[target];
  std::string flat = target;
  for (char& c : flat) c = c == '/' ? '_' : c;
  const std::string source = "/run/wto-test/" + flat + "." + std::to_string(n);
  {
    std::ofstream out(source, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write fixture " + source);
  }
  ::chmod(source.c_str(), 0600);
  if (n > 1) ::umount2(target.c_str(), MNT_DETACH);
  if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
    throw std::runtime_error("cannot bind " + source + " over " + target + ": " + std::strerror(errno));
}

pid_t DaemonPid(const std::string& socket) {
  std::ifstream in(socket + ".pid");
  long pid = -1;
  if (!(in >> pid)) return -1;
  return static_cast<pid_t>(pid);
}

namespace {
bool Serving(const std::string& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}
}  // namespace

std::string ReachableProgram(const std::string& name) {
  // The program a plain exec would run: the first on PATH (a test may put a
  // build of its own first), else the build's.
  std::filesystem::path source = std::filesystem::path(WTO_BUILD_BIN_DIR) / name;
  if (const char* path = std::getenv("PATH")) {
    for (std::string_view rest = path; !rest.empty();) {
      const size_t colon = rest.find(':');
      const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / name;
      if (!candidate.parent_path().empty() && ::access(candidate.c_str(), X_OK) == 0) {
        source = candidate;
        break;
      }
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  // One copy per source folder, so two builds of a program never share one.
  const std::filesystem::path dir =
      std::filesystem::path("/run/wto-test/bin") / std::to_string(std::hash<std::string>{}(source.parent_path()));
  const std::filesystem::path copy = dir / name;
  if (::access(copy.c_str(), X_OK) == 0) return copy;
  std::filesystem::create_directories(dir);
  for (auto open = dir; open != "/run"; open = open.parent_path()) ::chmod(open.c_str(), 0755);
  const std::filesystem::path fresh = copy.string() + ".new";
  std::filesystem::copy_file(source, fresh, std::filesystem::copy_options::overwrite_existing);
  ::chmod(fresh.c_str(), 0755);
  std::filesystem::rename(fresh, copy);
  return copy;
}

pid_t StartDaemon(const std::string& root_name, const std::string& socket, const std::function<void()>& in_child) {
  // in_child may switch to a uid that cannot reach the build's folder.
  const std::string reachable = in_child ? ReachableProgram("cfgtree") : "";
  const uid_t uid = ::geteuid();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (in_child) in_child();
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    if (::geteuid() != uid) {
      ::execl(reachable.c_str(), "cfgtree", "-n", root_name.c_str(), "-s", socket.c_str(), static_cast<char*>(nullptr));
    } else {
      ::execlp("cfgtree", "cfgtree", "-n", root_name.c_str(), "-s", socket.c_str(), static_cast<char*>(nullptr));
    }
    std::_Exit(127);
  }
  // A bound by the clock, not by a count of naps: a busy machine stretches
  // each nap, and a start there may take seconds.
  const auto deadline = std::chrono::steady_clock::now() + kDaemonBound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::access(socket.c_str(), F_OK) == 0 && Serving(socket)) return pid;
    if (::waitpid(pid, nullptr, WNOHANG) == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  throw std::runtime_error("cfgtree did not start for " + socket);
}

std::string Run(const std::string& command, int* status) {
  std::fflush(nullptr);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen failed: " + command);
  std::string out;
  char chunk[4096];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  const int rc = ::pclose(pipe);
  if (status != nullptr) *status = rc;
  return out;
}

}  // namespace wto::sandbox
