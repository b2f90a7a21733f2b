/*
 * Draws the main window's pictures in code with QPainter instead of loading them.
 * MainWindowPicture maps a picture id to one of four painters, and each painter fills a fresh
 * pixmap with antialiasing on and returns it. The painters share one palette of four colours, and
 * a hover picture differs from its normal one only in a lighter fill and an orange outline.
 */
#include "ui/MainWindowPictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace qlm::ui {

namespace {

const QColor kOrange(0xF0, 0x8C, 0x1E);
const QColor kGreen(0x2E, 0x8B, 0x3E);
const QColor kDarkGreen(0x1D, 0x5E, 0x2A);
const QColor kRed(0xC8, 0x32, 0x2D);

// The transparent fill lets the window show through the corners of the round icons; a new
// QPixmap's pixels are undefined until filled.
QPixmap Blank(int w, int h) {
  QPixmap p(w, h);
  p.fill(Qt::transparent);
  return p;
}

// The logo: a flag on a green, the product name and the family line.
QPixmap Logo() {
  // The logo alone has an opaque white ground, at a fixed 500 x 110 size.
  QPixmap pixmap(500, 110);
  pixmap.fill(Qt::white);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient green(0, 60, 0, 105);
  green.setColorAt(0, kGreen.lighter(130));
  green.setColorAt(1, kDarkGreen);
  p.setPen(Qt::NoPen);
  p.setBrush(green);
  p.drawEllipse(QRectF(8, 70, 96, 32));
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(64, 82, 12, 6));
  p.setPen(QPen(QColor(0x44, 0x44, 0x44), 3));
  p.drawLine(QPointF(70, 85), QPointF(70, 12));
  p.setPen(Qt::NoPen);
  p.setBrush(kRed);
  QPainterPath flag;
  flag.moveTo(71, 12);
  flag.lineTo(104, 24);
  flag.lineTo(71, 36);
  flag.closeSubpath();
  p.drawPath(flag);
  // The text asks for DejaVu Sans; Qt substitutes another face when it is not installed.
  QFont name("DejaVu Sans");
  name.setPixelSize(46);
  name.setBold(true);
  p.setFont(name);
  p.setPen(kDarkGreen);
  p.drawText(QRectF(120, 8, 370, 56), Qt::AlignLeft | Qt::AlignVCenter, "Quorvel");
  QFont line("DejaVu Sans");
  line.setPixelSize(22);
  p.setFont(line);
  p.setPen(kOrange);
  p.drawText(QRectF(122, 62, 370, 30), Qt::AlignLeft | Qt::AlignVCenter, "QL Manager");
  p.setPen(QPen(kOrange, 2));
  p.drawLine(QPointF(122, 96), QPointF(480, 96));
  return pixmap;
}

// A round link icon with a symbol; the hover state is lighter and ringed.
QPixmap LinkIcon(int kind, bool hover) {
  QPixmap pixmap = Blank(32, 32);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // Hover adds a 2-pixel orange ring and lightens the green, and the symbol is drawn in white over
  // either state.
  p.setPen(hover ? QPen(kOrange, 2) : Qt::NoPen);
  p.setBrush(hover ? kGreen.lighter(125) : kGreen);
  p.drawEllipse(QRectF(1.5, 1.5, 29, 29));
  p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  // Kinds 0, 1 and 2 draw home, envelope and list; any other kind, 3 included, draws the request
  // flag.
  switch (kind) {
    case 0: {  // home
      QPainterPath roof;
      roof.moveTo(8, 16);
      roof.lineTo(16, 8);
      roof.lineTo(24, 16);
      p.drawPath(roof);
      p.drawRect(QRectF(11, 15, 10, 9));
      break;
    }
    case 1:  // inquiry: an envelope
      p.drawRect(QRectF(8, 10, 16, 12));
      p.drawLine(QPointF(8, 10), QPointF(16, 17));
      p.drawLine(QPointF(24, 10), QPointF(16, 17));
      break;
    case 2:  // course list
      for (int i = 0; i < 3; ++i) {
        p.drawPoint(QPointF(10, 11 + 5 * i));
        p.drawLine(QPointF(13, 11 + 5 * i), QPointF(23, 11 + 5 * i));
      }
      break;
    default:  // course request: a flag with a plus
      p.drawLine(QPointF(11, 24), QPointF(11, 8));
      p.setBrush(Qt::white);
      p.drawPolygon(QPolygonF({QPointF(11, 8), QPointF(19, 11), QPointF(11, 14)}));
      p.drawLine(QPointF(18, 20), QPointF(25, 20));
      p.drawLine(QPointF(21.5, 16.5), QPointF(21.5, 23.5));
      break;
  }
  return pixmap;
}

// The Add (plus, green) and Remove (minus, red) icons, with an arrow that
// points from the catalogue to the device or back.
QPixmap MoveIcon(bool add, bool hover) {
  QPixmap pixmap = Blank(64, 64);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor base = add ? kGreen : kRed;
  // The radial fill is centred above and left of the middle. Hover brightens both stops and
  // thickens the outline from 2 to 3 pixels.
  QRadialGradient fill(QPointF(26, 22), 40);
  fill.setColorAt(0, (hover ? base.lighter(150) : base.lighter(120)));
  fill.setColorAt(1, hover ? base : base.darker(120));
  p.setPen(QPen(hover ? kOrange : base.darker(140), hover ? 3 : 2));
  p.setBrush(fill);
  p.drawEllipse(QRectF(4, 4, 56, 56));
  p.setPen(QPen(Qt::white, 6, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(20, 32), QPointF(44, 32));
  if (add) p.drawLine(QPointF(32, 20), QPointF(32, 44));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  // Add's arrowhead points right with its tip at x 56, and Remove's points left with its tip at x
  // 8. Both are 10 pixels tall at the base and centred on y 32.
  const double tip = add ? 56 : 8;
  const double back = add ? 50 : 14;
  p.drawPolygon(QPolygonF({QPointF(tip, 32), QPointF(back, 27), QPointF(back, 37)}));
  return pixmap;
}

// The application icon: the logo's flag on its green, 64 x 64.
QPixmap AppIcon() {
  QPixmap pixmap = Blank(64, 64);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(kGreen);
  p.drawEllipse(QRectF(2, 2, 60, 60));
  p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(26, 50), QPointF(26, 12));
  p.setPen(Qt::NoPen);
  p.setBrush(kOrange);
  p.drawPolygon(QPolygonF({QPointF(28, 12), QPointF(48, 20), QPointF(28, 28)}));
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(16, 47, 20, 6));
  return pixmap;
}

}  // namespace

// Any id not matched below gives a null pixmap.
QPixmap MainWindowPicture(int id) {
  if (id == 128) return AppIcon();
  if (id == 900) return Logo();
  // Ids 801..808 pair up by kind, with odd ids normal and even ids hovered: 805 gives kind 2 (the
  // list) normal, and 806 gives its hover.
  if (id >= 801 && id <= 808) return LinkIcon((id - 801) / 2, (id - 801) % 2 == 1);
  // 901 and 902 are Add, 903 and 904 Remove, and the even id of each pair is the hover state, so
  // 902 is Add hovered.
  if (id >= 901 && id <= 904) return MoveIcon(id <= 902, id % 2 == 0);
  return {};
}

}  // namespace qlm::ui
