#include "core/file_io.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "cfgtree/dir_name.hpp"
#include "cfgtree/unique_fd.hpp"
#include "core/no_links.hpp"

namespace cfgtree {
namespace {

// A new file of a short name (so that a target name near NAME_MAX still
// works) in the directory, which nobody else has open.
int CreateTemporary(int dir, std::string* name, UniqueFd* fd) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -EIO;
    std::string candidate = ".cfgtree.";
    for (const unsigned char r : random) candidate += kDigits[r % (sizeof kDigits - 1)];
    fd->Reset(::openat(dir, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (*fd) {
      *name = std::move(candidate);
      return 0;
    }
    if (errno != EEXIST) return -errno;
  }
  return -EEXIST;
}

}  // namespace

int WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int ReadWholeFile(const std::string& path, std::size_t max_size, std::string* content) {
  const DirName split = SplitDirName(path);
  if (split.name.empty()) return -EISDIR;
  UniqueFd dir;
  if (const int rc = OpenDirectoryNoLinks(split.dir, &dir); rc != 0) return rc;
  // O_NONBLOCK: opening a FIFO or a device must not wait for a writer or a
  // carrier; O_NOFOLLOW: the name itself must be the file, not a link to one.
  UniqueFd fd(::openat(dir.Get(), split.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (!fd) return -errno;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return -errno;
  if (S_ISDIR(st.st_mode)) return -EISDIR;
  if (!S_ISREG(st.st_mode)) return -EINVAL;
  if (static_cast<std::size_t>(st.st_size) > max_size) return -EFBIG;
  std::string data;
  data.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  for (;;) {
    if (got == data.size()) {
      // The file may have grown since fstat; read on up to the cap.
      if (data.size() >= max_size + 1) return -EFBIG;
      data.resize(std::min(max_size + 1, data.size() + 65536));
    }
    const ssize_t n = ::read(fd.Get(), data.data() + got, data.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > max_size) return -EFBIG;
  data.resize(got);
  content->swap(data);
  return 0;
}

int ReplaceFile(const std::string& path, const std::function<int(int fd)>& write_body) {
  if (path.empty() || path.back() == '/') return -EISDIR;
  const DirName split = SplitDirName(path);
  UniqueFd dir;
  if (const int rc = OpenDirectoryNoLinks(split.dir, &dir); rc != 0) return rc;
  std::string temp;
  UniqueFd fd;
  if (const int rc = CreateTemporary(dir.Get(), &temp, &fd); rc != 0) return rc;

  int rc = write_body(fd.Get());
  if (rc == 0 && ::fsync(fd.Get()) != 0) rc = -errno;
  if (rc == 0 && ::close(fd.Release()) != 0) rc = -errno;
  if (rc == 0 && ::renameat(dir.Get(), temp.c_str(), dir.Get(), split.name.c_str()) != 0) rc = -errno;
  if (rc != 0) {
    ::unlinkat(dir.Get(), temp.c_str(), 0);
    return rc;
  }
  UniqueFd sync(::openat(dir.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (sync && ::fsync(sync.Get()) != 0 && errno != EINVAL) return -errno;
  return 0;
}

}  // namespace cfgtree
