// The service's connections to the catalogue: each request takes one for itself and gives it back, so that a
// slow search holds its own connection only, never the others'. A connection that failed is closed, not
// given back.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "catalogue/Catalogue.h"

namespace web {

class CataloguePool {
 public:
  using Open = std::function<std::unique_ptr<catalogue::Catalogue>()>;
  // Opens connections as requests need them, at most `most` at once.
  CataloguePool(Open open, std::size_t most);
  // One catalogue the caller keeps, used by one request at a time.
  explicit CataloguePool(catalogue::Catalogue &only);

  class Lease {
   public:
    Lease(CataloguePool &pool, catalogue::Catalogue *catalogue, std::unique_ptr<catalogue::Catalogue> owned);
    ~Lease();
    Lease(const Lease &) = delete;
    Lease &operator=(const Lease &) = delete;
    catalogue::Catalogue *operator->() const { return catalogue_; }

   private:
    CataloguePool &pool_;
    catalogue::Catalogue *catalogue_;
    std::unique_ptr<catalogue::Catalogue> owned_;
    int exceptions_;
  };

  // Waits for a free connection, opening one when fewer than the most are open; throws CatalogueError when
  // a connection cannot be opened.
  Lease Take();

 private:
  void Give(std::unique_ptr<catalogue::Catalogue> owned, bool failed);

  Open open_;
  catalogue::Catalogue *only_ = nullptr;
  std::size_t most_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<catalogue::Catalogue>> idle_;
  std::size_t busy_ = 0;
};

}  // namespace web
