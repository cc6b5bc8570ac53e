// The live lines of the other recorders of a shared catalogue, for this service's panel: each recorder's
// service is asked for its lines (/api/linhas/estado, signed with the secret the recorders share, as the
// relay of recorded audio is) a few times a second, and the catalogue for the recorders every ten such
// times. A recorder that does not answer shows no lines until it does, and is asked again only after
// ten such times.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "web/Roles.h"

namespace web {

class RemoteLines {
 public:
  // The other recorders' services by recorder id ("http://host:port"), asked again every so often.
  using Services = std::function<std::map<std::string, std::string>()>;

  RemoteLines(Services services, std::string secret, std::string serviceName,
              std::chrono::milliseconds every = std::chrono::milliseconds(300));
  ~RemoteLines();
  RemoteLines(const RemoteLines &) = delete;
  RemoteLines &operator=(const RemoteLines &) = delete;

  // The lines permissions may hear, as the elements of a JSON array without its brackets ("" when none).
  std::string Snapshot(const Permissions &permissions) const;
  // Grows whenever any recorder's lines change.
  std::uint64_t Version() const;
  // The service of a recorder; "" when it is none of the others.
  std::string ServiceOf(const std::string &recorderId) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace web
