/* A program of the device built against the installed package: it prints
 * what the library answers, and exits non-zero when an answer is wrong. Run
 * in the sandbox with the platform tree serving /system_mgr/idle/time = 5. */
#include <stdio.h>
#include <string.h>

#include <wto.h>
#ifdef WTO_CONSUMER_CFGTREEC
#include <cfgtreec.h>
#endif

/* Asks the library about fixed inputs and compares each answer with a known one through two
   helpers, which print the answer and count a mismatch here without stopping the run. The pure
   functions come first, then the daemon is started and one login is stored, on which the later
   lookups depend. The count decides the exit code at the end. */
static int failures;

static void expect_int(const char *what, int got, int want) {
    printf("%s: %d\n", what, got);
    if (got != want) {
        fprintf(stderr, "consumer: %s gave %d, expected %d\n", what, got, want);
        ++failures;
    }
}

static void expect_str(const char *what, const char *got, const char *want) {
    printf("%s: %s\n", what, got);
    if (strcmp(got, want) != 0) {
        fprintf(stderr, "consumer: %s gave '%s', expected '%s'\n", what, got, want);
        ++failures;
    }
}

int main(void) {
    char text[64];

    expect_int("isValidIpAddress 192.0.2.10", isValidIpAddress("192.0.2.10"), 1);
    expect_int("isValidIpAddress 256.0.2.10", isValidIpAddress("256.0.2.10"), 0);
    expect_int("isValidIpAddress 2001:db8::1", isValidIpAddress("2001:db8::1"), 1);
    /* The 5 bytes of "hello" become two groups of four characters, so the result is the text's
       length, 8, without its terminator. */
    expect_int("Encode_b64 hello", Encode_b64(text, "hello", (int)sizeof text), 8);
    expect_str("Encode_b64 text", text, "aGVsbG8=");
    expect_int("wto_get_uptime >= 0", wto_get_uptime() >= 0, 1);

    expect_int("init_xml_daemon", init_xml_daemon(), 0);
    wto_setTime("alice", "192.0.2.10");
    expect_int("wto_chkTime alice 192.0.2.10", wto_chkTime("alice", "192.0.2.10"), WTO_ACTIVE);
    expect_int("wto_chkTime alice 198.51.100.7", wto_chkTime("alice", "198.51.100.7"), WTO_OTHER_ADDRESS);
    expect_int("wto_chkTime bob 192.0.2.10", wto_chkTime("bob", "192.0.2.10"), WTO_NOT_LOGGED_IN);
    /* Alice has a record, yet an address of three parts is refused as an argument rather than
       reported as another address. */
    expect_int("wto_chkTime alice 192.0.2", wto_chkTime("alice", "192.0.2"), WTO_BAD_ARGUMENT);
    expect_int("wto_getTime bob", wto_getTime("bob", "192.0.2.10"), -1);
    /* Only alice was stored: the checks for bob and for the other address must not have added a
       record. The table has to be empty when the program starts. */
    expect_int("wto_xml_get_int /wto/count", wto_xml_get_int("/wto/count"), 1);
    /* Sends out the buffered lines first, so that they precede the listing however it is written. */
    fflush(stdout);
    wto_showAll();

#ifdef WTO_CONSUMER_CFGTREEC
    /* The buffer still holds the base64 text; cleared, it cannot pass off an old value as the
       answer of a call that wrote nothing. */
    memset(text, 0, sizeof text);
    expect_int("cfgtreec_get_wb idle",
               cfgtreec_get_wb(CFGTREEC_PLATFORM_SOCKET, 0, WTO_IDLE_SETTING, text, (int)sizeof text), 0);
    expect_str("idle text", text, "5");
    expect_int("xml_get_int idle", xml_get_int(WTO_IDLE_SETTING), 5);
    memset(text, 0, sizeof text);
    expect_int("cfgtreec_get_wb name",
               cfgtreec_get_wb(WTO_XML_SOCKET, 0, "/wto/item:1/name", text, (int)sizeof text), 0);
    expect_str("name text", text, "alice");
#endif
    /* Not the count itself: an exit status keeps only the low 8 bits, so 256 failures would read
       as success. */
    return failures == 0 ? 0 : 1;
}
