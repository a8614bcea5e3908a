#include "http_server.hpp"

#include <cstdarg>
#include <optional>
#include <cstdio>
#include <string_view>

#include <strings.h>

#include <microhttpd.h>

#include "log_text.hpp"
#include "peer.hpp"
#include "wipe.hpp"

namespace webadmin {

// What the handler's calls share: the application, and the deadlines.
struct Context {
  App& app;
  Deadlines& deadlines;
};

namespace {

constexpr std::size_t kMaxBody = std::size_t{16} * 1024;
constexpr unsigned kConnectionLimit = 256;  // per listener, polled by the pool

unsigned ConnectionLimit(const ServerConfig& config) {
  return config.connection_limit != 0 ? config.connection_limit : kConnectionLimit;
}
constexpr unsigned kConnectionTimeoutSeconds = 30;

// One request's state between MHD's calls of the handler.
struct Pending {
  std::string body;
  bool too_large = false;
  std::optional<Response> ready;  // answered, waiting out its delay
  std::string log;                // its log line, written when it goes out
  ~Pending() { Wipe(body); }  // may hold a password
};

MHD_Result CollectArgument(void* cls, MHD_ValueKind /*kind*/, const char* key, const char* value) {
  auto* query = static_cast<Fields*>(cls);
  if (key != nullptr) query->try_emplace(key, value != nullptr ? value : "");
  return MHD_YES;
}

MHD_Result CountHost(void* cls, MHD_ValueKind /*kind*/, const char* key, const char* /*value*/) {
  if (key != nullptr && strcasecmp(key, "Host") == 0) ++*static_cast<int*>(cls);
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

std::string PeerOf(MHD_Connection* connection) {
  const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  return PeerText(info != nullptr ? info->client_addr : nullptr);
}

std::string LogLine(const Request& request, const Response& response) {
  return "webadmin: " + request.peer + " " + LogText(request.method) + " " + LogText(request.path) + " " +
         std::to_string(response.status) + (response.log.empty() ? "" : ": ") + response.log + "\n";
}

MHD_Result AnswerOrThrow(Context& context, MHD_Connection* connection, const char* url, const char* method,
                         const char* upload_data, size_t* upload_data_size, void** con_cls) {
  if (*con_cls == nullptr) {
    auto pending = std::make_unique<Pending>();
    *con_cls = pending.release();  // owned by MHD until Completed() takes it back
    // A Host the server does not answer to is refused before anything else,
    // its body unread; so is a second Host, which a proxy or a browser may
    // read otherwise than the server does.
    int hosts = 0;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, CountHost, &hosts);
    const std::string_view host = Or(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Host"));
    if (hosts > 1 || !context.app.HostAccepted(host)) {
      Request request;
      request.method = Or(method);
      request.path = Or(url);
      request.host = host;
      request.peer = PeerOf(connection);
      Response response;
      if (hosts > 1) {
        response.status = 400;
        response.body = "A request names one Host\n";
      } else {
        response = context.app.MisdirectedRequest(request);
      }
      std::fputs(LogLine(request, response).c_str(), stderr);
      return Send(connection, response);
    }
    return MHD_YES;
  }
  auto& pending = *static_cast<Pending*>(*con_cls);
  if (pending.ready) {  // resumed once its delay passed
    std::fputs(pending.log.c_str(), stderr);
    const Response response = std::move(*pending.ready);
    pending.ready.reset();
    return Send(connection, response);
  }
  if (*upload_data_size != 0) {
    if (pending.body.size() + *upload_data_size > kMaxBody) {
      pending.too_large = true;
    } else {
      pending.body.append(upload_data, *upload_data_size);
    }
    *upload_data_size = 0;
    return MHD_YES;
  }

  // The whole request is in (this last call has no data). Its exchange's
  // deadline runs on until the answer has gone out.
  Request request;
  request.method = Or(method);
  request.path = Or(url);
  MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, CollectArgument, &request.query);
  request.token = Or(MHD_lookup_connection_value(connection, MHD_COOKIE_KIND, kCookieName.data()));
  request.device = Or(MHD_lookup_connection_value(connection, MHD_COOKIE_KIND, kDeviceCookieName.data()));
  request.notice = Or(MHD_lookup_connection_value(connection, MHD_COOKIE_KIND, kNoticeCookieName.data()));
  request.host = Or(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Host"));
  request.origin = Or(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Origin"));
  request.peer = PeerOf(connection);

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
    response = context.app.Handle(request);
    Wipe(request.body);
  }
  if (response.delay.count() > 0) {
    // The failed-login wait holds no thread: the connection is set aside
    // and resumed by the deadline thread, and this call is made again.
    const auto delay = response.delay;
    pending.log = LogLine(request, response);
    pending.ready = std::move(response);
    MHD_suspend_connection(connection);
    context.deadlines.ResumeAfter(connection, delay);
    return MHD_YES;
  }
  std::fputs(LogLine(request, response).c_str(), stderr);
  return Send(connection, response);
}

// libmicrohttpd is C: nothing may be thrown back into it. MHD_NO closes
// the connection, which is all a request that cannot be answered deserves.
MHD_Result Answer(void* cls, MHD_Connection* connection, const char* url, const char* method,
                  const char* /*version*/, const char* upload_data, size_t* upload_data_size, void** con_cls) {
  try {
    return AnswerOrThrow(*static_cast<Context*>(cls), connection, url, method, upload_data, upload_data_size, con_cls);
  } catch (...) {
    return MHD_NO;
  }
}

void Completed(void* cls, MHD_Connection* connection, void** con_cls, MHD_RequestTerminationCode /*code*/) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(*con_cls));
  *con_cls = nullptr;
  static_cast<Context*>(cls)->deadlines.AwaitNextHead(connection);
}

void ConnectionChanged(void* cls, MHD_Connection* connection, void** /*socket_context*/,
                       MHD_ConnectionNotificationCode code) {
  auto& deadlines = static_cast<Context*>(cls)->deadlines;
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info != nullptr) deadlines.Started(connection, info->connect_fd, PeerOf(connection));
  } else {
    deadlines.Closed(connection);
  }
}

