#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/Clock.h"

namespace qlm::platform {

// Time that passes only when someone waits. A 60 s device wait costs no real
// time; simulated devices read Ticks() to decide when something "happens",
// and may schedule work at a virtual time.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(uint32_t start = 0) : now_(start) {}

  uint32_t Ticks() override { return static_cast<uint32_t>(now_.load()); }
  void Sleep(uint32_t ms) override { Advance(ms); }

  // Moves time forward, running every scheduled action that falls due.
  void Advance(uint32_t ms);
  // Virtual milliseconds since construction, not wrapped.
  uint64_t Elapsed() const { return now_.load() - start_; }
  // Runs `action` once virtual time has advanced `afterMs` from now.
  void Schedule(uint32_t afterMs, std::function<void()> action);

 private:
  struct Pending {
    uint64_t due;
    std::function<void()> action;
  };
  std::atomic<uint64_t> now_;
  uint64_t start_ = now_.load();
  std::mutex mutex_;
  std::vector<Pending> pending_;
};

}  // namespace qlm::platform
