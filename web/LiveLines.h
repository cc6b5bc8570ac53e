// The recorder's lines as gravacoes-web relays them: a reader of the recorder's live socket
// (live/LinhasAoVivo.h) that keeps each port's last state, reconnects when the recorder is restarted, and
// gives each caller only the lines its role lets it hear.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "web/Roles.h"

namespace web {

class LiveLines {
 public:
  // Reads socketPath (the recordings folder's "linhas-ao-vivo.sock") of the recorder recorderId, trying again
  // every retry while it cannot connect.
  LiveLines(std::string socketPath, std::string recorderId,
            std::chrono::milliseconds retry = std::chrono::milliseconds(500));
  ~LiveLines();
  LiveLines(const LiveLines &) = delete;
  LiveLines &operator=(const LiveLines &) = delete;

  // The lines permissions may hear, as a JSON array of the recorder's states, each with its "recorderId";
  // version (when given) is set to the version they are of.
  std::string Snapshot(const Permissions &permissions, std::uint64_t *version = nullptr) const;
  // Waits at most timeout for a version after seen; answers the version now.
  std::uint64_t WaitForChange(std::uint64_t seen, std::chrono::milliseconds timeout) const;
  bool Connected() const;
  const std::string &RecorderId() const;
  // The file the port records now, as the recorder names it ("" while it records nothing); nothing for a
  // port the recorder has not told of.
  std::optional<std::string> RecordingOf(int port) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace web
