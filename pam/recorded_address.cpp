// The user's record read straight from the tree, for the account check with
// the idle setting 0: the library then answers "active" without reading the
// table, so the module has to look at the recorded address itself.
#include "recorded_address.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "wto.h"

namespace pam_wto {
namespace {

enum class Read { kFound, kMissing, kFailed };

Read Text(const std::string& path, char* buf, int size) {
  const int rc = wto_xml_get_str(path.c_str(), size, buf);
  return rc == 0 ? Read::kFound : rc == -ENOENT ? Read::kMissing : Read::kFailed;
}

std::string Leaf(int index, std::string_view leaf) {
  return "/wto/item:" + std::to_string(index) + "/" + std::string(leaf);
}

}  // namespace

bool TableReadable() {
  char count[32];
  return Text("/wto/count", count, sizeof count) != Read::kFailed;
}

Recorded ActiveRecordOf(const std::string& user) {
  char count_text[32];
  switch (Text("/wto/count", count_text, sizeof count_text)) {
    case Read::kMissing: return {true, std::nullopt};
    case Read::kFailed: return {false, std::nullopt};
    case Read::kFound: break;
  }
  const long count = std::strtol(count_text, nullptr, 10);
  // Every item holds a name: the first missing one ends the walk, so a
  // count past the items costs one read, not one per number.
  for (long index = 1; index <= count && index <= INT32_MAX; ++index) {
    const int i = static_cast<int>(index);
    char name[sizeof(wto_node::name) + 1];  // one more: a longer name is another user
    const Read got = Text(Leaf(i, "name"), name, sizeof name);
    if (got == Read::kMissing) break;
    if (got == Read::kFailed) return {false, std::nullopt};
    if (name != user) continue;
    // The library looks at the first record of a name only; so does this.
    char address[sizeof(wto_node::wto_ip)];
    char login[32];
    const Read got_address = Text(Leaf(i, "wto_ip"), address, sizeof address);
    const Read got_login = Text(Leaf(i, "wto_login"), login, sizeof login);
    if (got_address == Read::kFailed || got_login == Read::kFailed) return {false, std::nullopt};
    const bool active = got_login == Read::kFound && std::strtol(login, nullptr, 10) == 1;
    return {true, active ? std::optional<std::string>(address) : std::nullopt};
  }
  return {true, std::nullopt};
}

}  // namespace pam_wto
