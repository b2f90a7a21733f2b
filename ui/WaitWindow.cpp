#include "ui/WaitWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QThread>
#include <QVBoxLayout>
#include <memory>

#include "ui/Pictures.h"
#include "ui/WindowLook.h"
#include "ui/Windows.h"

namespace qlm::ui {

namespace {
// How often the window looks at the flags, as the animation goes on.
constexpr int kPollMs = 400;
// What the opener and the closer wait so that the window can come and go.
constexpr uint32_t kSettleMs = 500;
}  // namespace

WaitDialog::WaitDialog(core::AppState& state, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), state_(state) {
  SetUpWhiteWindow(*this, "QLM_WAIT", "Quorvel Manager - WAIT", 128, 128);
  auto* layout = new QVBoxLayout(this);
  auto* animation = new WaitingAnimation(this);
  animation->setObjectName("IMAGES/100");
  animation->setToolTip("Please wait...");
  layout->addWidget(animation, 0, Qt::AlignCenter);
}

void WaitDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return ||
      event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void WaitDialog::closeEvent(QCloseEvent* event) {
  // Only the closer's request ends the window.
  if (state_.waitKeepOpen) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void WaitDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (poll_ == 0) poll_ = startTimer(kPollMs);
  // A close request that came before the window showed wins.
  if (!state_.waitKeepOpen)
    QMetaObject::invokeMethod(
        this, [this] { close(); }, Qt::QueuedConnection);
}

void WaitDialog::paintEvent(QPaintEvent*) {
  // The thin border of a captionless pop-up.
  QPainter p(this);
  p.setPen(QColor(0x8a, 0x8f, 0x96));
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void WaitDialog::timerEvent(QTimerEvent* event) {
  if (event->timerId() != poll_) return QDialog::timerEvent(event);
  if (!state_.waitKeepOpen) close();
}

// The window lives on the GUI thread whichever thread opens it, and is hidden
// and shown again for every opening. The shared
// part outlives the WaitWindow for calls still queued to the GUI thread.
struct WaitWindow::Impl {
  struct Shared {
    QPointer<QWidget> parent;
    QPointer<WaitDialog> dialog;
  };
  device::App& app;
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  explicit Impl(device::App& a) : app(a) {}
};

WaitWindow::WaitWindow(device::App& app, QWidget* parent) : impl_(new Impl(app)) {
  impl_->shared->parent = parent;
}

WaitWindow::~WaitWindow() {
  auto shared = impl_->shared;
  core::AppState& state = impl_->app.state;
  delete impl_;
  // The window reads the state; it must not outlive this owner.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [shared, &state] {
        if (shared->dialog != nullptr) {
          state.waitShown = false;
          state.waitKeepOpen = false;
          delete shared->dialog.data();
        }
      },
      QThread::currentThread() == QCoreApplication::instance()->thread() ? Qt::DirectConnection
                                                                         : Qt::QueuedConnection);
}

void WaitWindow::Open() {
  core::AppState& state = impl_->app.state;
  if (state.waitShown || state.waitKeepOpen) return;
  // The flags are raised here rather than when the window paints, so that a
  // second opener arriving before the first paint does not show a second
  // window, and a close arriving before it is never undone.
  state.waitShown = true;
  state.waitKeepOpen = true;
  auto shared = impl_->shared;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [shared, &state] {
        if (!state.waitKeepOpen) return;
        if (shared->dialog == nullptr) shared->dialog = new WaitDialog(state, shared->parent);
        WaitDialog& d = *shared->dialog;
        if (shared->parent != nullptr) {
          const QRect p = shared->parent->frameGeometry();
          d.move(p.center() - QPoint(d.width() / 2, d.height() / 2));
        }
        d.show();
        d.raise();
      },
      Qt::QueuedConnection);
  impl_->app.ctx.WaitPumping(kSettleMs);
}

void WaitWindow::Close() {
  core::AppState& state = impl_->app.state;
  state.waitShown = false;
  state.waitKeepOpen = false;
  auto shared = impl_->shared;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [shared, &state] {
        if (shared->dialog != nullptr && !state.waitKeepOpen) shared->dialog->close();
      },
      Qt::QueuedConnection);
  impl_->app.ctx.WaitPumping(kSettleMs);
}

}  // namespace qlm::ui
