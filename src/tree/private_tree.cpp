// The wto_xml_* wrappers: one client call each on the private socket.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfgtreec.h"
#include "login/change_count.hpp"
#include "tree/private_tree.hpp"
#include "wto.h"

using wto::tree::kSocket;

namespace wto::tree {

int Set(const char* path, const char* value) { return cfgtreec_set(kSocket, 0, path, value); }

int SetInt(const char* path, int value) {
  char text[64] = {};
  std::snprintf(text, sizeof text, "%d", value);
  return cfgtreec_set(kSocket, 0, path, text);
}

int Del(const char* path) { return cfgtreec_del(kSocket, 0, path); }

}  // namespace wto::tree

namespace {

// A change through the wrappers takes no table lock: every process's copy
// of the table is told by the count, before the request (so a caller killed
// while it waits leaves no copy older than its change in date) and once it
// is answered (or has failed, which may have come after the daemon made
// it), for a copy read while it was under way.
template <typename Request>
int Changing(Request&& request) {
  wto::login::NoteOutsideWrite();
  const int rc = request();
  wto::login::NoteOutsideWrite();
  return rc;
}

}  // namespace

extern "C" {

int wto_xml_get_str(const char* path, int len, char* buf) {
  if (len <= 0 || buf == nullptr) return -EINVAL;
  std::memset(buf, 0, static_cast<size_t>(len));
  return cfgtreec_get_wb(kSocket, 0, path, buf, len);
}

int wto_xml_get_int(const char* path) {
  // A failed read leaves the buffer cleared, which reads as 0.
  char text[1024] = {};
  cfgtreec_get_wb(kSocket, 0, path, text, sizeof text);
  return static_cast<int32_t>(std::strtol(text, nullptr, 10));
}

int wto_xml_set_str(const char* path, const char* value) {
  return Changing([&] { return wto::tree::Set(path, value); });
}

int wto_xml_set_int(const char* path, int value) {
  return Changing([&] { return wto::tree::SetInt(path, value); });
}

int wto_xml_del(const char* path) {
  return Changing([&] { return wto::tree::Del(path); });
}

int wto_xml_read_file(const char* path) {
  return Changing([&] { return cfgtreec_reload(kSocket, 0, path); });
}

int wto_xml_write_file(const char* path) { return cfgtreec_dump(kSocket, 0, path); }

// Connections are made on demand by the client; these remain for callers of
// the older interface.
void create_wto_xml_socket(void) {}
void destroy_wto_xml_socket(void) {}

}  // extern "C"
