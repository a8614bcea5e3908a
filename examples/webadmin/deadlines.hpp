// One thread that keeps two kinds of deadline for the HTTP server, so that
// neither costs a thread per connection:
// - an exchange, the request (head and body) in and its answer out, must be
//   done within the deadline of the connection's acceptance (or of the
//   previous answer, on a kept-alive connection); one that is not is shut
//   down, however slowly its request trickles in or its answer is read, and
//   whether or not anyone reads it at all. Only the failed-login delay the
//   server itself spends is not counted;
// - a connection suspended for a failed login's delay is resumed once the
//   delay has passed.
// Besides, when more than `max_counted` connections are open (suspended ones
// aside), one is shut down at once, so that clients from many addresses
// cannot fill the listeners: the one waited for longest among those of the
// address that holds the most. An address within its fair share of
// `max_counted` is never the one that holds the most while they are over it,
// so churn from a few addresses does not close others' connections.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

struct MHD_Connection;

namespace webadmin {

class Deadlines {
 public:
  using Clock = std::chrono::steady_clock;

  Deadlines(std::chrono::milliseconds exchange_deadline, std::size_t max_counted);
  Deadlines(const Deadlines&) = delete;
  Deadlines& operator=(const Deadlines&) = delete;
  ~Deadlines();

  // The connection on descriptor `fd` from client `address` was accepted:
  // its first exchange starts.
  void Started(MHD_Connection* connection, int fd, const std::string& address);
  // Its answer went out: the next exchange starts now.
  void AwaitNextHead(MHD_Connection* connection);
  // It closed (before its descriptor is): forgotten.
  void Closed(MHD_Connection* connection);

  // Resumes the suspended `connection` once `delay` has passed (at once after
  // Stop()); its exchange's deadline moves by the delay.
  void ResumeAfter(MHD_Connection* connection, std::chrono::milliseconds delay);
  // Resumes every suspended connection and ends the thread; the daemons may
  // then stop. Later calls of the others keep working, without a thread.
  void Stop();

  // Connections shut down so far: at their deadline, and to make room.
  struct Counts {
    std::size_t overdue = 0;
    std::size_t evicted = 0;
  };
  Counts counts();

 private:
  struct Exchange {
    int fd = -1;
    std::string address;
    bool suspended = false;
    bool shut = false;
    Clock::time_point since;  // its start, moved on by the server's own delays
  };
  // Whether the connection counts toward max_counted (and may be shut to make room).
  static bool Counted(const Exchange& e) { return !e.suspended && !e.shut; }
  void Count(const Exchange& e, int change);
  void Shut(Exchange& e);
  void MakeRoom();
  void Run();

  const std::chrono::milliseconds exchange_deadline_;
  const std::size_t max_counted_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::unordered_map<MHD_Connection*, Exchange> exchanges_;
  std::unordered_map<std::string, std::size_t> counted_by_address_;  // addresses with a counted connection
  std::size_t counted_ = 0;
  Counts counts_;
  std::multimap<Clock::time_point, MHD_Connection*> resumes_;
  std::thread thread_;
};

}  // namespace webadmin
