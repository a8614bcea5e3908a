// The web admin's throughput for a logged-in GET / with 1, 8 and 64
// clients, each on its own kept-alive connection: 8 users, each from its own
// loopback address with 8 connections at most, and the login table holding
// their 8 records, or 50 (42 more users logged in through the library).
#include <benchmark/benchmark.h>

#include <crypt.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sandbox.hpp"
#include "wto.h"

namespace {

constexpr int kMaxClients = 64;
constexpr int kUsers = 8;
constexpr const char* kPassword = "bench-Secret-1";

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string UserOf(int client) { return "bench" + std::to_string(client % kUsers + 1); }
std::string AddressOf(int client) { return "127.0.1." + std::to_string(client % kUsers + 1); }

bool BindShadow() {
  std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> setting{};
  auto data = std::make_unique<crypt_data>();
  // Few rounds: the logins are set-up, not what is measured.
  if (crypt_gensalt_rn("$5$", 1000, nullptr, 0, setting.data(), setting.size()) == nullptr) return false;
  const char* hash = crypt_rn(kPassword, setting.data(), data.get(), sizeof(crypt_data));
  if (hash == nullptr || hash[0] == '*') return false;
  std::string file;
  for (int i = 0; i < kUsers; ++i) file += UserOf(i) + ":" + hash + ":19000:0:99999:7:::\n";
  try {
    wto::sandbox::BindFile(file, "/etc/shadow");
  } catch (...) {
    return false;
  }
  return true;
}

// One wto-webadmin on 127.0.0.1 at a free port; stopped with the program.
struct Server {
  pid_t pid = -1;
  int port = 0;
};

Server Start() {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);  // its line per request
    if (null >= 0) ::dup2(null, STDERR_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives the benchmark
    // The clients wait, kept alive, through the other figures' runs: longer
    // than the default 10 s a connection may await its next request.
    ::execlp("wto-webadmin", "wto-webadmin", "--port", "0", "--listen", "127.0.0.1", "--failed-login-delay-ms", "0",
             "--head-timeout-ms", "600000", nullptr);
    std::_Exit(127);
  }
  ::close(out[1]);
  std::string line;
  char c = 0;
  while (line.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1) line += c;
  ::close(out[0]);
  const auto at = line.find("http://127.0.0.1:");
  if (pid < 0 || at == std::string::npos) return {};
  return {pid, std::stoi(line.substr(at + 17))};
}

