#pragma once

#include <QWidget>

namespace qlm::ui {

// The look the manager's small windows share: a fixed client area on white,
// named by the window's own name (which tests and the main window find it
// by) and titled like the manager's other windows.
void SetUpWhiteWindow(QWidget& window, const char* name, const char* title, int width, int height);

}  // namespace qlm::ui
