// The C interface of libcfgtreec.
#include "cfgtreec.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "cfgtree/wire.hpp"
#include "channels.hpp"

namespace {

namespace wire = cfgtree::wire;

constexpr const char* kPlatformSocket = "/var/run/cfgtree_sock";

// Common argument checks; 0 when the call may go ahead.
int Check(const char* sock, int flags, const char* key) {
  if (sock == nullptr || key == nullptr || flags != 0 || *sock == '\0') return -EINVAL;
  return 0;
}

int Call(const char* sock, wire::Op op, std::string_view key, std::string_view value = {},
         cfgtreec::Consumer consume = nullptr, void* context = nullptr) {
  if (key.size() > wire::kMaxPath || value.size() > wire::kMaxValue) return -EMSGSIZE;
  return cfgtreec::Transact(sock, op, key, value, consume, context);
}

// The daemon works in "/": a relative file name is the caller's.
int FileCall(const char* sock, int flags, const char* file, wire::Op op) try {
  if (const int rc = Check(sock, flags, file); rc != 0) return rc;
  if (*file == '\0') return -EINVAL;
  if (*file == '/') return Call(sock, op, file);
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return -errno;
  std::string absolute(cwd);
  if (absolute.back() != '/') absolute += '/';
  absolute += file;
  if (absolute.size() > wire::kMaxPath) return -ENAMETOOLONG;
  return Call(sock, op, absolute);
} catch (const std::bad_alloc&) {
  return -ENOMEM;
}

struct CopyOut {
  char* buf;
  std::size_t len;
};

void Copy(std::string_view payload, void* context) {
  auto* out = static_cast<CopyOut*>(context);
  const std::size_t n = payload.size() < out->len - 1 ? payload.size() : out->len - 1;
  std::memcpy(out->buf, payload.data(), n);
  out->buf[n] = '\0';
}

void ParseInt(std::string_view payload, void* context) {
  const std::string text(payload);
  const long v = std::strtol(text.c_str(), nullptr, 10);
  *static_cast<int*>(context) = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

}  // namespace

extern "C" {

int cfgtreec_get_wb(const char* sock, int flags, const char* path, char* buf, int len) {
  if (const int rc = Check(sock, flags, path); rc != 0) return rc;
  if (buf == nullptr || len <= 0) return -EINVAL;
  CopyOut out{buf, static_cast<std::size_t>(len)};
  return Call(sock, wire::Op::kGet, path, {}, Copy, &out);
}

int cfgtreec_set(const char* sock, int flags, const char* path, const char* value) {
  if (const int rc = Check(sock, flags, path); rc != 0) return rc;
  if (value == nullptr) return -EINVAL;
  return Call(sock, wire::Op::kSet, path, value);
}

int cfgtreec_del(const char* sock, int flags, const char* path) {
  if (const int rc = Check(sock, flags, path); rc != 0) return rc;
  return Call(sock, wire::Op::kDel, path);
}

int cfgtreec_reload(const char* sock, int flags, const char* file) {
  return FileCall(sock, flags, file, wire::Op::kReload);
}

int cfgtreec_dump(const char* sock, int flags, const char* file) {
  return FileCall(sock, flags, file, wire::Op::kDump);
}

int xml_get_int(const char* path) {
  if (path == nullptr) return -1;
  int value = -1;
  if (Call(kPlatformSocket, wire::Op::kGet, path, {}, ParseInt, &value) != 0) return -1;
  return value;
}

}  // extern "C"
