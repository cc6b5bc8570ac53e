/*
 * Turns a request that has been read into a response. ParseTargetAndForm fills the path and the
 * params first, since Router::Dispatch matches routes on the decoded path; for a status of 400 or
 * more Dispatch also runs the error handler. A response holds its body as text, as a provider or
 * as a push, and each setter drops the other two. Routes and handlers are read without a lock, so
 * they have to be set before requests are dispatched from several threads.
 */
#include "web/HttpRouter.h"

#include <algorithm>
#include <cctype>

namespace web::http {

namespace {

char Lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Picks the id-th value under the key, counted from 0 in the order of the map. With two values and
// id 2 the loop runs out and otherwise is returned, as for a missing key; it must not be null,
// since a string is made of it.
template <typename Map>
std::string ValueOf(const Map &map, const std::string &key, const char *otherwise, std::size_t id) {
  auto [first, last] = map.equal_range(key);
  for (std::size_t i = 0; first != last; ++first, ++i)
    if (i == id) return first->second;
  return otherwise;
}

bool StartsWithNoCase(const std::string &text, const std::string &start) {
  return text.size() >= start.size() && std::equal(start.begin(), start.end(), text.begin(),
                                                   [](char a, char b) { return Lower(a) == Lower(b); });
}

// A cookie set over TLS is never sent back in the clear.
void SecureCookies(Response &response) {
  auto [first, last] = response.headers.equal_range("Set-Cookie");
  for (; first != last; ++first) {
    std::string lower = first->second;
    std::transform(lower.begin(), lower.end(), lower.begin(), Lower);
    if (lower.find("; secure") == std::string::npos) first->second += "; Secure";
  }
}

// "bytes=a-b, c-, -n": a well-formed Range header (whether the service can serve it is its own affair).
bool WellFormedRange(const std::string &header) {
  static const std::regex form(R"(bytes=(\d*-\d*(?:,\s*\d*-\d*)*))");
  static const std::regex one(R"((\d*)-(\d*))");
  std::smatch whole;
  if (!std::regex_match(header, whole, form)) return false;
  const std::string ranges = whole[1].str();
  for (auto at = std::sregex_iterator(ranges.begin(), ranges.end(), one); at != std::sregex_iterator();
       ++at) {
    // Bounds are compared as digit strings, so a number too long for an integer cannot overflow.
    // Zeros in front are dropped, then the longer string is the greater, and equal lengths compare
    // by character: "007-10" gives "7" and "10" and passes, "10-9" fails. A bound of zeros becomes
    // empty, the smallest of all.
    const auto digits = [](std::string number) { return number.erase(0, number.find_first_not_of('0')); };
    const std::string first = digits((*at)[1].str());
    const std::string last = digits((*at)[2].str());
    if ((*at)[1].length() == 0 && (*at)[2].length() == 0) return false;
    if ((*at)[1].length() > 0 && (*at)[2].length() > 0 &&
        (first.size() > last.size() || (first.size() == last.size() && first > last)))
      return false;
  }
  return true;
}

}  // namespace

bool CaseInsensitiveLess::operator()(const std::string &a, const std::string &b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return Lower(x) < Lower(y); });
}

bool Request::has_header(const std::string &key) const {
  return headers.find(key) != headers.end();
}
std::string Request::get_header_value(const std::string &key, const char *otherwise, std::size_t id) const {
  return ValueOf(headers, key, otherwise, id);
}
bool Request::has_param(const std::string &key) const {
  return params.find(key) != params.end();
}
std::string Request::get_param_value(const std::string &key, std::size_t id) const {
  return ValueOf(params, key, "", id);
}

