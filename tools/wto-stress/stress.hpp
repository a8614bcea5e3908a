// wto-stress: many processes using the login table at once, then the
// table checked against what every process knows it did.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "trees.hpp"
#include "users.hpp"

namespace wto::stress {

using sandbox::kPlatformSocket;
using sandbox::kPrivateSocket;

struct Options {
  int procs = 32;
  int users = 200;
  int ops = 6400;  // in all, shared out between the processes
  unsigned seed = 1;
  std::atomic<long>* done = nullptr;  // operations done by all, when counted
};

// Parses the command line; false (with a message on stderr) on a mistake.
bool ParseOptions(int argc, char** argv, Options* options, bool* help);

// User u logs in from its own address, and only process u % procs logs it
// in or out; every process checks every user.
using sandbox::UserAddress;
using sandbox::UserName;

// What one worker did and knows.
struct WorkerReport {
  long ops = 0;
  long violations = 0;          // results no correct table could give
  long longest_ms = 0;          // the slowest operation, lock wait included
  std::vector<int> logged_in;   // own users logged in at the end
};

// Runs worker `index`'s share of the operations.
WorkerReport RunWorker(const Options& options, int index);

// Text form, for the pipe from a worker to the parent.
std::string Encode(const WorkerReport& report);
bool Decode(const std::string& text, WorkerReport* report);

// Checks the stored table against the users that must be logged in;
// prints each broken invariant and returns how many there were.
int CheckTable(const Options& options, const std::vector<int>& expected_logged_in);

}  // namespace wto::stress
