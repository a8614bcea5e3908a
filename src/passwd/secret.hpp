// Owners for memory that holds passwords or what is derived from them: each
// wipes its bytes with explicit_bzero before they are released.
#pragma once

#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace wto::passwd {

// A fixed, zero-filled buffer on the caller's frame, wiped on every exit.
template <std::size_t N>
class SecretBuffer {
 public:
  SecretBuffer() = default;
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  ~SecretBuffer() { Wipe(); }

  char* data() { return bytes_.data(); }
  const char* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }
  void Wipe() { explicit_bzero(bytes_.data(), N); }

  // Copies text when it leaves room for the terminator; false (nothing
  // copied) when it is N characters or longer.
  bool Assign(const char* text) {
    const std::size_t length = strnlen(text, N);
    if (length >= N) return false;
    Wipe();
    std::memcpy(bytes_.data(), text, length);
    return true;
  }

 private:
  std::array<char, N> bytes_{};
};

// A heap buffer that can grow; the old bytes are wiped before they go.
class SecretHeapBuffer {
 public:
  explicit SecretHeapBuffer(std::size_t size) : bytes_(std::make_unique<char[]>(size)), size_(size) {}
  SecretHeapBuffer(const SecretHeapBuffer&) = delete;
  SecretHeapBuffer& operator=(const SecretHeapBuffer&) = delete;
  ~SecretHeapBuffer() { explicit_bzero(bytes_.get(), size_); }

  char* data() { return bytes_.get(); }
  std::size_t size() const { return size_; }
  // Replaces the contents with `size` zero bytes.
  void Renew(std::size_t size) {
    auto fresh = std::make_unique<char[]>(size);
    explicit_bzero(bytes_.get(), size_);
    bytes_ = std::move(fresh);
    size_ = size;
  }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_;
};

// Frees a malloc'd text (the "$2$" digest text) after wiping it.
struct WipeAndFree {
  void operator()(char* text) const {
    explicit_bzero(text, std::strlen(text));
    std::free(text);
  }
};

// Compares two texts of at most N-1 characters in time that depends on N
// alone, not on where they differ.
template <std::size_t N>
bool SecretEqual(const SecretBuffer<N>& a, const SecretBuffer<N>& b) {
  unsigned diff = 0;
  for (std::size_t i = 0; i < N; ++i) {
    diff |= static_cast<unsigned char>(a.data()[i] ^ b.data()[i]);
  }
  const std::size_t la = strnlen(a.data(), N);
  const std::size_t lb = strnlen(b.data(), N);
  return (diff == 0) & (la == lb);
}

// Overwrites `Bytes` of the stack below the caller with zeros, where a
// finished digest or crypt computation may have left message words.
template <std::size_t Bytes>
[[gnu::noinline]] void BurnStack() {
  char area[Bytes];
  explicit_bzero(area, sizeof area);
  asm volatile("" : : "r"(area) : "memory");
}
// sha1_crypt reads key bytes 0..66 (the digest covers 3..66).
inline constexpr std::size_t kDigestKeySize = 67;

// The digest's frames are small; libxcrypt's may be deeper.
inline constexpr std::size_t kDigestFrames = 512;
inline constexpr std::size_t kCryptFrames = 8192;

}  // namespace wto::passwd
