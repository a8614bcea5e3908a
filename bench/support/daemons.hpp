// The two tree daemons the login operations talk to, and what the
// benchmarks read from them: requests served, CPU time, resident size.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "trees.hpp"

namespace bench {

using wto::sandbox::kPlatformSocket;
using wto::sandbox::kPrivateSocket;

// Inside the sandbox: starts the platform tree with an idle setting of five
// minutes, and the private tree the way the library does. False on failure.
bool StartTreeDaemons();

// Requests the daemon has answered (its STATS), or -1.
long RequestsServed(const std::string& socket);
long Connections(const std::string& socket);
// CPU time the process has used so far, in nanoseconds; -1 when unknown.
std::int64_t ProcessCpuNs(pid_t pid);

// Counts the requests both daemons serve and the CPU time they spend
// between Start() and Stop(), less the STATS requests of the counting.
class DaemonMeter {
 public:
  void Start();
  void Stop();
  long Requests() const { return requests_; }
  std::int64_t CpuNs() const { return cpu_ns_; }
  // Connections open at Stop() minus those at Start().
  long NewConnections() const { return connections_; }

 private:
  long private_requests_ = 0, platform_requests_ = 0;
  long private_connections_ = 0, platform_connections_ = 0;
  std::int64_t private_cpu_ = 0, platform_cpu_ = 0;
  long requests_ = 0;
  long connections_ = 0;
  std::int64_t cpu_ns_ = 0;
};

}  // namespace bench
