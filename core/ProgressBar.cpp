/*
 * Drives progress bars. RecordingProgressBar locks each call, so test threads can read its range,
 * position and history while work sets them. ProgressAttachment keeps a fractional running
 * position with a scale and shows it on the attached bar, if there is one.
 */
#include "core/ProgressBar.h"

namespace qlm::core {

void RecordingProgressBar::SetRange(int low, int high) {
  std::lock_guard lock(mutex_);
  low_ = low;
  high_ = high;
}

void RecordingProgressBar::SetPosition(int position) {
  std::lock_guard lock(mutex_);
  position_ = position;
  history_.push_back(position);
}

int RecordingProgressBar::Position() const {
  std::lock_guard lock(mutex_);
  return position_;
}

int RecordingProgressBar::Low() const {
  std::lock_guard lock(mutex_);
  return low_;
}

int RecordingProgressBar::High() const {
  std::lock_guard lock(mutex_);
  return high_;
}

std::vector<int> RecordingProgressBar::History() const {
  std::lock_guard lock(mutex_);
  return history_;
}

void ProgressAttachment::Reset(int low, int high) {
  position = 0.0;
  scale = 1.0;
  if (bar != nullptr) {
    bar->SetRange(low, high);
    // The position is reset after the range is set, so the bar starts empty within the new range.
    bar->SetPosition(0);
  }
}

void ProgressAttachment::Advance(double piece, double whole) {
  // Scale 0.5, piece 25 of whole 100 adds 12.5. A zero or negative whole adds nothing, but the bar
  // is still redrawn.
  if (whole > 0) position += piece / whole * 100.0 * scale;
  Show();
}

void ProgressAttachment::Step(double steps) {
  position += steps * scale;
  Show();
}

void ProgressAttachment::Show() {
  // The position is truncated, not rounded: 12.9 shows as 12.
  if (bar != nullptr) bar->SetPosition(static_cast<int>(position));
}

}  // namespace qlm::core
