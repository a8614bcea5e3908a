/* Preloaded into wtoctl to stand for a tree daemon that answers every write
 * with success and keeps none of them. */
int cfgtreec_set(const char *sock, int flags, const char *path, const char *value);

int cfgtreec_set(const char *sock, int flags, const char *path, const char *value) {
  (void)sock;
  (void)flags;
  (void)path;
  (void)value;
  return 0;
}
