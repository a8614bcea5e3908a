// One client connection: input and output buffers and the frame loop.
//
// Steady state is one read and one write per request: a read takes whatever
// has arrived, every complete frame in it is answered into the output
// buffer, and the output goes out in one send. A partial frame waits in the
// input buffer. Replies queue up to kOutputBound bytes, never more: a frame
// is answered only while the largest reply still fits, and otherwise the
// connection is not read (nor its queued frames answered) until the client
// takes its replies. A request answered later (a reload) holds the frames
// behind it until its reply is in, so replies stay in request order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cfgtree/unique_fd.hpp"
#include "daemon/peer_limits.hpp"

namespace cfgtree {

class Service;

class Connection {
 public:
  static constexpr std::size_t kInitialInput = 4096;
  static constexpr std::size_t kOutputBound = std::size_t{256} * 1024;

  Connection(UniqueFd fd, std::uint64_t id, Peer peer);

  int Fd() const { return fd_.Get(); }
  // Unique for the daemon's lifetime, unlike the descriptor.
  std::uint64_t Id() const { return id_; }
  const Peer& peer() const { return peer_; }

  // false: drop the connection now.
  bool OnReadable(Service& service);
  bool OnWritable(Service& service);
  // Queues the reply frame of the request that was answered later, then
  // goes on with the frames behind it; false: drop the connection now.
  bool Resume(Service& service, std::string_view reply);

  bool WantsRead() const { return !eof_ && !closing_ && !awaiting_ && RoomForReply(); }
  bool WantsWrite() const { return Pending() > 0; }

  // The events currently registered with epoll.
  std::uint32_t registered = 0;

 private:
  std::size_t Pending() const { return out_.size() - out_begin_; }
  bool RoomForReply() const;
  void Compact();
  void ReserveForReply();
  void MakeRoom();
  bool Process(Service& service);  // true when at least one frame was answered
  bool Flush();
  bool Pump(Service& service);
  void ReleaseLargeBuffers();

  UniqueFd fd_;
  std::uint64_t id_;
  Peer peer_;
  std::vector<char> in_;
  std::size_t in_begin_ = 0;
  std::size_t in_end_ = 0;
  std::size_t frame_size_ = 0;  // of the partial frame at in_begin_, once its length is in
  std::string out_;
  std::size_t out_begin_ = 0;
  bool eof_ = false;
  bool closing_ = false;   // a bad frame was answered; close once it is sent
  bool awaiting_ = false;  // a request's reply comes later (Resume)
};

}  // namespace cfgtree
