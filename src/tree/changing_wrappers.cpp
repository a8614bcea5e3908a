// The wto_xml_* wrappers that change the private tree: one client call each
// on the private socket, with the table's change count moved around it.
#include <cstdio>

#include "cfgtreec.h"
#include "login/change_count.hpp"
#include "support/no_cancellation.hpp"
#include "tree/private_tree.hpp"
#include "wto.h"

namespace {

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

extern "C" {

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
  return Changing([&] { return cfgtreec_reload(wto::tree::kSocket, 0, path); });
}

}  // extern "C"
