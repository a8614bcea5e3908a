/*
 * Runs one epoll loop that accepts peers, passes their events to Connection objects, hands
 * finished reloads to the clients waiting for them and lets the keeper swap the listener.
 * connections_, by_id_ and limits_ describe the same set of clients, so Add and Drop change them
 * together. After a connection has been served, Update brings its epoll mask in line with what it
 * wants next. Without a spare descriptor listening pauses, and the loop tries to resume it on its
 * later turns.
 */
#include "daemon/server.hpp"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include "daemon/service.hpp"
#include "daemon/socket_keeper.hpp"

namespace cfgtree {
namespace {

constexpr std::size_t kOwnDescriptors = 32;  // std streams, epoll, files of dump and reload...
constexpr int kPauseMs = 100;                // listening pause when no descriptor is left at all
constexpr auto kKeepEvery = std::chrono::milliseconds(500);  // look at the socket path this often

// The peer's credentials; false for a peer the daemon does not serve: only
// root and the daemon's own user are.
bool AllowedPeer(int fd, Peer* peer) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return false;
  peer->pid = cred.pid;
  peer->uid = cred.uid;
  return cred.uid == 0 || cred.uid == ::geteuid();
}

}  // namespace

std::size_t DefaultMaxConnections() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxConnections;
  const auto cur = static_cast<std::size_t>(limit.rlim_cur);
  // A limit of 8 gives 1 connection, 64 gives 32, 256 gives 224, and 4096 is cut to
  // kMaxConnections.
  if (cur <= 2 * kOwnDescriptors) return cur > 8 ? cur / 2 : 1;
  return std::min(cur - kOwnDescriptors, kMaxConnections);
}

Server::Server(UniqueFd listener, UniqueFd signals, Service& service, SocketKeeper* keeper)
    : epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      listener_(std::move(listener)),
      signals_(std::move(signals)),
      reserve_(::open("/dev/null", O_RDONLY | O_CLOEXEC)),
      service_(service),
      keeper_(keeper),
      limits_(Caps::ForTotal(DefaultMaxConnections())) {
  Watch(listener_.Get());
  Watch(signals_.Get());
}

void Server::Watch(int fd) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  ::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, fd, &ev);
}

Server::Stop Server::Run(Status* failure) {
  if (!epoll_) {
    *failure = Status::FromCode(EMFILE, "event loop");
    return Stop::kFailed;
  }
  using Clock = std::chrono::steady_clock;
  auto next_keep = Clock::now() + kKeepEvery;
  epoll_event events[64];
  for (;;) {
    int timeout = -1;
    if (keeper_ != nullptr) {
      // Rounded up: 0.4 ms cut to 0 would make epoll_wait return at once, over and over, until the
      // time is reached. An overdue check gives a negative number, which epoll_wait would take as
      // no timeout, so it is clamped to 0.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_keep - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<decltype(left)>(left, 0, kKeepEvery.count()));
    }
    // A paused listener is not in epoll and cannot wake the loop, so the wait is bounded: 420 ms
    // left becomes 100, 30 ms stays 30.
    if (!listening_ && (timeout < 0 || timeout > kPauseMs)) timeout = kPauseMs;
    const int n = ::epoll_wait(epoll_.Get(), events, 64, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      *failure = Status::FromErrno("event loop");
      return Stop::kFailed;
    }
    if (!listening_) ResumeListening();
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == signals_.Get()) {
        signalfd_siginfo info{};
        if (::read(fd, &info, sizeof info) == sizeof info) return Stop::kSignal;
      } else if (fd == listener_.Get()) {
        AcceptAll();
      } else if (fd == service_.ReloadEvents()) {
        DeliverReloads();
      } else {
        Dispatch(fd, events[i].events);
      }
    }
    // The eventfd first exists after a reload request, which may have been among the events just
    // handled. A result posted before this Watch is not missed, as level-triggered epoll reports a
    // descriptor that is already readable.
    if (!reloads_watched_ && service_.ReloadEvents() >= 0) {
      Watch(service_.ReloadEvents());
      reloads_watched_ = true;
    }
    if (keeper_ != nullptr && Clock::now() >= next_keep) {
      if (!KeepSocket()) return Stop::kDisplaced;
      // Counted from now, not from the missed time, so a slow turn is not followed by a burst of
      // checks.
      next_keep = Clock::now() + kKeepEvery;
    }
  }
}

bool Server::KeepSocket() {
  UniqueFd fresh;
  switch (keeper_->Check(&fresh)) {
    case SocketKeeper::State::kIntact:
      return true;
    case SocketKeeper::State::kDisplaced:
      return false;
    case SocketKeeper::State::kReplaced:
      break;
  }
  // Whoever connected to the old socket before it was cut off is served;
  // then the fresh one takes its place.
  AcceptAll();
  // AcceptAll may have paused listening, so the flag is read after it. While paused, neither
  // socket is registered, and ResumeListening later adds whichever one listener_ then holds.
  if (listening_) ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, listener_.Get(), nullptr);
  listener_ = std::move(fresh);
  if (listening_) Watch(listener_.Get());
  return true;
}

