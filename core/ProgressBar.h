#pragma once

#include <mutex>
#include <vector>

namespace qlm::core {

// A progress bar: the operation window's, a download's, or a test's.
class ProgressBar {
 public:
  virtual ~ProgressBar() = default;
  virtual void SetRange(int low, int high) = 0;
  virtual void SetPosition(int position) = 0;
  virtual int Position() const = 0;
};

// Keeps every position it was given, for tests.
class RecordingProgressBar final : public ProgressBar {
 public:
  void SetRange(int low, int high) override;
  void SetPosition(int position) override;
  int Position() const override;
  int Low() const;
  int High() const;
  std::vector<int> History() const;

 private:
  mutable std::mutex mutex_;
  int low_ = 0, high_ = 100, position_ = 0;
  std::vector<int> history_;
};

// How a link moves the bar it was given: a running position and a scale, so
// that a caller can divide one bar among several steps. Each step advances
// the position by (piece / whole) x 100 x scale; the bar shows the position
// truncated to an integer.
struct ProgressAttachment {
  ProgressBar* bar = nullptr;
  double position = 0.0;
  double scale = 1.0;

  void Attach(ProgressBar* b) { bar = b; }
  // Running position 0, scale 1, bar at `low..high` position 0.
  void Reset(int low = 0, int high = 99);
  void Advance(double piece, double whole);
  // Adds `steps` x scale to the position.
  void Step(double steps = 1.0);
  void Show();
};

}  // namespace qlm::core
