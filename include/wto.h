/*
 * libwto: the login idle-timeout table, the shadow password check and the
 * small helpers shared by the device's network services.
 *
 * Conventions
 *  - Plain C: every function is callable from C and C++; no exceptions and
 *    no callbacks cross this interface.
 *  - Errors come back as return values only: the result codes of
 *    wto_chkTime, -1 from wto_getTime, 0/1 from check_passwd,
 *    isValidIpAddress and wto_isValidName, NULL when an allocation fails,
 *    or the configuration tree client's own result (0 or negative) from the
 *    wto_xml_* wrappers.
 *  - A NULL pointer argument gives the function's failure result (above);
 *    a function that returns nothing then does nothing.
 *  - Strings returned by sprint_sha1_hash, sha1_crypt and the "$2$" branch of
 *    pw_encrypt are allocated with malloc and freed by the caller; the crypt
 *    branch of pw_encrypt returns a static buffer of the calling thread. All
 *    other strings belong to the caller.
 *  - Thread-safe: any number of threads may call any function at once. The
 *    library serialises its login operations within the process (and, with
 *    the lock file, between processes); a fork() waits until no other thread
 *    is inside, so the child can use the library. wto_list is the library's
 *    while an operation runs. Between processes the private configuration
 *    tree is the shared state.
 *  - Not async-signal-safe: no function may be called from a signal
 *    handler. The login operations take the library's mutex and the lock
 *    file and allocate; a handler that interrupts its own thread inside the
 *    library deadlocks on those, or breaks the call it interrupted.
 *  - Times are the caller's CLOCK_MONOTONIC seconds (wto_get_uptime): every
 *    stamp is taken, and every idle time computed, by the clock of the
 *    process that calls. The callers sharing one table must share one
 *    monotonic clock. A caller in another time namespace reads the clock
 *    moved by that namespace's offset: a record it stamps looks to the
 *    others idle by that much less (a negative idle time, wto_getTime below
 *    0, when its clock is ahead: the record outlives the timeout by the
 *    offset) or by that much more (timed out early, when its clock is
 *    behind); the others' records look to it shifted the other way.
 *
 * Fixed paths
 *  - "/var/run/cfgtree_sock_wto": socket of the private tree daemon, started
 *    on demand as "cfgtree -n config -s /var/run/cfgtree_sock_wto".
 *  - "/system_mgr/idle/time": the idle timeout in minutes, read from the
 *    platform's configuration tree.
 *  - "/var/lock/wto.lock": serialises the login table's changes between
 *    processes, and holds the intent record of a change being stored: the
 *    next operation completes it, so every change is whole or not made.
 *  - "/etc/shadow": read by check_passwd.
 */
#ifndef WTO_H
#define WTO_H

/* The version of this header; a test keeps it equal to the project's. */
#define WTO_VERSION_MAJOR 1
#define WTO_VERSION_MINOR 3
#define WTO_VERSION_PATCH 0
#define WTO_VERSION_STRING "1.3.0"

#include <stdint.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

/* The private tree's socket and the command that starts its daemon. */
#define WTO_XML_SOCKET "/var/run/cfgtree_sock_wto"
#define WTO_XML_DAEMON_COMMAND "cfgtree -n config -s " WTO_XML_SOCKET " &"
/* The platform tree's node that holds the idle timeout in minutes. */
#define WTO_IDLE_SETTING "/system_mgr/idle/time"
/* The table's nodes in the private tree: WTO_TABLE_COUNT holds the number
 * of records, and record N (1..count, in table order) is the node
 * WTO_TABLE_ITEM "N" with the four leaves below. An empty table has no
 * WTO_TABLE_ROOT node. A program lists the table with wto_getTable: these
 * are for tools that look at the stored tree itself. */
#define WTO_TABLE_ROOT "/wto"
#define WTO_TABLE_COUNT WTO_TABLE_ROOT "/count"
#define WTO_TABLE_ITEM WTO_TABLE_ROOT "/item:"
#define WTO_TABLE_NAME "name"       /* the user name */
#define WTO_TABLE_IP "wto_ip"       /* the address it logged in from */
#define WTO_TABLE_TIME "wto_time"   /* last activity, wto_get_uptime() seconds */
#define WTO_TABLE_LOGIN "wto_login" /* the login flag */

