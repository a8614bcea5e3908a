/*
 * Keeps the table's names and the leaves read so far in memory between operations, so that an
 * unchanged table need not be read again. Open compares the change count, the daemon and the
 * copy's age with those the copy was built under, and drops it on a mismatch; Rebuild then takes
 * freshly read names. Leaves are filled in on first use. Our own writes go through
 * BeforeTreeWrite, which moves the copy's key along or drops the copy, and the Written methods
 * enter the new values.
 */
#include "login/table_copy.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "login/schema.hpp"
#include "wto.h"

namespace wto::login {
namespace {

using Clock = std::chrono::steady_clock;

// A kHas bit means the leaf was read, even if it was missing and counts as empty or 0. The exact
// bits promise more: writing the value back gives the same node, which an undo depends on.
enum : std::uint8_t {
  kHasIp = 1,
  kHasStamp = 2,
  kHasLogin = 4,
  kIpExact = 8,     // the address as the tree holds it: present, not cut
  kStampExact = 16, // the stamp as the tree holds it: present, as "%d" writes it
};

std::unique_ptr<char[]> CopyText(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  auto copy = std::make_unique<char[]>(size);
  std::memcpy(copy.get(), text, size);
  return copy;
}

}  // namespace

TableCopy& ProcessCopy() {
  static TableCopy copy;
  return copy;
}

void BeforeTreeWrite() {
  CountKey before;
  NoteTreeWrite(&before);
  ProcessCopy().CountMoved(before);
}

void TableCopy::CountMoved(const CountKey& before) {
  // The copy survives only an expected write that starts from its own key: at count 41 it moves to
  // 42 and still matches at the next Open. Any other start means a change the copy did not follow.
  if (valid_ && expecting_ && before == key_) {
    ++key_.count;
  } else {
    Drop();
  }
  expecting_ = false;
}

void TableCopy::Open(const LockedTable& table) {
  expecting_ = false;
  // Taken before the operation reads the names. A write counted during those reads leaves the
  // rebuilt copy with an old key, so the next Open drops it.
  countable_ = CurrentCount(&open_key_);
  open_daemon_ = table.Daemon();
  opened_at_ = Clock::now();
  if (!valid_) return;
  if (!countable_ || !(open_key_ == key_) || !(open_daemon_ == daemon_) || !open_daemon_.Known() ||
      opened_at_ - read_at_ >= kCopyLifetime) {
    Drop();
  }
}

void TableCopy::Rebuild(Names&& names) {
  // A record costs its name and address text and at most 64 bytes more.
  static_assert(sizeof(std::string) + sizeof(Leaves) <= 64);
  names_ = std::move(names);
  // Resizing alone would keep old leaves under item numbers that may now belong to other users.
  leaves_.clear();
  leaves_.resize(names_.names.size());
  key_ = open_key_;
  daemon_ = open_daemon_;
  read_at_ = opened_at_;
  // Without a count the copy serves this operation only.
  valid_ = true;
  if (!countable_) key_ = {};
}

// Pointers from At dangle after this. At then returns nullptr, and the readers go to the tree
// without caching.
void TableCopy::Drop() {
  valid_ = false;
  key_ = {};
  names_.names.clear();
  leaves_.clear();
}

const TableCopy::Leaves* TableCopy::At(int index) const {
  if (index < 1 || static_cast<std::size_t>(index) > leaves_.size()) return nullptr;
  return &leaves_[static_cast<std::size_t>(index - 1)];
}

TableCopy::Leaves* TableCopy::At(int index) {
  return const_cast<Leaves*>(static_cast<const TableCopy*>(this)->At(index));
}

// Checks that the item still carries this name. A failed read counts as a mismatch and also drops
// the copy.
bool TableCopy::Confirm(int index, const char* name) {
  char text[kNameRead];
  // The name reads as the first read of every operation reads it.
  if (ReadText(index, schema::kName, text, sizeof text) == Read::kFound && std::strcmp(text, name) == 0) return true;
  Drop();
  return false;
}

bool TableCopy::Number(int index, const char* leaf, std::uint8_t has, std::uint8_t exact_bit, std::int32_t Leaves::*field,
                       std::int32_t* value) {
  Leaves* leaves = At(index);
  if (leaves != nullptr && (leaves->known & has) != 0) {
    *value = leaves->*field;
    return true;
  }
  bool exact = false;
  // A failed read caches nothing, so the next call tries the tree again.
  if (ReadNumber(index, leaf, value, &exact) == Read::kFailed) return false;
  if (leaves != nullptr) {
    leaves->*field = *value;
    leaves->known |= exact ? has | exact_bit : has;
  }
  return true;
}

bool TableCopy::Login(int index, std::int32_t* value) {
  return Number(index, wto::schema::kLogin, kHasLogin, 0, &Leaves::login, value);
}

bool TableCopy::Stamp(int index, std::int32_t* value) {
  return Number(index, wto::schema::kTime, kHasStamp, kStampExact, &Leaves::stamp, value);
}

bool TableCopy::Address(int index, char* buf, std::size_t len) {
  Leaves* leaves = At(index);
  char text[sizeof(wto_node::wto_ip)];
  if (leaves == nullptr || (leaves->known & kHasIp) == 0) {
    std::memset(text, 0, sizeof text);
    const Read read = ReadText(index, schema::kIp, text, sizeof text);
    if (read == Read::kFailed) return false;
    if (leaves != nullptr) {
      leaves->ip = CopyText(text);
      // An address that fills the 64-byte buffer may have been cut: 62 characters count as exact,
      // 63 do not.
      const bool whole = read == Read::kFound && std::strlen(text) + 1 < sizeof text;
      leaves->known |= whole ? kHasIp | kIpExact : kHasIp;
    }
  }
  const char* ip = leaves != nullptr ? leaves->ip.get() : text;
  std::snprintf(buf, len, "%s", ip);
  return true;
}

bool TableCopy::LoginUndo(int index, Writes* undo) const {
  const Leaves* leaves = At(index);
  // On false *undo is untouched, and the caller needs another source for the old values.
  if (leaves == nullptr || (leaves->known & (kIpExact | kStampExact)) != (kIpExact | kStampExact)) return false;
  // As the undo of its three sets reads it: the stamp, then the address;
  // the flag is the last set, which a refusal leaves as it was.
  undo->clear();
  undo->push_back({Write::kSet, ItemPath(index, wto::schema::kTime), std::to_string(leaves->stamp)});
  undo->push_back({Write::kSet, ItemPath(index, wto::schema::kIp), leaves->ip.get()});
  return true;
}

bool TableCopy::HoldsStamp(int index, std::int32_t value) const {
  const Leaves* leaves = At(index);
  // A stamp stored as "007" reads as 7 but is not exact, so it does not count as already holding
  // 7.
  return leaves != nullptr && (leaves->known & kStampExact) != 0 && leaves->stamp == value;
}

void TableCopy::StampWritten(int index, std::int32_t now) {
  Leaves* leaves = At(index);
  if (!valid_ || leaves == nullptr) return;
  leaves->stamp = now;
  leaves->known |= kHasStamp | kStampExact;
}

void TableCopy::LoginWritten(int index, const char* ip, std::int32_t now) {
  Leaves* leaves = At(index);
  if (!valid_ || leaves == nullptr) return;
  char text[sizeof(wto_node::wto_ip)];
  std::snprintf(text, sizeof text, "%s", ip);
  leaves->ip = CopyText(text);
  leaves->stamp = now;
  leaves->login = 1;
  // Assigned rather than added, so that kIpExact from the previous address does not carry over to
  // a new one that was cut.
  leaves->known = kHasIp | kHasStamp | kHasLogin | kStampExact;
  if (std::strlen(ip) + 1 < sizeof text) leaves->known |= kIpExact;
}

}  // namespace wto::login
