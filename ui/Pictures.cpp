/*
 * Draws every picture with QPainter at the requested size instead of loading image files. Picture
 * chooses by number: 101 the red exit disc, 200 the catalogue picture, and any other number a
 * device body whose colours, mark and width-to-height ratio LookOf takes from the last two digits,
 * so 205 and 305 look alike. PictureWidthAt applies the same ratio, letting callers size a label
 * or icon before asking for the pixmap. PaintWaitingFrame draws one step of a twelve-dot ring,
 * which WaitingAnimation repaints on its own timer.
 */
#include "ui/Pictures.h"

#include <QLinearGradient>
#include <QPainterPath>
#include <QTimerEvent>
#include <cmath>

namespace qlm::ui {

namespace {

// How each model family looks: body colours, the mark under the screen, and
// the body's shape (the mass-storage family is a wider unit).
struct DeviceLook {
  QColor body;
  QColor edge;
  const char* mark;
  double aspect;  // width / height
  // True gives a dark screen with the coloured green and flag; false gives a pale screen with a
  // grey-green drawing.
  bool colourScreen;
};

DeviceLook LookOf(int number) {
  // Only the last two digits count: 306 and 206 both reach case 6, and any number ending outside
  // 1..8 falls to the grey default marked QL.
  switch (number % 100) {
    case 1:
      return {QColor(0x8a, 0x8f, 0x96), QColor(0x4a, 0x4e, 0x54), "QL1xx", 0.58, false};
    case 2:
      return {QColor(0x2f, 0x6d, 0xc4), QColor(0x17, 0x3a, 0x6e), "QL2xx", 0.58, false};
    case 3:
      return {QColor(0x3b, 0x9a, 0x52), QColor(0x1d, 0x55, 0x2c), "QL3xx", 0.58, false};
    case 4:
      return {QColor(0x30, 0x30, 0x34), QColor(0x0c, 0x0c, 0x0e), "K1", 0.60, true};
    case 5:
      return {QColor(0xf0, 0x8a, 0x24), QColor(0x9a, 0x4c, 0x08), "174", 0.66, false};
    case 6:
      return {QColor(0xc8, 0x32, 0x3a), QColor(0x6e, 0x14, 0x1a), "M1", 0.60, true};
    case 7:
      return {QColor(0x1f, 0x2a, 0x4a), QColor(0x0a, 0x10, 0x22), "K2", 0.74, true};
    case 8:
      return {QColor(0x7a, 0x5c, 0xb0), QColor(0x3e, 0x2a, 0x66), "N1", 0.60, true};
    default:
      return {QColor(0x6c, 0x74, 0x7e), QColor(0x30, 0x36, 0x3c), "QL", 0.60, true};
  }
}

// A green with its flag, as the devices show a hole; also the catalogue's
// picture.
void PaintGreen(QPainter& p, const QRectF& r, bool colour) {
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(colour ? QColor(0x5c, 0xb8, 0x5c) : QColor(0x9a, 0xa8, 0x8a));
  const QRectF green(r.left() + r.width() * 0.12, r.top() + r.height() * 0.52, r.width() * 0.76,
                     r.height() * 0.36);
  p.drawEllipse(green);
  const double poleX = r.left() + r.width() * 0.55;
  const double poleTop = r.top() + r.height() * 0.14;
  // The pole is drawn after the green and stops at the green's centre, so it stands on the green
  // rather than beside it.
  const double poleBottom = green.center().y();
  p.setPen(QPen(colour ? QColor(0xf4, 0xf4, 0xf4) : QColor(0x30, 0x34, 0x2c),
                std::max(1.0, r.width() * 0.035)));
  p.drawLine(QPointF(poleX, poleTop), QPointF(poleX, poleBottom));
  p.setPen(Qt::NoPen);
  p.setBrush(colour ? QColor(0xe8, 0x3a, 0x30) : QColor(0x30, 0x34, 0x2c));
  QPainterPath flag;
  flag.moveTo(poleX, poleTop);
  flag.lineTo(poleX + r.width() * 0.28, poleTop + r.height() * 0.09);
  flag.lineTo(poleX, poleTop + r.height() * 0.18);
  flag.closeSubpath();
  p.drawPath(flag);
  p.restore();
}

void PaintDevice(QPainter& p, const QRectF& r, const DeviceLook& look) {
  p.save();
  const double w = r.width(), h = r.height();
  QLinearGradient shade(r.topLeft(), r.topRight());
  shade.setColorAt(0, look.body.lighter(125));
  shade.setColorAt(1, look.body.darker(115));
  p.setPen(QPen(look.edge, std::max(1.0, w * 0.025)));
  p.setBrush(shade);
  p.drawRoundedRect(r.adjusted(1, 1, -1, -1), w * 0.18, w * 0.18);

  // The screen, with a hole on it.
  const QRectF screen(r.left() + w * 0.13, r.top() + h * 0.09, w * 0.74, h * 0.46);
  p.setPen(QPen(look.edge, std::max(1.0, w * 0.02)));
  p.setBrush(look.colourScreen ? QColor(0x1a, 0x3c, 0x2a) : QColor(0xc4, 0xcc, 0xb0));
  p.drawRoundedRect(screen, w * 0.04, w * 0.04);
  PaintGreen(p, screen.adjusted(w * 0.04, w * 0.04, -w * 0.04, -w * 0.04), look.colourScreen);

  // The model's mark.
  QFont mark(QStringLiteral("DejaVu Sans"));
  mark.setBold(true);
  mark.setPixelSize(std::max(6, static_cast<int>(h * 0.075)));
  p.setFont(mark);
  p.setPen(QColor(0xf6, 0xf6, 0xf6));
  p.drawText(QRectF(r.left(), r.top() + h * 0.57, w, h * 0.1), Qt::AlignCenter,
             QString::fromLatin1(look.mark));

  // A round main button between two small ones.
  p.setPen(QPen(look.edge, std::max(1.0, w * 0.02)));
  p.setBrush(look.body.lighter(150));
  const double cy = r.top() + h * 0.80;
  const double big = w * 0.15, small = w * 0.08;
  // The main button's radius is 15% of the body width: a body 108 wide at height 180 (ratio 0.60)
  // gets a button of radius 16.2.
  p.drawEllipse(QPointF(r.center().x(), cy), big, big);
  p.drawEllipse(QPointF(r.left() + w * 0.2, cy), small, small);
  p.drawEllipse(QPointF(r.right() - w * 0.2, cy), small, small);
  p.restore();
}

// The start-up's picture: the course catalogue coming down to the computer.
void PaintCatalogue(QPainter& p, const QRectF& r) {
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xe6, 0xf2, 0xfa));
  p.drawEllipse(r.adjusted(2, 2, -2, -2));
  PaintGreen(p,
             r.adjusted(r.width() * 0.12, r.height() * 0.2, -r.width() * 0.12, -r.height() * 0.05),
             true);
  // A down arrow over the green.
  const double x = r.left() + r.width() * 0.3, top = r.top() + r.height() * 0.12;
  // The arrow's shaft is aw wide, 10% of the square, and its head twice that; the tip reaches 30%
  // of the square below top.
  const double aw = r.width() * 0.1, ah = r.height() * 0.3;
  QPainterPath arrow;
  arrow.moveTo(x - aw / 2, top);
  arrow.lineTo(x + aw / 2, top);
  arrow.lineTo(x + aw / 2, top + ah * 0.6);
  arrow.lineTo(x + aw, top + ah * 0.6);
  arrow.lineTo(x, top + ah);
  arrow.lineTo(x - aw, top + ah * 0.6);
  arrow.lineTo(x - aw / 2, top + ah * 0.6);
  arrow.closeSubpath();
  p.setBrush(QColor(0x2f, 0x6d, 0xc4));
  p.drawPath(arrow);
  p.restore();
}

