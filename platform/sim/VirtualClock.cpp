/*
 * Keeps scheduled actions in an unordered list and runs them from Advance, earliest due first,
 * moving virtual time to each due time before its action runs.
 */
#include "platform/sim/VirtualClock.h"

#include <algorithm>

namespace qlm::platform {

void VirtualClock::Advance(uint32_t ms) {
  uint64_t target = now_.load() + ms;
  for (;;) {
    std::function<void()> action;
    {
      std::lock_guard lock(mutex_);
      auto due = std::min_element(pending_.begin(), pending_.end(),
                                  [](const Pending& a, const Pending& b) { return a.due < b.due; });
      if (due == pending_.end() || due->due > target) break;
      if (due->due > now_.load()) now_.store(due->due);
      action = std::move(due->action);
      pending_.erase(due);
    }
    // Runs without the lock, so the action may call Schedule; what it schedules runs in this same
    // Advance if it falls due by `target`.
    action();
  }
  if (target > now_.load()) now_.store(target);
}

void VirtualClock::Schedule(uint32_t afterMs, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  pending_.push_back({now_.load() + afterMs, std::move(action)});
}

}  // namespace qlm::platform
