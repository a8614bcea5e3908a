#include "last_error.hpp"

#include <cstring>

#include "cfgtree/wire.hpp"

namespace cfgtreec {
namespace {

// A fixed buffer: nothing to allocate or destroy per thread. Room for the
// daemon's longest reason, or a socket path with some words around it.
constexpr std::size_t kSize = cfgtree::wire::kMaxReason + 160;
thread_local char t_last[kSize];

}  // namespace

void SetLastError(std::string_view why) { SetLastError(why, {}, {}); }

void SetLastError(std::string_view a, std::string_view b, std::string_view c) {
  std::size_t n = 0;
  for (const std::string_view piece : {a, b, c}) {
    // A cut must not leave half a UTF-8 character.
    const std::string_view part = cfgtree::wire::Utf8Prefix(piece, kSize - 1 - n);
    if (!part.empty()) std::memcpy(t_last + n, part.data(), part.size());  // data() of "" may be null
    n += part.size();
    if (part.size() < piece.size()) break;
  }
  t_last[n] = '\0';
}

const char* LastError() { return t_last; }

}  // namespace cfgtreec
