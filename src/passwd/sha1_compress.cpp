/*
 * Mixes one block into a five-word state through eighty rounds unrolled at compile time. Compress
 * loads the words and copies the state into registers, AllRounds runs the rounds in order on both,
 * and the result is added to the state. The caller must set the state up first, as nothing here
 * does.
 */
#include "passwd/sha1_compress.hpp"

#include <bit>
#include <cstring>
#include <utility>

namespace wto::passwd {
namespace {

// memcpy allows any alignment, which sha1_crypt relies on: it passes the key from byte 3 on.
inline std::uint32_t LoadLittle(const unsigned char* p) {
  std::uint32_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  return word;
}

struct Registers {
  std::uint32_t a, b, c, d, e;
};

// Round T of 80, with the schedule kept as a ring of sixteen words.
template <int T>
[[gnu::always_inline]] inline void Round(Registers& r, std::uint32_t* w) {
  std::uint32_t word;
  if constexpr (T < 16) {
    word = w[T];
  } else {
    // Slot T & 15 holds the word of round T - 16 until it is overwritten here: round 16 mixes
    // slots 13, 8, 2 and 0 and stores into slot 0.
    word = std::rotl(w[(T - 3) & 15] ^ w[(T - 8) & 15] ^ w[(T - 14) & 15] ^ w[T & 15], 1);
    w[T & 15] = word;
  }
  std::uint32_t f;
  std::uint32_t k;
  if constexpr (T < 20) {
    f = r.d ^ (r.b & (r.c ^ r.d));  // (b & c) | (~b & d)
    k = 0x5A827999u;
  } else if constexpr (T < 40) {
    f = r.b ^ r.c ^ r.d;
    k = 0x6ED9EBA1u;
  } else if constexpr (T < 60) {
    f = (r.b & r.c) | (r.d & (r.b | r.c));  // majority
    k = 0x8F1BBCDCu;
  } else {
    f = r.b ^ r.c ^ r.d;
    k = 0xCA62C1D6u;
  }
  const std::uint32_t temp = std::rotl(r.a, 5) + f + r.e + k + word;
  r.e = r.d;
  r.d = r.c;
  r.c = std::rotl(r.b, 30);
  r.b = r.a;
  r.a = temp;
}

template <int... T>
[[gnu::always_inline]] inline void AllRounds(Registers& r, std::uint32_t* w, std::integer_sequence<int, T...>) {
  (Round<T>(r, w), ...);
}

}  // namespace

void Compress(const unsigned char* block, std::uint32_t* state) {
  std::uint32_t w[16];
  for (std::size_t i = 0; i < 16; ++i) w[i] = LoadLittle(block + 4 * i);
  Registers r{state[0], state[1], state[2], state[3], state[4]};
  AllRounds(r, w, std::make_integer_sequence<int, 80>{});
  state[0] += r.a;
  state[1] += r.b;
  state[2] += r.c;
  state[3] += r.d;
  state[4] += r.e;
}

}  // namespace wto::passwd
