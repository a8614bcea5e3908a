/*
 * A device's own client header as the library may meet it: the six calls
 * and nothing else of the stand-in's (no limits, socket names or extras),
 * for the build against a six-call client.
 */
#ifndef CFGTREEC_H
#define CFGTREEC_H

#ifdef __cplusplus
extern "C" {
#endif

int cfgtreec_get_wb(const char *sock, int flags, const char *path, char *buf, int len);
int cfgtreec_set(const char *sock, int flags, const char *path, const char *value);
int cfgtreec_del(const char *sock, int flags, const char *path);
int cfgtreec_reload(const char *sock, int flags, const char *file);
int cfgtreec_dump(const char *sock, int flags, const char *file);
int xml_get_int(const char *path);

#ifdef __cplusplus
}
#endif

#endif /* CFGTREEC_H */
