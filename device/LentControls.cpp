#include "device/LentControls.h"

namespace qlm::device {

namespace {

void Lend(core::ProgressAttachment& link, core::ProgressBar* bar) {
  link.Attach(bar);
  if (bar != nullptr) link.Reset(0, 99);
}

}  // namespace

LentControls::LentControls(DeviceLinks& links, OperationUi& ui, Borrowers borrowers)
    : links_(links),
      borrowers_(borrowers),
      rawDisk_(links.rawDisk.progress),
      massStorage_(links.massStorage.progress),
      usbPipe_(links.usbPipe.Progress()),
      serialBar_(links.serial.Progress().bar),
      serialList_(links.serial.AttachedPortList()) {
  core::ProgressBar* bar = ui.Progress();
  Lend(links.rawDisk.progress, bar);
  Lend(links.massStorage.progress, bar);
  if (borrowers_ == Borrowers::kAllLinks) {
    Lend(links.usbPipe.Progress(), bar);
    links.serial.FillPortList(bar, ui.PortList());
  }
}

LentControls::~LentControls() {
  // Only pointers change hands: the bar keeps what the operation showed
  // last, and nothing is drawn on the way out.
  links_.rawDisk.progress = rawDisk_;
  links_.massStorage.progress = massStorage_;
  if (borrowers_ == Borrowers::kAllLinks) {
    links_.usbPipe.Progress() = usbPipe_;
    links_.serial.SetControls(serialBar_, serialList_);
  }
}

}  // namespace qlm::device
