#include "core/LogView.h"

#include "core/Text.h"
#include "core/Wait.h"

namespace qlm::core {

void ViewSink::Append(const std::string& line) {
  // The view counts 16-bit characters; a Korean line is a third as long
  // there as in UTF-8 bytes.
  if (view_.TextLength() + Utf8ToUtf16(line).size() > kCap) {
    view_.Clear();
    WaitPumping(clock_, pump_, 10);
  }
  view_.AppendText(line);
  WaitPumping(clock_, pump_, 10);
}

}  // namespace qlm::core
