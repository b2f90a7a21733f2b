/*
 * Turns the loaded language's font choice and box styles into Qt message boxes. Show moves a call
 * made off the GUI thread onto it and blocks the caller until the box is answered, then hands over
 * to ShowLocalisedBox, which decodes the style into an icon and a button set, labels the buttons
 * from the language's texts and maps the button pressed back to a result code.
 */
#include "ui/QtMessageBoxes.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

namespace qlm::ui {

namespace {

// The Linux faces that stand in for each language's Windows face.
QStringList FallbackFaces(const std::string& face) {
  // Each listed Windows face is followed by Linux families of the same script, tried after the
  // named face; any other face gets Latin families.
  if (face == "맑은 고딕" || face == "돋움체") return {"Noto Sans CJK KR", "NanumGothic"};
  if (face == "Meiryo" || face == "MS PGothic") return {"Noto Sans CJK JP", "IPAGothic"};
  if (face == "Microsoft YaHei" || face == "Sim Sun") return {"Noto Sans CJK SC", "WenQuanYi"};
  return {"Carlito", "DejaVu Sans", "Noto Sans"};
}

QString BoxText(const std::string& text) {
  return QString::fromUtf8(text).replace("\r\n", "\n");
}

}  // namespace

QFont InterfaceFont(const core::Texts& texts) {
  const core::FontChoice& choice = texts.InterfaceFont();
  QFont font;
  // An empty face keeps Qt's default font, size included.
  if (choice.face.empty()) return font;
  QStringList faces{QString::fromStdString(choice.face)};
  faces += FallbackFaces(choice.face);
  font.setFamilies(faces);
  // The height is a cell height (ascent and descent with the internal
  // leading); the em square is about four fifths of it.
  font.setPixelSize(std::max(8, (choice.height * 4 + 2) / 5));
  font.setWeight(QFont::Normal);
  return font;
}

QtMessageBoxes::QtMessageBoxes(const core::Texts& texts, QWidget* parent)
    : texts_(texts), parent_(parent) {}

int QtMessageBoxes::ShowMessage(const std::string& text, int style) {
  return Show(text, style, false);
}

void QtMessageBoxes::ShowWarning(const std::string& text) {
  Show(text, core::kStyleWarning, true);
}

int QtMessageBoxes::Show(const std::string& text, int style, bool warning) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app != nullptr && QThread::currentThread() != app->thread()) {
    int result = core::kResultOk;
    QMetaObject::invokeMethod(
        app, [&] { result = Show(text, style, warning); }, Qt::BlockingQueuedConnection);
    return result;
  }
  // Only warnings take the application name as caption, and only when one is set; ordinary
  // messages always read QL MANAGER.
  return ShowLocalisedBox(parent_.data(), texts_, BoxText(text), style,
                          warning && !QCoreApplication::applicationName().isEmpty()
                              ? QCoreApplication::applicationName()
                              : QStringLiteral("QL MANAGER"));
}

int ShowLocalisedBox(QWidget* owner, const core::Texts& texts, const QString& text, int style,
                     const QString& caption) {
  QMessageBox box(owner);
  box.setWindowTitle(caption);
  // Boxes name what the server's files and the device report (a voice
  // language, a model, a path): shown as they read, never as markup that
  // could load the files it names.
  box.setTextFormat(Qt::PlainText);
  box.setText(text);
  box.setFont(InterfaceFont(texts));
  // The high nibble picks the icon and the low nibble the buttons: style 0x21 shows a question
  // mark with OK and Cancel.
  switch (style & 0xF0) {
    case 0x10:
      box.setIcon(QMessageBox::Critical);
      break;
    case 0x20:
      box.setIcon(QMessageBox::Question);
      break;
    case 0x30:
      box.setIcon(QMessageBox::Warning);
      break;
    case 0x40:
      box.setIcon(QMessageBox::Information);
      break;
    default:
      box.setIcon(QMessageBox::NoIcon);
      break;
  }
  struct Button {
    int result;
    int textId;
    QMessageBox::ButtonRole role;
  };
  std::vector<Button> buttons;
  int escape = core::kResultOk;
  switch (style & 0x0F) {
    case 1:
      buttons = {{core::kResultOk, 23, QMessageBox::AcceptRole},
                 {core::kResultCancel, 24, QMessageBox::RejectRole}};
      escape = core::kResultCancel;
      break;
    case 4:
      buttons = {{core::kResultYes, 25, QMessageBox::YesRole},
                 {core::kResultNo, 26, QMessageBox::NoRole}};
      escape = core::kResultNo;
      break;
    default:
      buttons = {{core::kResultOk, 23, QMessageBox::AcceptRole}};
      break;
  }
  const char* fallback[] = {"OK", "Cancel", "Yes", "No"};
  std::vector<std::pair<QAbstractButton*, int>> made;
  for (const Button& b : buttons) {
    QString caption = QString::fromStdString(texts.Txt(b.textId));
    // Text ids 23 to 26 index the English fallback from 0, so an empty language text still leaves
    // a labelled button.
    if (caption.isEmpty()) caption = fallback[b.textId - 23];
    QPushButton* button = box.addButton(caption, b.role);
    button->setObjectName(QString::number(b.result));
    button->setFont(box.font());
    made.emplace_back(button, b.result);
    if (b.result == escape) box.setEscapeButton(button);
  }
  box.setDefaultButton(static_cast<QPushButton*>(made.front().first));
  box.exec();
  for (const auto& [button, result] : made) {
    if (box.clickedButton() == button) return result;
  }
  // When clickedButton matches none of the made buttons, the escape result is returned: Cancel,
  // No, or OK for the single-button box.
  return escape;
}

}  // namespace qlm::ui
