// What the server does with a request once it is read: the routes and the handlers around them, the same
// whichever connection the request came on.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "web/HttpServer.h"

namespace web::http {

// The text without the spaces and tabs around it.
std::string TrimSpace(const std::string &text);

// "%41+b" -> "A b" where plusIsSpace (a query or a form), else "A+b". A malformed escape is kept as it is.
std::string DecodeUrl(const std::string &text, bool plusIsSpace);

// The fields of "a=1&b=2", decoded, added to params.
void ParseQuery(const std::string &text, Params &params);

// Fills path and params from target, and params from a form body.
void ParseTargetAndForm(Request &request);

class Router {
 public:
  void Add(const std::string &method, const std::string &pattern, Handler handler);
  void SetPreRouting(PreRoutingHandler handler) { preRouting_ = std::move(handler); }
  void SetException(ExceptionHandler handler) { exception_ = std::move(handler); }
  void SetError(ErrorHandler handler) { error_ = std::move(handler); }

  // Runs the request through the handlers into response, whose status is then set. request.matches refers to
  // request.path, so request must not move while the handler runs.
  void Dispatch(Request &request, Response &response) const;

 private:
  struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
  };
  std::vector<Route> routes_;
  PreRoutingHandler preRouting_;
  ExceptionHandler exception_;
  ErrorHandler error_;
};

}  // namespace web::http
