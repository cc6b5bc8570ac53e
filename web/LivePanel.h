// The panel of the live lines: each browser that opens it gets a stream of server-sent events, each event
// the lines its caller may see as they are now,
//
//   data: {"agora":1710000005000,"linhas":[{"porta":2,"estado":"tocando",...,"recorderId":"sala-2"}]}
//
// (agora is the service's wall clock, so that the page counts a call's time from the service's clock, not
// its own), sent when they change and at least every heartbeat as a comment. Nothing waits on a browser:
// every event goes to the connection's own queue (http::PushSink), and one that falls behind is let go by
// the server. The caller's permissions are asked again before every event: a session that ends ends its
// stream.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "web/HttpServer.h"
#include "web/LiveLines.h"
#include "web/Roles.h"

namespace web {

class LivePanel {
 public:
  // What the caller may see now; nothing once its session is gone.
  using PermissionsNow = std::function<std::optional<Permissions>()>;

  explicit LivePanel(const LiveLines &lines, std::function<std::int64_t()> wallClockMs = {},
                     std::chrono::milliseconds heartbeat = std::chrono::seconds(15));
  ~LivePanel();
  LivePanel(const LivePanel &) = delete;
  LivePanel &operator=(const LivePanel &) = delete;

  // Answers with the caller's stream of events.
  void Stream(PermissionsNow permissions, http::Response &response);
  // Ends every stream and sends no more.
  void Stop();
  std::size_t Streams() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace web
