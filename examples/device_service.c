/* device_service: what a network service on the device does with libwto.
 *
 *   device_service login NAME IP      the password on standard input
 *   device_service request NAME IP    a later request of NAME from IP
 *   device_service logout NAME
 *
 * A real service runs these steps inside its own request loop; here each
 * is one run, so a shell (or a test) can drive every answer. It prints the
 * answer it would give, and exits 0 (done, or served), 1 (refused: wrong
 * password, not logged in, timed out, in use elsewhere), 2 (a bad request)
 * or 3 (the login table cannot be used now; try again later).
 *
 * Build: cc device_service.c $(pkg-config --cflags --libs libwto)
 */
#define _DEFAULT_SOURCE /* explicit_bzero */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <wto.h>

enum { DONE = 0, REFUSED = 1, BAD_REQUEST = 2, UNAVAILABLE = 3 };

/* Says why a change of the table did not take: the ...Result calls give
 * 0 or a negative errno value, and on failure nothing was changed. */
static int not_taken(const char *what, int rc) {
  switch (rc) {
    case -EAGAIN: /* another process held the table lock throughout */
      printf("503 %s: the login table is busy, try again\n", what);
      return UNAVAILABLE;
    case -EIO: /* no private tree daemon (is cfgtree on PATH?), or it failed */
      printf("503 %s: the login table cannot be used\n", what);
      return UNAVAILABLE;
    case -EINVAL: /* a name or an address the table does not take */
      printf("400 %s: bad user name or address\n", what);
      return BAD_REQUEST;
    case -ENOMEM:
      printf("503 %s: out of memory\n", what);
      return UNAVAILABLE;
    default:
      printf("503 %s: %s\n", what, strerror(-rc));
      return UNAVAILABLE;
  }
}

/* The password is checked against /etc/shadow (so the service runs as
 * root); only a match records the login, from the client's address as
 * inet_ntop writes it, the same text at every later check. */
static int login(const char *name, const char *ip) {
  char password[512];
  if (fgets(password, sizeof password, stdin) == NULL) password[0] = '\0';
  remove_0D_0A(password);
  const int match = check_passwd(name, password);
  explicit_bzero(password, sizeof password);
  if (match != 1) {
    /* The same answer whichever of the two was wrong. */
    printf("401 wrong user name or password\n");
    return REFUSED;
  }
  const int rc = wto_setTimeResult(name, ip);
  if (rc != 0) return not_taken("login", rc);
  printf("200 %s logged in from %s\n", name, ip);
  return DONE;
}

/* Every later request first asks the table; wto_chkTime refreshes the
 * user's last activity when it answers WTO_ACTIVE. */
static int request(const char *name, const char *ip) {
  const int code = wto_chkTime(name, ip);
  switch (code) {
    case WTO_ACTIVE:
      printf("200 the page for %s\n", name);
      return DONE;
    case WTO_NOT_LOGGED_IN:
      /* Also the answer when the table could not be read: log in again. */
      printf("302 to the login page: %s is not logged in\n", name);
      return REFUSED;
    case WTO_BAD_ARGUMENT:
      printf("400 empty user name or malformed address\n");
      return BAD_REQUEST;
    case WTO_NO_SETTING:
      printf("503 the idle timeout is not configured\n");
      return UNAVAILABLE;
    case WTO_OTHER_ADDRESS:
      /* The record is left as it is: the user's own session goes on. */
      printf("403 this account is in use from another address\n");
      return REFUSED;
    case WTO_TIMED_OUT:
      /* The library has removed the record already. */
      printf("302 to the login page: the session ended without activity\n");
      return REFUSED;
    default:
      printf("500 unknown answer %d\n", code);
      return UNAVAILABLE;
  }
}

static int logout(const char *name) {
  const int rc = wto_delTimeResult(name);
  if (rc == -ENOENT) {
    /* Timed out, or logged out elsewhere: the user is out either way. */
    printf("200 %s was not logged in\n", name);
    return DONE;
  }
  if (rc != 0) return not_taken("logout", rc);
  printf("200 %s logged out\n", name);
  return DONE;
}

static int usage(void) {
  fprintf(stderr,
          "usage: device_service login NAME IP   (the password on standard input)\n"
          "       device_service request NAME IP\n"
          "       device_service logout NAME\n");
  return BAD_REQUEST;
}

int main(int argc, char **argv) {
  if (argc < 3) return usage();
  const char *step = argv[1];
  const char *name = argv[2];
  if (strcmp(step, "login") == 0 && argc == 4) return login(name, argv[3]);
  if (strcmp(step, "request") == 0 && argc == 4) return request(name, argv[3]);
  if (strcmp(step, "logout") == 0 && argc == 3) return logout(name);
  return usage();
}
