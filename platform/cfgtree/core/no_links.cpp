/*
 * Opens a directory as an O_PATH descriptor and refuses a symbolic link in any component.
 * OpenDirectoryNoLinks asks the kernel for this in one openat2 call and, where that call is
 * unavailable, hands over to OpenDirectoryByComponents, which walks the path name by name. Both
 * touch *out only on success.
 */
#include "core/no_links.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace cfgtree {
namespace {

constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// A component that is no directory: -ELOOP when it is a link.
int NotADirectory(int parent, const std::string& name) {
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return -ELOOP;
  return -ENOTDIR;
}

}  // namespace

int OpenDirectoryByComponents(const std::string& dir, UniqueFd* out) {
  UniqueFd at(::open(dir.starts_with('/') ? "/" : ".", kDirFlags));
  if (!at) return -errno;
  std::string_view rest = dir;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string name(rest.substr(0, slash));
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    // Doubled and trailing slashes give empty names: "a//b/" opens a, then b. A ".." is opened
    // like any other name.
    if (name.empty() || name == ".") continue;
    UniqueFd next(::openat(at.Get(), name.c_str(), kDirFlags | O_NOFOLLOW));
    // With O_DIRECTORY and O_NOFOLLOW a link fails as ENOTDIR, just as a plain file does, so a
    // second look tells them apart.
    if (!next) return errno == ENOTDIR ? NotADirectory(at.Get(), name) : -errno;
    at = std::move(next);
  }
  *out = std::move(at);
  return 0;
}

int OpenDirectoryNoLinks(const std::string& dir, UniqueFd* out) {
  open_how how{};
  how.flags = kDirFlags;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, dir.c_str(), &how, sizeof how);
  if (fd >= 0) {
    out->Reset(static_cast<int>(fd));
    return 0;
  }
  // No openat2 here (an old kernel, or a filter that refuses it).
  if (errno == ENOSYS || errno == EPERM || errno == E2BIG) return OpenDirectoryByComponents(dir, out);
  return -errno;
}

}  // namespace cfgtree
