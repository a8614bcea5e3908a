// The wto_xml_* wrappers: one client call each on the private socket.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfgtreec.h"
#include "login/change_count.hpp"
#include "support/decimal.hpp"
#include "support/no_cancellation.hpp"
#include "tree/private_tree.hpp"
#include "wto.h"

using wto::tree::kSocket;

namespace {

// One request, which waits for the daemon's answer: like every call of the
// library, it is no cancellation point.
template <typename Request>
int OneRequest(Request request) {
  const wto::NoCancellation no_cancellation;
  return request();
}

// A change through the wrappers takes no table lock: every process's copy
// of the table is told by the count, before the request (so a caller killed
// while it waits leaves no copy older than its change in date) and once it
// is answered (or has failed, which may have come after the daemon made
// it), for a copy read while it was under way. Telling opens the lock file:
// no cancellation point either.
template <typename Request>
int Changing(Request request) {
  const wto::NoCancellation no_cancellation;
  wto::login::NoteOutsideWrite();
  const int rc = request();
  wto::login::NoteOutsideWrite();
  return rc;
}

}  // namespace

namespace wto::tree {

int Set(const char* path, const char* value) {
  return OneRequest([&] { return cfgtreec_set(kSocket, 0, path, value); });
}

int Del(const char* path) {
  return OneRequest([&] { return cfgtreec_del(kSocket, 0, path); });
}

}  // namespace wto::tree

extern "C" {

int wto_xml_get_str(const char* path, int len, char* buf) {
  if (len <= 0 || buf == nullptr) return -EINVAL;
  std::memset(buf, 0, static_cast<size_t>(len));
  return OneRequest([&] { return cfgtreec_get_wb(kSocket, 0, path, buf, len); });
}

int wto_xml_get_int(const char* path) {
  // A failed read leaves the buffer cleared, which reads as 0.
  char text[1024] = {};
  OneRequest([&] { return cfgtreec_get_wb(kSocket, 0, path, text, sizeof text); });
  return wto::DecimalInt32(text);
}

int wto_xml_set_str(const char* path, const char* value) {
  return Changing([&] { return wto::tree::Set(path, value); });
}

int wto_xml_set_int(const char* path, int value) {
  char text[64] = {};
  std::snprintf(text, sizeof text, "%d", value);
  return Changing([&] { return wto::tree::Set(path, text); });
}

int wto_xml_del(const char* path) {
  return Changing([&] { return wto::tree::Del(path); });
}

int wto_xml_read_file(const char* path) {
  return Changing([&] { return cfgtreec_reload(kSocket, 0, path); });
}

int wto_xml_write_file(const char* path) {
  return OneRequest([&] { return cfgtreec_dump(kSocket, 0, path); });
}

// Connections are made on demand by the client; these remain for callers of
// the older interface.
void create_wto_xml_socket(void) {}
void destroy_wto_xml_socket(void) {}

}  // extern "C"