bool SendAll(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads one response; its status, and its Set-Cookie value in *cookie.
int ReadResponse(int fd, std::string* cookie = nullptr) {
  std::string head;
  char buffer[4096];
  std::size_t end = std::string::npos;
  while ((end = head.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return -1;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  std::size_t length = 0;
  if (const auto at = head.find("Content-Length: "); at != std::string::npos && at < end)
    length = std::stoul(head.substr(at + 16));
  if (cookie != nullptr) {
    if (const auto at = head.find("wto_session="); at != std::string::npos && at < end)
      *cookie = head.substr(at + 12, head.find(';', at) - at - 12);
  }
  std::size_t have = head.size() - end - 4;
  while (have < length) {
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, length - have), 0);
    if (n <= 0) return -1;
    have += static_cast<std::size_t>(n);
  }
  return std::stoi(head.substr(9, 3));
}

// A client: its connection, logged in as its user from its address.
struct Client {
  std::unique_ptr<Fd> fd;
  std::string request;  // GET / with its cookie
};

std::unique_ptr<Fd> Dial(int port, int client) {
  auto fd = std::make_unique<Fd>(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in self{};
  self.sin_family = AF_INET;
  inet_pton(AF_INET, AddressOf(client).c_str(), &self.sin_addr);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
  const int on = 1;
  ::setsockopt(fd->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (::bind(fd->fd, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
      ::connect(fd->fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0)
    return nullptr;
  return fd;
}

std::string HostLine(int port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

// Logs the client's user in from its address; the session cookie, or empty.
std::string LogIn(int port, int client) {
  const auto fd = Dial(port, client);
  const std::string form = "user=" + UserOf(client) + "&password=" + kPassword;
  std::string cookie;
  if (!fd || !SendAll(fd->fd, "POST /login HTTP/1.1\r\n" + HostLine(port) +
                                  "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                  std::to_string(form.size()) + "\r\n\r\n" + form) ||
      ReadResponse(fd->fd, &cookie) != 303)
    return {};
  return cookie;
}

std::unique_ptr<Client> Connect(int port, int client, const std::string& cookie) {
  auto fd = Dial(port, client);
  if (!fd || cookie.empty()) return nullptr;
  auto c = std::make_unique<Client>();
  c->fd = std::move(fd);
  c->request = "GET / HTTP/1.1\r\n" + HostLine(port) + "Cookie: wto_session=" + cookie + "\r\n\r\n";
  return c;
}

// The server and its clients, made once and kept for every run.
struct Bench {
  std::mutex mutex;
  bool shadow = false;
  Server server;
  std::map<int, std::unique_ptr<Client>> clients;

  // The server and every client are made at the first call, so that each
  // figure starts from the same 8 records in the login table.
  Client* ClientOf(int client) {
    const std::lock_guard lock(mutex);
    if (!shadow) {
      shadow = BindShadow();
      if (!shadow) return nullptr;
      // The benchmarks before may have left a large table (the daemon's
      // memory figure stores 10,000 records): every GET / loads it whole.
      if (wto_delAllTime() != 0) return nullptr;
      server = Start();
      if (server.pid > 0) {
        std::vector<std::string> cookies;
        cookies.reserve(kUsers);
        for (int i = 0; i < kUsers; ++i) cookies.push_back(LogIn(server.port, i));
        for (int i = 0; i < kMaxClients; ++i) clients[i] = Connect(server.port, i, cookies[i % kUsers]);
      }
    }
    const auto it = clients.find(client);
    return it == clients.end() ? nullptr : it->second.get();
  }

  // The table holds the clients' kUsers records and records - kUsers more,
  // logged in (or out) here. False when a change failed.
  bool Records(int records) {
    const std::lock_guard lock(mutex);
    for (; extra < records - kUsers; ++extra) {
      const std::string name = "extra" + std::to_string(extra + 1);
      const std::string ip = "10.2." + std::to_string(extra / 200) + "." + std::to_string(extra % 200 + 1);
      if (wto_setTimeResult(name.c_str(), ip.c_str()) != 0) return false;
    }
    for (; extra > records - kUsers && extra > 0; --extra) {
      if (wto_delTimeResult(("extra" + std::to_string(extra)).c_str()) != 0) return false;
    }
    return true;
  }
  int extra = 0;  // extra records in the table
  ~Bench() {
    clients.clear();
    if (server.pid > 0) {
      ::kill(server.pid, SIGTERM);
      ::waitpid(server.pid, nullptr, 0);
    }
  }
};

Bench& TheBench() {
  static Bench bench;
  return bench;
}

void BM_webadmin_get_pool(benchmark::State& state) {
  Client* client = TheBench().ClientOf(state.thread_index());
  if (client == nullptr) return state.SkipWithError("the server or the client's login failed");
  if (!TheBench().Records(static_cast<int>(state.range(0))))
    return state.SkipWithError("the extra records could not be stored");
  for (auto _ : state) {
    if (!SendAll(client->fd->fd, client->request) || ReadResponse(client->fd->fd) != 200) {
      state.SkipWithError("GET / was not answered with 200");
      break;
    }
  }
  state.counters["requests_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}

BENCHMARK(BM_webadmin_get_pool)->Arg(8)->Arg(50)->Threads(1)->Threads(8)->Threads(kMaxClients)->UseRealTime();

}  // namespace
