#include "channels.hpp"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "channel.hpp"
#include "last_error.hpp"

namespace cfgtreec {
namespace {

// A process talks to two daemons (the private tree and the platform's);
// the bound only stops a caller cycling through many paths from piling up
// descriptors.
constexpr std::size_t kMaxChannels = 4;

class Channels {
 public:
  Channels() {
    // A fork while another thread holds the lock would leave the child's
    // copy locked forever: hold it across fork() instead. The child never
    // uses its parent's connections (this check costs no getpid() per call).
    // Registered while the library loads, before any library that links
    // this one registers its own: their prepare handlers then run first and
    // may wait for callers that still need this lock.
    ::pthread_atfork([] { Instance().mutex_.lock(); }, [] { Instance().mutex_.unlock(); },
                     [] { Instance().AbandonAll(); });
  }

  static Channels& Instance() {
    static Channels channels;
    return channels;
  }

  std::mutex& Mutex() { return mutex_; }

  // The channel of `socket`, or nullptr; nothing made.
  Channel* Find(std::string_view socket) {
    for (const auto& c : channels_) {
      if (c->Socket() == socket) return c.get();
    }
    return nullptr;
  }

  // In the child after fork(), with the lock held since before the fork.
  void AbandonAll() {
    for (const auto& c : channels_) c->Abandon();
    mutex_.unlock();
  }

  // Most recently used last: a hit moves to the back, a new socket past
  // the bound pushes the front one out.
  Channel& For(std::string_view socket) {
    const auto hit = std::find_if(channels_.begin(), channels_.end(),
                                  [socket](const auto& c) { return c->Socket() == socket; });
    if (hit != channels_.end()) {
      std::rotate(hit, hit + 1, channels_.end());
      return *channels_.back();
    }
    auto fresh = std::make_unique<Channel>(socket);
    // A pinned channel stays: its pin would go with it.
    if (channels_.size() >= kMaxChannels) {
      const auto old = std::find_if(channels_.begin(), channels_.end(), [](const auto& c) { return !c->Pinned(); });
      if (old != channels_.end()) channels_.erase(old);
    }
    channels_.push_back(std::move(fresh));
    return *channels_.back();
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Channel>> channels_;
};

// Says why a round trip failed: the transport did (rc) or the daemon
// answered status, with or without a reason of its own.
void Explain(std::string_view socket, int rc, const cfgtree::wire::Reply& reply) {
  if (rc == -ENOENT || rc == -ECONNREFUSED) {
    SetLastError("no daemon at ", socket, " (is it running?)");
  } else if (rc == -ETIMEDOUT) {
    SetLastError("no answer from the daemon at ", socket, " within 5 s");
  } else if (rc == -EPERM) {
    SetLastError("the daemon at ", socket, " runs as a uid neither root nor ours: nothing sent");
  } else if (rc == -ESTALE) {
    SetLastError("the daemon at ", socket, " is not the one the operation began with: nothing sent");
  } else if (rc == -ESRCH) {
    SetLastError("cannot tell which process serves ", socket, " (its pid or start time is hidden): not pinned");
  } else if (rc == -ENAMETOOLONG) {
    SetLastError("socket path too long: ", socket);
  } else if (rc != 0) {
    SetLastError(socket, ": ", std::strerror(-rc));
  } else if (!reply.payload.empty()) {
    SetLastError(reply.payload);
  } else {
    SetLastError(reply.status == -ENOENT ? "no such node" : std::strerror(-reply.status));
  }
}

[[maybe_unused]] Channels& loaded = Channels::Instance();

}  // namespace

int Transact(std::string_view socket, cfgtree::wire::Op op, std::string_view key, std::string_view value,
             Consumer consume, void* context) {
  Channels& channels = Channels::Instance();
  std::lock_guard<std::mutex> hold(channels.Mutex());
  Channel* channel = nullptr;
  try {
    channel = &channels.For(socket);
    cfgtree::wire::Reply reply;
    if (const int rc = channel->Call(op, key, value, &reply); rc != 0) {
      Explain(socket, rc, reply);
      return rc;
    }
    if (reply.status > 0) reply = {-EPROTO, {}};
    if (reply.status == 0) {
      SetLastError({});
      if (consume != nullptr) consume(reply.payload, context);
    } else {
      Explain(socket, 0, reply);
    }
    return reply.status;
  } catch (...) {
    // Out of memory part way through a round trip: its reply may still be
    // on the way, so the connection cannot be used for the next request.
    if (channel != nullptr) channel->Drop();
    SetLastError("out of memory");
    return -ENOMEM;
  }
}

int Pin(std::string_view socket, std::int64_t* pid, std::uint64_t* start) {
  Channels& channels = Channels::Instance();
  std::lock_guard<std::mutex> hold(channels.Mutex());
  try {
    PeerIdentity identity;
    if (const int rc = channels.For(socket).Pin(&identity); rc != 0) {
      Explain(socket, rc, {});
      return rc;
    }
    *pid = identity.pid;
    *start = identity.start;
    SetLastError({});
    return 0;
  } catch (...) {
    SetLastError("out of memory");
    return -ENOMEM;
  }
}

void Unpin(std::string_view socket) {
  Channels& channels = Channels::Instance();
  std::lock_guard<std::mutex> hold(channels.Mutex());
  if (Channel* channel = channels.Find(socket)) channel->Unpin();
}

}  // namespace cfgtreec
