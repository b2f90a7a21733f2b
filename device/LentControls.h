#pragma once

#include "core/ProgressBar.h"
#include "device/DeviceContext.h"
#include "device/OperationUi.h"
#include "links/SerialLink.h"

namespace qlm::device {

// Lends a window's progress bar (and port list) to the links for as long as
// one operation runs. The controls belong to the window, which goes away
// when the operation ends, while the links live for the whole run and are
// used again outside any window (detection at the next CONNECT). So the
// guard gives the links back what they held before on every way out of the
// operation; between operations they hold no bar and no list.
class LentControls {
 public:
  enum class Borrowers {
    kAllLinks,    // every link gets the bar, the serial link the list too
    kDriveLinks,  // the raw-disk and mass-storage links only
  };

  LentControls(DeviceLinks& links, OperationUi& ui, Borrowers borrowers = Borrowers::kAllLinks);
  ~LentControls();
  LentControls(const LentControls&) = delete;
  LentControls& operator=(const LentControls&) = delete;

 private:
  DeviceLinks& links_;
  Borrowers borrowers_;
  // What the links held before, given back as it was.
  core::ProgressAttachment rawDisk_, massStorage_, usbPipe_;
  core::ProgressBar* serialBar_ = nullptr;
  links::PortList* serialList_ = nullptr;
};

}  // namespace qlm::device
