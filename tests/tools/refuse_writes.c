/* Preloaded into wtoctl to stand for a tree daemon with no room left: it
 * refuses every write for good. */
#include <errno.h>

int cfgtreec_set(const char *sock, int flags, const char *path, const char *value);

int cfgtreec_set(const char *sock, int flags, const char *path, const char *value) {
  (void)sock;
  (void)flags;
  (void)path;
  (void)value;
  return -ENOSPC;
}
