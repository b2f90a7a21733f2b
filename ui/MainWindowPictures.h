#pragma once

#include <QPixmap>

namespace qlm::ui {

// The main window's pictures, drawn for this program: the application icon
// (128, 64 x 64), the logo (900,
// 500 x 110), the web-link icons (801..808, 32 x 32; even numbers are the
// hover states) and the Add and Remove icons (901..904, 64 x 64; 902 and 904
// are the hover states). An unknown number gives an empty picture.
QPixmap MainWindowPicture(int id);

}  // namespace qlm::ui
