// The library's own requests to the private tree, and the wto_xml_* wrappers
// that read it or dump it: one client call each on the private socket. The
// wrappers that change it are changing_wrappers.cpp.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfgtreec.h"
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

int wto_xml_write_file(const char* path) {
  return OneRequest([&] { return cfgtreec_dump(kSocket, 0, path); });
}

// Connections are made on demand by the client; these remain for callers of
// the older interface.
void create_wto_xml_socket(void) {}
void destroy_wto_xml_socket(void) {}

}  // extern "C"
