// The HTTP transport's own readers of request bytes, after the parser has split a request: the target's
// path and query, a form body, the Range header's form, and a client address from X-Forwarded-For.
#include <cstddef>
#include <cstdint>
#include <string>

#include "web/HttpRouter.h"
#include "web/HttpServer.h"

namespace {

web::http::Router &TheRouter() {
  static web::http::Router router = [] {
    web::http::Router r;
    r.Add("GET", R"(/api/calls/([^/]+)/audio)",
          [](const web::http::Request &request, web::http::Response &response) {
            // Whatever the client sent, a header set from it cannot end the head early.
            response.set_header("X-Echo", request.matches[1].str() + request.get_param_value("download"));
            response.set_content(request.path, "text/plain");
          });
    r.Add("POST", "/login", [](const web::http::Request &request, web::http::Response &response) {
      response.set_header("Set-Cookie", "s=" + request.get_param_value("user"));
    });
    return r;
  }();
  return router;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  // target \n range \n body
  const auto first = text.find('\n');
  const auto second = first == std::string::npos ? std::string::npos : text.find('\n', first + 1);
  web::http::Request request;
  request.method = size % 2 == 0 ? "GET" : "POST";
  request.target = text.substr(0, first);
  if (first != std::string::npos)
    request.headers.emplace("Range", text.substr(first + 1, second - first - 1));
  if (second != std::string::npos) request.body = text.substr(second + 1);
  request.headers.emplace("Content-Type", "application/x-www-form-urlencoded");
  request.secure = size % 3 == 0;
  web::http::ParseTargetAndForm(request);
  web::http::Response response;
  TheRouter().Dispatch(request, response);
  if (response.status < 200 || response.status > 599) __builtin_trap();
  for (const auto &[key, value] : response.headers)
    if (key.find_first_of("\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
      __builtin_trap();
  if (const auto address = web::http::CanonicalAddress(request.target))
    if (web::http::CanonicalAddress(*address) != address) __builtin_trap();
  return 0;
}
