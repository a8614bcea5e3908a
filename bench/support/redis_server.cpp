/*
 * Runs a private redis-server as a child process: the constructor forks it and polls its socket,
 * the destructor stops and reaps it before removing the folder.
 */
#include "support/redis_server.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "raw_client.hpp"

namespace bench {

RedisServer::RedisServer() {
  char folder[] = "/tmp/wto-bench-redis.XXXXXX";
  if (::mkdtemp(folder) == nullptr) return;
  folder_ = folder;
  const std::string socket = folder_ + "/redis.sock";
  pid_ = ::fork();
  if (pid_ < 0) return;
  if (pid_ == 0) {
    ::execlp("redis-server", "redis-server", "--save", "", "--appendonly", "no", "--port", "0", "--unixsocket",
             socket.c_str(), "--unixsocketperm", "700", "--dir", folder, "--logfile", "/dev/null",
             static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  // Waits through 5000 tries, one millisecond apart. When they run out, socket_ stays empty but
  // pid_ is kept for the destructor.
  for (int i = 0; i < 5000; ++i) {
    if (wto::sandbox::RawConnect(socket)) {
      socket_ = socket;
      return;
    }
    // A child that ended early is reaped here; pid_ must then be -1, or the destructor would
    // signal a pid no longer its own.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

RedisServer::~RedisServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

}  // namespace bench
