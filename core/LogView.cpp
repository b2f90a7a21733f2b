#include "core/LogView.h"

#include "core/Text.h"
#include "core/Wait.h"

namespace qlm::core {

void ViewSink::Append(const std::string& line) {
  // The view counts 16-bit characters; a Korean line is a third as long
  // there as in UTF-8 bytes.
  // Lines come from any thread; the view is touched under the lock, but the
  // waits run outside it, because a message they dispatch may log again.
  bool cleared = false;
  {
    std::lock_guard lock(mutex_);
    if (view_.TextLength() + Utf8ToUtf16(line).size() > kCap) {
      view_.Clear();
      cleared = true;
    }
  }
  if (cleared) WaitPumping(clock_, pump_, 10);
  {
    std::lock_guard lock(mutex_);
    view_.AppendText(line);
  }
  WaitPumping(clock_, pump_, 10);
}

}  // namespace qlm::core
