#include "login/change_count.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <mutex>

#include "login/intent.hpp"
#include "login/lock/table_lock.hpp"
#include "support/unique_fd.hpp"

namespace wto::login {
namespace {

// No intent record reaches the page.
static_assert(kMaxIntentBody + 64 < kCountOffset);

constexpr std::uint64_t kMagic = 0x544e554f434f5457ULL;  // "WTOCOUNT" in the file
constexpr std::size_t kMagicAt = 0;
constexpr std::size_t kNonceAt = 1;
constexpr std::size_t kCountAt = 2;

// Every process that maps the page moves its words with atomic operations
// of the CPU: they must not fall back to a lock of the process's own.
static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free);

// The page's words are little-endian on every CPU, as the intent record's
// numbers are: a process of another byte order on the same machine (one
// run by an emulator) reads the same magic, nonce and count, and moves the
// count the others see.
constexpr std::uint64_t InFile(std::uint64_t value) {
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(value);
  return value;
}

std::size_t PageSize() {
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

// One word of the page, in the file's byte order.
class Word {
 public:
  Word(void* page, std::size_t index) : word_(static_cast<std::uint64_t*>(page)[index]) {}
  std::uint64_t load() const { return InFile(word_.load()); }
  void store(std::uint64_t value) { word_.store(InFile(value)); }
  // The value before; one atomic step, whatever the byte order.
  std::uint64_t fetch_add(std::uint64_t step) {
    if constexpr (std::endian::native == std::endian::little) return word_.fetch_add(step);
    std::uint64_t seen = word_.load();
    while (!word_.compare_exchange_weak(seen, InFile(InFile(seen) + step))) {
    }
    return InFile(seen);
  }

 private:
  std::atomic_ref<std::uint64_t> word_;
};

// A nonce no earlier page had, as far as chance goes; never 0.
std::uint64_t NewNonce() {
  std::uint64_t nonce = 0;
  if (::getrandom(&nonce, sizeof nonce, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof nonce)) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    nonce = (static_cast<std::uint64_t>(now.tv_sec) << 32) ^ static_cast<std::uint64_t>(now.tv_nsec) ^
            (static_cast<std::uint64_t>(::getpid()) << 17) ^ reinterpret_cast<std::uintptr_t>(&nonce);
  }
  return nonce == 0 ? 1 : nonce;
}

// The page is set up only where the folder has this much room left: it
// must never take the room an intent record needs (a logout among 1000
// users records 270 KiB).
constexpr std::uint64_t kRoomForPage = std::uint64_t{1} << 20;

bool RoomForPage(int fd) {
  struct statvfs vfs{};
  return ::fstatvfs(fd, &vfs) == 0 && static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize >= kRoomForPage;
}

bool CoversPage(const struct stat& st) {
  return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) >= kCountOffset + PageSize();
}

// The page of one lock file, mapped; unmapped when it goes.
class Mapping {
 public:
  Mapping() = default;
  Mapping(int fd, const FdIdentity& file) : file_(file) {
    void* at = ::mmap(nullptr, PageSize(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(kCountOffset));
    if (at != MAP_FAILED) page_ = at;
  }
  ~Mapping() { Reset(); }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  Mapping& operator=(Mapping&& other) noexcept {
    if (this != &other) {
      Reset();
      file_ = other.file_;
      page_ = other.page_;
      other.page_ = nullptr;
    }
    return *this;
  }

  void* Page() const { return page_; }
  const FdIdentity& File() const { return file_; }
  void Reset() {
    if (page_ != nullptr) ::munmap(page_, PageSize());
    page_ = nullptr;
    file_ = {};
  }

 private:
  FdIdentity file_;
  void* page_ = nullptr;
};

// The page of the lock file the current operation holds (under the
// library mutex, like every operation). Kept from one operation to the
// next while the lock file stays the same; a fork keeps it too (shared).
struct Attached {
  Mapping mapping;
  int fd = -1;          // the locked descriptor, for a page that could not be mapped
  bool active = false;  // the page exists
};
Attached g_attached;

// Draws a new nonce through the descriptor: every copy of the old one is
// out of date, whatever the count says.
void Renonce(int fd) {
  const std::uint64_t words[2] = {InFile(kMagic), InFile(NewNonce())};
  (void)!::pwrite(fd, words, sizeof words, static_cast<off_t>(kCountOffset));
}

// The wrappers' own way to the page. Its descriptor stays open while the
// file is the one at the lock path: closing any descriptor of a file drops
// every fcntl lock the process holds on it, the table lock of an operation
// on another thread, or a lock the caller took itself, included.
struct OutsideWriter {
  std::mutex mutex;
  UniqueFd fd;
  FdIdentity file;
  Mapping mapping;

