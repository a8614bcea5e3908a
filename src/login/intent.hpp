// The intent record: the requests a change of the table is about to send,
// kept in the lock file from before the first of them until the last is
// answered.
//
// A caller can die, or a request can fail, at any point of a change that
// takes several requests (the whole store deletes the "wto" subtree and
// writes it again). Whoever takes the lock next and finds a record that is
// whole (length and checksum agree) sends the same requests again before it
// reads: each is a set or a delete, so running them all again completes the
// change, never half done. A record cut short by the death of its writer
// fails the checksum and is dropped; the change had not begun.
//
// A request the tree refuses for good (no room left, a value it does not
// take) would fail again at every try: the record also carries the undo,
// the requests that put back what the change touched as it was before it
// began, and the change is undone instead.
//
// The record names the private daemon it was meant for: the mark the
// library keeps in that daemon's tree (tree/daemon_identity.hpp). A daemon
// that died took its table and its mark with it, and a new one starts empty
// rather than from the dead one's pending change; a daemon that put its
// socket back (tree kept) has the same mark, and its pending change is
// completed, whichever pid or time namespace the next holder runs in.
//
//   offset 0   u32 magic "WTOJ"   u32 body size   u64 checksum
//   offset 16  body: u64 high and u64 low half of the daemon's mark,
//              the change's requests, then the undo's, each as
//              u32 count, then per request: u8 kind (1 set, 2 delete),
//              u32 path size, path, u32 value size, value
//
// Two more kinds share the header:
//   "WTOS", body size 0: a sweep is due. A logout, a time-out or a purge
//      that could not write its record ended its sessions with the login
//      flag alone (see CommitEnding, transaction.hpp); the next holder
//      removes the items whose flag is 0.
//   "WTOI": the earlier format, which named the daemon by its socket file
//      (body: u64 dev, u64 ino, i64 ctime s, i64 ctime ns, then the
//      change's requests, no undo). Such a record is still completed when
//      that very socket file is at the socket path, else dropped.
//
// Numbers are little-endian on every CPU, so a record is the same bytes
// whichever CPU wrote it and the magic reads as its letters in the file. A
// cleared record has a header of zeroes; the bytes after a record are not
// part of it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "login/tree_reads.hpp"
#include "login/writes.hpp"
#include "tree/daemon_identity.hpp"

namespace wto::login {

// Which daemon instance a record is meant for: its mark
// (tree/daemon_identity.hpp).
using DaemonIdentity = wto::tree::DaemonIdentity;

struct Intent {
  Writes writes;  // the change
  Writes undo;    // puts back, in this order, what the change touched
  DaemonIdentity daemon;
};

// The largest body a record may have: a change past it is not recorded
// (and so not made; an ending of sessions then takes the way without a
// record). A removal moves every later record down one place, so its
// record grows with the table: 4 sets of about 36 bytes per record moved,
// and as much again for the undo (13 KiB for the first of 50 users, 270 KiB
// for the first of 1000). The bound leaves room for tables of 50000 users
// and keeps a damaged size from making us allocate without bound.
inline constexpr std::uint32_t kMaxIntentBody = 32U << 20;

// The whole record (may throw std::bad_alloc); "" when the body would be
// past kMaxIntentBody.
std::string EncodeIntent(const Intent& intent);

// What a record found in the lock file holds: a change to complete, a
// sweep left due, or nothing usable (cut short, or not ours).
enum class RecordKind { kChange, kSweep, kDamaged };
// Decodes a whole record. A record of the earlier format is a change meant
// for `current` when its socket file is still at the socket path, else for
// no daemon there is.
RecordKind DecodeIntent(std::string_view record, const DaemonIdentity& current, Intent* intent);

// The record that says a sweep is due.
std::string SweepRecord();

// Writes the record at the start of the lock file. False when it could not
// be written whole; what was written then fails the checksum.
bool WriteIntent(int fd, const std::string& record);

// Reads the record at the start of the lock file into *record: kMissing
// when the file is empty or the record was cleared, kFailed when the file
// could not be read.
Read ReadIntent(int fd, std::string* record);

// Clears the record (zeroes its header): nothing is pending any more. False
// when it failed.
bool ClearIntent(int fd);

}  // namespace wto::login