void LogMhd(void* /*cls*/, const char* fmt, va_list ap) {
  std::fputs("webadmin: libmicrohttpd: ", stderr);
  std::vfprintf(stderr, fmt, ap);
}

}  // namespace

void HttpServer::DaemonStop::operator()(MHD_Daemon* daemon) const { MHD_stop_daemon(daemon); }

HttpServer::HttpServer(App& app, ServerConfig config)
    : app_(app),
      config_(config),
      // A quarter of a listener's connections is kept for newcomers, so
      // that one is always accepted and can make room.
      deadlines_(config.exchange_deadline, std::size_t{ConnectionLimit(config)} / 4 * 3) {}

HttpServer::~HttpServer() {
  deadlines_.Stop();  // no connection may stay suspended when its daemon stops
  daemons_.clear();
  const auto counts = deadlines_.counts();
  std::fprintf(stderr, "webadmin: %zu connections shut at their deadline, %zu to make room\n", counts.overdue,
               counts.evicted);
}

bool HttpServer::Start(Listeners& listeners, std::string* error) {
  context_ = std::make_unique<Context>(Context{app_, deadlines_});
  for (std::size_t i = 0; i < listeners.sockets.size(); ++i) {
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
    if (listeners.is_ipv6[i]) flags |= MHD_USE_IPv6;
    const unsigned limit = ConnectionLimit(config_);
    MHD_Daemon* daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &Answer, context_.get(),
        MHD_OPTION_EXTERNAL_LOGGER, &LogMhd, nullptr,
        MHD_OPTION_LISTEN_SOCKET, listeners.sockets[i].get(),
        MHD_OPTION_THREAD_POOL_SIZE, config_.threads,
        MHD_OPTION_CONNECTION_LIMIT, limit,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, config_.connections_per_address,
        MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSeconds,
        MHD_OPTION_NOTIFY_COMPLETED, &Completed, context_.get(),
        MHD_OPTION_NOTIFY_CONNECTION, &ConnectionChanged, context_.get(),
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