#if defined(WTO_BUILDING_LIBRARY)
#define WTO_EXPORT __attribute__((visibility("default")))
#else
#define WTO_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Login table ------------------------------------------------------ */

/* One logged-in user. The layout is part of the ABI. */
typedef struct wto_node {
    char name[128];        /* user name, the key; at most 127 characters */
    char wto_ip[64];       /* client address text; at most 63 characters */
    int32_t wto_time;      /* last activity, in wto_get_uptime() seconds */
    int32_t wto_login;     /* login flag; 1 means logged in */
    struct wto_node *next; /* following record, NULL for the last */
} wto_node;

/* The table header. `count` alone decides emptiness. */
typedef struct wto_list_t {
    int32_t count;
    wto_node *head;
    wto_node *tail;
} wto_list_t;

/* The process's table header, empty between operations. */
WTO_EXPORT extern wto_list_t wto_list;
/* Every table operation reaches the header through this pointer, read anew
 * at each call; pointing it elsewhere redirects the whole library. */
WTO_EXPORT extern wto_list_t *p_wto_list;

/* ---- Login operations ------------------------------------------------- */

/* Result codes of wto_chkTime. */
enum {
    WTO_ACTIVE = 1,       /* active: last activity refreshed (or idle setting 0) */
    WTO_NOT_LOGGED_IN = 2, /* no record, or its login flag is not 1; or the
                              table could not be read or changed */
    WTO_BAD_ARGUMENT = 3, /* empty name or malformed address */
    WTO_NO_SETTING = 4,   /* the idle setting reads as -1 */
    WTO_OTHER_ADDRESS = 5, /* active, but from another address; nothing changed */
    WTO_TIMED_OUT = 6     /* timed out: the record was removed */
};

/* Records a login of `name` from `ip` now (login flag 1). A name of 128
 * characters or more or with a control byte (below 0x20, or 0x7f), an empty
 * name or a malformed address change nothing. */
WTO_EXPORT void wto_setTime(const char *name, const char *ip);
/* Checks a request of `name` from `ip` against the idle timeout; returns one
 * of the WTO_* result codes above. */
WTO_EXPORT int wto_chkTime(const char *name, const char *ip);
/* Returns the seconds since the last activity of `name`, or -1 when there is
 * no record, the table cannot be read, or the arguments are malformed. `ip`
 * is checked for form only. */
WTO_EXPORT int wto_getTime(const char *name, const char *ip);
/* Removes the record of `name`, if any. */
WTO_EXPORT void wto_delTime(const char *name);
/* Removes every record; returns 0 once the removal stands, negative when
 * nothing was changed. */
WTO_EXPORT int wto_delAllTime(void);
/* Sets every record's last activity to now. */
WTO_EXPORT void wto_resetTime(void);
/* Removes every record that has timed out. */
WTO_EXPORT void wto_delTimeoutNode(void);
/* Prints the table and the timeout to standard output. */
WTO_EXPORT void wto_showAll(void);

/* The same four changes, saying what happened (since 1.1, version node
 * LIBWTO_1.1); each void function above is its twin with the result
 * dropped. Every one returns
 *   0        done: the change stands (for wto_resetTimeResult and
 *            wto_delTimeoutNodeResult also when there was nothing to change;
 *            a purge without a timeout set changes nothing)
 *   -ENOENT  wto_delTimeResult only: the table holds no record of `name`
 *   -EAGAIN  the lock file could not be had within the call's bound
 *   -EIO     the private tree failed: no daemon, a read or a request
 *            failed, or it refused the change, which was then undone
 *   -EINVAL  an argument the void function refuses (see wto_setTime; an
 *            empty name for wto_delTimeResult)
 *   -ENOMEM  an allocation failed
 * and nothing was changed whenever the result is not 0. */
