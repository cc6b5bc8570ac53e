#include "web/HttpServer.h"

#include <httplib.h>

#include <stdexcept>

#include "web/HttpRouter.h"

namespace web::http {

class Server::Impl {
 public:
  explicit Impl(ServerOptions options) : options_(std::move(options)) {
    server_.set_tcp_nodelay(true);
    server_.set_payload_max_length(options_.limits.bodyBytes);
    const auto serve = [this](const httplib::Request &in, httplib::Response &out) { Serve(in, out); };
    server_.Get(".*", serve);
    server_.Post(".*", serve);
  }

  void Serve(const httplib::Request &in, httplib::Response &out) {
    // The handlers read the Range header themselves.
    const_cast<httplib::Request &>(in).ranges.clear();
    Request request;
    request.method = in.method;
    request.target = in.target;
    request.body = in.body;
    request.remote_addr = in.remote_addr;
    request.remote_port = in.remote_port;
    request.headers.insert(in.headers.begin(), in.headers.end());
    ParseTargetAndForm(request);
    Response response;
    router_.Dispatch(request, response);
    out.status = response.status;
    for (const auto &[key, value] : response.headers)
      if (key != "Content-Type") out.headers.emplace(key, value);
    const std::string type = response.get_header_value("Content-Type");
    if (response.provider) {
      auto provider = response.provider;
      out.set_content_provider(
          response.content_length, type,
          [provider](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
            DataSink mine{[&sink](const char *data, std::size_t size) { return sink.write(data, size); }};
            return provider(offset, length, mine);
          });
    } else if (!type.empty()) {
      out.set_content(response.body, type);
    }
  }

  ServerOptions options_;
  Router router_;
  httplib::Server server_;
};

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
Server::~Server() = default;

void Server::Get(const std::string &pattern, Handler handler) {
  impl_->router_.Add("GET", pattern, std::move(handler));
}
void Server::Post(const std::string &pattern, Handler handler) {
  impl_->router_.Add("POST", pattern, std::move(handler));
}
void Server::set_pre_routing_handler(PreRoutingHandler handler) {
  impl_->router_.SetPreRouting(std::move(handler));
}
void Server::set_exception_handler(ExceptionHandler handler) {
  impl_->router_.SetException(std::move(handler));
}
void Server::set_error_handler(ErrorHandler handler) {
  impl_->router_.SetError(std::move(handler));
}
void Server::set_payload_max_length(std::size_t bytes) {
  impl_->options_.limits.bodyBytes = bytes;
  impl_->server_.set_payload_max_length(bytes);
}
void Server::set_session_cookie(const std::string &name) {
  impl_->options_.limits.sessionCookie = name;
}

int Server::Bind(const std::string &host, int port) {
  auto &server = impl_->server_;
  const int bound = port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
  if (bound <= 0) throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port));
  return bound;
}
void Server::Run() {
  impl_->server_.listen_after_bind();
}
void Server::Stop() {
  impl_->server_.stop();
}

}  // namespace web::http
