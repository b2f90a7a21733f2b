/*
 * Builds the HTML for operation and voice-window messages from the region's font faces and the
 * escaped text, and carries an operation's requests to the windows. QtProgressBar keeps the last
 * reported position and the last value sent, so repeated reports cost no event, and it queues
 * changes from other threads without waiting. QtPortList and QtOperationUi run each widget call
 * through OnThreadOf, so a worker blocks until the GUI thread has done it. When hooks are given,
 * the device, list and please-wait requests go to them; without hooks the wait window is owned
 * here and the device and list requests do nothing.
 */
#include "ui/QtOperationUi.h"

#include "ui/QtMessageBoxes.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

#include "ui/InterfaceFontCheck.h"
#include "ui/Windows.h"

namespace qlm::ui {

namespace {

// Faces this system has for each language's letters, after the faces the
// manager names (which a Linux desktop seldom has); Latin faces that match
// the named ones' metrics for English.
QStringList FallbackFaces(int regionCode) {
  // An empty list for the region falls back to two Latin faces, so the family list always has
  // entries after the named ones.
  const QStringList faces = LanguageFaces(regionCode);
  return faces.isEmpty() ? QStringList{"Carlito", "DejaVu Sans"} : faces;
}

QStringList OperationFaces(int regionCode) {
  switch (regionCode) {
    case core::kKorean:
      return {QString::fromUtf8("맑은 고딕"), QString::fromUtf8("돋움체")};
    case core::kJapanese:
      return {"Meiryo", "MS PGothic"};
    case core::kChinese:
      return {"Microsoft YaHei", "Sim Hei"};
    default:
      return {"Calibri", "Tahoma"};
  }
}

// Each face is quoted so that names with spaces stay one family, and sans-serif comes last as the
// generic family; for example {A, B} with fallback {C} gives 'A','B','C',sans-serif.
QString CssFamilies(QStringList faces, int regionCode) {
  faces += FallbackFaces(regionCode);
  for (QString& f : faces) f = "'" + f + "'";
  faces += "sans-serif";
  return faces.join(',');
}

// Escaping comes before the line breaks are put in, so a '<' or '&' in the text shows as itself
// while the inserted <br/> stays markup; only the pair "\r\n" breaks a line.
QString MessageHtml(const QString& families, const std::string& text) {
  QString body = QString::fromStdString(text).toHtmlEscaped();
  body.replace("\r\n", "<br/>");
  return QString("<p style=\"font-family:%1;font-size:13px;\">%2</p>").arg(families, body);
}

}  // namespace

QString OperationMessageHtml(int regionCode, const std::string& text) {
  return MessageHtml(CssFamilies(OperationFaces(regionCode), regionCode), text);
}

QString VoiceMessageHtml(int regionCode, const std::string& text) {
  // Safe to take front(): every case of OperationFaces returns two faces.
  return MessageHtml(CssFamilies({OperationFaces(regionCode).front()}, regionCode), text);
}

void ShowWarningBox(QWidget* owner, const QString& text) {
  QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), text, QMessageBox::Ok,
                  owner);
  box.setTextFormat(Qt::PlainText);  // as the other boxes: text, never markup
  box.exec();
}

// The bar is held by QPointer in the lambda, so a queued change that arrives after the bar is
// destroyed is dropped rather than applied.
void QtProgressBar::Post(std::function<void(QProgressBar&)> change) {
  if (bar_ == nullptr) return;
  QPointer<QProgressBar> bar = bar_;
  auto apply = [bar, change = std::move(change)] {
    if (bar != nullptr) change(*bar);
  };
  // A worker never waits for the bar: the GUI thread draws it when it can.
  if (QThread::currentThread() == bar_->thread()) {
    apply();
  } else {
    // Queued, not blocking: the worker goes on at once and the GUI thread applies the change on
    // its next pass.
    QMetaObject::invokeMethod(bar_, std::move(apply), Qt::QueuedConnection);
  }
}

void QtProgressBar::SetRange(int low, int high) {
  // With shown_ reset, the next SetPosition is sent even if it equals the old one: at 50, a new
  // range followed by SetPosition(50) still posts the value.
  shown_ = kNothingShown;  // a new range may move the bar
  Post([low, high](QProgressBar& b) { b.setRange(low, high); });
}

void QtProgressBar::SetPosition(int position) {
  position_ = position;
  // exchange stores the new value and returns the old in one step, so two SetPosition(7) calls in
  // a row post only once; position_ is updated either way so Position() answers without the GUI
  // thread.
  if (shown_.exchange(position) == position) return;
  Post([position](QProgressBar& b) { b.setValue(position); });
}

void QtPortList::Clear() {
  OnThreadOf(combo_, [this] { combo_->clear(); });
}
void QtPortList::Add(const std::string& text) {
  // text is captured by reference, which holds because OnThreadOf does not return until the lambda
  // has run.
  OnThreadOf(combo_, [this, &text] { combo_->addItem(QString::fromStdString(text)); });
}
void QtPortList::Select(int index) {
  OnThreadOf(combo_, [this, index] { combo_->setCurrentIndex(index); });
}
int QtPortList::Selection() const {
  // Gives the combo's current index from the GUI thread; QComboBox answers -1 when the list is
  // empty.
  return OnThreadOf(combo_.data(), [this] { return combo_->currentIndex(); });
}

QtOperationUi::QtOperationUi(device::App& app, OperationView view, OperationHooks* hooks)
    : app_(app), view_(view), hooks_(hooks), bar_(view.bar) {
  // Only a window with a combo box gets a port list; PortList() then answers null.
  if (view_.ports != nullptr) ports_ = std::make_unique<QtPortList>(view_.ports);
}

QtOperationUi::~QtOperationUi() = default;

void QtOperationUi::ShowOperationMessage(const device::OperationMessage& message) {
  const QString html = OperationMessageHtml(app_.state.regionCode, message.text);
  // The HTML is built on the caller's thread; only setText runs on the GUI thread.
  OnThreadOf(view_.window, [this, &html] { view_.message->setText(html); });
}

int QtOperationUi::ShowMessage(const std::string& text, int style) {
  // The box's answer travels back through OnThreadOf's result to the caller on any thread.
  return OnThreadOf(view_.window, [this, &text, style] {
    return ShowLocalisedBox(view_.window, app_.texts,
                            QString::fromStdString(text), style);
  });
}

void QtOperationUi::ShowWarning(const std::string& text) {
  OnThreadOf(view_.window,
             [this, &text] { ShowWarningBox(view_.window, QString::fromStdString(text)); });
}

void QtOperationUi::ForgetDevice() {
  if (hooks_ != nullptr) OnThreadOf(view_.window, [this] { hooks_->ForgetDevice(); });
}

void QtOperationUi::RequestListFill(int what) {
  if (hooks_ != nullptr) OnThreadOf(view_.window, [this, what] { hooks_->RequestListFill(what); });
}

void QtOperationUi::OpenWaitWindow() {
  if (hooks_ != nullptr) {
    OnThreadOf(view_.window, [this] { hooks_->OpenWaitWindow(); });
    return;
  }
  // Created on the first opening and reused for later ones, with the operation's window as parent.
  if (wait_ == nullptr) wait_ = std::make_unique<WaitWindow>(app_, view_.window);
  wait_->Open();
}

void QtOperationUi::CloseWaitWindow() {
  if (hooks_ != nullptr) {
    OnThreadOf(view_.window, [this] { hooks_->CloseWaitWindow(); });
    return;
  }
  if (wait_ != nullptr) wait_->Close();
}

}  // namespace qlm::ui
