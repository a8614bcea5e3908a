// What the kernel says about a process waiting for a record lock, so a test
// can tell that an operation really waited for a holder.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace wto::test {

// The lines of /proc/locks for a process waiting in the queue of a record
// lock (a "->" line) that hold `what`.
inline int WaiterLinesWith(const std::string& what) {
  std::ifstream locks("/proc/locks");
  int lines = 0;
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos && line.find(what) != std::string::npos) ++lines;
  }
  return lines;
}
inline bool SomeWaiterLineHas(const std::string& what) { return WaiterLinesWith(what) > 0; }

// How many processes wait for a lock on the file with inode `ino`.
inline int WaitersOn(ino_t ino) { return WaiterLinesWith(":" + std::to_string(ino) + " "); }
inline bool SomeoneWaitsOn(ino_t ino) { return WaitersOn(ino) > 0; }

// True once `pid` waits in the kernel's queue for a record lock, looked for
// until `bound` passed.
inline bool WaitsForRecordLock(pid_t pid, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  const std::string who = " " + std::to_string(pid) + " ";
  do {
    if (SomeWaiterLineHas(who)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

}  // namespace wto::test
