/*
 * Runs a private rsyslogd for one test and uses the log file itself as the signal that records
 * have arrived. Start() writes a configuration into a fresh directory, forks the daemon and sends
 * it a unique probe, returning once that text shows up in the file. Stop() sends a second unique
 * record and waits for it before ending the daemon. Lines() and WaitFor() read the whole file
 * anew, and pid_ above zero marks a child still to be reaped.
 */
#include "syslog.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wto::sandbox {
namespace {

constexpr const char* kDaemon = "/usr/sbin/rsyslogd";
constexpr const char* kSocket = "/dev/log";
constexpr const char* kIdent = "wto-syslog-fixture";
constexpr auto kPollStep = std::chrono::milliseconds(2);

std::string Configuration(const std::string& dir, const std::string& file) {
  // No rate limit: a test may log thousands of records in a second.
  return "global(workDirectory=\"" + dir + "\")\n"
         "module(load=\"imuxsock\" SysSock.Name=\"" + kSocket + "\" SysSock.RateLimit.Interval=\"0\")\n"
         "template(name=\"wto_line\" type=\"string\" string=\"%timegenerated:::date-rfc3339% "
         "%syslogfacility-text%.%syslogseverity-text% %syslogtag%%msg:::sp-if-no-1st-sp%%msg:::drop-last-lf%\\n\")\n"
         "*.* action(type=\"omfile\" file=\"" + file + "\" template=\"wto_line\")\n";
}

// A file that cannot be opened reads as empty, so polling may begin before the daemon has created
// it.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Sends one authpriv.info record to /dev/log as syslog(3) writes it; false
// while no daemon has bound the socket yet. A datagram that was sent is
// read in order with every record sent before it.
bool SendRecord(const std::string& text) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", kSocket);
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
  // 86 is facility 10 (authpriv) times 8 plus severity 6 (info).
  const std::string record = "<86>" + std::string(stamp) + " " + kIdent + "[" + std::to_string(::getpid()) + "]: " + text;
  const bool sent = ::sendto(fd, record.data(), record.size(), 0, reinterpret_cast<const sockaddr*>(&addr),
                             sizeof addr) == static_cast<ssize_t>(record.size());
  ::close(fd);
  return sent;
}

// The file may hold records of earlier runs, so a fixed text could match an old line: the counter
// separates calls within one process, the clock separates processes that got the same pid.
std::string UniqueText(const char* what) {
  static int n = 0;
  return std::string(what) + " " + std::to_string(::getpid()) + "." + std::to_string(++n) + "." +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

}  // namespace

Syslog::~Syslog() {
  try {
    Stop();
  } catch (...) {
    // A destructor reports nothing; Stop() called by the test throws.
  }
}

void Syslog::Start(const std::string& file, std::chrono::milliseconds bound) {
  if (std::getenv("WTO_IN_SANDBOX") == nullptr)
    throw std::runtime_error("the syslog fixture runs only inside the sandbox (it makes /dev/log)");
  if (pid_ > 0) throw std::runtime_error("the syslog fixture is already started");
  char dir[] = "/run/wto-syslog.XXXXXX";
  if (::mkdtemp(dir) == nullptr) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  dir_ = dir;
  file_ = file;
  const std::string conf = dir_ + "/rsyslog.conf";
  const std::string errors = dir_ + "/errors";
  // The temporary stream closes at the end of this statement, so the file is written out before
  // the child reads it.
  std::ofstream(conf) << Configuration(dir_, file_);
  const std::string pid_file = dir_ + "/rsyslogd.pid";
  std::fflush(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // With -n rsyslogd stays in the foreground, so pid_ is the daemon itself and waitpid() sees it
  // end. A failed exec leaves with 127, which the loop below reports at once instead of using up
  // the bound.
  if (pid_ == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(null, 0);
    ::dup2(null, 1);
    if (err >= 0) ::dup2(err, 2);
    ::execl(kDaemon, kDaemon, "-n", "-f", conf.c_str(), "-i", pid_file.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  const std::string probe = UniqueText("ready");
  bool sent = false;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      // Already reaped: clearing pid_ keeps Stop() from signalling a pid that may by now belong to
      // another process.
      pid_ = -1;
      throw std::runtime_error("rsyslogd ended at its start: " + ReadAll(errors));
    }
    if (!sent) sent = SendRecord(probe);
    if (sent && ReadAll(file_).find(probe) != std::string::npos) return;
    std::this_thread::sleep_for(kPollStep);
  }
  // Read first, because Stop() removes the directory that holds this file.
  const std::string why = ReadAll(errors);
  Stop();
  throw std::runtime_error("rsyslogd did not write its probe record within the bound: " + why);
}

void Syslog::Stop() {
  if (pid_ <= 0) return;
  // A last record, sent after every one the test made and read after them:
  // once it is in the file, so are they.
  const std::string last = UniqueText("stop");
  // If the send fails or 30 seconds pass, the daemon is ended all the same.
  if (SendRecord(last)) WaitFor(last, std::chrono::seconds(30));
  ::kill(pid_, SIGTERM);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  // Makes a later Stop(), the destructor's included, return at once. file_ is kept, so Lines() can
  // still be called afterwards.
  pid_ = -1;
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::vector<std::string> Syslog::Lines() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadAll(file_));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::optional<std::string> Syslog::WaitFor(std::string_view text, std::chrono::milliseconds bound) const {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    for (const std::string& line : Lines()) {
      if (line.find(text) != std::string::npos) return line;
    }
    // Tested after a read, so even a bound of zero looks at the file once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollStep);
  }
}

}  // namespace wto::sandbox
