#include "failing_allocator.hpp"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>

namespace {

using MallocFn = void* (*)(std::size_t);
using CallocFn = void* (*)(std::size_t, std::size_t);
using ReallocFn = void* (*)(void*, std::size_t);
using FreeFn = void (*)(void*);

MallocFn next_malloc = nullptr;
CallocFn next_calloc = nullptr;
ReallocFn next_realloc = nullptr;
FreeFn next_free = nullptr;

// dlsym may itself ask for memory before the allocator behind us is known:
// it gets a few bytes from here, never freed.
alignas(std::max_align_t) char bootstrap[16384];
std::size_t bootstrap_used = 0;
bool resolving = false;

void* FromBootstrap(std::size_t size) {
  const std::size_t rounded = (size + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
  if (bootstrap_used + rounded > sizeof bootstrap) return nullptr;
  void* p = bootstrap + bootstrap_used;
  bootstrap_used += rounded;
  return p;
}

bool InBootstrap(const void* p) {
  return p >= static_cast<const void*>(bootstrap) && p < static_cast<const void*>(bootstrap + sizeof bootstrap);
}

void Resolve() {
  if (next_free != nullptr || resolving) return;
  resolving = true;
  next_calloc = reinterpret_cast<CallocFn>(::dlsym(RTLD_NEXT, "calloc"));
  next_malloc = reinterpret_cast<MallocFn>(::dlsym(RTLD_NEXT, "malloc"));
  next_realloc = reinterpret_cast<ReallocFn>(::dlsym(RTLD_NEXT, "realloc"));
  next_free = reinterpret_cast<FreeFn>(::dlsym(RTLD_NEXT, "free"));
  resolving = false;
}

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

namespace wto::test::alloc {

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

void* malloc(std::size_t size) {
  Resolve();
  if (next_malloc == nullptr) return FromBootstrap(size);
  return FailThisOne() ? nullptr : next_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
  Resolve();
  if (next_calloc == nullptr) {
    if (size != 0 && count > sizeof bootstrap / size) return nullptr;
    return FromBootstrap(count * size);  // static, hence zeroed
  }
  return FailThisOne() ? nullptr : next_calloc(count, size);
}

void* realloc(void* old, std::size_t size) {
  Resolve();
  if (InBootstrap(old) || next_realloc == nullptr) return nullptr;
  return FailThisOne() ? nullptr : next_realloc(old, size);
}

void free(void* p) {
  if (p == nullptr || InBootstrap(p)) return;
  Resolve();
  if (next_free != nullptr) next_free(p);
}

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
