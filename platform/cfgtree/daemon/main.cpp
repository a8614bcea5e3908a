// cfgtree: serves one configuration tree on a Unix socket.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "daemon/detach.hpp"
#include "daemon/instance.hpp"
#include "daemon/listener.hpp"
#include "daemon/options.hpp"
#include "daemon/process_setup.hpp"
#include "daemon/server.hpp"
#include "daemon/service.hpp"
#include "daemon/socket_keeper.hpp"

namespace {

int Fail(const std::string& what) {
  std::fprintf(stderr, "cfgtree: %s\n", what.c_str());
  return 1;
}

// Blocking comes first because an unblocked SIGTERM or SIGINT would take its default action and
// end the process instead of waiting in the descriptor. Returns an empty descriptor when either
// step fails.
cfgtree::UniqueFd StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return {};
  return cfgtree::UniqueFd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
}

}  // namespace

int main(int argc, char** argv) {
  cfgtree::SanitizeDescriptors();
  cfgtree::Options options;
  if (const cfgtree::Status parsed = cfgtree::ParseOptions(argc, argv, &options); !parsed.ok()) {
    std::fprintf(stderr, "cfgtree: %s\nTry 'cfgtree --help'.\n", parsed.message().c_str());
    return 2;
  }
  switch (options.command) {
    case cfgtree::Command::kHelp:
      cfgtree::PrintUsage(stdout);
      return 0;
    case cfgtree::Command::kVersion:
      std::printf("cfgtree (libwto) %s\n", CFGTREE_VERSION);
      return 0;
    case cfgtree::Command::kServe:
      break;
  }
  cfgtree::Detach detach;
  // The fork comes before the lock is taken, so the pid file names the child that goes on to
  // serve. The parent leaves with the status Start gave it.
  if (options.detach) {
    std::optional<int> parent_exit;
    if (const cfgtree::Status started = detach.Start(&parent_exit); !started.ok()) return Fail(started.message());
    if (parent_exit) return *parent_exit;
  }
  cfgtree::DetachFromCaller();
  cfgtree::RaiseDescriptorLimit();

  cfgtree::SocketPlace place;
  if (const cfgtree::Status opened = cfgtree::OpenSocketPlace(options.socket, &place); !opened.ok())
    return Fail(opened.message());

  const std::string pid_name = place.name + ".pid";
  // From a successful Acquire on, an early return removes the pid file through this object's
  // destructor.
  cfgtree::InstanceLock lock;
  // A held lock counts as success only if its holder answers at the socket. With -d the child's 0
  // here reaches the caller through the waiting parent.
  if (const cfgtree::Status locked = lock.Acquire(place.dir.Get(), pid_name);
      locked.code() == cfgtree::InstanceLock::kBusy) {
    pid_t holder = -1;
    const cfgtree::Status served = cfgtree::InstanceLock::HolderServes(place.dir.Get(), pid_name, place.name, &holder);
    if (!served.ok()) return Fail(served.message());
    std::fprintf(stderr, "cfgtree: %s is already served (pid %ld)\n", options.socket.c_str(),
                 static_cast<long>(holder));
    return 0;
  } else if (!locked.ok()) {
    return Fail(locked.message());
  }

  // Set up before the socket appears, so a stop signal arriving after that stays pending rather
  // than killing the process and leaving the socket and pid file behind.
  cfgtree::UniqueFd signals = StopSignals();
  if (!signals) return Fail(cfgtree::Status::FromErrno("signalfd").message());
  cfgtree::UniqueFd listener;
  if (const cfgtree::Status listening = cfgtree::Listen(place, &listener); !listening.ok())
    return Fail(options.socket + ": " + listening.message());
  // Listen left the process in the socket's directory. The later cleanup still finds its files
  // through the open descriptor in place.
  if (::chdir("/") != 0) return Fail(cfgtree::Status::FromErrno("chdir /").message());

  cfgtree::SocketKeeper keeper(place, lock);
  keeper.Remember();
  cfgtree::Service service(options.root_name);
  cfgtree::Server server(std::move(listener), std::move(signals), service, &keeper);
  // Told only now, since a failure above ends the child without a ready byte and the parent then
  // passes on its exit status.
  detach.Ready();
  cfgtree::Status failure;
  switch (server.Run(&failure)) {
    case cfgtree::Server::Stop::kSignal:
      break;
    case cfgtree::Server::Stop::kDisplaced:
      // The socket and pid file at the names are the other daemon's now.
      std::fprintf(stderr, "cfgtree: %s is served by another daemon now; leaving\n", options.socket.c_str());
      // Without this the destructor would unlink the pid file that now belongs to the other
      // daemon.
      lock.Abandon();
      return 0;
    case cfgtree::Server::Stop::kFailed:
      cfgtree::RemoveSocket(place);
      lock.Release();
      return Fail(failure.message());
  }
  // The socket goes while the lock is still held. In the reverse order a new daemon could lock and
  // put its own socket in place, and this call would remove it.
  cfgtree::RemoveSocket(place);
  lock.Release();
  return 0;
}