void Server::DeliverReloads() {
  for (Service::Finished& done : service_.FinishReloads()) {
    // Looked up by connection id, as the client may have left during the reload and its descriptor
    // number may belong to another by now.
    const auto it = by_id_.find(done.client);
    if (it == by_id_.end()) continue;  // gone; the reload took effect all the same
    const int fd = it->second;
    Connection& c = *connections_[static_cast<std::size_t>(fd)];
    if (!c.Resume(service_, done.reply)) {
      Drop(fd);
      continue;
    }
    Update(c);
  }
}

void Server::AcceptAll() {
  // The bound keeps a flood of connects from holding up the other clients; what is left makes the
  // listener readable again on the next turn. Retried errors count towards the 64 as well.
  for (int i = 0; i < 64; ++i) {
    UniqueFd fd(::accept4(listener_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) {
      switch (errno) {
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
          continue;
        case EMFILE:
        case ENFILE:
          Shed();
          return;
        default:  // EAGAIN: all taken; ENOBUFS, ENOMEM: next time
          return;
      }
    }
    // Refused peers and those past a cap are closed at once; the others
    // keep being served.
    Peer peer;
    if (!AllowedPeer(fd.Get(), &peer) || !limits_.Admits(peer)) continue;
    Add(std::move(fd), peer);
  }
}

void Server::Shed() {
  // Out of descriptors: the pending connection would keep the listener
  // readable and the loop spinning. Give up the spare descriptor, take the
  // connection and close it.
  if (reserve_) {
    reserve_.Reset();
    const UniqueFd refused(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    reserve_.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  }
  if (!reserve_) PauseListening();
}

void Server::PauseListening() {
  if (!listening_) return;
  ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, listener_.Get(), nullptr);
  listening_ = false;
}

void Server::ResumeListening() {
  // The spare descriptor comes first: listening stays paused until it is back. If the epoll call
  // below fails, listening_ stays false and a later turn tries again.
  if (!reserve_) reserve_.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!reserve_) return;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = listener_.Get();
  if (::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, listener_.Get(), &ev) == 0) listening_ = true;
}

void Server::Add(UniqueFd fd, const Peer& peer) {
  const auto slot = static_cast<std::size_t>(fd.Get());
  // The descriptor is the index, so the table grows to the highest number seen: descriptor 40
  // needs 41 entries, unused ones null.
  if (slot >= connections_.size()) connections_.resize(slot + 1);
  auto c = std::make_unique<Connection>(std::move(fd), next_id_++, peer);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = c->Fd();
  // The caps and tables are filled only after epoll has accepted the descriptor, so this return
  // has no counts or entries to undo.
  if (::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, c->Fd(), &ev) != 0) return;
  c->registered = EPOLLIN;
  limits_.Add(peer);
  by_id_.emplace(c->Id(), c->Fd());
  connections_[slot] = std::move(c);
  service_.SetConnectionCount(limits_.Count());
}

void Server::Dispatch(int fd, std::uint32_t events) {
  const auto slot = static_cast<std::size_t>(fd);
  // An earlier event of the same batch, such as a reload delivery, may have dropped this
  // connection.
  if (slot >= connections_.size() || !connections_[slot]) return;
  Connection& c = *connections_[slot];
  bool keep = true;
  if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) keep = c.OnReadable(service_);
  if (keep && (events & EPOLLOUT)) keep = c.OnWritable(service_);
  // epoll reports hang-ups and errors even with an empty mask. A connection with nothing left to
  // read or write would wake the loop on every turn, so it is dropped.
  if (keep && (events & (EPOLLHUP | EPOLLERR)) && !c.WantsRead() && !c.WantsWrite()) keep = false;
  if (!keep) {
    Drop(fd);
    return;
  }
  Update(c);
}

void Server::Update(Connection& c) {
  const std::uint32_t want = (c.WantsRead() ? EPOLLIN : 0u) | (c.WantsWrite() ? EPOLLOUT : 0u);
  // registered mirrors the mask held by epoll, which saves a system call when nothing has changed.
  if (want == c.registered) return;
  epoll_event ev{};
  ev.events = want;
  ev.data.fd = c.Fd();
  ::epoll_ctl(epoll_.Get(), EPOLL_CTL_MOD, c.Fd(), &ev);
  c.registered = want;
}

// The peer and id are read from the connection before reset destroys it. Afterwards a reference to
// it dangles, so callers must not go on to Update.
void Server::Drop(int fd) {
  ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, fd, nullptr);
  auto& c = connections_[static_cast<std::size_t>(fd)];
  limits_.Remove(c->peer());
  by_id_.erase(c->Id());
  c.reset();
  service_.SetConnectionCount(limits_.Count());
}

}  // namespace cfgtree
