// One thread that keeps two kinds of deadline for the HTTP server, so that
// neither costs a thread per connection:
// - a connection whose request, head and body, is not complete within the
//   request deadline of its acceptance (or of the previous answer, on a
//   kept-alive connection) is shut down, however slowly it trickles in;
//   and when more than `max_awaited` connections are awaiting their
//   requests, the one waited for longest is shut down at once, so that
//   slow clients from many addresses cannot fill the listeners;
// - a connection suspended for a failed login's delay is resumed once the
//   delay has passed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

struct MHD_Connection;

namespace webadmin {

class Deadlines {
 public:
  using Clock = std::chrono::steady_clock;

  Deadlines(std::chrono::milliseconds head_deadline, std::size_t max_awaited);
  Deadlines(const Deadlines&) = delete;
  Deadlines& operator=(const Deadlines&) = delete;
  ~Deadlines();

  // The connection on descriptor `fd` was accepted: its request is awaited.
  void Started(MHD_Connection* connection, int fd);
  // Its request is complete, its body read: no deadline until its next request.
  void HeadDone(MHD_Connection* connection);
  // Its answer went out: the next request is awaited from now.
  void AwaitNextHead(MHD_Connection* connection);
  // It closed (before its descriptor is): forgotten.
  void Closed(MHD_Connection* connection);

  // Resumes the suspended `connection` once `delay` has passed (at once after Stop()).
  void ResumeAfter(MHD_Connection* connection, std::chrono::milliseconds delay);
  // Resumes every suspended connection and ends the thread; the daemons may
  // then stop. Later calls of the others keep working, without a thread.
  void Stop();

 private:
  struct Head {
    int fd = -1;
    bool awaited = true;
    bool shut = false;
    Clock::time_point since;
  };
  void Run();

  const std::chrono::milliseconds head_deadline_;
  const std::size_t max_awaited_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::unordered_map<MHD_Connection*, Head> heads_;
  std::multimap<Clock::time_point, MHD_Connection*> resumes_;
  std::thread thread_;
};

}  // namespace webadmin
