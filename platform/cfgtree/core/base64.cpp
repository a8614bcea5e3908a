// Base64 through libresolv's b64_ntop and b64_pton, as libwto does.
#include "core/base64.hpp"

#include <netinet/in.h>
#include <resolv.h>

#include "core/ascii.hpp"

namespace cfgtree {
namespace {

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  // b64_ntop writes a terminating NUL after the text.
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  const int length = b64_ntop(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data(),
                              out.size());
  out.resize(length < 0 ? 0 : static_cast<std::size_t>(length));
  return out;
}

bool Base64Decode(std::string_view text, std::string* bytes) {
  // b64_pton reads a C string and skips whatever isspace() says: refuse a
  // NUL (it would end the text early), '\v' and '\f' here first.
  for (const char c : text) {
    if (!XmlSpace(c) && !IsBase64Char(c)) return false;
  }
  const std::string source(text);
  // One byte more than the text can hold: b64_pton stores the leftover bits
  // of a padded quantum there and refuses the text unless they are zero, so
  // that every text decodes from one encoding.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  const int length = b64_pton(source.c_str(), reinterpret_cast<unsigned char*>(out.data()), out.size());
  if (length < 0) return false;
  out.resize(static_cast<std::size_t>(length));
  bytes->swap(out);
  return true;
}

}  // namespace cfgtree
