#include "core/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "cfgtree/dir_name.hpp"
#include "cfgtree/unique_fd.hpp"

namespace cfgtree {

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
  // O_NONBLOCK: opening a FIFO or a device must not wait for a writer or a
  // carrier; O_NOFOLLOW: the name itself must be the file, not a link to one.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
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
  const std::string dir = SplitDirName(path).dir;
  // A short temporary name, so a target name near NAME_MAX still works.
  std::string temp = (dir == "/" ? "" : dir) + "/.cfgtree.XXXXXX";
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return -errno;

  int rc = write_body(fd.Get());
  if (rc == 0 && ::fsync(fd.Get()) != 0) rc = -errno;
  if (rc == 0 && ::close(fd.Release()) != 0) rc = -errno;
  if (rc == 0 && ::rename(temp.c_str(), path.c_str()) != 0) rc = -errno;
  if (rc != 0) {
    ::unlink(temp.c_str());
    return rc;
  }
  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd && ::fsync(dir_fd.Get()) != 0 && errno != EINVAL) return -errno;
  return 0;
}

}  // namespace cfgtree