void PaintExit(QPainter& p, const QRectF& r) {
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xc8, 0x32, 0x3a));
  p.drawEllipse(r.adjusted(1, 1, -1, -1));
  // The stroke is 12% of the disc width but at least 2 pixels: the 25-pixel exit button gets a
  // 3-pixel stroke with arms reaching 7 pixels from the centre.
  p.setPen(QPen(Qt::white, std::max(2.0, r.width() * 0.12), Qt::SolidLine, Qt::RoundCap));
  const double d = r.width() * 0.28;
  p.drawLine(r.center() + QPointF(-d, -d), r.center() + QPointF(d, d));
  p.drawLine(r.center() + QPointF(-d, d), r.center() + QPointF(d, -d));
  p.restore();
}

bool IsDevice(int number) {
  // Device numbers are 201..208 and 301..308 only; 101 and 200 fall outside, so PictureWidthAt
  // treats them as square, and picture 305 at height 120 gets width lround(120 * 0.66) = 79.
  return (number >= 201 && number <= 208) || (number >= 301 && number <= 308);
}

}  // namespace

int PictureWidthAt(int number, int height) {
  if (!IsDevice(number)) return height;
  return static_cast<int>(std::lround(height * LookOf(number).aspect));
}

QPixmap Picture(int number, int width, int height) {
  // A zero or negative size is raised to one pixel so the pixmap and its painter always have an
  // area to work on.
  QPixmap pixmap(std::max(1, width), std::max(1, height));
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  if (number == 101) {
    const double s = std::min(width, height);
    PaintExit(p, QRectF((width - s) / 2, (height - s) / 2, s, s));
  } else if (number == 200) {
    const double s = std::min(width, height);
    PaintCatalogue(p, QRectF((width - s) / 2, (height - s) / 2, s, s));
  } else {
    // Unknown numbers are drawn with LookOf(0), the default look, rather than with whatever their
    // last two digits would select.
    const DeviceLook look = LookOf(IsDevice(number) ? number : 0);
    // The body first takes the full height; if that is too wide it is refitted to the width:
    // picture 307 in a 60 x 120 pixmap becomes 60 wide and about 81 high, about 19.5 pixels below
    // the top.
    double h = height, w = h * look.aspect;
    if (w > width) {
      w = width;
      h = w / look.aspect;
    }
    PaintDevice(p, QRectF((width - w) / 2, (height - h) / 2, w, h), look);
  }
  return pixmap;
}

