// Command line of the daemon.
#pragma once

#include <cstdio>
#include <string>

#include "cfgtree/wire.hpp"

namespace cfgtree {

struct Options {
  std::string root_name;
  std::string socket = wire::kPlatformSocket;
  bool detach = false;  // -d: to the background once serving
};

enum class Command { kServe, kHelp, kVersion, kUsageError };

// On kUsageError, *error says what is wrong.
Command ParseOptions(int argc, char** argv, Options* options, std::string* error);

void PrintUsage(std::FILE* out);

}  // namespace cfgtree
