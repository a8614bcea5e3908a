// The cfgtree wire protocol, spoken on a Unix stream socket.
//
// Every message is a frame: a 4-byte little-endian length followed by that
// many body bytes. Strings are raw bytes (binary-safe, no terminator).
//
//   request body:  u8 op | u32 key_len | key bytes | value bytes (the rest)
//   reply body:    i32 status | payload bytes (the rest)
//
// key is the node path for GET, SET and DEL, the absolute file name for DUMP
// and RELOAD, empty for STATS; value is only used by SET. status is 0 or a
// negative errno; the payload is the node's text for GET and a text of
// "name value" lines for STATS. A failed request may carry the reason as
// payload, UTF-8 text of at most kMaxReason bytes ("line 3: mismatched
// tag" for a reload, "empty segment" for a malformed path); it is empty
// otherwise.
//
// A client may pipeline requests; the replies come in request order. A frame
// that cannot be parsed (length out of bounds, key longer than the body,
// unknown op) is answered -EPROTO (-EMSGSIZE for an oversized length) and the
// connection is closed. A well-formed request whose key or value exceeds the
// limits below is answered -EMSGSIZE and the connection stays usable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cfgtreec.h"

namespace cfgtree::wire {

enum class Op : std::uint8_t {
  kGet = 1,
  kSet = 2,
  kDel = 3,
  kDump = 4,
  kReload = 5,
  kStats = 6,
};

// Where the daemon of the platform tree listens unless told otherwise.
inline constexpr const char* kPlatformSocket = CFGTREEC_PLATFORM_SOCKET;

inline constexpr std::size_t kMaxPath = CFGTREEC_MAX_PATH;    // key bytes: node path or file name
inline constexpr std::size_t kMaxValue = CFGTREEC_MAX_VALUE;  // value bytes of SET, payload of GET
inline constexpr std::size_t kMaxReason = 512;   // payload of a failed request

inline constexpr std::size_t kLengthBytes = 4;
inline constexpr std::size_t kRequestHeader = kLengthBytes + 1 + 4;
inline constexpr std::size_t kReplyHeader = kLengthBytes + 4;
inline constexpr std::size_t kMaxRequestBody = kRequestHeader - kLengthBytes + kMaxPath + kMaxValue;
inline constexpr std::size_t kMaxRequestFrame = kLengthBytes + kMaxRequestBody;
inline constexpr std::size_t kMaxReplyBody = kReplyHeader - kLengthBytes + kMaxValue;
inline constexpr std::size_t kMaxReplyFrame = kLengthBytes + kMaxReplyBody;

struct Request {
  Op op = Op::kGet;
  std::string_view key;
  std::string_view value;
};

struct Reply {
  int status = 0;
  std::string_view payload;
};

enum class Parse {
  kIncomplete,  // more bytes needed; *frame_size tells how many once the length is known
  kOk,
  kMalformed,   // answer -EPROTO and close
  kOversized,   // answer -EMSGSIZE and close
};

// Parses the first request frame in `in`. On kOk, *request views into `in`
// and *frame_size is the number of bytes the frame takes. On kIncomplete,
// *frame_size is the whole frame's size when the length is already readable,
// else 0.
Parse ParseRequest(std::string_view in, Request* request, std::size_t* frame_size);

// Same for a reply frame (client side).
Parse ParseReply(std::string_view in, Reply* reply, std::size_t* frame_size);

// The fixed part of a request frame, to be sent followed by key and value.
// Returns the number of bytes written to `out` (kRequestHeader).
std::size_t EncodeRequestHeader(Op op, std::size_t key_size, std::size_t value_size,
                                char (&out)[kRequestHeader]);

// Appends a whole request frame to `out`.
void AppendRequest(std::string& out, Op op, std::string_view key, std::string_view value = {});

// Appends a whole reply frame to `out`; a payload past kMaxValue is sent as
// -EMSGSIZE without it, so no reply is past kMaxReplyFrame.
void AppendReply(std::string& out, int status, std::string_view payload = {});

bool IsKnownOp(std::uint8_t op);

// The longest start of `text` of at most `max` bytes that does not end in
// the middle of a UTF-8 character.
std::string_view Utf8Prefix(std::string_view text, std::size_t max);

// `why` cut to at most kMaxReason bytes, at a UTF-8 character boundary.
inline std::string_view Reason(std::string_view why) { return Utf8Prefix(why, kMaxReason); }

}  // namespace cfgtree::wire
