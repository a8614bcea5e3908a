// init_xml_daemon: make sure the private tree daemon serves before a login
// operation talks to it.
//
// The process keeps one idle "probe" connection to the daemon. The daemon
// never writes to it, so as long as poll() reports nothing on it the daemon
// is alive: the usual path costs one poll() and no round trip. When the
// daemon died the probe reports end-of-file; the socket file it left behind
// has no listener, and the new daemon replaces it atomically.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/call_deadline.hpp"
#include "support/fd_identity.hpp"
#include "support/last_error.hpp"
#include "support/library_mutex.hpp"
#include "support/no_cancellation.hpp"
#include "support/off_standard_streams.hpp"
#include "support/unique_fd.hpp"
#include "support/who_may_change.hpp"
#include "tree/private_tree.hpp"
#include "wto.h"

namespace {

using wto::UniqueFd;
using wto::tree::kSocket;
using wto::tree::kStartCommand;

constexpr auto kStartTimeout = std::chrono::seconds(3);
constexpr useconds_t kPollInterval = 1000;

struct Probe {
  UniqueFd fd;
  wto::FdIdentity identity;  // of fd when connected
  pid_t owner = 0;           // a forked child must not rely on its parent's probe
};
Probe probe;

// A forked child closes its copy of the probe at once, while the number is
// still the probe's: later the child may have reused it for a file of its own.
void ForgetProbeInChild() { probe.fd.Reset(); }

bool ProbeAlive() {
  if (!probe.fd) return false;
  if (probe.owner != ::getpid() || !probe.identity.Matches(probe.fd.Get())) {
    // A child made without fork handlers (raw clone), or a caller that
    // closed our descriptor: the number may be a file of the caller's by
    // now, so it is dropped, never closed or polled.
    probe.fd.Release();
    return false;
  }
  pollfd p{probe.fd.Get(), POLLIN, 0};
  if (::poll(&p, 1, 0) == 0) return true;
  probe.fd.Reset();
  return false;
}

enum class Reach { kServing, kNoDaemon, kError };

// Connects the probe. Only a missing socket or one nobody listens on calls
// for a new daemon; any other failure (no permission, no descriptors left)
// would not be mended by starting one. The connection never blocks: a
// daemon that is stopped with its queue full would hold the caller (and
// every thread behind it) for as long as it stays stopped. A full queue is
// tried again until `deadline`; a daemon that accepts nobody by then is
// not answering, which a new daemon would not mend either.
Reach ConnectProbe(wto::Deadline deadline) {
  static std::once_flag fork_handler;
  std::call_once(fork_handler, [] { ::pthread_atfork(nullptr, nullptr, ForgetProbeInChild); });
  UniqueFd fd(wto::OffStandardStreams(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)));
  if (!fd) return Reach::kError;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", kSocket);
  for (useconds_t pause = kPollInterval;
       ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0;
       pause = std::min<useconds_t>(pause * 2, 16 * kPollInterval)) {
    if (errno == EINTR) continue;
    if (errno == EISCONN) break;  // an earlier try went through meanwhile
    if (errno != EAGAIN && errno != EINPROGRESS && errno != EALREADY)
      return errno == ENOENT || errno == ECONNREFUSED ? Reach::kNoDaemon : Reach::kError;
    if (std::chrono::steady_clock::now() >= deadline) return Reach::kError;
    ::usleep(pause);
  }
  probe.identity = wto::FdIdentity::Of(fd.Get());
  probe.fd = std::move(fd);
  probe.owner = ::getpid();
  return Reach::kServing;
}

// ---- the start command's PATH -------------------------------------------
//
// The command's text is fixed, and the shell finds cfgtree through PATH. A
// privileged caller may keep a user's PATH, so only folders that no one but
// a trusted owner can change take part: each folder from the entry up to /
// owned by root, by the caller's effective uid or by the owner of / itself
// (who reaches every path already, the shell's among them: under a user
// namespace that does not map root, the uid it shows for unmapped owners),
// and writable by its owner alone. Above the entry a sticky folder that
// others may write (/tmp) is trusted too where the folder below it is
// trusted-owned: the sticky bit keeps others from renaming or removing
// that folder, which is all they could do to the path through it.

// Root or our uid, as elsewhere, and here the owner of / too (see above).
bool TrustedOwner(const struct stat& st, uid_t root_owner) {
  return wto::OwnedByRootOr(st, ::geteuid()) || wto::OwnedByRootOr(st, root_owner);
}

