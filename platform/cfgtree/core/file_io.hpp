// Whole-file reads with a size cap and crash-safe whole-file replacement.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace cfgtree {

// Reads the regular file at path without blocking on it: a FIFO, device or
// directory is refused (-EINVAL, -EISDIR) before any read, a symbolic link
// at path or in any directory on the way too (-ELOOP); -EFBIG past
// max_size, else 0 or -errno.
int ReadWholeFile(const std::string& path, std::size_t max_size, std::string* content);

// Replaces the file at path with what `write_body(fd)` writes (it returns 0
// or -errno): a temporary file in the same directory is written, fsynced and
// renamed over path, then the directory is fsynced. A symbolic link in a
// directory on the way is -ELOOP (one at path itself is replaced). On any
// failure the temporary file is removed and the old file stays as it was.
int ReplaceFile(const std::string& path, const std::function<int(int fd)>& write_body);

// Writes all of data to fd; 0 or -errno.
int WriteAll(int fd, const char* data, std::size_t size);

}  // namespace cfgtree
