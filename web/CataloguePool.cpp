/*
 * Lends catalogue connections through Lease objects, whose destructor hands them back to Give. The
 * mutex guards idle_ and busy_; an idle connection is reused before a new one is opened, so idle
 * and lent ones together stay within most_.
 */
#include "web/CataloguePool.h"

#include <exception>

namespace web {

CataloguePool::CataloguePool(Open open, std::size_t most)
    : open_(std::move(open)), most_(most < 1 ? 1 : most) {}

CataloguePool::CataloguePool(catalogue::Catalogue &only) : only_(&only), most_(1) {}

CataloguePool::Lease::Lease(CataloguePool &pool, catalogue::Catalogue *catalogue,
                            std::unique_ptr<catalogue::Catalogue> owned)
    : pool_(pool), catalogue_(catalogue), owned_(std::move(owned)), exceptions_(std::uncaught_exceptions()) {}

CataloguePool::Lease::~Lease() {
  // Left by an exception: the connection may be broken (a server gone, a statement cancelled midway).
  pool_.Give(std::move(owned_), std::uncaught_exceptions() > exceptions_);
}

CataloguePool::Lease CataloguePool::Take() {
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [&] { return !idle_.empty() || busy_ < most_; });
  ++busy_;
  if (only_ != nullptr) return Lease(*this, only_, nullptr);
  if (!idle_.empty()) {
    auto owned = std::move(idle_.back());
    idle_.pop_back();
    auto *catalogue = owned.get();
    return Lease(*this, catalogue, std::move(owned));
  }
  // Opening may be slow, so it runs unlocked; busy_ was raised beforehand and holds the place. If
  // open_ throws, the place is given back and one waiter woken, or the pool would shrink for good.
  lock.unlock();
  try {
    auto owned = open_();
    auto *catalogue = owned.get();
    return Lease(*this, catalogue, std::move(owned));
  } catch (...) {
    lock.lock();
    --busy_;
    freed_.notify_one();
    throw;
  }
}

void CataloguePool::Give(std::unique_ptr<catalogue::Catalogue> owned, bool failed) {
  {
    std::lock_guard lock(mutex_);
    --busy_;
    if (owned && !failed) idle_.push_back(std::move(owned));
  }
  // A failed connection is closed outside the lock.
  freed_.notify_one();
}

}  // namespace web
