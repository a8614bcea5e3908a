// Debian's redis-server, started for the benchmarks on a Unix socket in a
// temporary folder, without persistence, and stopped by its pid.
#pragma once

#include <sys/types.h>

#include <string>

namespace bench {

class RedisServer {
 public:
  RedisServer();  // starts it; Socket() is empty when it did not come up
  ~RedisServer();
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  const std::string& Socket() const { return socket_; }
  pid_t Pid() const { return pid_; }

 private:
  std::string folder_;
  std::string socket_;
  pid_t pid_ = -1;
};

}  // namespace bench
