// Which private daemon serves the socket, told by the library's own means:
// a mark the library keeps in the daemon's own tree.
//
// The first operation that finds no mark in the tree gives it one (128
// random bits, as 32 hex digits at kMarkPath). The mark lives exactly as
// long as the tree that holds it:
// - a daemon that dies takes its tree, and with it its mark; the one that
//   takes its place starts without one, and the next operation gives it
//   another;
// - a daemon that puts its socket back keeps its tree, and so its mark;
// - the mark is the tree's content, so every caller that reaches the
//   socket reads the same one, whatever pid or time namespace it runs in
//   (a pid, a start time under /proc or the socket file's inode would each
//   differ between callers or change with a put-back socket).
//
// It is read and written with the client's get and set alone. Callers hold
// the table lock: no two operations give one daemon a mark at once.
#pragma once

#include <cstdint>

namespace wto::tree {

// Outside the table ("/wto"), which a store deletes whole.
inline constexpr const char* kMarkPath = "/wto_daemon/mark";
// A node that a check writes (and deletes again) to learn that a daemon
// whose mark it cannot read answers at all.
inline constexpr const char* kAnswerPath = "/wto_daemon/answer";

struct DaemonIdentity {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  bool operator==(const DaemonIdentity&) const = default;
  // A mark is never all zeroes, so a record that names none is no running
  // daemon's.
  bool Known() const { return high != 0 || low != 0; }
};

// The identity of the daemon serving the socket now; a daemon without a
// mark gets one. False when the daemon does not answer.
bool ServingDaemon(DaemonIdentity* identity);

enum class Serving {
  kSame,      // the daemon of `identity` serves the socket
  kOther,     // a daemon with another mark serves it
  kUnmarked,  // a daemon without a mark serves it: one that took the
              // place of ours and that no operation has reached yet
  kFailed,    // the daemon did not answer: it may still be ours
};
// Which daemon serves the socket, against `identity`.
Serving Check(const DaemonIdentity& identity);

// What a read of the private tree came to: the one result of every read
// the library makes of a node, a record or the table.
enum class Read { kFound, kMissing, kFailed };
// Reads node `path` as wto_xml_get_str does (buf cleared first). A client
// may give one result for a missing node and a daemon that failed, so its
// result is not asked why: after a failed read the daemon must answer a
// read of its mark, and then the node is read once more, so that a
// request that failed in passing is not taken for a missing node.
Read GetNode(const char* path, int len, char* buf);

}  // namespace wto::tree
