#include "http_server.hpp"

#include <cstdarg>
#include <cstdio>
#include <string_view>
#include <thread>

#include <microhttpd.h>

#include "log_text.hpp"
#include "peer.hpp"
#include "wipe.hpp"

namespace webadmin {
namespace {

constexpr std::size_t kMaxBody = std::size_t{16} * 1024;
constexpr unsigned kConnectionLimit = 64;
constexpr unsigned kConnectionTimeoutSeconds = 30;

// One request's state between MHD's calls of the handler.
struct Pending {
  std::string body;
  bool too_large = false;
  ~Pending() { Wipe(body); }  // may hold a password
};

MHD_Result CollectArgument(void* cls, MHD_ValueKind /*kind*/, const char* key, const char* value) {
  auto* query = static_cast<Fields*>(cls);
  if (key != nullptr) query->try_emplace(key, value != nullptr ? value : "");
  return MHD_YES;
}

void AddHeader(MHD_Response* response, const char* name, const std::string& value) {
  MHD_add_response_header(response, name, value.c_str());
}

MHD_Result Send(MHD_Connection* connection, const Response& r) {
  MHD_Response* response =
      MHD_create_response_from_buffer(r.body.size(), const_cast<char*>(r.body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  AddHeader(response, "Content-Type", "text/html; charset=utf-8");
  AddHeader(response, "Cache-Control", "no-store");
  AddHeader(response, "X-Content-Type-Options", "nosniff");
  AddHeader(response, "X-Frame-Options", "DENY");
  AddHeader(response, "Referrer-Policy", "same-origin");  // so that forms carry their Origin
  AddHeader(response, "Content-Security-Policy",
            "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
  for (const auto& [name, value] : r.headers) AddHeader(response, name.c_str(), value);
  const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(r.status), response);
  MHD_destroy_response(response);
  return queued;
}

std::string_view Or(const char* text) { return text != nullptr ? std::string_view(text) : std::string_view{}; }

MHD_Result AnswerOrThrow(App& app, MHD_Connection* connection, const char* url, const char* method,
                         const char* upload_data, size_t* upload_data_size, void** con_cls) {
  if (*con_cls == nullptr) {
    auto pending = std::make_unique<Pending>();
    *con_cls = pending.release();  // owned by MHD until Completed() takes it back
    return MHD_YES;
  }
  auto& pending = *static_cast<Pending*>(*con_cls);
  if (*upload_data_size != 0) {
    if (pending.body.size() + *upload_data_size > kMaxBody) {
      pending.too_large = true;
    } else {
      pending.body.append(upload_data, *upload_data_size);
    }
    *upload_data_size = 0;
    return MHD_YES;
  }

  Request request;
  request.method = Or(method);
  request.path = Or(url);
  MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, CollectArgument, &request.query);
  request.token = Or(MHD_lookup_connection_value(connection, MHD_COOKIE_KIND, kCookieName.data()));
  request.host = Or(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Host"));
  request.origin = Or(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Origin"));
  const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  request.peer = PeerText(info != nullptr ? info->client_addr : nullptr);

  Response response;
  const std::string_view type = Or(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Type"));
  if (pending.too_large) {
    response.status = 413;
    response.body = "Request body too large\n";
  } else if (request.method == "POST" && type.substr(0, type.find(';')) != "application/x-www-form-urlencoded") {
    response.status = 415;
    response.body = "Forms are sent as application/x-www-form-urlencoded\n";
  } else {
    request.body = std::move(pending.body);
    response = app.Handle(request);
    Wipe(request.body);
  }
  // The failed-login wait blocks only this connection's own thread.
  if (response.delay.count() > 0) std::this_thread::sleep_for(response.delay);
  std::fprintf(stderr, "webadmin: %s %s %s %d%s%s\n", request.peer.c_str(), LogText(request.method).c_str(),
               LogText(request.path).c_str(), response.status, response.log.empty() ? "" : ": ",
               response.log.c_str());
  return Send(connection, response);
}

// libmicrohttpd is C: nothing may be thrown back into it. MHD_NO closes
// the connection, which is all a request that cannot be answered deserves.
MHD_Result Answer(void* cls, MHD_Connection* connection, const char* url, const char* method,
                  const char* /*version*/, const char* upload_data, size_t* upload_data_size, void** con_cls) {
  try {
    return AnswerOrThrow(*static_cast<App*>(cls), connection, url, method, upload_data, upload_data_size, con_cls);
  } catch (...) {
    return MHD_NO;
  }
}

void Completed(void* /*cls*/, MHD_Connection* /*connection*/, void** con_cls, MHD_RequestTerminationCode /*code*/) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(*con_cls));
  *con_cls = nullptr;
}

void LogMhd(void* /*cls*/, const char* fmt, va_list ap) {
  std::fputs("webadmin: libmicrohttpd: ", stderr);
  std::vfprintf(stderr, fmt, ap);
}

}  // namespace

void HttpServer::DaemonStop::operator()(MHD_Daemon* daemon) const { MHD_stop_daemon(daemon); }

HttpServer::~HttpServer() = default;

bool HttpServer::Start(Listeners& listeners, std::string* error) {
  for (std::size_t i = 0; i < listeners.sockets.size(); ++i) {
    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG;
    if (listeners.is_ipv6[i]) flags |= MHD_USE_IPv6;
    MHD_Daemon* daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &Answer, &app_,
        MHD_OPTION_EXTERNAL_LOGGER, &LogMhd, nullptr,
        MHD_OPTION_LISTEN_SOCKET, listeners.sockets[i].get(),
        MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit,
        MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSeconds,
        MHD_OPTION_NOTIFY_COMPLETED, &Completed, nullptr,
        MHD_OPTION_END);
    if (daemon == nullptr) {
      *error = "libmicrohttpd did not start";
      daemons_.clear();
      return false;
    }
    listeners.sockets[i].release();  // MHD_stop_daemon closes it
    daemons_.emplace_back(daemon);
  }
  return true;
}

}  // namespace webadmin
