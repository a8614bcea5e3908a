#include "failing_allocator.hpp"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>

// The allocator behind this one: the sanitizer's when the program is built
// with one (its entry points are found by name, no dlsym, which itself asks
// for memory while the sanitizer starts), else the C library's.
extern "C" {
void* __interceptor_malloc(std::size_t) __attribute__((weak));
void* __interceptor_calloc(std::size_t, std::size_t) __attribute__((weak));
void* __interceptor_realloc(void*, std::size_t) __attribute__((weak));
void __interceptor_free(void*) __attribute__((weak));
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
}

namespace wto::test::alloc {
namespace {

bool Sanitized() { return __interceptor_malloc != nullptr; }
void* NextMalloc(std::size_t size) { return Sanitized() ? __interceptor_malloc(size) : __libc_malloc(size); }
void* NextCalloc(std::size_t n, std::size_t size) {
  return Sanitized() ? __interceptor_calloc(n, size) : __libc_calloc(n, size);
}
void* NextRealloc(void* p, std::size_t size) {
  return Sanitized() ? __interceptor_realloc(p, size) : __libc_realloc(p, size);
}
void NextFree(void* p) { Sanitized() ? __interceptor_free(p) : __libc_free(p); }

std::atomic<long> countdown{0};
std::atomic<bool> fired{false};

bool FailThisOne() {
  if (countdown.load(std::memory_order_relaxed) <= 0) return false;
  if (countdown.fetch_sub(1) != 1) return false;
  fired = true;
  errno = ENOMEM;
  return true;
}

}  // namespace

void FailNth(long n) {
  fired = false;
  countdown = n;
}

bool Disarm() {
  countdown = 0;
  return fired.exchange(false);
}

}  // namespace wto::test::alloc

extern "C" {

namespace alloc = wto::test::alloc;

void* malloc(std::size_t size) { return alloc::FailThisOne() ? nullptr : alloc::NextMalloc(size); }
void* calloc(std::size_t count, std::size_t size) {
  return alloc::FailThisOne() ? nullptr : alloc::NextCalloc(count, size);
}
void* realloc(void* old, std::size_t size) { return alloc::FailThisOne() ? nullptr : alloc::NextRealloc(old, size); }
void free(void* p) { alloc::NextFree(p); }

}  // extern "C"

// operator new and delete over the functions above, so that C++ requests
// are counted too (a sanitizer's own operator new would bypass malloc).
void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
