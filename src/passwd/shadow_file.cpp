#include "passwd/shadow_file.hpp"

#include <crypt.h>
#include <fcntl.h>
#include <shadow.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "support/off_standard_streams.hpp"

namespace wto::passwd {
namespace {

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

// The file for reading, on a descriptor of 3 or above.
File OpenForReading(const char* path) {
  const int fd = wto::OffStandardStreams(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd < 0) return nullptr;
  File file(::fdopen(fd, "r"));
  if (!file) ::close(fd);
  return file;
}

// fgetspent_r wants the whole line in the buffer: it grows up to this size;
// a longer line is passed over.
constexpr std::size_t kFirstLineSize = 1024;
constexpr std::size_t kLargestLineSize = 1 << 20;

// A hash whose run costs what a real check costs: the "$2$" digest, or a
// setting crypt(3) takes (crypt_checksalt passes legacy and cheap ones).
bool FitsAsDecoy(const char* hash) {
  if (!IsUsableHash(hash)) return false;
  if (std::strncmp(hash, "$2$", 3) == 0) return true;
  const int verdict = crypt_checksalt(hash);
  return verdict != CRYPT_SALT_INVALID && verdict != CRYPT_SALT_METHOD_DISABLED;
}

// Reads the rest of the line the stream is at (fgetspent_r leaves it at the
// start of a line it could not take) and tells whether it is an entry for
// `name`: after leading blanks, as fgetspent_r skips them, the name and ':'.
bool SkipLineOf(std::FILE* file, const char* name) {
  int c = std::getc(file);
  while (c != EOF && c != '\n' && std::isspace(c) != 0) c = std::getc(file);
  const char* expected = name;
  while (c != EOF && c != '\n' && *expected != '\0' && c == static_cast<unsigned char>(*expected)) {
    ++expected;
    c = std::getc(file);
  }
  const bool named = *expected == '\0' && c == ':';
  while (c != EOF && c != '\n') c = std::getc(file);
  return named;
}

}  // namespace

bool IsUsableHash(const char* hash) { return hash[0] != '\0' && hash[0] != '!' && hash[0] != '*'; }

Lookup FindStoredHash(const char* path, const char* name, StoredHash& hash, StoredHash& decoy) {
  hash.Wipe();
  decoy.Wipe();
  const File file(OpenForReading(path));
  if (!file) return Lookup::kNotFound;
  // fgetspent_r rather than fgetspent: the lines land in a buffer of ours,
  // wiped afterwards, instead of staying in libc's static one.
  SecretHeapBuffer line(kFirstLineSize);
  Lookup result = Lookup::kNotFound;
  bool have_decoy = false;
  // Always to the end, so that how much is read does not tell where the
  // name stands, or whether it is there at all.
  for (;;) {
    struct ::spwd entry{};
    struct ::spwd* parsed = nullptr;
    const int error = fgetspent_r(file.get(), &entry, line.data(), line.size(), &parsed);
    if (error == ERANGE) {
      // The stream is back at the line's start.
      if (line.size() < kLargestLineSize) {
        line.Renew(line.size() * 2);
      } else if (SkipLineOf(file.get(), name) && result == Lookup::kNotFound) {
        result = Lookup::kTooLong;  // the name's first entry, unreadable
      }
      continue;
    }
    if (error != 0 || parsed == nullptr) break;
    // "+name" lines (NIS) have no password field at all.
    const char* stored = entry.sp_pwdp != nullptr ? entry.sp_pwdp : "";
    if (!have_decoy && FitsAsDecoy(stored)) have_decoy = decoy.Assign(stored);
    if (result == Lookup::kNotFound && std::strcmp(entry.sp_namp, name) == 0) {
      result = hash.Assign(stored) ? Lookup::kFound : Lookup::kTooLong;
    }
  }
  return result;
}

}  // namespace wto::passwd
