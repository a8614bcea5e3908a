// libmicrohttpd daemons, one per listening socket, feeding one App.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app.hpp"
#include "listener.hpp"

struct MHD_Daemon;

namespace webadmin {

class HttpServer {
 public:
  explicit HttpServer(App& app) : app_(app) {}
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  ~HttpServer();

  // Serves every socket of `listeners` (taking them over) with a thread per
  // connection; false, with the reason in *error, when a daemon fails to start.
  bool Start(Listeners& listeners, std::string* error);

 private:
  struct DaemonStop {
    void operator()(MHD_Daemon* daemon) const;
  };
  App& app_;
  std::vector<std::unique_ptr<MHD_Daemon, DaemonStop>> daemons_;
};

}  // namespace webadmin
