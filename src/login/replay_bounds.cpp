/*
 * Decides whether a pending change may be completed by matching its writes against the shapes
 * login operations produce. ReplayProblem runs ListProblem over the change, then over its undo;
 * both passes raise the same two maxima, the highest item named and the highest count set, so the
 * range check waits for both. The change's pass also groups leaf writes by item, and ItemProblem
 * judges each group. The groups point into the intent's own writes, which must stay unaltered
 * meanwhile. The first problem found ends the check.
 */
#include "login/replay_bounds.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "login/schema.hpp"
#include "support/call_deadline.hpp"
#include "support/decimal.hpp"
#include "wto.h"

namespace wto::login {
namespace {

constexpr auto kReplayGrace = std::chrono::seconds(2);

// Which node of the table a path names.
enum class PathKind { kRoot, kRootPath, kCount, kItem, kLeaf, kOther };

// The defaults make an empty result a refusal: kOther is what ListProblem rejects. Item 0, kept
// for the root and the count, never raises the highest item.
struct Parsed {
  PathKind node = PathKind::kOther;
  int item = 0;
  int leaf = -1;  // index into schema::kLeaves
};

// The value of a number as "%d" writes it (PrintedInt32) of at least
// `low`; nothing for any other text.
std::optional<std::int32_t> Formatted(std::string_view text, std::int64_t low) {
  const std::optional<std::int32_t> value = PrintedInt32(text);
  if (!value || *value < low) return std::nullopt;
  return value;
}

bool IsFormatted(std::string_view text, std::int64_t low) { return Formatted(text, low).has_value(); }

// "/wto/item:12/wto_ip" loses its prefix, splits at the slash into 12 and "wto_ip", and becomes
// leaf 1 of item 12. Item numbers "0" and "07" give kOther.
Parsed Parse(std::string_view path) {
  if (path == schema::kRoot) return {PathKind::kRoot};
  if (path == schema::kRootPath) return {PathKind::kRootPath};
  if (path == schema::kCountPath) return {PathKind::kCount};
  constexpr std::string_view kItem = WTO_TABLE_ITEM;
  if (path.substr(0, kItem.size()) != kItem) return {};
  path.remove_prefix(kItem.size());
  const std::size_t slash = path.find('/');
  // Without a slash, substr takes the whole rest, so "/wto/item:12" is read by the same line.
  const std::optional<std::int32_t> number = Formatted(path.substr(0, slash), 1);
  if (!number) return {};
  Parsed parsed{PathKind::kItem, *number};
  if (slash == std::string_view::npos) return parsed;
  const std::string_view leaf = path.substr(slash + 1);
  for (std::size_t i = 0; i < schema::kLeaves.size(); ++i) {
    if (leaf == schema::kLeaves[i]) return {PathKind::kLeaf, parsed.item, static_cast<int>(i)};
  }
  return {};
}

// Must keep the order of schema::kLeaves, since Parse's index into that array is used as one of
// these.
enum Leaf { kName, kIp, kTime, kLogin };

// The value a change of ours could set at a leaf or the count.
bool ChangeValue(const Parsed& at, const std::string& value) {
  if (at.node == PathKind::kCount) return IsFormatted(value, 1);
  switch (at.leaf) {
    case kName: return value.size() < sizeof(wto_node::name);
    case kIp: return value.size() < sizeof(wto_node::wto_ip);
    default: return IsFormatted(value, INT32_MIN);
  }
}

// Checks one list; the largest item it names and count it sets raise
// *last_item and *count.
const char* ListProblem(const Writes& writes, bool undo, std::map<int, std::array<const Write*, 4>>* items,
                        int* last_item, int* count) {
  std::unordered_set<std::string_view> paths;
  paths.reserve(writes.size());
  for (const Write& write : writes) {
    if (!paths.insert(write.path).second) return "writes one path twice";
    const Parsed at = Parse(write.path);
    if (at.node == PathKind::kOther) return "touches a path outside the login table";
    *last_item = std::max(*last_item, at.item);
    if (write.kind == Write::kSet && at.node == PathKind::kCount) {
      if (const std::optional<std::int32_t> set = Formatted(write.value, 1)) *count = std::max(*count, *set);
    }
    if (write.kind == Write::kSet) {
      if (at.node != PathKind::kCount && at.node != PathKind::kLeaf) return "sets a node that holds no value of the table";
      if (write.value.size() >= sizeof(wto_node::name)) return "sets a value longer than any the table holds";
      // The undo restores what the tree held, whatever its form, so only its paths and lengths are
      // checked. Its pass stops here, before items is used, which is why items may be null for it.
      if (undo) continue;
      if (!ChangeValue(at, write.value)) return "sets a value that no operation writes there";
      // No slot is filled twice: a leaf has one accepted spelling of its path, and repeated paths
      // were refused above.
      if (at.node == PathKind::kLeaf) (*items)[at.item][static_cast<std::size_t>(at.leaf)] = &write;
    } else if (!undo && at.node != PathKind::kRoot && at.node != PathKind::kItem) {
      return "deletes a node that no operation deletes";
    }
  }
  return nullptr;
}

// What one operation writes into one item.
const char* ItemProblem(const std::array<const Write*, 4>& leaves) {
  const bool all = leaves[kName] && leaves[kIp] && leaves[kTime] && leaves[kLogin];
  if (all) return nullptr;  // a store, a move or a new login
  if (!leaves[kName] && !leaves[kIp] && leaves[kTime] && !leaves[kLogin]) return nullptr;  // a reset
  if (!leaves[kName] && !leaves[kIp] && !leaves[kTime] && leaves[kLogin]) {
    // A session ended by its flag alone.
    return leaves[kLogin]->value == "0" ? nullptr : "sets a flag alone to other than 0";
  }
  if (!leaves[kName] && leaves[kIp] && leaves[kTime] && leaves[kLogin]) {
    // A login of a user already in the table.
    if (leaves[kLogin]->value != "1") return "logs a user in with a flag other than 1";
    // Only this combination has its address validated; in a full set of four leaves ChangeValue
    // merely limits its length.
    if (!isValidIpAddress(leaves[kIp]->value.c_str())) return "logs a user in from what is no address";
    return nullptr;
  }
  return "writes leaves of an item that no operation writes together";
}

}  // namespace

const char* ReplayProblem(const Intent& intent, int32_t tree_count) {
  std::map<int, std::array<const Write*, 4>> items;
  int last_item = 0;
  int count = std::max<int32_t>(tree_count, 0);
  if (const char* problem = ListProblem(intent.writes, false, &items, &last_item, &count)) return problem;
  if (const char* problem = ListProblem(intent.undo, true, nullptr, &last_item, &count)) return problem;
  // A removal from 5 records to 4 may have stopped after the tree's count became 4. If its undo
  // sets the count back to 5, the limit is 5: item 5 passes and item 6 is refused.
  if (last_item > count) return "touches items past the end of the table before and after it";
  for (const auto& [item, leaves] : items) {
    if (const char* problem = ItemProblem(leaves)) return problem;
  }
  return nullptr;
}

Deadline ReplayDeadline() {
  // With 300 ms left in the call this gives two seconds from now; with ten seconds left the call's
  // own deadline stands.
  return std::max<Deadline>(CallDeadline::Current(), std::chrono::steady_clock::now() + kReplayGrace);
}

}  // namespace wto::login
