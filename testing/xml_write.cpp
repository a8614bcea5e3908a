// wto-xml-write set PATH VALUE | del PATH: changes the private tree through
// libwto's wto_xml_set_str or wto_xml_del, as a program beside the library
// writes it, for tests in Python or shell. Such a write reaches every
// process's copy of the login table at once; one made straight on the
// socket (cfgtreectl) only once a copy has aged out. Exits 0 when made.
#include <cstdio>
#include <cstring>

#include "wto.h"

int main(int argc, char** argv) {
  int rc = 0;
  if (argc == 4 && std::strcmp(argv[1], "set") == 0) {
    rc = wto_xml_set_str(argv[2], argv[3]);
  } else if (argc == 3 && std::strcmp(argv[1], "del") == 0) {
    rc = wto_xml_del(argv[2]);
  } else {
    std::fprintf(stderr, "usage: wto-xml-write set PATH VALUE | del PATH\n");
    return 2;
  }
  if (rc != 0) std::fprintf(stderr, "wto-xml-write: %s: error %d\n", argv[2], rc);
  return rc == 0 ? 0 : 1;
}
