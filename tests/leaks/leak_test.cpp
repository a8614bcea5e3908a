// Many operations in one process: no memory kept, no descriptor kept.
//
// 10,000 mixed login operations (checked against a model of the table) and
// 1,000 password checks ("$2$" and crypt) must leave the heap where it was
// and the number of open descriptors where it was. Under ./run asan the
// LeakSanitizer is asked too, right here and again at exit.
#include <crypt.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "tree_fixture.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define WTO_LEAK_CHECKER 1
#endif

namespace wto::test {
namespace {

std::size_t OpenDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

#ifndef WTO_LEAK_CHECKER
std::size_t HeapInUse() { return mallinfo2().uordblks; }
#endif

using LeakTest = TreeTest;

// Runs `ops` login operations drawn from a fixed seed and checks each
// result against a model of the table: name -> address.
void MixedLoginOperations(int ops, unsigned seed) {
  std::mt19937 rng(seed);
  const char* names[] = {"alice", "bob", "carol", "dave", "erin", "frank", "grace", "heidi"};
  const char* ips[] = {"10.0.0.1", "10.0.0.2", "2001:db8::7", "not-an-address"};
  std::map<std::string, std::string> model;
  wto_delAllTime();
  for (int i = 0; i < ops; ++i) {
    const std::string name = names[rng() % 8];
    const std::string ip = ips[rng() % 4];
    const bool valid = ip != "not-an-address";
    const auto found = model.find(name);
    switch (rng() % 10) {
      case 0:
      case 1:
      case 2:
        wto_setTime(name.c_str(), ip.c_str());
        if (valid) model[name] = ip;
        break;
      case 3:
      case 4:
      case 5: {
        const int expected = !valid                ? WTO_BAD_ARGUMENT
                             : found == model.end() ? WTO_NOT_LOGGED_IN
                             : found->second == ip  ? WTO_ACTIVE
                                                    : WTO_OTHER_ADDRESS;
        ASSERT_EQ(wto_chkTime(name.c_str(), ip.c_str()), expected) << "operation " << i << " " << name << " " << ip;
        break;
      }
      case 6:
        wto_delTime(name.c_str());
        model.erase(name);
        break;
      case 7:
        ASSERT_EQ(wto_getTime(name.c_str(), ip.c_str()) >= 0, valid && found != model.end()) << "operation " << i;
        break;
      case 8:
        if (rng() % 2 == 0) {
          wto_delTimeoutNode();  // idle 5 minutes: nothing is old enough
        } else {
          wto_resetTime();
        }
        break;
      default:
        if (rng() % 20 == 0) {
          ASSERT_EQ(wto_delAllTime(), 0);
          model.clear();
        }
        break;
    }
  }
  ASSERT_EQ(TreeTest::StoredNames().size(), model.size());
}

// The shadow file: alice with a "$2$" digest, bob with a SHA-512 crypt hash.
void InstallShadow() {
  // The digest reads bytes 3..66 of a zero-filled key, as check_passwd passes it.
  char key[512] = "alice-secret";
  char* digest = pw_encrypt(key, "$2$");
  ASSERT_NE(digest, nullptr);
  crypt_data data{};
  const char* sha = crypt_r("bob-secret", "$6$rounds=1000$leaktestsalt$", &data);
  ASSERT_NE(sha, nullptr);
  sandbox::BindFile("root:*:19000:0:99999:7:::\nalice:" + std::string(digest) + ":19000:0:99999:7:::\nbob:" +
                        std::string(sha) + ":19000:0:99999:7:::\n",
                    "/etc/shadow");
  std::free(digest);
}

void PasswordChecks(int checks) {
  for (int i = 0; i < checks; ++i) {
    const bool right = i % 3 != 0;
    if (i % 2 == 0) {
      ASSERT_EQ(check_passwd("alice", right ? "alice-secret" : "alice-wrong"), right ? 1 : 0) << i;
    } else {
      ASSERT_EQ(check_passwd("bob", right ? "bob-secret" : "bob-wrong"), right ? 1 : 0) << i;
    }
  }
}

TEST_F(LeakTest, ManyOperationsKeepNoMemoryAndNoDescriptor) {
  ASSERT_NO_FATAL_FAILURE(InstallShadow());
  // Warm up: the client's connections, the daemon probe, libc's and
  // libcrypt's one-time allocations.
  ASSERT_NO_FATAL_FAILURE(MixedLoginOperations(200, 1));
  ASSERT_NO_FATAL_FAILURE(PasswordChecks(20));
  const std::size_t fds_before = OpenDescriptors();
#ifndef WTO_LEAK_CHECKER
  const std::size_t heap_before = HeapInUse();
#endif

  ASSERT_NO_FATAL_FAILURE(MixedLoginOperations(10000, 2));
  ASSERT_NO_FATAL_FAILURE(PasswordChecks(1000));

  EXPECT_LE(OpenDescriptors(), fds_before) << "descriptors were left open";
#ifdef WTO_LEAK_CHECKER
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found leaks (see its report above)";
#else
  // Every record, buffer and crypt state is freed; a few KiB of allocator
  // slack is all that may differ.
  EXPECT_LE(HeapInUse(), heap_before + 16 * 1024) << "heap grew from " << heap_before << " to " << HeapInUse();
#endif
}

}  // namespace
}  // namespace wto::test
