/*
 * Turns command-line words into an Options, and carries a WorkerReport between processes as one
 * line of decimal numbers. ParseOptions passes each value through Number, which checks its range
 * before anything is stored. Encode and Decode share no format description, so a field added or
 * moved in one must change in the other too.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "stress.hpp"

namespace wto::stress {
namespace {

// Leaves *out alone on failure. The first two tests refuse text without digits and trailing
// characters such as "12x"; a number too big for long comes back clamped to the limit of long,
// which the range test then refuses.
bool Number(const char* text, long low, long high, long* out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < low || v > high) return false;
  *out = v;
  return true;
}

}  // namespace

// Options not named keep the values they came in with, and a repeated option takes its last value.
// Help returns at once, so the words after it are not checked.
bool ParseOptions(int argc, char** argv, Options* options, bool* help) {
  *help = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      *help = true;
      return true;
    }
    if (arg != "--procs" && arg != "--users" && arg != "--ops" && arg != "--seed") {
      std::fprintf(stderr, "wto-stress: unknown option %s (try --help)\n", arg.c_str());
      return false;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "wto-stress: %s needs a value\n", arg.c_str());
      return false;
    }
    long v = 0;
    const char* value = argv[++i];
    // The name and the number are tested together, so "--procs 300" matches no branch and falls
    // through to the message at the end.
    if (arg == "--procs" && Number(value, 1, 256, &v)) {
      options->procs = static_cast<int>(v);
    } else if (arg == "--users" && Number(value, 1, 1000, &v)) {
      options->users = static_cast<int>(v);
    } else if (arg == "--ops" && Number(value, 1, 10000000, &v)) {
      options->ops = static_cast<int>(v);
    } else if (arg == "--seed" && Number(value, 0, 1L << 30, &v)) {
      options->seed = static_cast<unsigned>(v);
    } else {
      std::fprintf(stderr, "wto-stress: bad option %s %s\n", arg.c_str(), value);
      return false;
    }
  }
  return true;
}

std::string Encode(const WorkerReport& report) {
  std::string text = std::to_string(report.ops) + " " + std::to_string(report.violations) + " " +
                     std::to_string(report.longest_ms);
  for (int u : report.logged_in) text += " " + std::to_string(u);
  return text + "\n";
}

// Appends to logged_in without clearing it, so it wants a fresh report. "6 0 12 3 35" gives 6
// operations, 0 violations, 12 ms and users 3 and 35.
bool Decode(const std::string& text, WorkerReport* report) {
  const char* p = text.c_str();
  char* end = nullptr;
  report->ops = std::strtol(p, &end, 10);
  if (end == p) return false;
  p = end;
  report->violations = std::strtol(p, &end, 10);
  if (end == p) return false;
  p = end;
  report->longest_ms = std::strtol(p, &end, 10);
  if (end == p) return false;
  for (p = end;;) {
    const long u = std::strtol(p, &end, 10);
    // With no number left strtol sets end back to p, so p still points just behind the last
    // number, where only a newline or the end of the text is accepted.
    if (end == p) break;
    report->logged_in.push_back(static_cast<int>(u));
    p = end;
  }
  return *p == '\n' || *p == '\0';
}

}  // namespace wto::stress
