/* Compiled as C11 and as C++ with every warning an error: the public headers
 * must stand alone, survive a second inclusion and declare the interface with
 * exactly these types. */
#include "wto.h"
#include "wto.h"
#include "cfgtreec.h"
#include "cfgtreec.h"

#ifdef __cplusplus
/* All the checking is done by the compiler: sizes and result codes by assertions, function types
   by initialising a table of pointers. Nothing here has to run. C++ and C11 spell the assertion
   differently, and this macro gives both one form with a message. */
#define CHECK(cond, what) static_assert(cond, what)
#else
#define CHECK(cond, what) _Static_assert(cond, what)
#endif

/* The operand of sizeof is not evaluated, so the null pointer is never followed; it only names the
   member without needing an object. The size is one more than the longest name, for the
   terminator: 127 + 1 = 128. */
CHECK(sizeof(((wto_node *)0)->name) == 128, "wto_node.name holds 127 characters");
CHECK(sizeof(((wto_node *)0)->wto_ip) == 64, "wto_node.wto_ip holds 63 characters");
CHECK(sizeof(((wto_node *)0)->wto_time) == 4, "wto_node.wto_time is 32-bit");
CHECK(sizeof(((wto_list_t *)0)->count) == 4, "wto_list_t.count is 32-bit");
/* Callers compile these numbers in, so changing one would make programs built earlier misread the
   result. */
CHECK(WTO_ACTIVE == 1 && WTO_NOT_LOGGED_IN == 2 && WTO_BAD_ARGUMENT == 3 && WTO_NO_SETTING == 4 &&
          WTO_OTHER_ADDRESS == 5 && WTO_TIMED_OUT == 6,
      "wto_chkTime result codes");

/* Each pointer must take the declared function without a conversion. */
struct wto_interface {
    void (*setTime)(const char *, const char *);
    int (*chkTime)(const char *, const char *);
    int (*getTime)(const char *, const char *);
    void (*delTime)(const char *);
    int (*delAllTime)(void);
    void (*resetTime)(void);
    void (*delTimeoutNode)(void);
    void (*showAll)(void);
    int (*setTimeResult)(const char *, const char *);
    int (*delTimeResult)(const char *);
    int (*resetTimeResult)(void);
    int (*delTimeoutNodeResult)(void);
    int (*getTable)(wto_node **, int *);
    void (*freeTable)(wto_node *);
    int (*setTimeUnlessActiveElsewhere)(const char *, const char *);
    int (*delTimeIfFrom)(const char *, const char *);
    const char *(*lastError)(void);
    int (*isValidName)(const char *);
    int (*xml_get_str)(const char *, int, char *);
    int (*xml_get_int)(const char *);
    int (*xml_set_str)(const char *, const char *);
    int (*xml_set_int)(const char *, int);
    int (*xml_del)(const char *);
    int (*xml_read_file)(const char *);
    int (*xml_write_file)(const char *);
    int (*init_daemon)(void);
    void (*create_socket)(void);
    void (*destroy_socket)(void);
    int32_t (*uptime)(void);
    bool (*valid_ip)(const char *);
    int (*lock)(int, int, int, int64_t, int, int64_t);
    void (*trim)(char *);
    int (*encode)(char *, const char *, int);
    int (*decode)(unsigned char *, const char *, int);
    void (*sha_init)(uint32_t *);
    void (*sha_hash)(const unsigned char *, uint32_t *);
    void (*do_sha_hash)(uint32_t *, const unsigned char *);
    char *(*sprint)(const uint32_t *);
    char *(*sha1_crypt)(const char *);
    char *(*pw_encrypt)(const char *, const char *);
    int (*check_passwd)(const char *, const char *);
    int (*get_wb)(const char *, int, const char *, char *, int);
    int (*set)(const char *, int, const char *, const char *);
    int (*del)(const char *, int, const char *);
    int (*reload)(const char *, int, const char *);
    int (*dump)(const char *, int, const char *);
    int (*platform_get_int)(const char *);
    wto_list_t *list;
    wto_list_t **list_pointer;
};

extern const struct wto_interface wto_interface_check;
const struct wto_interface wto_interface_check = {
    wto_setTime, wto_chkTime, wto_getTime, wto_delTime, wto_delAllTime, wto_resetTime,
    wto_delTimeoutNode, wto_showAll, wto_setTimeResult, wto_delTimeResult, wto_resetTimeResult,
    wto_delTimeoutNodeResult, wto_getTable, wto_freeTable,
    wto_setTimeUnlessActiveElsewhere, wto_delTimeIfFrom, wto_lastError, wto_isValidName, wto_xml_get_str, wto_xml_get_int, wto_xml_set_str,
    wto_xml_set_int, wto_xml_del, wto_xml_read_file, wto_xml_write_file, init_xml_daemon,
    create_wto_xml_socket, destroy_wto_xml_socket, wto_get_uptime, isValidIpAddress, lock_reg,
    remove_0D_0A, Encode_b64, Decode_b64, sha_init, sha_hash, do_sha_hash, sprint_sha1_hash,
    sha1_crypt, pw_encrypt, check_passwd, cfgtreec_get_wb, cfgtreec_set, cfgtreec_del,
    cfgtreec_reload, cfgtreec_dump, xml_get_int, &wto_list, &p_wto_list};