// The entry resolved (no symbolic link left in it), when it and every
// folder above it can be trusted.
std::optional<std::string> TrustedFolder(const std::string& entry, uid_t root_owner) {
  if (entry.empty() || entry[0] != '/') return std::nullopt;  // relative: the caller's working folder
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(entry.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  std::string folder = resolved.get();
  for (std::string up = folder;; up.erase(std::max<std::size_t>(up.rfind('/'), 1))) {
    struct stat st {};
    if (::lstat(up.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !TrustedOwner(st, root_owner)) return std::nullopt;
    // Every folder below `up` on the way passed already, so is trusted-owned.
    const bool sticky_above = up != folder && (st.st_mode & S_ISVTX) != 0;
    // Unlike a daemon's socket folder, a sticky one above counts (see above).
    if (!wto::WritableByOwnerAlone(st) && !sticky_above) return std::nullopt;
    if (up == "/") break;
  }
  return folder;
}

struct StartPath {
  std::string path;  // the trusted folders, in the caller's order, for the command's PATH
  std::string why;   // when the command must not run
};

StartPath FindStartPath() {
  struct stat root {};
  const uid_t root_owner = ::stat("/", &root) == 0 ? root.st_uid : 0;
  std::string caller_path;
  if (const char* path = std::getenv("PATH")) {
    caller_path = path;
  } else {
    // The system's default, as the shell would use it.
    caller_path.resize(::confstr(_CS_PATH, nullptr, 0));
    ::confstr(_CS_PATH, caller_path.data(), caller_path.size());
    caller_path.resize(std::strlen(caller_path.c_str()));
  }
  StartPath start;
  bool found = false;
  for (std::size_t from = 0; from <= caller_path.size();) {
    const std::size_t colon = std::min(caller_path.find(':', from), caller_path.size());
    const std::optional<std::string> folder = TrustedFolder(caller_path.substr(from, colon - from), root_owner);
    from = colon + 1;
    if (!folder) continue;
    start.path += (start.path.empty() ? "" : ":") + *folder;
    if (found) continue;
    // The first trusted one holding it is the one the shell runs.
    const std::string program = *folder + "/" + wto::tree::kDaemonProgram;
    struct stat st {};
    if (::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::eaccess(program.c_str(), X_OK) != 0) continue;
    found = true;
    if (!TrustedOwner(st, root_owner) || !wto::WritableByOwnerAlone(st))
      start.why = program + " may be changed by a user other than root or ours: not started";
  }
  if (!found)
    start.why = std::string("no folder of PATH that only root or our uid may change holds ") +
                wto::tree::kDaemonProgram + ": the private daemon is not started";
  return start;
}

// Runs the start command through the shell with standard streams on
// /dev/null, so the daemon never holds the caller's terminal or pipes, and
// with an environment of its own: PATH the trusted folders, nothing of the
// caller's (no LD_*, IFS, ENV or BASH_ENV reaches the shell or the daemon).
// False, with the reason in the last error, when it must not run.
bool RunStartCommand() {
  StartPath start = FindStartPath();
  if (!start.why.empty()) {
    wto::SetLastError(start.why);
    return false;
  }
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return false;
  for (int stream = 0; stream < 3; ++stream)
    ::posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY, 0);
  char sh[] = "sh";
  char dash_c[] = "-c";
  char command[128];
  std::snprintf(command, sizeof command, "%s", kStartCommand);
  char* argv[] = {sh, dash_c, command, nullptr};
  std::string path = "PATH=" + start.path;
  char* envp[] = {path.data(), nullptr};
  pid_t shell = -1;
  if (::posix_spawn(&shell, "/bin/sh", &actions, nullptr, argv, envp) == 0) {
    // The shell returns at once: the daemon runs in the background.
    while (::waitpid(shell, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  ::posix_spawn_file_actions_destroy(&actions);
  return true;
}

}  // namespace

extern "C" int init_xml_daemon(void) try {
  // The probe is the process's: one thread at a time looks at it, and only
  // one of several first callers starts a daemon. Waiting for our turn is
  // a wait of the call (a login operation's, when called from one): a
  // thread behind another that waits for the table lock waits as long.
  const wto::NoCancellation no_cancellation;
  const wto::CallDeadline call;
  const wto::Deadline call_deadline = wto::CallDeadline::Current();
  const wto::LibraryMutexHold library_mutex(call_deadline);
  if (!library_mutex.Held()) return -1;
  if (ProbeAlive()) return 0;
  const auto deadline = std::min(std::chrono::steady_clock::now() + kStartTimeout, call_deadline);
  switch (ConnectProbe(deadline)) {
    case Reach::kServing: return 0;
    case Reach::kError: return -1;
    case Reach::kNoDaemon: break;
  }
  if (!RunStartCommand()) return -1;
  while (std::chrono::steady_clock::now() < deadline) {
    ::usleep(kPollInterval);
    // The socket file appears only once the daemon listens.
    if (::access(kSocket, F_OK) == 0 && ConnectProbe(deadline) == Reach::kServing) return 0;
  }
  return -1;
} catch (...) {
  return -1;  // std::call_once could not register the fork handler
}
