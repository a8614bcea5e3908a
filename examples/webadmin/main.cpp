// wto-webadmin: a device's web admin on libwto. It signs users in against
// /etc/shadow, times them out with the login table and lets them manage
// the table, on loopback addresses by default.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <pthread.h>

#include "app.hpp"
#include "audit.hpp"
#include "hosts.hpp"
#include "http_server.hpp"
#include "listener.hpp"
#include "options.hpp"
#include "wto.h"

namespace {

std::string UrlOf(const std::string& address, std::uint16_t port) {
  const bool ipv6 = address.find(':') != std::string::npos;
  return "http://" + (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port) + "/";
}

// The banner a wrapper left (a password in it, maybe): shown once the server
// listens, and then gone.
void PrintBanner(const std::string& path) {
  if (path.empty()) return;
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  std::fputs(text.c_str(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto given = [&args](const char* flag) { return std::find(args.begin(), args.end(), flag) != args.end(); };
  if (given("--help") || given("-h")) {
    std::fputs(webadmin::kUsage, stdout);
    return 0;
  }
  if (given("--version")) {
    std::printf("wto-webadmin (libwto) %s\n", WTO_VERSION_STRING);
    return 0;
  }
  std::string error;
  const auto options = webadmin::ParseOptions(args, &error);
  if (!options) {
    std::fprintf(stderr, "wto-webadmin: %s\n%s", error.c_str(), webadmin::kUsage);
    return 2;
  }

  // Every thread started from here on inherits the blocked set, so only
  // sigwait() below sees these signals.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGHUP);  // its terminal gone: stop in order, not die at once
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  webadmin::OpenAudit("wto-webadmin");
  if (init_xml_daemon() != 0) {
    std::fprintf(stderr, "wto-webadmin: the private tree daemon did not start (is cfgtree on PATH?)\n");
    return 1;
  }
  auto listeners = webadmin::Listen(options->addresses, options->port);
  if (listeners.sockets.empty()) {
    std::fprintf(stderr, "wto-webadmin: cannot listen: %s\n", listeners.error.c_str());
    return 1;
  }
  webadmin::AppConfig config;
  config.failed_login_delay = options->failed_login_delay;
  config.hosts = webadmin::AcceptedHosts(options->addresses, listeners.port, options->hosts);
  if (!options->public_origin.empty()) {
    // The name the browsers use, as a TLS front may pass it on.
    config.hosts.push_back(options->public_origin.substr(options->public_origin.find("://") + 3));
    config.public_origin = options->public_origin;
  }
  if (options->trusted_pairs != 0) config.throttle.max_trusted = options->trusted_pairs;
  webadmin::App app(std::move(config));
  webadmin::HttpServer server(app, {4, 16, options->exchange_deadline, options->connection_limit});
  if (!server.Start(listeners, &error)) {
    std::fprintf(stderr, "wto-webadmin: %s\n", error.c_str());
    return 1;
  }
  PrintBanner(options->banner_file);
  std::printf("wto-webadmin: serving");
  for (const auto& address : options->addresses) std::printf(" %s", UrlOf(address, listeners.port).c_str());
  std::printf("\n");
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stop, &signal);
  std::fprintf(stderr, "wto-webadmin: stopping on %s\n", strsignal(signal));
  return 0;
}
