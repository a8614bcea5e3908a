#include "login/intent.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "tree/private_tree.hpp"

namespace wto::login {
namespace {

constexpr std::uint32_t kMagic = 0x4a4f5457;        // "WTOJ" in the file
constexpr std::uint32_t kSweepMagic = 0x534f5457;   // "WTOS"
constexpr std::uint32_t kLegacyMagic = 0x494f5457;  // "WTOI"
constexpr std::size_t kHeader = 16;

// FNV-1a, 64 bits: a record cut short or overwritten in part does not match.
std::uint64_t Checksum(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// The record's numbers are little-endian on every CPU: the file holds the
// same bytes ("WTOJ" first) whichever CPU wrote it.
template <typename T>
void Put(std::string& out, T value) {
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  if constexpr (std::endian::native == std::endian::big) std::reverse(bytes, bytes + sizeof value);
  out.append(bytes, sizeof value);
}

template <typename T>
T FromLittleEndian(const char* at) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, at, sizeof bytes);
  if constexpr (std::endian::native == std::endian::big) std::reverse(bytes, bytes + sizeof bytes);
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

void PutBytes(std::string& out, const std::string& bytes) {
  Put(out, static_cast<std::uint32_t>(bytes.size()));
  out += bytes;
}

std::size_t EncodedSize(const Writes& writes) {
  std::size_t size = 4;
  for (const Write& write : writes) size += 9 + write.path.size() + write.value.size();
  return size;
}

void PutWrites(std::string& out, const Writes& writes) {
  Put(out, static_cast<std::uint32_t>(writes.size()));
  for (const Write& write : writes) {
    Put(out, static_cast<std::uint8_t>(write.kind));
    PutBytes(out, write.path);
    PutBytes(out, write.value);
  }
}

// Header and body as one record.
std::string Sealed(std::uint32_t magic, std::string record) {
  const std::string_view body = std::string_view(record).substr(kHeader);
  std::string header;
  Put(header, magic);
  Put(header, static_cast<std::uint32_t>(body.size()));
  Put(header, Checksum(body));
  record.replace(0, kHeader, header);
  return record;
}

// Reads from the front of a body, refusing to run past its end.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}

  template <typename T>
  bool Get(T* value) {
    if (rest_.size() < sizeof *value) return false;
    *value = FromLittleEndian<T>(rest_.data());
    rest_.remove_prefix(sizeof *value);
    return true;
  }

  bool GetBytes(std::string* bytes) {
    std::uint32_t size = 0;
    if (!Get(&size) || rest_.size() < size) return false;
    bytes->assign(rest_.data(), size);
    rest_.remove_prefix(size);
    return true;
  }

