#include "support/daemons.hpp"

#include <time.h>

#include <fstream>
#include <string>

#include "raw_client.hpp"
#include "sandbox.hpp"
#include "wto.h"

namespace bench {

using wto::sandbox::DaemonPid;
using wto::sandbox::Stat;

bool StartTreeDaemons() {
  try {
    wto::sandbox::StartPlatformTree(5);
  } catch (...) {
    return false;
  }
  return init_xml_daemon() == 0;
}

long RequestsServed(const std::string& socket) { return Stat(socket, "requests"); }

long Connections(const std::string& socket) { return Stat(socket, "connections"); }

std::int64_t ProcessCpuNs(pid_t pid) {
  clockid_t clock{};
  if (pid <= 0 || ::clock_getcpuclockid(pid, &clock) != 0) return -1;
  timespec ts{};
  if (::clock_gettime(clock, &ts) != 0) return -1;
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void DaemonMeter::Start() {
  private_cpu_ = ProcessCpuNs(DaemonPid(kPrivateSocket));
  platform_cpu_ = ProcessCpuNs(DaemonPid(kPlatformSocket));
  private_connections_ = Connections(kPrivateSocket);
  platform_connections_ = Connections(kPlatformSocket);
  private_requests_ = RequestsServed(kPrivateSocket);
  platform_requests_ = RequestsServed(kPlatformSocket);
}

void DaemonMeter::Stop() {
  // Each STATS counts itself: the one read at Start() is included in its
  // own figure, the one of Stop() has to be taken off.
  requests_ = RequestsServed(kPrivateSocket) - private_requests_ - 1 + RequestsServed(kPlatformSocket) -
              platform_requests_ - 1;
  // The Start() connections for STATS were closed again.
  connections_ = Connections(kPrivateSocket) - private_connections_ + Connections(kPlatformSocket) -
                 platform_connections_;
  cpu_ns_ = ProcessCpuNs(DaemonPid(kPrivateSocket)) - private_cpu_ + ProcessCpuNs(DaemonPid(kPlatformSocket)) -
            platform_cpu_;
}

}  // namespace bench
