// What a descriptor number referred to when the library opened it. A caller
// may close our descriptors (a daemon that detaches closes them all) and get
// the same number back for a file of its own: before using or closing a
// number again the library checks that it is still the same open file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace wto {

class FdIdentity {
 public:
  FdIdentity() = default;
  // The identity of fd now; empty when fd is not open.
  static FdIdentity Of(int fd) noexcept {
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0) return {};
    return FdIdentity(st.st_dev, st.st_ino);
  }
  static FdIdentity Of(const struct stat& st) noexcept { return FdIdentity(st.st_dev, st.st_ino); }

  // True when fd still refers to the file this identity was taken from.
  bool Matches(int fd) const noexcept { return known_ && Of(fd) == *this; }
  bool operator==(const FdIdentity& other) const noexcept {
    return known_ == other.known_ && dev_ == other.dev_ && ino_ == other.ino_;
  }

 private:
  FdIdentity(dev_t dev, ino_t ino) noexcept : dev_(dev), ino_(ino), known_(true) {}

  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool known_ = false;
};

}  // namespace wto
