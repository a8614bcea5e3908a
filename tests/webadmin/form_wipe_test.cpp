// A form's passwords never stay in memory given back, whichever way its
// decoding ends. This program's operator delete looks into every block it
// frees for the marker before freeing it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include <malloc.h>

#include "form.hpp"
#include "wipe.hpp"

namespace {

constexpr std::string_view kMarker = "Marker-Secret-0123456789-abcdef";
std::atomic<int> freed_with_marker{0};

void Look(void* block) {
  if (block == nullptr) return;
  const std::string_view bytes(static_cast<const char*>(block), malloc_usable_size(block));
  if (bytes.find(kMarker) != std::string_view::npos) ++freed_with_marker;
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
  Look(block);
  std::free(block);
}
void operator delete(void* block, std::size_t /*size*/) noexcept {
  Look(block);
  std::free(block);
}

TEST(WebadminFormWipe, NoPasswordLeftInFreedMemory) {
  const std::string secret(kMarker);
  const std::string cases[] = {
      "user=alice&password=" + secret + "&bad=%zz",       // fields decoded before a bad escape
      "user=alice&password=" + secret + "%4",              // the field cut short
      "password=" + secret + "&x%g=1",                     // a bad name after it
      "password=" + secret + "&password=" + secret + "2",  // the second, dropped
      "password=" + secret,                                // kept: wiped by its owner
  };
  for (const std::string& body : cases) {
    freed_with_marker = 0;
    auto fields = webadmin::ParseForm(body);
    if (fields) {
      for (auto& [name, value] : *fields) webadmin::Wipe(value);
      fields.reset();
    }
    EXPECT_EQ(freed_with_marker.load(), 0) << body;
  }
}
