// The test sandbox: every test program and the demonstration run the shipped
// binaries at their fixed paths (/run, /var/run, /var/lock, /etc/shadow) in
// private namespaces, so nothing of the machine's own files is touched.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>
#include <sys/types.h>
#include <sys/wait.h>

namespace wto::sandbox {

// A wait status as a shell reports it: the exit code, or 128 + the signal
// that ended the child.
inline int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Moves the calling (still single-threaded) process into new mount and PID
// namespaces, in a user namespace too when not root: a fresh tmpfs over /run
// (with /run/lock), a private /proc, a private /dev (a tmpfs with null, zero,
// full, random, urandom and tty bound from the machine's and a devpts of its
// own on pts, so a socket made there, such as /dev/log, stays inside; a
// shell's terminal from outside has no name there), and the build's bin/
// first on PATH. Returns only in the process that goes on to do the work;
// the caller of Enter() itself exits with that process's status. SIGTERM,
// SIGINT and SIGHUP sent to the caller are passed on to that process; when
// it ends, or the caller is killed, the whole PID namespace ends and every
// daemon started inside dies with it. The machine's build of the sandbox
// for a cross build (WTO_SANDBOX_CROSS) always makes a user namespace too,
// mapping every uid onto itself when run as root, for a binfmt_misc
// instance of its own that runs the target's programs under qemu-user.
void Enter();

// Kills every other process of the sandbox (the daemons) and empties /run,
// so the next test starts from nothing.
void Reset();

// Binds a file holding `content` over `target` (for example /etc/shadow);
// a later call for the same target replaces the earlier fixture.
void BindFile(std::string_view content, const std::string& target);

// A copy of the program `name` that PATH finds (else the build's) that
// every uid may run, under
// /run/wto-test/bin (kept by Reset()): the checkout may sit in a folder
// closed to other users (a home under /root, a mktemp -d). For programs
// that link none of the build's own libraries (cfgtree).
std::string ReachableProgram(const std::string& name);

// Starts `cfgtree -n NAME -s SOCKET` and waits until it serves; returns its pid.
// `in_child`, when given, runs in the child just before the exec (a resource
// limit, another user); it ends the child with std::_Exit when it fails, and
// the start then throws like any other that does not come up. A child that
// in_child moved to another uid runs the ReachableProgram copy.
pid_t StartDaemon(const std::string& root_name, const std::string& socket,
                  const std::function<void()>& in_child = {});

// The pid of the daemon serving `socket`, from its pid file, or -1.
pid_t DaemonPid(const std::string& socket);

// The live processes (zombies not counted) of the sandbox that run the
// program `name` (every one for ""), and how many run `name`.
std::vector<pid_t> Processes(std::string_view name = {});
int CountProcesses(std::string_view name);

// Waits until the process `pid` (any of the sandbox's, not only a child)
// has ended; false when it still runs after `bound`.
bool WaitGone(pid_t pid, std::chrono::milliseconds bound);

// The resident memory of a process in KiB (VmRSS), or -1.
long ResidentKiB(pid_t pid);

// Sends sig to pid and, for SIGKILL and SIGTERM, waits until it is gone.
void Kill(pid_t pid, int sig);

// Runs a shell command inside the sandbox; returns its standard output and
// sets *status to its wait status when given.
std::string Run(const std::string& command, int* status = nullptr);

}  // namespace wto::sandbox
