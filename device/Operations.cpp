#include "device/Operations.h"

#include "coursedb/UpdateState.h"

namespace qlm::device {

void ForgetDevice(DeviceContext& dc, OperationUi& ui) {
  std::vector<uint8_t>& state = dc.db.STATE();
  for (uint8_t& s : state) {
    s = static_cast<uint8_t>(s & ~(core::kOnDevice | core::kPickedInDevice | core::kShownInDevice));
  }
  ui.ForgetDevice();
}

}  // namespace qlm::device