void PaintWaitingFrame(QPainter& painter, const QRectF& area, int frame) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const QPointF centre = area.center();
  const double radius = std::min(area.width(), area.height()) * 0.36;
  const double dot = std::min(area.width(), area.height()) * 0.075;
  for (int i = 0; i < kWaitingFrames; ++i) {
    // The head is the brightest; the dots behind it fade out.
    const int behind = (frame - i + kWaitingFrames) % kWaitingFrames;
    QColor c(0x2f, 0x8a, 0x4a);
    // Each step back loses 0.12 of opacity, floored at 0.15: behind 7 gives 0.16, behind 8 or more
    // gives 0.15.
    c.setAlphaF(std::max(0.15, 1.0 - behind * 0.12));
    painter.setBrush(c);
    // Dot 0 sits at the top of the ring; with Qt's downward y axis, growing angles run clockwise,
    // so the head travels clockwise as frame grows.
    const double angle = 2 * M_PI * i / kWaitingFrames - M_PI / 2;
    const QPointF at(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
    painter.drawEllipse(at, dot * (behind == 0 ? 1.3 : 1.0), dot * (behind == 0 ? 1.3 : 1.0));
  }
  // A golf ball in the middle of the ring.
  painter.setBrush(Qt::white);
  painter.setPen(QPen(QColor(0xb0, 0xb4, 0xb8), 1));
  painter.drawEllipse(centre, radius * 0.45, radius * 0.45);
  painter.restore();
}

WaitingAnimation::WaitingAnimation(QWidget* parent) : QWidget(parent) {
  setFixedSize(64, 64);
  // One step every 80 milliseconds makes a full turn of the twelve dots in about a second.
  startTimer(80);
}

void WaitingAnimation::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PaintWaitingFrame(p, rect(), frame_);
}

void WaitingAnimation::timerEvent(QTimerEvent*) {
  frame_ = (frame_ + 1) % kWaitingFrames;
  update();
}

}  // namespace qlm::ui
