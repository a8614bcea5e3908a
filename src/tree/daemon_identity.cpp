#include "tree/daemon_identity.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>

#include "cfgtreec.h"
#include "tree/private_tree.hpp"
#include "wto.h"

namespace wto::tree {
namespace {

constexpr int kDigits = 32;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The mark of the serving daemon. False when the read failed (no mark, or
// no answer) or the node holds anything but a mark.
bool ReadMark(DaemonIdentity* identity) {
  char text[kDigits + 2] = {};  // a longer text is cut to kDigits + 1: no mark
  if (cfgtreec_get_wb(kSocket, 0, kMarkPath, text, sizeof text) != 0) return false;
  DaemonIdentity read;
  for (int i = 0; i < kDigits; ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0) return false;
    std::uint64_t& half = i < kDigits / 2 ? read.high : read.low;
    half = half << 4 | static_cast<std::uint64_t>(digit);
  }
  if (text[kDigits] != '\0' || !read.Known()) return false;
  *identity = read;
  return true;
}

// Whether the daemon answers a request at all: a failed read alone cannot
// tell a missing node from a daemon that failed. The node goes again, so
// that only a daemon with no mark is left with (an empty) "wto_daemon".
bool Answers() {
  if (cfgtreec_set(kSocket, 0, kAnswerPath, "1") != 0) return false;
  cfgtreec_del(kSocket, 0, kAnswerPath);
  return true;
}

bool NewMark(DaemonIdentity* identity) {
  std::uint64_t bits[2] = {};
  for (std::size_t got = 0; got < sizeof bits;) {
    const ssize_t n = ::getrandom(reinterpret_cast<char*>(bits) + got, sizeof bits - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  *identity = {bits[0], bits[1]};
  return identity->Known();
}

}  // namespace

bool ServingDaemon(DaemonIdentity* identity) {
  // Read twice, so that a read the daemon failed in passing is not taken
  // for a missing mark: a new mark would drop the change that an earlier
  // operation left half done with this very daemon. A daemon that does not
  // answer takes no new mark either.
  if (ReadMark(identity) || ReadMark(identity)) return true;
  DaemonIdentity fresh;
  char text[kDigits + 1];
  if (!NewMark(&fresh)) return false;
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(fresh.high),
                static_cast<unsigned long long>(fresh.low));
  if (cfgtreec_set(kSocket, 0, kMarkPath, text) != 0) return false;
  DaemonIdentity stored;
  if (!ReadMark(&stored) || !(stored == fresh)) return false;
  *identity = fresh;
  return true;
}

Serving Check(const DaemonIdentity& identity) {
  DaemonIdentity now;
  if (ReadMark(&now) || ReadMark(&now))
    return now == identity ? Serving::kSame : Serving::kOther;
  // No mark read twice: none there, or the daemon failed; only a daemon
  // that answers a write is taken to have none.
  if (!Answers()) return Serving::kFailed;
  if (ReadMark(&now)) return now == identity ? Serving::kSame : Serving::kOther;
  return Serving::kUnmarked;
}

Read GetNode(const char* path, int len, char* buf) {
  if (wto_xml_get_str(path, len, buf) == 0) return Read::kFound;
  DaemonIdentity any;
  if (!ReadMark(&any)) return Read::kFailed;
  return wto_xml_get_str(path, len, buf) == 0 ? Read::kFound : Read::kMissing;
}

}  // namespace wto::tree
