/* Preloaded into wtoctl to stand for a platform client that gives -1 for
 * every failure, as a closed one may: a missing node and a daemon that
 * failed then look alike, and so does the delete of a node that is not
 * there (which the stand-in answers with 0). */
#define _GNU_SOURCE
#include <dlfcn.h>

typedef int (*get_fn)(const char *, int, const char *, char *, int);
typedef int (*set_fn)(const char *, int, const char *, const char *);
typedef int (*path_fn)(const char *, int, const char *);

int cfgtreec_get_wb(const char *sock, int flags, const char *path, char *buf, int len);
int cfgtreec_set(const char *sock, int flags, const char *path, const char *value);
int cfgtreec_del(const char *sock, int flags, const char *path);
int cfgtreec_reload(const char *sock, int flags, const char *file);
int cfgtreec_dump(const char *sock, int flags, const char *file);

static int minus_one(int rc) { return rc == 0 ? 0 : -1; }

int cfgtreec_get_wb(const char *sock, int flags, const char *path, char *buf, int len) {
  get_fn real = (get_fn)dlsym(RTLD_NEXT, "cfgtreec_get_wb");
  return minus_one(real(sock, flags, path, buf, len));
}

int cfgtreec_set(const char *sock, int flags, const char *path, const char *value) {
  set_fn real = (set_fn)dlsym(RTLD_NEXT, "cfgtreec_set");
  return minus_one(real(sock, flags, path, value));
}

int cfgtreec_del(const char *sock, int flags, const char *path) {
  get_fn get = (get_fn)dlsym(RTLD_NEXT, "cfgtreec_get_wb");
  path_fn real = (path_fn)dlsym(RTLD_NEXT, "cfgtreec_del");
  char text[2];
  if (get(sock, flags, path, text, sizeof text) != 0) return -1;
  return minus_one(real(sock, flags, path));
}

int cfgtreec_reload(const char *sock, int flags, const char *file) {
  path_fn real = (path_fn)dlsym(RTLD_NEXT, "cfgtreec_reload");
  return minus_one(real(sock, flags, file));
}

int cfgtreec_dump(const char *sock, int flags, const char *file) {
  path_fn real = (path_fn)dlsym(RTLD_NEXT, "cfgtreec_dump");
  return minus_one(real(sock, flags, file));
}
