/*
 * Drives one client socket: bytes are read into in_, complete frames are dispatched in order, and
 * replies queue in out_ until the socket takes them. OnReadable, OnWritable and Resume lead to
 * Pump, which alternates Process and Flush until input, output room or an outstanding answer stops
 * it. Offsets mark the unparsed part of in_ and the unsent part of out_. A false return means the
 * connection is finished or broken.
 */
#include "daemon/connection.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "cfgtree/wire.hpp"
#include "daemon/dispatch.hpp"

namespace cfgtree {

Connection::Connection(UniqueFd fd, std::uint64_t id, Peer peer)
    : fd_(std::move(fd)), id_(id), peer_(peer), in_(kInitialInput) {}

// Asked before a request is taken, so the longest reply fits and a client that leaves its replies
// unread stops being served.
bool Connection::RoomForReply() const { return Pending() + wire::kMaxReplyFrame <= kOutputBound; }

void Connection::Compact() {
  if (out_begin_ == 0) return;
  out_.erase(0, out_begin_);
  out_begin_ = 0;
}

void Connection::ReserveForReply() {
  // Grown by hand: std::string's own growth doubles, and a queue just under
  // the bound would take twice the bound.
  const std::size_t need = out_.size() + wire::kMaxReplyFrame;
  if (out_.capacity() >= need) return;
  std::string grown;
  grown.reserve(std::min(kOutputBound, std::max(need, 2 * out_.capacity())));
  grown.append(out_);
  out_.swap(grown);
}

void Connection::MakeRoom() {
  if (in_begin_ == in_end_) in_begin_ = in_end_ = 0;
  const std::size_t want = frame_size_ > kInitialInput ? frame_size_ : kInitialInput;
  // Moves the unparsed bytes to the front when the frame could not fit behind in_begin_ or the
  // tail is nearly used up.
  if (in_begin_ > 0 && (in_.size() - in_begin_ < want || in_.size() - in_end_ < 512)) {
    std::memmove(in_.data(), in_.data() + in_begin_, in_end_ - in_begin_);
    in_end_ -= in_begin_;
    in_begin_ = 0;
  }
  if (in_.size() < want) in_.resize(want);
}

bool Connection::OnReadable(Service& service) {
  if (!WantsRead()) return true;
  MakeRoom();
  const ssize_t n = ::read(fd_.Get(), in_.data() + in_end_, in_.size() - in_end_);
  if (n > 0) {
    in_end_ += static_cast<std::size_t>(n);
  } else if (n == 0) {
    // Not closed yet: whole frames already in in_ still get their answers.
    eof_ = true;
  } else if (errno == EAGAIN || errno == EINTR) {
    return true;
  } else {
    return false;
  }
  return Pump(service);
}

bool Connection::OnWritable(Service& service) { return Pump(service); }

bool Connection::Resume(Service& service, std::string_view reply) {
  Compact();
  ReserveForReply();
  out_.append(reply);
  // Cleared before Pump, or Process would not go on to the frames behind this one.
  awaiting_ = false;
  return Pump(service);
}

bool Connection::Pump(Service& service) {
  // Flush first: on EPOLLOUT the queue is full and frames wait behind it.
  if (!Flush()) return false;
  for (;;) {
    const bool answered = Process(service);
    if (!Flush()) return false;
    // Otherwise goes round again, since frames already buffered raise no new read event.
    if (!answered || closing_ || awaiting_ || !RoomForReply()) break;
  }
  ReleaseLargeBuffers();
  // Half-closed: every complete frame is answered by now, a partial one
  // never will be; close once the replies are out.
  return !(Pending() == 0 && !awaiting_ && (eof_ || closing_));
}

bool Connection::Process(Service& service) {
  bool answered = false;
  Compact();
  while (!closing_ && !awaiting_ && RoomForReply()) {
    wire::Request request;
    std::size_t size = 0;
    const std::string_view in(in_.data() + in_begin_, in_end_ - in_begin_);
    switch (wire::ParseRequest(in, &request, &size)) {
      case wire::Parse::kIncomplete:
        frame_size_ = size;
        return answered;
      case wire::Parse::kMalformed:
        ReserveForReply();
        wire::AppendReply(out_, -EPROTO);
        closing_ = true;
        return true;
      case wire::Parse::kOversized:
        ReserveForReply();
        wire::AppendReply(out_, -EMSGSIZE);
        closing_ = true;
        return true;
      case wire::Parse::kOk:
        ReserveForReply();
        // False means the answer comes later through Resume; the loop stops, so replies keep the
        // order of the requests.
        awaiting_ = !Dispatch(peer_, request, out_, service, id_);
        in_begin_ += size;
        frame_size_ = 0;
        answered = true;
        break;
    }
  }
  return answered;
}

bool Connection::Flush() {
  while (Pending() > 0) {
    // Without MSG_NOSIGNAL a vanished peer would raise SIGPIPE instead of returning an error.
    const ssize_t n = ::send(fd_.Get(), out_.data() + out_begin_, Pending(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN;
    }
    out_begin_ += static_cast<std::size_t>(n);
  }
  out_.clear();
  out_begin_ = 0;
  return true;
}

void Connection::ReleaseLargeBuffers() {
  // A big frame grows the buffers; give the memory back once they are idle
  // so many idle clients stay cheap.
  if (in_begin_ == in_end_ && in_.size() > 4 * kInitialInput) {
    // Reset first, as the old offsets may lie beyond the smaller buffer.
    in_begin_ = in_end_ = 0;
    in_.resize(kInitialInput);
    in_.shrink_to_fit();
  }
  if (Pending() == 0 && out_.capacity() > 4 * kInitialInput) {
    out_.clear();
    out_.shrink_to_fit();
  }
}

}  // namespace cfgtree
