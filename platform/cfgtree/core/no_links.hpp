// Directories opened without following a symbolic link in any component
// of their path, so that a link another user plants on the way to a file
// the daemon dumps or reloads cannot send it into a folder of their choice.
#pragma once

#include <string>

#include "cfgtree/unique_fd.hpp"

namespace cfgtree {

// Opens the directory at `dir` (O_PATH): by openat2 with
// RESOLVE_NO_SYMLINKS where the kernel has it, else component by
// component. 0, -ELOOP when a component is a link, or another -errno.
int OpenDirectoryNoLinks(const std::string& dir, UniqueFd* out);

// The way without openat2: each component opened with O_NOFOLLOW from
// the one before.
int OpenDirectoryByComponents(const std::string& dir, UniqueFd* out);

}  // namespace cfgtree
