#include "passwd/sha1_compress.hpp"

#include <bit>
#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define WTO_HAVE_X86 1
#endif

namespace wto::passwd {
namespace {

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

#ifdef WTO_HAVE_X86
#define WTO_SHA_TARGET __attribute__((target("sha,sse4.1")))
#define WTO_SHA_INLINE __attribute__((target("sha,sse4.1"), always_inline)) inline

// Rounds 4G..4G+3. `m` is the ring of four message vectors (word 4G+0 in
// the top lane); on entry m[G & 3] holds the words of group G and `e` the
// e input of this group, on exit `e` is the next group's.
template <int G>
WTO_SHA_INLINE void Group(__m128i& abcd, __m128i& e, __m128i* m) {
  const __m128i before = abcd;
  abcd = _mm_sha1rnds4_epu32(abcd, e, G / 5);
  if constexpr (G < 19) {
    constexpr int next = (G + 1) & 3;
    if constexpr (G >= 3) {
      // Words of group G+1 from groups G-3 .. G.
      m[next] = _mm_sha1msg2_epu32(
          _mm_xor_si128(_mm_sha1msg1_epu32(m[next], m[(G + 2) & 3]), m[(G + 3) & 3]), m[G & 3]);
    }
    e = _mm_sha1nexte_epu32(before, m[next]);
  } else {
    e = before;
  }
}

template <int... G>
WTO_SHA_INLINE void AllGroups(__m128i& abcd, __m128i& e, __m128i* m,
                                                           std::integer_sequence<int, G...>) {
  (Group<G>(abcd, e, m), ...);
}
#endif

CompressFunction Choose() { return HasShaExtensions() ? CompressShaExtensions : CompressPortable; }

}  // namespace

void CompressPortable(const unsigned char* block, std::uint32_t* state) {
  std::uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = LoadLittle(block + 4 * i);
  Registers r{state[0], state[1], state[2], state[3], state[4]};
  AllRounds(r, w, std::make_integer_sequence<int, 80>{});
  state[0] += r.a;
  state[1] += r.b;
  state[2] += r.c;
  state[3] += r.d;
  state[4] += r.e;
}

#ifdef WTO_HAVE_X86
WTO_SHA_TARGET void CompressShaExtensions(const unsigned char* block, std::uint32_t* state) {
  // Word 0 in the top lane, as the instructions expect. The words are read
  // little-endian, so only the lane order turns, not the bytes.
  const __m128i abcd_in = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  const __m128i e_in = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  __m128i m[4];
  for (int i = 0; i < 4; ++i) {
    m[i] = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)), 0x1B);
  }
  __m128i abcd = abcd_in;
  __m128i e = _mm_add_epi32(e_in, m[0]);
  AllGroups(abcd, e, m, std::make_integer_sequence<int, 20>{});
  e = _mm_sha1nexte_epu32(e, e_in);
  abcd = _mm_add_epi32(abcd, abcd_in);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e, 3));
}

bool HasShaExtensions() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool sse41 = (ecx & bit_SSE4_1) != 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  return sse41 && (ebx & bit_SHA) != 0;
}
#else
void CompressShaExtensions(const unsigned char* block, std::uint32_t* state) { CompressPortable(block, state); }
bool HasShaExtensions() { return false; }
#endif

CompressFunction BestCompress() {
  static const CompressFunction best = Choose();
  return best;
}

}  // namespace wto::passwd
