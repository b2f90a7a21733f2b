#pragma once

#include <QFont>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "core/MessageBoxes.h"
#include "core/Texts.h"

namespace qlm::ui {

// The interface font of the loaded language as a Qt font. The faces the
// texts name are Windows faces; each comes with the Linux faces that cover
// the same script, so Korean, Japanese and Chinese never fall back to boxes.
QFont InterfaceFont(const core::Texts& texts);

// A message box with the interface language's button texts and font; returns
// the button pressed (1 OK, 2 Cancel, 6 Yes, 7 No). Closing a box counts as
// its Cancel or No. GUI thread only.
int ShowLocalisedBox(QWidget* owner, const core::Texts& texts, const QString& text, int style,
                     const QString& caption = QStringLiteral("QL MANAGER"));

// Message boxes for the windows: caption "QL MANAGER", the icon and buttons
// of the box style, button texts of the interface language, the interface
// font. Callable from any thread: a worker's question is asked on the GUI
// thread and the worker waits for the answer.
class QtMessageBoxes final : public core::MessageBoxes {
 public:
  explicit QtMessageBoxes(const core::Texts& texts, QWidget* parent = nullptr);

  // The window the boxes are shown over (may change once the window exists).
  void SetParent(QWidget* parent) { parent_ = parent; }

  int ShowMessage(const std::string& text, int style) override;
  void ShowWarning(const std::string& text) override;

 private:
  int Show(const std::string& text, int style, bool warning);
  const core::Texts& texts_;
  QPointer<QWidget> parent_;
};

}  // namespace qlm::ui
