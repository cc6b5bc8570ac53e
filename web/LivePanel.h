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
//
// A port's live audio ("Ouvir") is the recording it is making, read as it grows (the recorder's board adds
// to it every quarter of a second) and sent on as one WAV stream of no end, from a fifth of a second before
// the request on, the line's next file after the one before; it ends when the line stops recording or the
// caller may no longer hear it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "web/HttpServer.h"
#include "web/LiveLines.h"
#include "web/Relay.h"
#include "web/RemoteLines.h"
#include "web/Roles.h"

namespace web {

class LivePanel {
 public:
  // What the caller may see now; nothing once its session is gone.
  using PermissionsNow = std::function<std::optional<Permissions>()>;

  // Bytes of audio sent to a listener (for the audit).
  using Sent = std::function<void(std::int64_t bytes)>;

  // The recordings are those of recordingsFolder. others (when given) are the lines of the other recorders,
  // shown with these.
  LivePanel(const LiveLines &lines, const RemoteLines *others, std::filesystem::path recordingsFolder,
            std::function<std::int64_t()> wallClockMs = {},
            std::chrono::milliseconds heartbeat = std::chrono::seconds(15));
  ~LivePanel();
  LivePanel(const LivePanel &) = delete;
  LivePanel &operator=(const LivePanel &) = delete;

  // Answers with the caller's stream of events.
  void Stream(PermissionsNow permissions, http::Response &response);
  // Answers with the live audio of port, or 404 while it records nothing. permissions must let the caller
  // hear the port; they are asked again as it goes on.
  void Listen(int port, PermissionsNow permissions, Sent sent, http::Response &response);
  // Answers with the live audio of another recorder's line, path of its service that client asks, for as long
  // as mayGoOn holds.
  void ListenElsewhere(std::shared_ptr<RelayClient> client, std::string path, std::function<bool()> mayGoOn,
                       Sent sent, http::Response &response);
  // Answers with the waveform of port's running recording from frame `from` on (web/Peaks.h), 25 slices a
  // second, whole slices only, at most ten minutes at once:
  //   {"arquivo":"Gravacao_....wav","passo":320,"sampleRate":8000,"frames":N,"low":[...],"high":[...]}
  // frames is where the next request goes on from; 404 while the port records nothing. The caller must
  // have been let hear the port.
  void Waveform(int port, std::int64_t from, http::Response &response);
  // Ends every stream and sends no more.
  void Stop();
  std::size_t Streams() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace web
