#include "daemon/server.hpp"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "daemon/service.hpp"

namespace cfgtree {
namespace {

constexpr std::size_t kOwnDescriptors = 32;  // std streams, epoll, files of dump and reload...
constexpr int kPauseMs = 100;                // listening pause when no descriptor is left at all

}  // namespace

std::size_t DefaultMaxConnections() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
  const auto cur = static_cast<std::size_t>(limit.rlim_cur);
  if (cur <= 2 * kOwnDescriptors) return cur > 8 ? cur / 2 : 1;
  return std::min<std::size_t>(cur - kOwnDescriptors, 1 << 16);
}

Server::Server(UniqueFd listener, UniqueFd signals, Service& service)
    : epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      listener_(std::move(listener)),
      signals_(std::move(signals)),
      reserve_(::open("/dev/null", O_RDONLY | O_CLOEXEC)),
      service_(service),
      max_connections_(DefaultMaxConnections()) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = listener_.Get();
  ::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, listener_.Get(), &ev);
  ev.data.fd = signals_.Get();
  ::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, signals_.Get(), &ev);
}

int Server::Run() {
  if (!epoll_) return -EMFILE;
  epoll_event events[64];
  for (;;) {
    const int n = ::epoll_wait(epoll_.Get(), events, 64, listening_ ? -1 : kPauseMs);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (!listening_) ResumeListening();
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == signals_.Get()) {
        signalfd_siginfo info{};
        if (::read(fd, &info, sizeof info) == sizeof info) return 0;
      } else if (fd == listener_.Get()) {
        AcceptAll();
      } else {
        Dispatch(fd, events[i].events);
      }
    }
  }
}

void Server::AcceptAll() {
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
    // Refused peers and those past the limit are closed at once; the others
    // keep being served.
    if (!PeerAllowed(fd.Get()) || count_ >= max_connections_) continue;
    Add(std::move(fd));
  }
}

bool Server::PeerAllowed(int fd) const {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return false;
  return cred.uid == 0 || cred.uid == ::geteuid();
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
  if (!reserve_) reserve_.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!reserve_) return;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = listener_.Get();
  if (::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, listener_.Get(), &ev) == 0) listening_ = true;
}

void Server::Add(UniqueFd fd) {
  const auto slot = static_cast<std::size_t>(fd.Get());
  if (slot >= connections_.size()) connections_.resize(slot + 1);
  auto c = std::make_unique<Connection>(std::move(fd));
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = c->Fd();
  if (::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, c->Fd(), &ev) != 0) return;
  c->registered = EPOLLIN;
  connections_[slot] = std::move(c);
  service_.SetConnectionCount(++count_);
}

void Server::Dispatch(int fd, std::uint32_t events) {
  const auto slot = static_cast<std::size_t>(fd);
  if (slot >= connections_.size() || !connections_[slot]) return;
  Connection& c = *connections_[slot];
  bool keep = true;
  if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) keep = c.OnReadable(service_);
  if (keep && (events & EPOLLOUT)) keep = c.OnWritable(service_);
  if (keep && (events & (EPOLLHUP | EPOLLERR)) && !c.WantsRead() && !c.WantsWrite()) keep = false;
  if (!keep) {
    Drop(fd);
    return;
  }
  Update(c);
}

void Server::Update(Connection& c) {
  const std::uint32_t want = (c.WantsRead() ? EPOLLIN : 0u) | (c.WantsWrite() ? EPOLLOUT : 0u);
  if (want == c.registered) return;
  epoll_event ev{};
  ev.events = want;
  ev.data.fd = c.Fd();
  ::epoll_ctl(epoll_.Get(), EPOLL_CTL_MOD, c.Fd(), &ev);
  c.registered = want;
}

void Server::Drop(int fd) {
  ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, fd, nullptr);
  connections_[static_cast<std::size_t>(fd)].reset();
  service_.SetConnectionCount(--count_);
}

}  // namespace cfgtree
