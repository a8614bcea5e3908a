/*
 * cfgtreec: client of the cfgtree configuration-tree daemon.
 *
 * Every call is one request and one reply on a connection kept open per
 * process and socket path. A call that finds the daemon restarted reconnects
 * and retries once; a forked child never uses its parent's connection.
 * Results are 0 or a negative errno value (-ENOENT: no such node or no
 * daemon at the socket; -ECONNREFUSED: nobody listens; -EINVAL: malformed
 * path; -EMSGSIZE: path or value over the daemon's limits; -EIO: file error;
 * -ETIMEDOUT: the daemon did not answer within 5 s). Paths are at most 4096
 * bytes, values at most 65536. Relative file names of dump and reload are
 * taken from the caller's working directory. Before its first request on a
 * connection the client asks the kernel who serves it: a daemon running as
 * a uid other than root or the caller's effective uid gets nothing
 * (-EPERM); root also trusts another uid's daemon whose socket file and
 * folder are that uid's (the folder may be root's), the folder writable by
 * no group or others. A NULL pointer argument gives
 * the function's failure result: -EINVAL, or -1 from xml_get_int.
 * `flags` is reserved and must be 0. cfgtreec_last_error() tells why a
 * call failed, for messages: -ENOENT, for one, may mean either.
 */
#ifndef CFGTREEC_H
#define CFGTREEC_H

#if defined(CFGTREEC_BUILDING_LIBRARY)
#define CFGTREEC_EXPORT __attribute__((visibility("default")))
#else
#define CFGTREEC_EXPORT
#endif

/* The stand-in's fixed names and limits, defined here once for its client,
 * its daemon, its tools and whoever else speaks to them. */
#define CFGTREEC_PLATFORM_SOCKET "/var/run/cfgtree_sock" /* the platform's own tree */
#define CFGTREEC_MAX_PATH 4096                           /* bytes of a path or file name */
#define CFGTREEC_MAX_VALUE 65536                         /* bytes of a node's text */

#ifdef __cplusplus
extern "C" {
#endif

/* Copies the node's text into buf, cut to len-1 bytes and NUL-terminated.
 * Returns 0; negative when there is no such node or the daemon cannot be
 * reached, and then buf is untouched. */
CFGTREEC_EXPORT int cfgtreec_get_wb(const char *sock, int flags,
                                    const char *path, char *buf, int len);
/* Creates or replaces the node's text, creating missing parents. */
CFGTREEC_EXPORT int cfgtreec_set(const char *sock, int flags, const char *path,
                                 const char *value);
/* Removes the node and its subtree; 0 also when there was none. */
CFGTREEC_EXPORT int cfgtreec_del(const char *sock, int flags, const char *path);
/* The daemon replaces its tree with the XML file's; on any error the tree
 * stays as it was. */
CFGTREEC_EXPORT int cfgtreec_reload(const char *sock, int flags,
                                    const char *file);
/* The daemon writes its tree to the XML file, replacing it atomically. */
CFGTREEC_EXPORT int cfgtreec_dump(const char *sock, int flags,
                                  const char *file);
/* Why the calling thread's last call failed, as one line of text: the
 * daemon's own reason (for a reload, for example "line 3: mismatched tag";
 * for a malformed path, what is wrong with it), "no such node", or "no
 * daemon at SOCKET (is it running?)" when nothing serves the socket. ""
 * after a call that succeeded. The text stays valid until the thread's next
 * call. */
CFGTREEC_EXPORT const char *cfgtreec_last_error(void);
/* The node at path of the platform tree ("/var/run/cfgtree_sock") as a
 * base-10 number: optional sign and digits only, blanks around them allowed,
 * saturated at the int bounds. -1 when the node is missing, the daemon
 * unreachable, or the text anything else ("", "abc", "0x10", "12abc"). */
CFGTREEC_EXPORT int xml_get_int(const char *path);

/* Pins the connection to sock to the daemon serving it now (connecting if
 * needed) and tells that daemon's identity: its process id and its start
 * time (clock ticks after boot, field 22 of /proc/PID/stat). A daemon whose
 * identity cannot be told (its pid outside our pid namespace, its /proc
 * entry hidden) could not be told from a later one: it is not pinned, and
 * the call fails with -ESRCH. Until the matching cfgtreec_unpin, a call on
 * sock that would reach another daemon (the pinned one died and another
 * took its place) fails with -ESTALE and sends nothing. Pins nest. 0 or a
 * negative errno value, as the other calls. */
CFGTREEC_EXPORT int cfgtreec_pin(const char *sock, long long *pid,
                                 unsigned long long *start);
/* Ends one pin of sock; nothing when it is not pinned. */
CFGTREEC_EXPORT void cfgtreec_unpin(const char *sock);

#ifdef __cplusplus
}
#endif

#endif /* CFGTREEC_H */