  bool Done() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

bool DecodeWrites(Reader& in, Writes* writes) {
  writes->clear();
  std::uint32_t count = 0;
  if (!in.Get(&count)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    Write write;
    std::uint8_t kind = 0;
    if (!in.Get(&kind) || (kind != Write::kSet && kind != Write::kDel) || !in.GetBytes(&write.path) ||
        !in.GetBytes(&write.value)) {
      return false;
    }
    write.kind = static_cast<Write::Kind>(kind);
    writes->push_back(std::move(write));
  }
  return true;
}

// Whether the socket file named by an earlier-format record is the one at
// the socket path now.
bool LegacySocketIsHere(std::uint64_t dev, std::uint64_t ino, std::int64_t ctime_s, std::int64_t ctime_ns) {
  struct stat st {};
  if (::stat(wto::tree::kSocket, &st) != 0) return false;
  return static_cast<std::uint64_t>(st.st_dev) == dev && static_cast<std::uint64_t>(st.st_ino) == ino &&
         static_cast<std::int64_t>(st.st_ctim.tv_sec) == ctime_s &&
         static_cast<std::int64_t>(st.st_ctim.tv_nsec) == ctime_ns;
}

// Writes all of `size` bytes at the start of the file.
bool WriteAll(int fd, const char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, bytes + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads up to `size` bytes from `offset`: fewer only at the end of the file.
ssize_t Pread(int fd, char* bytes, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, bytes + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

std::string EncodeIntent(const Intent& intent) {
  const std::size_t size = 16 + EncodedSize(intent.writes) + EncodedSize(intent.undo);
  if (size > kMaxIntentBody) return {};
  // The body goes straight after room for the header, which is filled in
  // once the body's size and checksum are known.
  std::string record(kHeader, '\0');
  record.reserve(kHeader + size);
  Put(record, intent.daemon.high);
  Put(record, intent.daemon.low);
  PutWrites(record, intent.writes);
  PutWrites(record, intent.undo);
  return Sealed(kMagic, std::move(record));
}

std::string SweepRecord() { return Sealed(kSweepMagic, std::string(kHeader, '\0')); }

RecordKind DecodeIntent(std::string_view record, const DaemonIdentity& current, Intent* intent) {
  Reader header(record.substr(0, kHeader));
  std::uint32_t magic = 0;
  std::uint32_t size = 0;
  std::uint64_t sum = 0;
  if (!header.Get(&magic) || !header.Get(&size) || !header.Get(&sum)) return RecordKind::kDamaged;
  if (size > kMaxIntentBody || record.size() != kHeader + size) return RecordKind::kDamaged;
  const std::string_view body = record.substr(kHeader);
  if (Checksum(body) != sum) return RecordKind::kDamaged;
  Reader in(body);
  switch (magic) {
    case kMagic:
      return in.Get(&intent->daemon.high) && in.Get(&intent->daemon.low) && DecodeWrites(in, &intent->writes) &&
                     DecodeWrites(in, &intent->undo) && in.Done()
                 ? RecordKind::kChange
                 : RecordKind::kDamaged;
    case kSweepMagic:
      return size == 0 ? RecordKind::kSweep : RecordKind::kDamaged;
    case kLegacyMagic: {
      std::uint64_t dev = 0;
      std::uint64_t ino = 0;
      std::int64_t ctime_s = 0;
      std::int64_t ctime_ns = 0;
      if (!in.Get(&dev) || !in.Get(&ino) || !in.Get(&ctime_s) || !in.Get(&ctime_ns) ||
          !DecodeWrites(in, &intent->writes) || !in.Done()) {
        return RecordKind::kDamaged;
      }
      intent->undo.clear();
      // No daemon has an all-zero mark: a record for a socket gone matches none.
      intent->daemon = LegacySocketIsHere(dev, ino, ctime_s, ctime_ns) ? current : DaemonIdentity{};
      return RecordKind::kChange;
    }
    default:
      return RecordKind::kDamaged;
  }
}

bool WriteIntent(int fd, const std::string& record) { return WriteAll(fd, record.data(), record.size()); }

Read ReadIntent(int fd, std::string* record) {
  char header[kHeader];
  const ssize_t got = Pread(fd, header, sizeof header, 0);
  if (got < 0) return Read::kFailed;
  std::uint32_t magic = 0;
  std::uint32_t size = 0;
  if (got >= 8) {
    magic = FromLittleEndian<std::uint32_t>(header);
    size = FromLittleEndian<std::uint32_t>(header + 4);
  }
  // An empty file, or a record cleared after its change was complete.
  if (got == 0 || (got == static_cast<ssize_t>(kHeader) && magic == 0)) return Read::kMissing;
  // Anything else is a record, whole or not; bytes after it are left from
  // an earlier, longer one.
  const std::size_t want = kHeader + (size <= kMaxIntentBody ? size : 0);
  record->resize(want);
  const ssize_t n = Pread(fd, record->data(), want, 0);
  if (n < 0) return Read::kFailed;
  record->resize(static_cast<std::size_t>(n));
  return Read::kFound;
}

bool ClearIntent(int fd) {
  // Cheaper than a truncation: the next record is written over it.
  const char zero[kHeader] = {};
  return WriteAll(fd, zero, sizeof zero);
}

}  // namespace wto::login
