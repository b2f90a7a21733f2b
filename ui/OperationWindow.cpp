#include "ui/OperationWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QThread>
#include <future>

#include "device/ModelTable.h"
#include "device/Operations.h"
#include "ui/AccessibleNames.h"
#include "ui/Pictures.h"
#include "ui/WindowLook.h"
#include "ui/Windows.h"

namespace qlm::ui {

namespace {
constexpr int kClientWidth = 560, kClientHeight = 380;
// The catalogue picture of the start-up sits one line lower than the device
// pictures, at its own size.
constexpr int kCataloguePicture = 200, kCatalogueSide = 160, kCatalogueTop = 18;
constexpr int kDevicePictureHeight = 180;
}  // namespace

OperationWindow::OperationWindow(device::App& app, QWidget* parent, int code)
    : QDialog(parent), code_(code), serialProbed_(app.state.regionCode == core::kKorean) {
  SetUpWhiteWindow(*this, "QLM_COMM", "Quorvel Manager - COMM", kClientWidth, kClientHeight);

  picture_ = new QLabel(this);
  picture_->setObjectName("PICTURE");
  picture_->setGeometry(5, 5, 550, 185);
  // The number is kept on the label for whoever looks for which picture shows.
  int number = kCataloguePicture;
  if (code == device::kOpLoadDatabase) {
    picture_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    picture_->setContentsMargins(0, kCatalogueTop, 0, 0);
    picture_->setPixmap(Picture(number, kCatalogueSide, kCatalogueSide));
  } else {
    number = device::OperationPicture(app.state.deviceInfo.model);
    picture_->setAlignment(Qt::AlignCenter);
    picture_->setPixmap(
        Picture(number, PictureWidthAt(number, kDevicePictureHeight), kDevicePictureHeight));
  }
  picture_->setProperty("picture", number);
  const int language = app.state.regionCode;
  picture_->setAccessibleName(Accessible(AccessibleName::kDevicePicture, language));

  message_ = new QLabel(this);
  message_->setObjectName("MESSAGE");
  message_->setGeometry(5, 225, 550, 75);
  message_->setAlignment(Qt::AlignCenter);
  message_->setWordWrap(true);
  message_->setTextFormat(Qt::RichText);

  bar_ = new QProgressBar(this);
  bar_->setObjectName("1025");
  bar_->setGeometry(10, 205, 540, 12);
  bar_->setTextVisible(false);
  bar_->setRange(0, 99);
  bar_->setValue(0);
  bar_->setAccessibleName(Accessible(AccessibleName::kProgress, language));

  const QFont font = InterfaceFont(app.texts);
  done_ = new QPushButton(QString::fromStdString(app.texts.Txt(13)), this);
  done_->setObjectName("1026");
  done_->setGeometry(220, 310, 120, 60);
  done_->setFont(font);
  done_->setAutoDefault(false);
  done_->hide();
  connect(done_, &QPushButton::clicked, this, &QDialog::accept);

  ports_ = new QComboBox(this);
  ports_->setObjectName("1024");
  ports_->setGeometry(10, 346, 100, 24);
  ports_->setFont(font);
  ports_->setAccessibleName(Accessible(AccessibleName::kSerialPort, language));
  // Serial devices are looked for only in the Korean interface; elsewhere
  // the list would offer ports that nothing probes.
  ports_->setVisible(serialProbed_);
}

OperationView OperationWindow::View() {
  return {this, message_, bar_, serialProbed_ ? ports_ : nullptr};
}

void OperationWindow::Finish() {
  finished_ = true;
  if (code_ == device::kOpLoadDatabase) {
    accept();
    return;
  }
  done_->show();
}

void OperationWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (started_ || !work_) return;
  started_ = true;
  // After the window has shown, not inside the show: the operation pumps
  // events, and the window must be on screen while it does.
  QMetaObject::invokeMethod(
      this,
      [this] {
        work_();
        Finish();
      },
      Qt::QueuedConnection);
}

void OperationWindow::keyPressEvent(QKeyEvent* event) {
  // Enter and Escape would end the window under a running operation, or
  // before its result was read.
  switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      event->accept();
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

void OperationWindow::closeEvent(QCloseEvent* event) {
  // The operation owns the window until it is over; then closing is Done.
  if (!finished_) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

namespace {

bool OnGuiThread() {
  return QThread::currentThread() == QCoreApplication::instance()->thread();
}

int RunHere(device::App& app, QWidget* parent, int code, int argument, OperationHooks* hooks) {
  OperationWindow window(app, parent, code);
  QtOperationUi ui(app, window.View(), hooks);
  int result = argument;
  window.RunAtFirstShow([&] { result = device::RunOperation(app.devices, ui, code, argument); });
  window.exec();
  return result;
}

// The start-up worker's way: the window on the GUI thread, the work here.
int RunFromWorker(device::App& app, QWidget* parent, int code, int argument,
                  OperationHooks* hooks) {
  QObject* gui = QCoreApplication::instance();
  OperationWindow* window = nullptr;
  std::promise<void> closed;
  QMetaObject::invokeMethod(
      gui,
      [&] {
        window = new OperationWindow(app, parent, code);
        window->setWindowModality(Qt::ApplicationModal);
        QObject::connect(window, &QDialog::finished, [&closed, once = false]() mutable {
          if (!once) closed.set_value();
          once = true;
        });
        window->show();
      },
      Qt::BlockingQueuedConnection);
  int result = argument;
  {
    QtOperationUi ui(app, window->View(), hooks);
    result = device::RunOperation(app.devices, ui, code, argument);
  }
  QMetaObject::invokeMethod(
      gui, [window] { window->Finish(); }, Qt::BlockingQueuedConnection);
  // Only this thread waits for Done; the GUI thread goes on.
  closed.get_future().wait();
  QMetaObject::invokeMethod(
      gui, [window] { delete window; }, Qt::BlockingQueuedConnection);
  return result;
}

}  // namespace

int RunOperationWindow(device::App& app, QWidget* parent, int code, int argument,
                       OperationHooks* hooks) {
  return OnGuiThread() ? RunHere(app, parent, code, argument, hooks)
                       : RunFromWorker(app, parent, code, argument, hooks);
}

int RunOperationWindow(device::App& app, QWidget* parent, int code, int argument) {
  return RunOperationWindow(app, parent, code, argument, nullptr);
}

}  // namespace qlm::ui
