#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "ui/Pictures.h"

namespace qlm::ui {
namespace {

// Every picture the windows ask for is drawn, and each model family's
// picture can be told from the others.
TEST(PicturesTest, EveryFamilyHasAPictureOfItsOwn) {
  std::vector<QImage> devices;
  for (int number = 201; number <= 208; ++number) {
    SCOPED_TRACE(number);
    const QImage image = Picture(number, PictureWidthAt(number, 180), 180).toImage();
    EXPECT_EQ(image.height(), 180);
    // Something is drawn, on a transparent ground.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_GT(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 0);
    for (const QImage& other : devices) EXPECT_NE(image, other);
    devices.push_back(image);
    // The smaller windows show the same family.
    EXPECT_EQ(Picture(number + 100, 120, 120).toImage(), Picture(number, 120, 120).toImage());
  }
  for (int number : {101, 200}) {
    const QImage image = Picture(number, 25, 25).toImage();
    EXPECT_GT(qAlpha(image.pixel(12, 12)), 0) << number;
  }
  EXPECT_NE(Picture(101, 25, 25).toImage(), Picture(200, 25, 25).toImage());
}

TEST(PicturesTest, WaitingFramesMove) {
  QImage a(64, 64, QImage::Format_ARGB32), b(64, 64, QImage::Format_ARGB32);
  a.fill(Qt::white);
  b.fill(Qt::white);
  {
    QPainter pa(&a), pb(&b);
    PaintWaitingFrame(pa, a.rect(), 0);
    PaintWaitingFrame(pb, b.rect(), 1);
  }
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace qlm::ui
