// wtoctl show --json: the table and the timeout for scripts.
#pragma once

#include <string>
#include <string_view>

#include "table_view.hpp"

namespace wtoctl {

// A JSON string literal of the 8-bit text: quotes, backslashes and control
// characters escaped, valid UTF-8 kept, every other byte given as U+FFFD.
std::string JsonString(std::string_view text);

// One line: {"timeout_minutes":M,"timeout_seconds":S,"users":[{"name":...,
// "ip":...,"idle_seconds":N,"login":L},...]}; the timeouts are null when there
// is no idle setting (idle_minutes -1).
std::string TableJson(const Table& table, int idle_minutes, int32_t now);

}  // namespace wtoctl
