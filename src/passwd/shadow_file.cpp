#include "passwd/shadow_file.hpp"

#include <pwd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace wto::passwd {
namespace {

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

// fgetpwent_r wants the whole line in the buffer: it grows up to this size
// (then the rest of the file is taken as unreadable).
constexpr std::size_t kFirstLineSize = 1024;
constexpr std::size_t kLargestLineSize = 1 << 20;

}  // namespace

Lookup FindStoredHash(const char* path, const char* name, StoredHash& hash) {
  hash.Wipe();
  const File file(std::fopen(path, "re"));
  if (!file) return Lookup::kNotFound;
  // fgetpwent_r rather than fgetpwent: the lines land in a buffer of ours,
  // wiped afterwards, instead of staying in libc's static one.
  SecretHeapBuffer line(kFirstLineSize);
  for (;;) {
    struct ::passwd entry{};
    struct ::passwd* parsed = nullptr;
    const int error = fgetpwent_r(file.get(), &entry, line.data(), line.size(), &parsed);
    if (error == ERANGE && line.size() < kLargestLineSize) {
      line.Renew(line.size() * 2);  // the stream is back at the line's start
      continue;
    }
    if (error != 0 || parsed == nullptr) return Lookup::kNotFound;
    if (std::strcmp(entry.pw_name, name) != 0) continue;
    return hash.Assign(entry.pw_passwd) ? Lookup::kFound : Lookup::kTooLong;
  }
}

}  // namespace wto::passwd
