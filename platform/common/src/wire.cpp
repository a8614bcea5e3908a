/*
 * Turns requests and replies into length-prefixed frames and back, keeping no state between calls.
 * Both parsers let Frame check the length against the bounds of their kind, then split the body
 * into views, so the caller's buffer must outlive the result. Only the reply side caps its
 * payload; a request's sizes are the caller's to keep in range.
 */
#include "cfgtree/wire.hpp"

#include <cerrno>

namespace cfgtree::wire {
namespace {

// Going through unsigned char keeps a byte of 0x80 or more from being sign-extended, and the
// shifts give the same value on any host byte order: 02 01 00 00 reads as 258.
std::uint32_t LoadU32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

void StoreU32(char* p, std::uint32_t v) {
  p[0] = static_cast<char>(v & 0xff);
  p[1] = static_cast<char>((v >> 8) & 0xff);
  p[2] = static_cast<char>((v >> 16) & 0xff);
  p[3] = static_cast<char>((v >> 24) & 0xff);
}

// Reads the length prefix; kOk when the whole frame of at most max_body
// (and at least min_body) body bytes is in `in`.
Parse Frame(std::string_view in, std::size_t min_body, std::size_t max_body, std::size_t* frame_size) {
  *frame_size = 0;
  if (in.size() < kLengthBytes) return Parse::kIncomplete;
  const std::uint32_t body = LoadU32(in.data());
  // Checked before the body has arrived, so a bad length is refused on its four bytes alone, with
  // *frame_size left 0.
  if (body > max_body) return Parse::kOversized;
  if (body < min_body) return Parse::kMalformed;
  *frame_size = kLengthBytes + body;
  return in.size() < *frame_size ? Parse::kIncomplete : Parse::kOk;
}

}  // namespace

bool IsKnownOp(std::uint8_t op) {
  return op >= static_cast<std::uint8_t>(Op::kGet) && op <= static_cast<std::uint8_t>(Op::kStats);
}

Parse ParseRequest(std::string_view in, Request* request, std::size_t* frame_size) {
  const Parse framed = Frame(in, kRequestHeader - kLengthBytes, kMaxRequestBody, frame_size);
  if (framed != Parse::kOk) return framed;
  const auto op = static_cast<std::uint8_t>(in[kLengthBytes]);
  if (!IsKnownOp(op)) return Parse::kMalformed;
  const std::size_t key_size = LoadU32(in.data() + kLengthBytes + 1);
  // A body of 12 bytes leaves 7 for key and value: a key_size of 3 gives a 4-byte value, 8 is
  // malformed.
  const std::size_t rest = *frame_size - kRequestHeader;
  if (key_size > rest) return Parse::kMalformed;
  request->op = static_cast<Op>(op);
  request->key = in.substr(kRequestHeader, key_size);
  request->value = in.substr(kRequestHeader + key_size, rest - key_size);
  return Parse::kOk;
}

Parse ParseReply(std::string_view in, Reply* reply, std::size_t* frame_size) {
  const Parse framed = Frame(in, kReplyHeader - kLengthBytes, kMaxReplyBody, frame_size);
  if (framed != Parse::kOk) return framed;
  reply->status = static_cast<int>(static_cast<std::int32_t>(LoadU32(in.data() + kLengthBytes)));
  reply->payload = in.substr(kReplyHeader, *frame_size - kReplyHeader);
  return Parse::kOk;
}

std::size_t EncodeRequestHeader(Op op, std::size_t key_size, std::size_t value_size,
                                char (&out)[kRequestHeader]) {
  StoreU32(out, static_cast<std::uint32_t>(kRequestHeader - kLengthBytes + key_size + value_size));
  out[kLengthBytes] = static_cast<char>(op);
  StoreU32(out + kLengthBytes + 1, static_cast<std::uint32_t>(key_size));
  return kRequestHeader;
}

void AppendRequest(std::string& out, Op op, std::string_view key, std::string_view value) {
  char header[kRequestHeader];
  out.append(header, EncodeRequestHeader(op, key.size(), value.size(), header));
  out.append(key);
  out.append(value);
}

void AppendReply(std::string& out, int status, std::string_view payload) {
  // No peer reads a frame past the maximum: such a reply says so instead.
  if (payload.size() > kMaxValue) {
    status = -EMSGSIZE;
    payload = {};
  }
  char header[kReplyHeader];
  StoreU32(header, static_cast<std::uint32_t>(kReplyHeader - kLengthBytes + payload.size()));
  // A status of -2 travels as fe ff ff ff, which ParseReply casts back.
  StoreU32(header + kLengthBytes, static_cast<std::uint32_t>(static_cast<std::int32_t>(status)));
  out.append(header, kReplyHeader);
  out.append(payload);
}

std::string_view Utf8Prefix(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  // text[cut] is the first byte dropped: while it is a continuation byte (10xxxxxx), cutting there
  // would split a character, so the cut moves back. With "a", a two-byte character and max 2, it
  // goes from 2 to 1.
  std::size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace cfgtree::wire
