// A reader of the live lines' socket, as gravacoes-web is one: it connects, and takes lines as they come.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

namespace livetest {

class Reader {
 public:
  // receiveBuffer > 0 makes the socket's own buffer that small (a reader that takes little).
  explicit Reader(const std::string &path, int receiveBuffer = 0) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    connected_ = connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  }
  ~Reader() { close(fd_); }
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;

  bool Connected() const { return connected_; }

  // The next line, or "" when none came within the wait or the publisher closed the connection.
  std::string Line(std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) {
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
      const auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[4096];
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        closed_ = true;
        return "";
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  nlohmann::json Json(std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) {
    const std::string line = Line(wait);
    return line.empty() ? nlohmann::json() : nlohmann::json::parse(line);
  }
  // Lines until one of port's with the given state.
  nlohmann::json Until(int port, const std::string &state) {
    for (;;) {
      nlohmann::json j = Json();
      if (j.is_null() || (j["porta"] == port && j["estado"] == state)) return j;
    }
  }
  bool Closed() const { return closed_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string buffer_;
};

}  // namespace livetest
