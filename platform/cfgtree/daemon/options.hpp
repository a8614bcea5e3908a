// Command line of the daemon.
#pragma once

#include <cstdio>
#include <string>

#include "cfgtree/status.hpp"
#include "cfgtree/wire.hpp"

namespace cfgtree {

enum class Command { kServe, kHelp, kVersion };

struct Options {
  Command command = Command::kServe;
  std::string root_name;
  std::string socket = wire::kPlatformSocket;
  bool detach = false;  // -d: to the background once serving
};

// A usage error is -EINVAL, with what is wrong.
Status ParseOptions(int argc, char** argv, Options* options);

void PrintUsage(std::FILE* out);

}  // namespace cfgtree
