#pragma once

#include <signal.h>

#include <cstdint>

#include "device/App.h"
#include "device/InterruptedWrites.h"
#include "device/Transfer.h"

namespace qlm::tools {

// Ctrl-C, a closed terminal or a session that ends must not cut a device
// off half-way through a course write or a firmware upgrade. While bytes go
// to a device, the first SIGINT, SIGTERM or SIGHUP only says so; the second
// stops the program at once with status 130 and a last line that says what
// the device may hold and what to run next. Outside a transfer the signals
// end the program as they always do. The handler only writes prepared bytes
// and ends the process, which is all a signal handler may safely do.
// During a transfer SIGPIPE is ignored as well: when the reader of our output
// goes away (Ctrl-C on "qlm-device update | tee log" stops tee too), lines
// only fail to arrive; the transfer does not end with them.
class StopGuard final : public device::RecordedWatch {
 public:
  StopGuard(device::InterruptedWrites& record, int regionCode);
  ~StopGuard() override;
  StopGuard(const StopGuard&) = delete;
  StopGuard& operator=(const StopGuard&) = delete;

  void TransferStarts(device::TransferKind kind, int32_t model,
                      const std::vector<uint32_t>& clubs) override;
  void TransferEnds(bool whole) override;

  // Stop signals that came during the transfer running now.
  static int SignalsSeen();
  static bool InTransfer();

 private:
  void RestoreBrokenPipe();
  struct sigaction brokenPipe_ {};
  bool pipeIgnored_ = false;
};

// For tests, QLM_SIM_HOLD=N,S,FILE: once the simulated device took its Nth
// piece of a transfer, FILE is made and the transfer waits there until S
// stop signals came (or a minute passed), so that a test can send signals
// in the middle of a transfer without racing it. N,S,gone,FILE: a raw-disk
// device then goes away at that piece.
void HoldSimulatedTransfer(device::App& app);

}  // namespace qlm::tools