WTO_EXPORT int wto_setTimeResult(const char *name, const char *ip);
WTO_EXPORT int wto_delTimeResult(const char *name);
WTO_EXPORT int wto_resetTimeResult(void);
WTO_EXPORT int wto_delTimeoutNodeResult(void);

/* A copy of the whole table, in table order (since 1.1): read under the
 * lock file after a change left pending by another process is completed,
 * so it is never a table half stored. On 0, *records points to *count
 * records in one allocation, laid out as an array and linked by `next`
 * (NULL, and *count 0, for an empty table), which the caller frees with
 * wto_freeTable. Otherwise *records is NULL and *count 0, and the result
 * is -EAGAIN (the lock could not be had), -EIO (the private tree failed),
 * -EINVAL (a NULL argument) or -ENOMEM. */
WTO_EXPORT int wto_getTable(wto_node **records, int *count);
/* Frees what wto_getTable handed out; NULL does nothing. */
WTO_EXPORT void wto_freeTable(wto_node *records);

/* The two changes of a login session that another login of the same user
 * must not undo (since 1.2, version node LIBWTO_1.2). Each looks at the
 * user's record and changes it in one step under the lock file, so no other
 * change falls between the look and the change. Both return 0 or -errno as
 * the ...Result calls above (-EAGAIN, -EIO, -EINVAL, -ENOMEM), and nothing
 * was changed whenever the result is not 0.
 *
 * Records a login of `name` from `ip` now, as wto_setTimeResult does,
 * unless the table holds an active record of `name` from another address:
 * login flag 1 and not timed out (with the idle setting 0 no record times
 * out). That record is never overwritten: the result is then -EBUSY. When
 * telling takes the idle limit and the idle setting reads as -1, the result
 * is -ENODATA. A record from `ip` itself, and one that is logged out (flag
 * not 1) or timed out, is recorded over. */
WTO_EXPORT int wto_setTimeUnlessActiveElsewhere(const char *name, const char *ip);
/* Removes the record of `name`, as wto_delTimeResult does, only while it
 * holds the address `ip` (compared as text): -EBUSY when it holds another
 * (it is then another login's, and stays), -ENOENT when there is no record.
 * The last-activity time cannot tell two logins apart (every check moves
 * it): a later login of the same user from the same address is the same
 * login as far as the table can tell. */
WTO_EXPORT int wto_delTimeIfFrom(const char *name, const char *ip);

/* What the calling thread's last call of the library had to say beyond its
 * result, as one line of text (since 1.2): why it refused where the result
 * cannot tell (the private daemon not started because no trusted folder of
 * PATH holds cfgtree), or what it dropped on the way (a change left pending
 * by another caller that went past what such a change may do). "" when the
 * call had nothing to say. Each login operation, init_xml_daemon and
 * wto_isValidName clear it as they begin; the other calls leave it as it
 * is. The text stays valid until the thread's next call of the library. */
WTO_EXPORT const char *wto_lastError(void);

/* 1 when `name` can be a record's key, that is when wto_setTime records it:
 * 1 to 127 bytes, none of them a control byte (below 0x20, or 0x7f); any
 * other byte, as of a UTF-8 name, is taken as it is. 0 otherwise (also for
 * NULL), and then wto_lastError says which part of the rule it breaks
 * (since 1.3, version node LIBWTO_1.3). The table is not read: a service
 * checks a name with it before it goes further with a login. */
WTO_EXPORT int wto_isValidName(const char *name);

/* ---- Private configuration tree --------------------------------------- */

/* Each wrapper is one call of the tree client on the private socket; callers
 * other than the login operations call init_xml_daemon() first. */

/* Clears len bytes of buf, then copies the node's text into it, cut to
 * len-1 bytes. Returns 0, or negative (buf left cleared); negative without
 * touching buf when len <= 0. */
