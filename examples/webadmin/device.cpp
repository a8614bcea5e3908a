/*
 * Issues and checks signed cookie values without storing any of them. The constructor draws the
 * key, and keyed_ stays false unless all of it arrived, which makes Issue() and Verify() return
 * nothing. Issue() signs its text with Mac(); Verify() recomputes that signature first and reads
 * the parts only once it matches. Neither changes the object, so they share no state beyond the
 * fixed key and lifetime.
 */
#include "device.hpp"

#include <charconv>
#include <cerrno>

#include <string.h>
#include <sys/random.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "sessions.hpp"

namespace webadmin {
namespace {

constexpr char kHex[] = "0123456789abcdef";

std::string Hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // A plain char may be negative and would then index before kHex; as unsigned, byte 0xe9 gives
    // 14 and 9, thus "e9".
    const auto b = static_cast<unsigned char>(c);
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
  return out;
}

// Capitals are refused because Hex() writes only small letters.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> Unhex(std::string_view hex) {
  // An even length also keeps hex[i + 1] within range below.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexDigit(hex[i]);
    const int lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

long long SecondsOf(DeviceCookies::Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

DeviceCookies::DeviceCookies(std::chrono::seconds lifetime) : lifetime_(lifetime) {
  std::size_t got = 0;
  while (got < key_.size()) {
    // getrandom() may be interrupted or return fewer bytes than asked, so the loop goes on from
    // `got`.
    const ssize_t n = ::getrandom(key_.data() + got, key_.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    got += static_cast<std::size_t>(n);
  }
  keyed_ = true;
}

// explicit_bzero() is used because a compiler may drop a plain memset() of an object about to die.
DeviceCookies::~DeviceCookies() { ::explicit_bzero(key_.data(), key_.size()); }

// Gives 64 hex digits, or an empty string when HMAC() fails; both callers must check for that
// before using it.
std::string DeviceCookies::Mac(std::string_view text) const {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()), reinterpret_cast<const unsigned char*>(text.data()),
           text.size(), mac, &size) == nullptr)
    return {};
  return Hex(std::string_view(reinterpret_cast<const char*>(mac), size));
}

// The value: hex(user) "." issued (seconds of this process's clock) "."
// nonce "." HMAC-SHA256 of what comes before the last dot. Neither part
// holds a dot, so the signed text has one reading.
std::optional<std::string> DeviceCookies::Issue(std::string_view user, Clock::time_point now) const {
  if (!keyed_) return std::nullopt;
  const auto nonce = RandomToken();
  if (!nonce) return std::nullopt;
  const std::string text = Hex(user) + "." + std::to_string(SecondsOf(now)) + "." + *nonce;
  const std::string mac = Mac(text);
  if (mac.empty()) return std::nullopt;
  return text + "." + mac;
}

std::optional<std::string> DeviceCookies::Verify(std::string_view value, std::string_view user,
                                                 Clock::time_point now) const {
  if (!keyed_) return std::nullopt;
  const auto last = value.rfind('.');
  if (last == std::string_view::npos) return std::nullopt;
  const std::string_view text = value.substr(0, last);
  const std::string mac = Mac(text);
  if (mac.empty() || !SameSecret(value.substr(last + 1), mac)) return std::nullopt;
  // Signed by this process: its parts are as Issue() made them.
  const auto first = text.find('.');
  // When no first dot was found, npos + 1 wraps to 0, so this search is still well defined and the
  // next line rejects the value.
  const auto second = text.find('.', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
  const auto name = Unhex(text.substr(0, first));
  // A genuine cookie of another user stops here.
  if (!name || *name != user) return std::nullopt;
  long long issued = 0;
  // In "616e6e.5000.N" the dots are at 6 and 11, so this takes 4 characters from 7: "5000".
  const std::string_view when = text.substr(first + 1, second - first - 1);
  if (std::from_chars(when.data(), when.data() + when.size(), issued).ec != std::errc{}) return std::nullopt;
  const long long age = SecondsOf(now) - issued;
  // With a lifetime of 60 s, ages 0 to 59 pass and 60 does not.
  if (age < 0 || age >= lifetime_.count()) return std::nullopt;
  return std::string(text.substr(second + 1));
}

}  // namespace webadmin
