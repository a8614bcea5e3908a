// One client connection: input and output buffers and the frame loop.
//
// Steady state is one read and one write per request: a read takes whatever
// has arrived, every complete frame in it is answered into the output
// buffer, and the output goes out in one send. A partial frame waits in the
// input buffer. Replies queue up to a bound; past it the connection is not
// read (nor its queued frames answered) until the client takes its replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cfgtree/unique_fd.hpp"

namespace cfgtree {

class Service;

class Connection {
 public:
  static constexpr std::size_t kInitialInput = 4096;
  static constexpr std::size_t kOutputBound = std::size_t{256} * 1024;

  explicit Connection(UniqueFd fd);

  int Fd() const { return fd_.Get(); }

  // false: drop the connection now.
  bool OnReadable(Service& service);
  bool OnWritable(Service& service);

  bool WantsRead() const { return !eof_ && !closing_ && Pending() < kOutputBound; }
  bool WantsWrite() const { return Pending() > 0; }

  // The events currently registered with epoll.
  std::uint32_t registered = 0;

 private:
  std::size_t Pending() const { return out_.size() - out_begin_; }
  void MakeRoom();
  bool Process(Service& service);  // true when at least one frame was answered
  bool Flush();
  bool Pump(Service& service);
  void ReleaseLargeBuffers();

  UniqueFd fd_;
  std::vector<char> in_;
  std::size_t in_begin_ = 0;
  std::size_t in_end_ = 0;
  std::size_t frame_size_ = 0;  // of the partial frame at in_begin_, once its length is in
  std::string out_;
  std::size_t out_begin_ = 0;
  bool eof_ = false;
  bool closing_ = false;  // a bad frame was answered; close once it is sent
};

}  // namespace cfgtree
