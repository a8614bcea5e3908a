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
// The record names the private daemon it was meant for (the identity of its
// socket file): a daemon that died took its table with it, and a new one
// starts empty rather than from the dead one's pending change.
//
//   offset 0   u32 magic "WTOI"   u32 body size   u64 checksum
//   offset 16  body: u64 socket dev, u64 socket ino, i64 ctime s, i64 ctime ns,
//              u32 count, then per request: u8 kind (1 set, 2 delete),
//              u32 path size, path, u32 value size, value
//
// Host byte order: the file never leaves the machine. A cleared record has
// a header of zeroes; the bytes after a record are not part of it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "login/writes.hpp"

namespace wto::login {

// Which daemon instance a record is meant for.
struct DaemonIdentity {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::int64_t ctime_s = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const DaemonIdentity&) const = default;
};

// The identity of the private daemon now serving (its socket file), or all
// zero when there is none.
DaemonIdentity CurrentDaemon();

// The whole record for `writes` (may throw std::bad_alloc).
std::string EncodeIntent(const Writes& writes, const DaemonIdentity& daemon);

// Decodes a whole record; false when it is cut short or damaged.
bool DecodeIntent(std::string_view record, Writes* writes, DaemonIdentity* daemon);

// Writes the record at the start of the lock file. False when it could not
// be written whole; what was written then fails the checksum.
bool WriteIntent(int fd, const std::string& record);

enum class Pending { kNone, kFound, kError };
// Reads the record at the start of the lock file into *record: kNone when
// the file is empty or the record was cleared.
Pending ReadIntent(int fd, std::string* record);

// Clears the record (zeroes its header): nothing is pending any more. False
// when it failed.
bool ClearIntent(int fd);

}  // namespace wto::login
