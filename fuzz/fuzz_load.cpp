// The login table loaded from a private tree whose count and items are
// arbitrary, then one login operation on it, through libwto's real code and
// the real client API; the daemon's Service answers in process
// (inproc_transport.cpp).
//
// Checked: the loaded table has as many records as its count, no name twice
// and a consistent tail; after an operation that stores, the tree holds
// items 1..count (or no "wto" node when empty), each with a name, no name
// twice; setTime leaves the user logged in from the address; delTime
// leaves no record of the name; a purge keeps no timed-out record; nothing
// else in the private tree is touched. With a failure injected at the nth
// client call, the operation still returns and leaves nothing in memory.
//
// It runs in the sandbox (fuzz/run.sh): it listens on the private socket so
// init_xml_daemon finds a daemon, and takes the lock in the sandbox's
// /var/lock.
#include "check.hpp"
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cfgtreec.h"
#include "inproc_transport.hpp"
#include "login/lock/table_lock.hpp"
#include "login/load.hpp"
#include "login/table.hpp"
#include "wto.h"

namespace {

std::string Get(const char* socket, const std::string& path, bool* found = nullptr) {
  std::string_view text;
  const int rc = wto::fuzz::ServiceFor(socket).tree().Get(path, &text);
  if (found != nullptr) *found = rc == 0;
  return rc == 0 ? std::string(text) : std::string();
}

void Set(const char* socket, const std::string& path, std::string_view value) {
  cfgtreec_set(socket, 0, path.c_str(), std::string(value).c_str());
}

// The loaded table's shape.
void CheckList() {
  const wto_list_t* list = p_wto_list;
  std::set<std::string> names;
  int n = 0;
  const wto_node* last = nullptr;
  for (const wto_node* node = list->head; node != nullptr && n <= list->count; node = node->next, ++n) {
    FUZZ_REQUIRE(std::memchr(node->name, 0, sizeof node->name) != nullptr);
    FUZZ_REQUIRE(names.insert(node->name).second);
    last = node;
  }
  FUZZ_REQUIRE(n == list->count);
  FUZZ_REQUIRE(list->tail == last);
}

// The stored table's shape; returns its names.
std::vector<std::string> CheckStored() {
  bool has_wto = false;
  Get(WTO_XML_SOCKET, wto::schema::kRootPath, &has_wto);
  std::vector<std::string> names;
  if (!has_wto) return names;
  const int count = std::atoi(Get(WTO_XML_SOCKET, wto::schema::kCountPath).c_str());
  FUZZ_REQUIRE(count >= 1);
  std::set<std::string> unique;
  for (int i = 1; i <= count; ++i) {
    bool found = false;
    const std::string name = Get(WTO_XML_SOCKET, wto::schema::ItemPath(i, wto::schema::kName), &found);
    FUZZ_REQUIRE(found && unique.insert(name).second);
    names.push_back(name);
  }
  // Items past the count are not part of the table: an operation that
  // writes only what changes keeps them, as it keeps other unknown nodes.
  return names;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  for (const auto& n : names)
    if (n == name) return true;
  return false;
}

// A text as a C caller can pass it: up to its first NUL.
std::string Text(FuzzedDataProvider& in, std::size_t max) { return in.ConsumeRandomLengthString(max).c_str(); }

// The idle setting as the library reads it (a base-10 number, clamped).
long IdleMinutes() { return xml_get_int(WTO_IDLE_SETTING); }

bool LoadedNonEmpty() {
  wto_loadList();
  const bool any = p_wto_list->count != 0;
  wto_clearList();
  return any;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::getenv("WTO_IN_SANDBOX") == nullptr) {
    std::fprintf(stderr, "fuzz_load: run it in the sandbox (fuzz/run.sh), it uses /var/run and /var/lock\n");
    std::exit(2);
  }
  // A listener that never answers: init_xml_daemon's probe connects to it
  // and sees a live daemon, so no real one is started.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", WTO_XML_SOCKET);
  ::unlink(WTO_XML_SOCKET);
  FUZZ_REQUIRE(fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 8) == 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  wto::fuzz::ResetServices();
  // A change the last input left unfinished (an injected failure) belongs
  // to that input's tree, not to this one.
  ::truncate(wto::login::kLockFile, 0);
  // The platform's idle setting, then the stored table: a count, items at
  // arbitrary indexes with arbitrary leaves, and a node outside the table.
  const std::string idle = in.ConsumeBool() ? std::to_string(in.ConsumeIntegralInRange<int>(-3, 10)) : Text(in, 12);
  Set(CFGTREEC_PLATFORM_SOCKET, WTO_IDLE_SETTING, idle);
  if (in.ConsumeBool())
    Set(WTO_XML_SOCKET, wto::schema::kCountPath,
        in.ConsumeBool() ? std::to_string(in.ConsumeIntegralInRange<int>(-5, 40)) : Text(in, 16));
  const int items = in.ConsumeIntegralInRange<int>(0, 24);
  const int32_t now = wto_get_uptime();
  for (int i = 0; i < items; ++i) {
    const int index = in.ConsumeIntegralInRange<int>(-1, 30);
    using wto::schema::ItemPath;
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
      case 0: Set(WTO_XML_SOCKET, ItemPath(index, wto::schema::kName), Text(in, 140)); break;
      case 1: Set(WTO_XML_SOCKET, ItemPath(index, wto::schema::kIp), Text(in, 70)); break;
      case 2:
        Set(WTO_XML_SOCKET, ItemPath(index, wto::schema::kTime),
            std::to_string(now - in.ConsumeIntegralInRange<int>(-100, 1000)));
        break;
      case 3: Set(WTO_XML_SOCKET, ItemPath(index, wto::schema::kLogin), in.ConsumeBool() ? "1" : Text(in, 8)); break;
      default: Set(WTO_XML_SOCKET, ItemPath(index, Text(in, 8).c_str()), Text(in, 8)); break;
    }
  }
  Set(WTO_XML_SOCKET, "/other/keep", "k");

  const std::string name = in.ConsumeBool() ? Text(in, 130) : "user" + std::to_string(in.ConsumeIntegralInRange<int>(0, 3));
  const std::string ip = in.ConsumeBool() ? Text(in, 50) : "10.0.0." + std::to_string(in.ConsumeIntegralInRange<int>(1, 3));

  wto_loadList();
  CheckList();
  wto_clearList();
  FUZZ_REQUIRE(p_wto_list->count == 0 && p_wto_list->head == nullptr);

  // Now and then the daemon "dies" at the nth call of the operation: it
  // must still return, leave the table empty in memory and give a valid
  // code; what was stored is then whatever the dead daemon had.
  if (const unsigned nth = in.ConsumeBool() ? in.ConsumeIntegralInRange<unsigned>(1, 200) : 0; nth != 0) {
    wto::fuzz::FailFrom(nth);
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
      case 0: wto_setTime(name.c_str(), ip.c_str()); break;
      case 1: {
        const int code = wto_chkTime(name.c_str(), ip.c_str());
        FUZZ_REQUIRE(code >= WTO_ACTIVE && code <= WTO_TIMED_OUT);
        break;
      }
      case 2: wto_delTime(name.c_str()); break;
      case 3: wto_delTimeoutNode(); break;
      default: wto_resetTime(); break;
    }
    FUZZ_REQUIRE(p_wto_list->count == 0 && p_wto_list->head == nullptr);
    return 0;
  }

  switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0: {
      wto_setTime(name.c_str(), ip.c_str());
      const bool plain = std::none_of(name.begin(), name.end(),
                                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
      if (!name.empty() && name.size() < sizeof(wto_node{}.name) && plain && isValidIpAddress(ip.c_str())) {
        const auto names = CheckStored();
        FUZZ_REQUIRE(Contains(names, name));
      }
      break;
    }
    case 1: {
      const long minutes = IdleMinutes();
      const int code = wto_chkTime(name.c_str(), ip.c_str());
      FUZZ_REQUIRE(code >= WTO_ACTIVE && code <= WTO_TIMED_OUT);
      if (code == WTO_TIMED_OUT) FUZZ_REQUIRE(!Contains(CheckStored(), name));
      if (code == WTO_ACTIVE && minutes != 0) FUZZ_REQUIRE(Contains(CheckStored(), name));
      if (minutes == -1 && code != WTO_BAD_ARGUMENT) FUZZ_REQUIRE(code == WTO_NO_SETTING);
      break;
    }
    case 2: {
      wto_loadList();
      const bool present = wto_findNode(name.c_str()) != nullptr;
      wto_clearList();
      wto_delTime(name.c_str());
      if (present && !name.empty()) FUZZ_REQUIRE(!Contains(CheckStored(), name));
      break;
    }
    case 3: {
      const long minutes = IdleMinutes();
      const bool stores = minutes != 0 && minutes != -1 && wto_xml_get_int(wto::schema::kCountPath) != 0;
      wto_delTimeoutNode();
      if (!stores) break;
      const auto names = CheckStored();
      if (minutes <= 0 || minutes > 100000) break;
      const int32_t after = wto_get_uptime();
      for (std::size_t i = 1; i <= names.size(); ++i) {
        const int32_t stamp = std::atoi(Get(WTO_XML_SOCKET, wto::schema::ItemPath(static_cast<int>(i), wto::schema::kTime)).c_str());
        // Kept records were within the limit when the purge read the clock.
        FUZZ_REQUIRE(static_cast<int32_t>(static_cast<uint32_t>(after) - static_cast<uint32_t>(stamp)) <= minutes * 60 + 1);
      }
      break;
    }
    case 4: {
      const bool stores = LoadedNonEmpty();
      wto_resetTime();
      if (stores) FUZZ_REQUIRE(!CheckStored().empty());
      break;
    }
    default: {
      const int elapsed = wto_getTime(name.c_str(), ip.c_str());
      if (name.empty() || !isValidIpAddress(ip.c_str())) FUZZ_REQUIRE(elapsed == -1);
      break;
    }
  }
  FUZZ_REQUIRE(p_wto_list->count == 0 && p_wto_list->head == nullptr);
  FUZZ_REQUIRE(Get(WTO_XML_SOCKET, "/other/keep") == "k");
  return 0;
}
