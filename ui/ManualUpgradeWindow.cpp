/*
 * Builds the service upgrade page: three red warning lines, a close button, one picture link per
 * kLinks entry, a message label and a progress bar. A link click runs Pick, which asks for
 * confirmation, marks the shared app state busy and runs the device upgrade with the message label
 * and bar handed over through a QtOperationUi. Exit, Escape and the close box all test that same
 * busy flag, so none of them ends the window while it is set. RunManualUpgradeWindow shows the
 * page modally and destroys it when exec returns.
 */
#include "ui/ManualUpgradeWindow.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QToolButton>

#include "device/Firmware.h"
#include "ui/AccessibleNames.h"
#include "ui/Pictures.h"
#include "ui/QtOperationUi.h"
#include "ui/WindowLook.h"
#include "ui/Windows.h"

namespace qlm::ui {

namespace {

constexpr int kClientWidth = 780, kClientHeight = 350;

// One link on the page: element becomes the button's object name, label its visible text, name
// goes into the confirmation question, picture is the drawn picture's number and model is what the
// upgrade receives, so label and model may differ from name, as in the last entry.
struct ModelLink {
  const char* element;
  const char* label;
  const char* name;  // as the confirmation names it
  int picture;
  int32_t model;  // the model whose firmware is written
};
// The mass-storage units are all reset with the QL624's firmware.
constexpr ModelLink kLinks[] = {
    {"QL174MUPG", "QL174", "QL174", 305, 174},      {"QL184MUPG", "QL184", "QL184", 301, 184},
    {"QL204MUPG", "QL204", "QL204", 302, 204},      {"QL311MUPG", "QL311 (US)", "QL311", 303, 311},
    {"QL404MUPG", "QL404 (M1)", "QL404", 306, 404}, {"QL414MUPG", "QL414 (M1G)", "QL414", 306, 414},
    {"QL424MUPG", "QL424 (N1)", "QL424", 308, 424}, {"QL504MUPG", "QL504 (K1)", "QL504", 304, 504},
    {"QL604MUPG", "QL604 (K2)", "QL604", 307, 624},
};

QLabel* Line(QWidget* parent, const QString& text, const QString& style, int y, int height) {
  auto* label = new QLabel(text, parent);
  label->setGeometry(10, y, kClientWidth - 20, height);
  label->setAlignment(Qt::AlignCenter);
  label->setStyleSheet(style);
  return label;
}

}  // namespace

ManualUpgradeWindow::ManualUpgradeWindow(device::App& app, QWidget* parent)
    : QDialog(parent), app_(app) {
  SetUpWhiteWindow(*this, "QLM_MUPG", "Quorvel Manager - MUPG", kClientWidth, kClientHeight);

  // The page's own texts stay in English whatever the interface language.
  Line(this, "*** Warning ***", "font-size:16px; font-weight:bold; color:#c8323a;", 8, 24);
  Line(this, "Please contact Quorvel Customer Service Center and follow our staff's instructions.",
       "font-size:13px; color:#c8323a;", 34, 20);
  Line(this, "Incorrect download may cause an irreversible fatal problem.",
       "font-size:13px; color:#c8323a;", 54, 20);

  auto* exit = new QToolButton(this);
  exit->setObjectName("EXIT_MUPG");
  exit->setGeometry(kClientWidth - 35, 10, 25, 25);
  exit->setIcon(QIcon(Picture(101, 25, 25)));
  exit->setIconSize(QSize(25, 25));
  exit->setAutoRaise(true);
  exit->setToolTip("Exit");
  // The page stays in English; a screen reader speaks the user's language.
  exit->setAccessibleName(Accessible(AccessibleName::kClose, app.state.regionCode));
  connect(exit, &QToolButton::clicked, this, &ManualUpgradeWindow::Exit);

  // The 760 pixels between the margins are shared out evenly: 760 / 9 is 84 in integer division,
  // so the nine buttons cover 756 pixels and stop 4 pixels short of the right margin.
  constexpr int kCell = (kClientWidth - 20) / std::size(kLinks);
  constexpr int kPictureHeight = 120;
  int x = 10;
  for (const ModelLink& link : kLinks) {
    auto* button = new QToolButton(this);
    button->setObjectName(link.element);
    // The button is 40 pixels taller than its picture to leave room for the label below it,
    // reaching from y 90 to 250, just above the message label at 255.
    button->setGeometry(x, 90, kCell, kPictureHeight + 40);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(
        QIcon(Picture(link.picture, PictureWidthAt(link.picture, kPictureHeight), kPictureHeight)));
    button->setIconSize(QSize(PictureWidthAt(link.picture, kPictureHeight), kPictureHeight));
    button->setText(link.label);
    // In pixels, as the page's other texts: a desktop font a size larger
    // would not fit the model names ("QL414 (M1G)") under the pictures.
    button->setStyleSheet(
        "QToolButton { color:#1a4fa0; text-decoration: underline; font-size:12px; }");
    button->setProperty("picture", link.picture);
    // link refers to an element of the static kLinks table, so the captured reference stays valid
    // for the window's whole life.
    connect(button, &QToolButton::clicked, this, [this, &link] { Pick(link.name, link.model); });
    x += kCell;
  }

  message_ = new QLabel("Please select a model.", this);
  message_->setObjectName("HTMLMSG");
  message_->setGeometry(10, 255, kClientWidth - 20, 60);
  message_->setAlignment(Qt::AlignCenter);
  message_->setWordWrap(true);
  message_->setTextFormat(Qt::RichText);

  bar_ = new QProgressBar(this);
  bar_->setObjectName("1057");
  bar_->setGeometry(10, 325, 760, 12);
  bar_->setTextVisible(false);
  bar_->setRange(0, 99);
  bar_->setValue(0);
  bar_->setAccessibleName(Accessible(AccessibleName::kProgress, app.state.regionCode));
}

void ManualUpgradeWindow::Pick(const char* name, int32_t model) {
  core::AppState& state = app_.state;
  if (state.busy) return;
  const QString question = QString("Please make sure that %1 is connected. Continue?").arg(name);
  // Cancel, and a closed box, which reports its escape result Cancel, end the pick before the
  // upgrade is started.
  if (ShowLocalisedBox(this, app_.texts, question, core::kStyleOkCancel) == core::kResultCancel) {
    return;
  }
  // Set before the upgrade so that Exit, Escape and the close box refuse to end the window until
  // it is cleared again below.
  state.busy = true;
  bar_->setValue(0);
  // Shown again for every attempt: the last one hid it.
  bar_->show();
  // Unlike the operation window, no port list and no main-window hooks are passed: only this
  // window's message label and bar are offered to the upgrade.
  QtOperationUi ui(app_, {this, message_, bar_, nullptr}, nullptr);
  device::ManualUpgrade(app_.devices, ui, model);
  state.busy = false;
  bar_->hide();
}

void ManualUpgradeWindow::Exit() {
  if (app_.state.busy) return;
  accept();
}

void ManualUpgradeWindow::keyPressEvent(QKeyEvent* event) {
  // Escape would leave the window under a running upgrade.
  if (event->key() == Qt::Key_Escape && app_.state.busy) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void ManualUpgradeWindow::closeEvent(QCloseEvent* event) {
  if (app_.state.busy) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void RunManualUpgradeWindow(device::App& app, QWidget* parent) {
  // The window lives on this stack frame; exec blocks until the dialog ends, and the window is
  // destroyed when this function returns.
  ManualUpgradeWindow window(app, parent);
  window.exec();
}

}  // namespace qlm::ui
