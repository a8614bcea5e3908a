// Who may change a file or a folder, told by its status: root, its owner,
// and the group or others where a write bit lets them in. For a folder that
// is who may add, rename or remove its entries, so who could put something
// else at a path in it. Allocates nothing, so that it may judge where an
// allocation must not fail (a lock's constructor).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace wto {

// Owned by root or by `uid`.
inline bool OwnedByRootOr(const struct stat& st, uid_t uid) noexcept { return st.st_uid == 0 || st.st_uid == uid; }

// No write bit for group or others: only its owner (and root) may write it.
inline bool WritableByOwnerAlone(const struct stat& st) noexcept { return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

// Only root or `uid` may change it.
inline bool OnlyRootOrMayChange(const struct stat& st, uid_t uid) noexcept {
  return OwnedByRootOr(st, uid) && WritableByOwnerAlone(st);
}

// Whether `path` (a link followed) is a folder that only root or `uid` may
// change.
inline bool FolderOnlyRootOrMayChange(const char* path, uid_t uid) noexcept {
  struct stat st{};
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) && OnlyRootOrMayChange(st, uid);
}

}  // namespace wto
