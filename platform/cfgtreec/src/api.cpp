// The C interface of libcfgtreec.
#include "cfgtreec.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "cfgtree/wire.hpp"
#include "channels.hpp"
#include "last_error.hpp"

namespace {

namespace wire = cfgtree::wire;

// The limits spelled into the messages, so that text and check cannot drift.
#define CFGTREEC_TEXT(x) #x
// The extra step expands the argument before # quotes it, giving "4096" and not the macro's name.
#define CFGTREEC_NUMBER(x) CFGTREEC_TEXT(x)

// A failure found before anything is sent.
int Refuse(int rc, const char* why) {
  cfgtreec::SetLastError(why);
  return rc;
}

// Common argument checks; 0 when the call may go ahead.
int Check(const char* sock, int flags, const char* key) {
  // The null tests come first because the socket test below reads through the pointer.
  if (sock == nullptr || key == nullptr) return Refuse(-EINVAL, "NULL argument");
  if (flags != 0) return Refuse(-EINVAL, "flags must be 0");
  if (*sock == '\0') return Refuse(-EINVAL, "empty socket path");
  return 0;
}

int Call(const char* sock, wire::Op op, std::string_view key, std::string_view value = {},
         cfgtreec::Consumer consume = nullptr, void* context = nullptr) {
  // Exactly kMaxPath bytes still pass; one more is refused without a round trip to the daemon.
  if (key.size() > wire::kMaxPath) return Refuse(-EMSGSIZE, "path or file name longer than " CFGTREEC_NUMBER(CFGTREEC_MAX_PATH) " bytes");
  if (value.size() > wire::kMaxValue) return Refuse(-EMSGSIZE, "value longer than " CFGTREEC_NUMBER(CFGTREEC_MAX_VALUE) " bytes");
  return cfgtreec::Transact(sock, op, key, value, consume, context);
}

// The daemon works in "/": a relative file name is the caller's.
int FileCall(const char* sock, int flags, const char* file, wire::Op op) try {
  if (const int rc = Check(sock, flags, file); rc != 0) return rc;
  // Without this test, an empty name would be turned into the working directory's own path.
  if (*file == '\0') return Refuse(-EINVAL, "empty file name");
  if (*file == '/') return Call(sock, op, file);
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return Refuse(-errno, "cannot get the working directory");
  std::string absolute(cwd);
  // In "/" the slash is already there, so "a.xml" becomes "/a.xml"; in "/etc" one is added, giving
  // "/etc/a.xml".
  if (absolute.back() != '/') absolute += '/';
  absolute += file;
  // A short name can become too long once joined to a deep directory. Tested here, it gets
  // -ENAMETOOLONG, where Call would answer -EMSGSIZE.
  if (absolute.size() > wire::kMaxPath) return Refuse(-ENAMETOOLONG, "file name longer than " CFGTREEC_NUMBER(CFGTREEC_MAX_PATH) " bytes");
  return Call(sock, op, absolute);
} catch (const std::bad_alloc&) {
  // Building the string can throw, and the callers have C linkage, so the exception ends here as a
  // code.
  return -ENOMEM;
}

// What Copy receives as its context. len is the whole size of buf, terminator included, and must
// be at least 1.
struct CopyOut {
  char* buf;
  std::size_t len;
};

void Copy(std::string_view payload, void* context) {
  auto* out = static_cast<CopyOut*>(context);
  // With len 4, "abcdef" gives n = 3 and buf holds "abc" and the terminator.
  const std::size_t n = payload.size() < out->len - 1 ? payload.size() : out->len - 1;
  std::memcpy(out->buf, payload.data(), n);
  out->buf[n] = '\0';
}

// A whole base-10 number, blanks around it allowed; anything else (no
// digits, trailing text, another base) reads as -1. Out of range saturates.
void ParseInt(std::string_view payload, void* context) {
  constexpr std::string_view kBlanks = " \t\n\r\f\v";
  const std::size_t first = payload.find_first_not_of(kBlanks);
  std::string_view text = first == std::string_view::npos ? std::string_view{} : payload.substr(first);
  // For empty text find_last_not_of returns npos, and npos + 1 wraps to 0, so the text stays empty
  // and ends up as -1.
  text = text.substr(0, text.find_last_not_of(kBlanks) + 1);
  bool negative = false;
  // Only one sign is taken off: "+-5" leaves "-5", which the digit test then rejects, as it does a
  // lone "-".
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int* out = static_cast<int*>(context);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    *out = -1;
    return;
  }
  long long magnitude = 0;
  for (const char digit : text) {
    magnitude = magnitude * 10 + (digit - '0');
    // Leaving the loop here keeps long strings of digits from overflowing: "99999999999" stops at
    // 9999999999 and becomes INT_MAX. The test is strict because a magnitude of exactly 2147483648
    // is still valid with a minus sign.
    if (magnitude > 1LL << 31) break;  // past every int already
  }
  const long long v = negative ? -magnitude : magnitude;
  *out = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

}  // namespace

extern "C" {

int cfgtreec_get_wb(const char* sock, int flags, const char* path, char* buf, int len) {
  if (const int rc = Check(sock, flags, path); rc != 0) return rc;
  // Tested before the cast: a negative len would become a huge size, and 0 would make len - 1 wrap
  // around in Copy.
  if (buf == nullptr || len <= 0) return Refuse(-EINVAL, buf == nullptr ? "NULL argument" : "len must be positive");
  CopyOut out{buf, static_cast<std::size_t>(len)};
  return Call(sock, wire::Op::kGet, path, {}, Copy, &out);
}

int cfgtreec_set(const char* sock, int flags, const char* path, const char* value) {
  if (const int rc = Check(sock, flags, path); rc != 0) return rc;
  if (value == nullptr) return Refuse(-EINVAL, "NULL argument");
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

const char* cfgtreec_last_error(void) { return cfgtreec::LastError(); }

int cfgtreec_pin(const char* sock, long long* pid, unsigned long long* start) {
  if (sock == nullptr || pid == nullptr || start == nullptr) return Refuse(-EINVAL, "NULL argument");
  if (*sock == '\0') return Refuse(-EINVAL, "empty socket path");
  // Pin writes to fixed-width locals, whose types may differ from the interface's long long; the
  // caller's variables are set only on success.
  std::int64_t peer = 0;
  std::uint64_t since = 0;
  const int rc = cfgtreec::Pin(sock, &peer, &since);
  if (rc == 0) {
    *pid = peer;
    *start = since;
  }
  return rc;
}

void cfgtreec_unpin(const char* sock) {
  if (sock != nullptr) cfgtreec::Unpin(sock);
}

int xml_get_int(const char* path) {
  if (path == nullptr) return Refuse(-1, "NULL argument");
  int value = -1;
  // Goes straight to Call, since the path has been tested and the socket name is a constant. A
  // result of -1 can also be a stored -1 or text that is no number, both after a call that
  // succeeded.
  if (Call(wire::kPlatformSocket, wire::Op::kGet, path, {}, ParseInt, &value) != 0) return -1;
  return value;
}

}  // extern "C"