  // Ready for the lock file that `st` (of the lock path) describes.
  bool Open(const struct stat& st) {
    const FdIdentity wanted = FdIdentity::Of(st);
    if (fd && file == wanted && file.Matches(fd.Get())) return true;
    struct stat now{};
    // Only a file the library would lock holds copies' count.
    UniqueFd opened = OpenCurrentLockFile(&now);
    if (!opened || !(FdIdentity::Of(now) == wanted) || !CoversPage(now)) return false;
    mapping = Mapping(opened.Get(), wanted);
    // The old file is no longer the lock: its descriptor may go, unless the
    // caller closed it and the number is now theirs.
    if (fd && !file.Matches(fd.Get())) fd.Release();
    fd = std::move(opened);
    file = wanted;
    return true;
  }
};

OutsideWriter& TheOutsideWriter() {
  static OutsideWriter writer;
  // A fork while another thread holds the mutex would leave it held in the
  // child for ever.
  static const bool registered = [] {
    ::pthread_atfork([] { writer.mutex.lock(); }, [] { writer.mutex.unlock(); }, [] { writer.mutex.unlock(); });
    return true;
  }();
  (void)registered;
  return writer;
}

}  // namespace

bool AttachCount(int fd) {
  g_attached.active = false;
  g_attached.fd = fd;
  struct stat st{};
  if (::fstat(fd, &st) != 0) return false;
  const FdIdentity file = FdIdentity::Of(st);
  if (!(g_attached.mapping.File() == file)) g_attached.mapping.Reset();
  if (!CoversPage(st)) {
    // Room for the page, never past it: a failure leaves no page, and so
    // nothing any copy could be keyed to.
    if (!RoomForPage(fd) ||
        ::posix_fallocate(fd, static_cast<off_t>(kCountOffset), static_cast<off_t>(PageSize())) != 0) return false;
  }
  g_attached.active = true;
  if (g_attached.mapping.Page() == nullptr) g_attached.mapping = Mapping(fd, file);
  void* page = g_attached.mapping.Page();
  if (page == nullptr) return false;
  if (Word(page, kMagicAt).load() != kMagic) {
    Word(page, kNonceAt).store(NewNonce());
    Word(page, kCountAt).store(0);
    Word(page, kMagicAt).store(kMagic);
  }
  return true;
}

bool CurrentCount(CountKey* key) {
  void* page = g_attached.mapping.Page();
  if (!g_attached.active || page == nullptr) return false;
  key->file = g_attached.mapping.File();
  key->nonce = Word(page, kNonceAt).load();
  key->count = Word(page, kCountAt).load();
  return true;
}

void NoteTreeWrite(CountKey* before) {
  if (before != nullptr) *before = {};
  if (!g_attached.active) return;
  void* page = g_attached.mapping.Page();
  if (page == nullptr) {
    Renonce(g_attached.fd);
    return;
  }
  const std::uint64_t count = Word(page, kCountAt).fetch_add(1);
  if (before != nullptr) *before = {g_attached.mapping.File(), Word(page, kNonceAt).load(), count};
}

void NoteOutsideWrite() noexcept {
  // Nothing at the lock path, or no page: no copy is keyed to it.
  struct stat st{};
  if (::lstat(kLockFile, &st) != 0 || !CoversPage(st)) return;
  try {
    OutsideWriter& writer = TheOutsideWriter();
    const std::lock_guard hold(writer.mutex);
    if (!writer.Open(st)) return;
    void* page = writer.mapping.Page();
    if (page == nullptr) {
      Renonce(writer.fd.Get());
    } else if (Word(page, kMagicAt).load() == kMagic) {
      Word(page, kCountAt).fetch_add(1);
    }
  } catch (...) {
    // The mutex could not be had: like a write behind the library's back,
    // seen once the copies age out.
  }
}

}  // namespace wto::login