bool Response::has_header(const std::string &key) const {
  return headers.find(key) != headers.end();
}
std::string Response::get_header_value(const std::string &key, const char *otherwise, std::size_t id) const {
  return ValueOf(headers, key, otherwise, id);
}
void Response::set_header(const std::string &key, const std::string &value) {
  // A value that would end the header early is not sent.
  if (key.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
    return;
  // Keys are equal when neither is less than the other. Set-Cookie is added next to those already
  // there, since each cookie needs a header of its own; another key replaces its former value.
  const CaseInsensitiveLess less;
  const bool cookie = !less(key, "Set-Cookie") && !less("Set-Cookie", key);
  if (!cookie) headers.erase(key);
  headers.emplace(key, value);
}
void Response::set_content(const std::string &content, const std::string &contentType) {
  set_content(content.data(), content.size(), contentType);
}
// A provider or push set before must go, because the server looks at push first and then at
// provider, and would send the former body instead of this one.
void Response::set_content(const char *data, std::size_t size, const std::string &contentType) {
  body.assign(data, size);
  provider = nullptr;
  push = nullptr;
  content_length = 0;
  set_header("Content-Type", contentType);
}
void Response::set_content_provider(std::size_t length, const std::string &contentType,
                                    ContentProvider contentProvider) {
  body.clear();
  push = nullptr;
  provider = std::move(contentProvider);
  content_length = length;
  set_header("Content-Type", contentType);
}

void Response::set_push(const std::string &contentType, PushStart start) {
  body.clear();
  provider = nullptr;
  content_length = 0;
  push = std::move(start);
  set_header("Content-Type", contentType);
}

std::string TrimSpace(const std::string &text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The first pair with the name wins. A pair is divided at its first equals sign, so "sid=a=b"
// yields "a=b", and the value is not decoded. A missing cookie and an empty one both give "".
std::string CookieOf(const std::string &header, const std::string &name) {
  std::size_t at = 0;
  while (at < header.size()) {
    auto end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    const std::string pair = TrimSpace(header.substr(at, end - at));
    const auto equals = pair.find('=');
    if (equals != std::string::npos && pair.substr(0, equals) == name) return pair.substr(equals + 1);
    at = end + 1;
  }
  return "";
}

std::string DecodeUrl(const std::string &text, bool plusIsSpace) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both digits must lie within the text: in "%4" the test on i + 2 fails and the sign is kept.
    // "%41" gives 4 * 16 + 1 = 65, "A". The result is not decoded again, so "%2541" becomes "%41".
    if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      decoded += ' ';
    } else {
      decoded += c;
    }
  }
  return decoded;
}

void ParseQuery(const std::string &text, Params &params) {
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find('&', at);
    if (end == std::string::npos) end = text.size();
    // The text is split before it is decoded, so an escaped & or = stays inside its field:
    // "a=1%262&b" gives a as "1&2" and b as "".
    const std::string field = text.substr(at, end - at);
    if (!field.empty()) {
      const auto equals = field.find('=');
      if (equals == std::string::npos)
        params.emplace(DecodeUrl(field, true), "");
      else
        params.emplace(DecodeUrl(field.substr(0, equals), true), DecodeUrl(field.substr(equals + 1), true));
    }
    at = end + 1;
  }
}

void ParseTargetAndForm(Request &request) {
  const auto question = request.target.find('?');
  request.path = DecodeUrl(request.target.substr(0, question), false);
  if (question != std::string::npos) ParseQuery(request.target.substr(question + 1), request.params);
  if (StartsWithNoCase(request.get_header_value("Content-Type"), "application/x-www-form-urlencoded"))
    ParseQuery(request.body, request.params);
}

void Router::Add(const std::string &method, const std::string &pattern, Handler handler) {
  routes_.push_back({method, std::regex(pattern), std::move(handler)});
}

void Router::Dispatch(Request &request, Response &response) const {
  const auto run = [&](const auto &work) {
    try {
      work();
    } catch (...) {
      // What a handler wrote before it threw is dropped, so that no half-made headers or body go
      // out with the failure.
      response = Response{};
      if (exception_)
        exception_(request, response, std::current_exception());
      else
        response.status = 500;
    }
  };
  bool handled = false;
  if (request.has_header("Range") && !WellFormedRange(request.get_header_value("Range"))) {
    response.status = 416;
    handled = true;
  }
  if (!handled)
    run([&] { handled = preRouting_ && preRouting_(request, response) == HandlerResponse::Handled; });
  if (!handled) {
    // HEAD runs the GET route; request.method keeps HEAD, by which the server leaves the body out.
    const std::string method = request.method == "HEAD" ? "GET" : request.method;
    const auto route = std::find_if(routes_.begin(), routes_.end(), [&](const Route &r) {
      // The whole path must match. The search stops at the first route that fits, so
      // request.matches holds that route's groups, and the order of Add decides between patterns
      // that overlap.
      return r.method == method && std::regex_match(request.path, request.matches, r.pattern);
    });
    if (route == routes_.end()) {
      if (response.status == -1) response.status = 404;
    } else {
      run([&] { route->handler(request, response); });
    }
  }
  if (response.status == -1) response.status = 200;
  if (response.status >= 400 && error_) run([&] { error_(request, response); });
  // Comes last so that cookies set by the error or exception handler are covered as well.
  if (request.secure) SecureCookies(response);
}

}  // namespace web::http
