// Standard base64 (RFC 4648 alphabet, '=' padding) for values XML cannot
// carry as they are.
#pragma once

#include <string>
#include <string_view>

namespace cfgtree {

std::string Base64Encode(std::string_view bytes);
// Strict: whole quanta, padding only at the end; ASCII whitespace between
// characters is skipped (hand-wrapped files). False on anything else.
bool Base64Decode(std::string_view text, std::string* bytes);

}  // namespace cfgtree
