#include "login/intent.hpp"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "login/table.hpp"
#include "tree/private_tree.hpp"

namespace wto::login {
namespace {

constexpr std::uint32_t kMagic = 0x494f5457;  // "WTOI" in the file
constexpr std::size_t kHeader = 16;
// Far above any table a device holds (200 bytes a record at most), and low
// enough that a damaged size cannot make us allocate without bound.
constexpr std::uint32_t kMaxBody = 64U << 20;

// FNV-1a, 64 bits: a record cut short or overwritten in part does not match.
std::uint64_t Checksum(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

template <typename T>
void Put(std::string& out, T value) {
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  out.append(bytes, sizeof value);
}

void PutText(std::string& out, const char* text) {
  const auto size = static_cast<std::uint8_t>(::strnlen(text, 255));
  Put(out, size);
  out.append(text, size);
}

// Reads from the front of a body, refusing to run past its end.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}

  template <typename T>
  bool Get(T* value) {
    if (rest_.size() < sizeof *value) return false;
    std::memcpy(value, rest_.data(), sizeof *value);
    rest_.remove_prefix(sizeof *value);
    return true;
  }

  template <std::size_t N>
  bool GetText(char (&field)[N]) {
    std::uint8_t size = 0;
    if (!Get(&size) || size >= N || rest_.size() < size) return false;
    std::memcpy(field, rest_.data(), size);
    field[size] = '\0';
    rest_.remove_prefix(size);
    return true;
  }

  bool Done() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

Decoded DecodeRecords(Reader& in) {
  std::uint32_t count = 0;
  if (!in.Get(&count)) return Decoded::kDamaged;
  for (std::uint32_t i = 0; i < count; ++i) {
    wto_node record{};
    if (!in.GetText(record.name) || !in.GetText(record.wto_ip) || !in.Get(&record.wto_time) ||
        !in.Get(&record.wto_login)) {
      return Decoded::kDamaged;
    }
    // The writer's table had no two records of one name.
    if (wto_findNode(record.name) != nullptr) return Decoded::kDamaged;
    if (!wto_appendNode(&record)) return Decoded::kNoMemory;
  }
  return in.Done() ? Decoded::kWhole : Decoded::kDamaged;
}

}  // namespace

DaemonIdentity CurrentDaemon() {
  struct stat st {};
  if (::stat(wto::tree::kSocket, &st) != 0) return {};
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::int64_t>(st.st_ctim.tv_sec), static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
}

std::string EncodeIntent(const wto_list_t& table, const DaemonIdentity& daemon) {
  std::string body;
  body.reserve(36 + static_cast<std::size_t>(table.count) * 80);
  Put(body, daemon.dev);
  Put(body, daemon.ino);
  Put(body, daemon.ctime_s);
  Put(body, daemon.ctime_ns);
  Put(body, static_cast<std::uint32_t>(table.count));
  if (table.count != 0) {
    for (const wto_node* node = table.head; node != nullptr; node = node->next) {
      PutText(body, node->name);
      PutText(body, node->wto_ip);
      Put(body, node->wto_time);
      Put(body, node->wto_login);
    }
  }
  std::string record;
  record.reserve(kHeader + body.size());
  Put(record, kMagic);
  Put(record, static_cast<std::uint32_t>(body.size()));
  Put(record, Checksum(body));
  record += body;
  return record;
}

Decoded DecodeIntent(std::string_view record, DaemonIdentity* daemon) {
  Reader header(record.substr(0, kHeader));
  std::uint32_t magic = 0;
  std::uint32_t size = 0;
  std::uint64_t sum = 0;
  if (!header.Get(&magic) || !header.Get(&size) || !header.Get(&sum)) return Decoded::kDamaged;
  if (magic != kMagic || size > kMaxBody || record.size() != kHeader + size) return Decoded::kDamaged;
  const std::string_view body = record.substr(kHeader);
  if (Checksum(body) != sum) return Decoded::kDamaged;
  Reader in(body);
  Decoded decoded = Decoded::kDamaged;
  if (in.Get(&daemon->dev) && in.Get(&daemon->ino) && in.Get(&daemon->ctime_s) && in.Get(&daemon->ctime_ns))
    decoded = DecodeRecords(in);
  if (decoded != Decoded::kWhole) wto_clearList();
  return decoded;
}

bool WriteIntent(int fd, const std::string& record) {
  std::size_t done = 0;
  while (done < record.size()) {
    const ssize_t n = ::pwrite(fd, record.data() + done, record.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

Pending ReadIntent(int fd, std::string* record) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Pending::kError;
  if (st.st_size == 0) return Pending::kNone;
  // Anything longer than the largest record is damage, and is dropped as
  // such after its first bytes fail the check.
  const auto size = static_cast<std::size_t>(st.st_size < off_t{kHeader + kMaxBody} ? st.st_size : kHeader);
  record->resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, record->data() + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Pending::kError;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  record->resize(done);
  return Pending::kFound;
}

bool ClearIntent(int fd) {
  while (::ftruncate(fd, 0) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace wto::login
