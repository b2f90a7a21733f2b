#include "core/LogView.h"

#include "core/Wait.h"

namespace qlm::core {

void ViewSink::Append(const std::string& line) {
  if (view_.TextLength() + line.size() > kCap) {
    view_.Clear();
    WaitPumping(clock_, pump_, 10);
  }
  view_.AppendText(line);
  WaitPumping(clock_, pump_, 10);
}

}  // namespace qlm::core
