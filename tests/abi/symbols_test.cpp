// The shared library's dynamic interface: exactly the documented names, and
// the SONAME programs are linked against.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "sandbox.hpp"

namespace wto::test {
namespace {

const std::set<std::string> kExported = {
    "wto_list", "p_wto_list", "wto_setTime", "wto_chkTime", "wto_getTime", "wto_delTime", "wto_delAllTime",
    "wto_resetTime", "wto_delTimeoutNode", "wto_showAll", "wto_xml_get_str", "wto_xml_get_int",
    "wto_xml_set_str", "wto_xml_set_int", "wto_xml_del", "wto_xml_read_file", "wto_xml_write_file",
    "init_xml_daemon", "create_wto_xml_socket", "destroy_wto_xml_socket", "wto_get_uptime",
    "isValidIpAddress", "lock_reg", "remove_0D_0A", "Encode_b64", "Decode_b64", "sha_init", "sha_hash",
    "do_sha_hash", "sprint_sha1_hash", "sha1_crypt", "pw_encrypt", "check_passwd"};
// Added in 1.1, in a version node of their own.
const std::set<std::string> kAddedIn1_1 = {"wto_setTimeResult", "wto_delTimeResult", "wto_resetTimeResult",
                                           "wto_delTimeoutNodeResult", "wto_getTable", "wto_freeTable"};
// Added in 1.2: the two changes of a login session, and the calling
// thread's last note.
const std::set<std::string> kAddedIn1_2 = {"wto_setTimeUnlessActiveElsewhere", "wto_delTimeIfFrom",
                                           "wto_lastError"};
// Added in 1.3: the user-name rule.
const std::set<std::string> kAddedIn1_3 = {"wto_isValidName"};

// Each defined name with its version node ("" when it has none).
std::map<std::string, std::string> VersionedSymbols(const std::string& library) {
  // The check on the status is an EXPECT because ASSERT cannot be used in a function that returns
  // a value; if nm fails, the callers go on with whatever was parsed.
  int status = 0;
  const std::string out = wto::sandbox::Run("nm -D --defined-only " + library, &status);
  EXPECT_EQ(status, 0) << out;
  std::map<std::string, std::string> names;
  std::istringstream lines(out);
  std::string address, type, name;
  // Each line must have three fields. Undefined symbols carry no address and would shift the
  // triples, which --defined-only prevents.
  while (lines >> address >> type >> name) {
    if (type == "A") continue;  // the version node itself
    // nm puts two at signs before a default version and one before a non-default one; either form
    // is skipped. For wto_list@@LIBWTO_1, at is 8, the name is the first 8 characters and the
    // version starts at 10, giving LIBWTO_1.
    const std::size_t at = name.find('@');
    names[name.substr(0, at)] = at == std::string::npos ? "" : name.substr(name.find_first_not_of('@', at));
  }
  return names;
}

std::set<std::string> DefinedDynamicSymbols(const std::string& library) {
  std::set<std::string> names;
  for (const auto& [name, version] : VersionedSymbols(library)) names.insert(name);
  return names;
}

TEST(AbiTest, LibwtoExportsExactlyItsInterface) {
  std::set<std::string> all = kExported;
  all.insert(kAddedIn1_1.begin(), kAddedIn1_1.end());
  all.insert(kAddedIn1_2.begin(), kAddedIn1_2.end());
  all.insert(kAddedIn1_3.begin(), kAddedIn1_3.end());
  EXPECT_EQ(DefinedDynamicSymbols(WTO_LIBRARY), all);
}

// The first node never changes: a program linked against 1.0 finds every
// name it uses under LIBWTO_1, and the later names carry their own node.
TEST(AbiTest, EveryNameKeepsItsVersionNode) {
  const auto versions = VersionedSymbols(WTO_LIBRARY);
  const std::pair<const char*, const std::set<std::string>*> nodes[] = {
      {"LIBWTO_1", &kExported}, {"LIBWTO_1.1", &kAddedIn1_1}, {"LIBWTO_1.2", &kAddedIn1_2},
      {"LIBWTO_1.3", &kAddedIn1_3}};
  for (const auto& [node, names] : nodes) {
    for (const std::string& name : *names) {
      const auto it = versions.find(name);
      ASSERT_NE(it, versions.end()) << name;
      EXPECT_EQ(it->second, node) << name;
    }
  }
}

TEST(AbiTest, InternalTableOperationsStayHidden) {
  const auto names = DefinedDynamicSymbols(WTO_LIBRARY);
  for (const char* internal : {"wto_findNode", "wto_appendNode", "wto_removeNode", "wto_clearList", "wto_loadList",
                               "wto_storeList"}) {
    // A substring search, so a C++ mangled form such as _Z12wto_findNodev is caught too.
    for (const std::string& name : names) EXPECT_EQ(name.find(internal), std::string::npos) << name;
  }
}

TEST(AbiTest, CfgtreecExportsExactlyItsCalls) {
  EXPECT_EQ(DefinedDynamicSymbols(CFGTREEC_LIBRARY),
            (std::set<std::string>{"cfgtreec_get_wb", "cfgtreec_set", "cfgtreec_del", "cfgtreec_reload",
                                   "cfgtreec_dump", "xml_get_int", "cfgtreec_last_error", "cfgtreec_pin",
                                   "cfgtreec_unpin"}));
}

TEST(AbiTest, SonameIsLibwtoSo1) {
  // No status is taken: if readelf fails, its output lacks the expected text and the checks below
  // fail.
  const std::string out = wto::sandbox::Run(std::string("readelf -d ") + WTO_LIBRARY);
  EXPECT_NE(out.find("Library soname: [libwto.so.1]"), std::string::npos) << out;
  // Searched without a version number, so libcrypt.so.1 and libcrypt.so.2 both match.
  EXPECT_NE(out.find("libcrypt.so"), std::string::npos) << "linked with -lcrypt";
}

// What a file of ours needs of the platform's client: each name it leaves
// undefined that the client defines, with the version it asks for ("" for
// none).
std::map<std::string, std::string> ClientCallsOf(const std::string& file) {
  const std::set<std::string> client = DefinedDynamicSymbols(CFGTREEC_LIBRARY);
  int status = 0;
  const std::string out = wto::sandbox::Run("nm -D --undefined-only " + file, &status);
  EXPECT_EQ(status, 0) << out;
  std::map<std::string, std::string> calls;
  std::istringstream lines(out);
  std::string type, name;
  while (lines >> type >> name) {
    const std::size_t at = name.find('@');
    const std::string bare = name.substr(0, at);
    if (client.count(bare) != 0) calls[bare] = at == std::string::npos ? "" : name.substr(name.find_first_not_of('@', at));
  }
  return calls;
}

// A device's own client offers the six calls, maybe without symbol
// versions: the library and the programs a device installs need nothing
// else of it, and ask for no version, so they load against either kind.
TEST(AbiTest, OnlyTheSixClientCallsAreNeededAndWithoutVersions) {
  const std::set<std::string> six = {"cfgtreec_get_wb", "cfgtreec_set",  "cfgtreec_del",
                                     "cfgtreec_reload", "cfgtreec_dump", "xml_get_int"};
  const std::map<std::string, std::string> library = ClientCallsOf(WTO_LIBRARY);
  std::set<std::string> names;
  for (const auto& [name, version] : library) {
    names.insert(name);
    EXPECT_EQ(version, "") << name << " asks for a version of the client";
  }
  EXPECT_EQ(names, six);
  for (const std::string program : {WTOCTL, PAM_MODULE, WEBADMIN}) {
    if (program.empty()) continue;
    for (const auto& [name, version] : ClientCallsOf(program)) {
      EXPECT_EQ(six.count(name), 1U) << program << " needs " << name;
      EXPECT_EQ(version, "") << program << " asks for " << name << "@" << version;
    }
  }
}

}  // namespace
}  // namespace wto::test
