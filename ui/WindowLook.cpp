/*
 * Gives a window its object name, title and fixed size, and fills its background white through a
 * copy of its own palette.
 */
#include "ui/WindowLook.h"

#include <QPalette>

namespace qlm::ui {

void SetUpWhiteWindow(QWidget& window, const char* name, const char* title, int width, int height) {
  window.setObjectName(name);
  window.setWindowTitle(title);
  window.setFixedSize(width, height);
  window.setAutoFillBackground(true);
  QPalette white = window.palette();
  white.setColor(QPalette::Window, Qt::white);
  window.setPalette(white);
}

}  // namespace qlm::ui
