#include "channels.hpp"

#include <pthread.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "channel.hpp"
#include "last_error.hpp"

namespace cfgtreec {
namespace {

constexpr std::size_t kMaxChannels = 8;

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

  // In the child after fork(), with the lock held since before the fork.
  void AbandonAll() {
    for (Entry& e : entries_) e.channel->Abandon();
    mutex_.unlock();
  }

  Channel& For(std::string_view socket) {
    ++clock_;
    Entry* oldest = nullptr;
    for (Entry& e : entries_) {
      if (e.channel->Socket() == socket) {
        e.used = clock_;
        return *e.channel;
      }
      if (oldest == nullptr || e.used < oldest->used) oldest = &e;
    }
    if (entries_.size() < kMaxChannels) {
      entries_.push_back({std::make_unique<Channel>(socket), clock_});
      return *entries_.back().channel;
    }
    oldest->channel = std::make_unique<Channel>(socket);
    oldest->used = clock_;
    return *oldest->channel;
  }

 private:
  struct Entry {
    std::unique_ptr<Channel> channel;
    std::uint64_t used;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
  std::uint64_t clock_ = 0;
};

// Says why a round trip failed: the transport did (rc) or the daemon
// answered status, with or without a reason of its own.
void Explain(std::string_view socket, int rc, const cfgtree::wire::Reply& reply) {
  if (rc == -ENOENT || rc == -ECONNREFUSED) {
    SetLastError("no daemon at ", socket, " (is it running?)");
  } else if (rc == -ETIMEDOUT) {
    SetLastError("no answer from the daemon at ", socket, " within 5 s");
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

}  // namespace cfgtreec
