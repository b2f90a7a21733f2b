#pragma once

#include <QPainter>
#include <QPixmap>
#include <QRectF>
#include <QWidget>

// The program's pictures, drawn here rather than shipped as image files:
// the device models of the operation window (200..208) and of the manual
// upgrade and voice-language windows (301..308), the exit image (101) and
// the please-wait window's animation.
namespace qlm::ui {

// Picture `number` scaled to fit `width` x `height` (keeping its shape, on a
// transparent ground). An unknown number gives a plain device.
QPixmap Picture(int number, int width, int height);

// The width a device picture takes at `height`.
int PictureWidthAt(int number, int height);

// One frame (0..kWaitingFrames-1) of the waiting animation inside `area`.
inline constexpr int kWaitingFrames = 12;
void PaintWaitingFrame(QPainter& painter, const QRectF& area, int frame);

// The animation on a widget: a ring of dots whose bright head goes round.
class WaitingAnimation final : public QWidget {
 public:
  explicit WaitingAnimation(QWidget* parent = nullptr);
  int Frame() const { return frame_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  int frame_ = 0;
};

}  // namespace qlm::ui