WTO_EXPORT int wto_xml_get_str(const char *path, int len, char *buf);
/* The node's text read as a base-10 number; 0 when it cannot be read. */
WTO_EXPORT int wto_xml_get_int(const char *path);
WTO_EXPORT int wto_xml_set_str(const char *path, const char *value);
WTO_EXPORT int wto_xml_set_int(const char *path, int value);
/* Removes the node and everything below it. */
WTO_EXPORT int wto_xml_del(const char *path);
/* The daemon replaces its tree with the XML file's. */
WTO_EXPORT int wto_xml_read_file(const char *path);
/* The daemon writes its tree to the XML file. */
WTO_EXPORT int wto_xml_write_file(const char *path);
/* Starts the private daemon unless it is serving; returns 0 once it serves,
 * -1 when it did not come up within 3 s of being started, or when its socket
 * cannot be reached for another reason (no permission, no descriptors left). */
WTO_EXPORT int init_xml_daemon(void);
/* Kept for callers of the old interface; they do nothing. */
WTO_EXPORT void create_wto_xml_socket(void);
WTO_EXPORT void destroy_wto_xml_socket(void);

/* ---- Clock, address and lock helpers ---------------------------------- */

/* Whole seconds of CLOCK_MONOTONIC, cut to 32 bits. */
WTO_EXPORT int32_t wto_get_uptime(void);
/* True for well-formed IPv4 dotted decimal, or IPv6 when the text has a
 * colon anywhere. */
WTO_EXPORT bool isValidIpAddress(const char *text);
/* fcntl(fd, cmd, &flock) with the given type, start, whence and length;
 * returns fcntl's result (0, or -1 with errno). */
WTO_EXPORT int lock_reg(int fd, int cmd, int type, int64_t offset, int whence,
                        int64_t len);

/* ---- Text and Base64 helpers ------------------------------------------ */

/* Trims trailing white space and control characters in place. */
WTO_EXPORT void remove_0D_0A(char *text);
/* Base64 of the text `source` into `target` (size bytes with terminator);
 * returns the length written, or -1 when it does not fit. */
WTO_EXPORT int Encode_b64(char *target, const char *source, int size);
/* Decodes the Base64 text `source` into `target` (size bytes), skipping
 * white space; returns the number of bytes, or -1 for invalid text or too
 * small a target. A text ending in padding needs one byte of room beyond the
 * result, and that byte is set to 0. */
WTO_EXPORT int Decode_b64(unsigned char *target, const char *source, int size);

/* ---- "$2$" digest ----------------------------------------------------- */

/* The digest state: five 32-bit words, word 0 first. */
WTO_EXPORT void sha_init(uint32_t *state);
/* One SHA-1 compression of the 64-byte block (words little-endian). */
WTO_EXPORT void sha_hash(const unsigned char *block, uint32_t *state);
/* sha_init(state), then sha_hash(block, state). */
WTO_EXPORT void do_sha_hash(uint32_t *state, const unsigned char *block);
/* "$2$" and the first 39 hex digits of the state: 42 characters, malloc'd. */
WTO_EXPORT char *sprint_sha1_hash(const uint32_t *state);
/* The "$2$" text of bytes 3..66 of key (at least 67 readable bytes). */
WTO_EXPORT char *sha1_crypt(const char *key);

/* ---- Passwords -------------------------------------------------------- */

/* The text to compare with the stored hash `salt`: when salt begins with
 * "$2$", sha1_crypt of key zero-padded to 67 bytes (caller frees; key is any
 * C string, read only up to its terminator), else crypt(3)'s (a static
 * buffer of the calling thread, valid until its next call; crypt(3) takes
 * keys up to 511 bytes). */
WTO_EXPORT char *pw_encrypt(const char *key, const char *salt);
/* 1 when password matches the user's hash in /etc/shadow, else 0. Limits:
 * a password up to 511 bytes, a stored hash up to 127; longer ones never
 * match. A "$2$" hash is checked on password bytes 3..66 only (characters
 * 4 to 67, missing ones taken as zero bytes). Every check, also for an
 * unknown or locked user, runs one hash, so its time does not tell them
 * from a wrong password. */
WTO_EXPORT int check_passwd(const char *name, const char *password);

#ifdef __cplusplus
}
#endif

#endif /* WTO_H */
