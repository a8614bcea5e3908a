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
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/call_deadline.hpp"
#include "support/fd_identity.hpp"
#include "support/library_mutex.hpp"
#include "support/off_standard_streams.hpp"
#include "support/unique_fd.hpp"
#include "tree/private_tree.hpp"
#include "wto.h"

extern char** environ;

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

// Runs the start command through the shell with standard streams on
// /dev/null, so the daemon never holds the caller's terminal or pipes.
void RunStartCommand() {
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return;
  for (int stream = 0; stream < 3; ++stream)
    ::posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY, 0);
  char sh[] = "sh";
  char dash_c[] = "-c";
  char command[128];
  std::snprintf(command, sizeof command, "%s", kStartCommand);
  char* argv[] = {sh, dash_c, command, nullptr};
  pid_t shell = -1;
  if (::posix_spawn(&shell, "/bin/sh", &actions, nullptr, argv, environ) == 0) {
    // The shell returns at once: the daemon runs in the background.
    while (::waitpid(shell, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  ::posix_spawn_file_actions_destroy(&actions);
}

}  // namespace

extern "C" int init_xml_daemon(void) try {
  // The probe is the process's: one thread at a time looks at it, and only
  // one of several first callers starts a daemon. Waiting for our turn is
  // a wait of the call (a login operation's, when called from one): a
  // thread behind another that waits for the table lock waits as long.
  const wto::CallDeadline call;
  const wto::Deadline call_deadline = wto::CallDeadline::Current();
  const wto::LibraryTurn turn(call_deadline);
  if (!turn.Held()) return -1;
  if (ProbeAlive()) return 0;
  const auto deadline = std::min(std::chrono::steady_clock::now() + kStartTimeout, call_deadline);
  switch (ConnectProbe(deadline)) {
    case Reach::kServing: return 0;
    case Reach::kError: return -1;
    case Reach::kNoDaemon: break;
  }
  RunStartCommand();
  while (std::chrono::steady_clock::now() < deadline) {
    ::usleep(kPollInterval);
    // The socket file appears only once the daemon listens.
    if (::access(kSocket, F_OK) == 0 && ConnectProbe(deadline) == Reach::kServing) return 0;
  }
  return -1;
} catch (...) {
  return -1;  // std::call_once could not register the fork handler
}
