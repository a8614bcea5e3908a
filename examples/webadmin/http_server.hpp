// libmicrohttpd daemons, one per listening socket, feeding one App.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app.hpp"
#include "deadlines.hpp"
#include "listener.hpp"

struct MHD_Daemon;

namespace webadmin {

struct Context;

struct ServerConfig {
  unsigned threads = 4;                 // of the pool, per listening socket
  unsigned connections_per_address = 16;  // a browser opens up to 6 a host
  std::chrono::milliseconds exchange_deadline{10000};  // request in and answer out
  unsigned connection_limit = 0;  // per listening socket; 0: the server's own (256)
};

class HttpServer {
 public:
  HttpServer(App& app, ServerConfig config);
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  ~HttpServer();

  // Serves every socket of `listeners` (taking them over) with a pool of
  // threads that poll every connection (no thread is bound to one); false,
  // with the reason in *error, when a daemon fails to start.
  bool Start(Listeners& listeners, std::string* error);

 private:
  struct DaemonStop {
    void operator()(MHD_Daemon* daemon) const;
  };
  App& app_;
  const ServerConfig config_;
  Deadlines deadlines_;  // outlives the daemons, which call it
  std::unique_ptr<Context> context_;
  std::vector<std::unique_ptr<MHD_Daemon, DaemonStop>> daemons_;
};

}  // namespace webadmin
