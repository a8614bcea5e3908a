/*
 * Writes the login table as one JSON object. TableJson lays out the fields and passes names and
 * addresses through JsonString, which escapes what JSON reserves and uses Utf8Length to replace
 * malformed bytes, so stored text cannot break the output.
 */
#include "json.hpp"

#include <cstdio>

namespace wtoctl {
namespace {

// Length of the well-formed UTF-8 sequence at the start of s, 0 if none.
size_t Utf8Length(std::string_view s) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  unsigned min = 0;
  unsigned code = 0;
  // Leads 0xC0 and 0xC1 could only begin overlong forms, and those above 0xF4 only codes past
  // U+10FFFF, so they fall to the last branch with stray continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80, code = lead & 0x1FU;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min = 0x800, code = lead & 0x0FU;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min = 0x10000, code = lead & 0x07U;
  } else {
    return 0;
  }
  // Must come before the loop, which would otherwise read past the end of a cut-off sequence.
  if (s.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0U) != 0x80U) return 0;
    code = (code << 6U) | (byte(i) & 0x3FU);
  }
  // min catches overlong forms: E0 80 AF decodes to 0x2F, below 0x800. Surrogates are refused as
  // well.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text[0]);
    size_t used = 1;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (const size_t length = Utf8Length(text); length != 0) {
      out.append(text.substr(0, length));
      used = length;
    } else {
      // used stays 1, so each bad byte becomes its own U+FFFD: a lone E2 82 at the end gives two.
      out += "\xEF\xBF\xBD";
    }
    text.remove_prefix(used);
  }
  return out + "\"";
}

std::string TableJson(const Table& table, int idle_minutes, int32_t now) {
  std::string out = "{\"timeout_minutes\":";
  // A negative value means no setting and becomes null, while 0 is written as a number.
  if (idle_minutes < 0) {
    out += "null,\"timeout_seconds\":null";
  } else {
    // Widened before multiplying, since a large number of minutes times 60 could overflow int.
    out += std::to_string(idle_minutes) + ",\"timeout_seconds\":" + std::to_string(int64_t{idle_minutes} * 60);
  }
  out += ",\"users\":[";
  const char* comma = "";
  for (const Record& r : table.records) {
    // Every record is measured against the same now, so idle times within one listing are
    // comparable.
    const int32_t idle = Elapsed(now, r.time);
    out += comma;
    out += "{\"name\":" + JsonString(r.name) + ",\"ip\":" + JsonString(r.ip) +
           ",\"idle_seconds\":" + std::to_string(idle) + ",\"login\":" + std::to_string(r.login) + "}";
    comma = ",";
  }
  return out + "]}";
}

}  // namespace wtoctl
