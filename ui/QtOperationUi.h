#pragma once

#include <QComboBox>
#include <QFont>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QString>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <climits>
#include <functional>
#include <memory>
#include <type_traits>

#include "core/Texts.h"
#include "device/App.h"
#include "device/OperationUi.h"
#include "ui/QtMessageBoxes.h"
#include "ui/OperationHooks.h"

namespace qlm::ui {

class WaitWindow;

// Runs `f` on the thread of `target` and returns its result: at once when
// the caller is already there, else through the target's event queue while
// the caller waits. Widgets are touched only on the GUI thread; a worker
// that needs one waits for it, the GUI thread never waits for a worker.
template <typename F>
auto OnThreadOf(QObject* target, F f) -> decltype(f()) {
  using R = decltype(f());
  if (QThread::currentThread() == target->thread()) return f();
  if constexpr (std::is_void_v<R>) {
    QMetaObject::invokeMethod(target, std::move(f), Qt::BlockingQueuedConnection);
  } else {
    R result{};
    QMetaObject::invokeMethod(target, std::move(f), Qt::BlockingQueuedConnection, &result);
    return result;
  }
}

// The operation window's message: "\r\n" breaks lines, in 13-pixel type of
// the region's faces. The text is shown as it reads, never as markup.
QString OperationMessageHtml(int regionCode, const std::string& text);
// The voice-language window's message, in the region's first face only.
QString VoiceMessageHtml(int regionCode, const std::string& text);

// A warning box with OK, captioned with the program's name. GUI thread only.
void ShowWarningBox(QWidget* owner, const QString& text);

// A window's progress bar for the links and loaders of any thread: the last
// values are kept here, so reading never waits for the GUI thread.
class QtProgressBar final : public core::ProgressBar {
 public:
  explicit QtProgressBar(QProgressBar* bar) : bar_(bar) {}
  void SetRange(int low, int high) override;
  void SetPosition(int position) override;
  int Position() const override { return position_; }

 private:
  void Post(std::function<void(QProgressBar&)> change);
  QPointer<QProgressBar> bar_;
  std::atomic<int> position_{0};
  // The value last sent to the bar: links report every packet, and a
  // position the bar already shows needs no event.
  std::atomic<int> shown_{kNothingShown};
  static constexpr int kNothingShown = INT_MIN;
};

// The serial port list on the operation window's combo box.
class QtPortList final : public links::PortList {
 public:
  explicit QtPortList(QComboBox* combo) : combo_(combo) {}
  void Clear() override;
  void Add(const std::string& text) override;
  void Select(int index) override;
  int Selection() const override;

 private:
  QPointer<QComboBox> combo_;
};

// The controls of a window that shows an operation.
struct OperationView {
  QWidget* window = nullptr;  // owns the boxes; its thread is the GUI thread
  QLabel* message = nullptr;
  QProgressBar* bar = nullptr;
  QComboBox* ports = nullptr;  // null when the window has no port list
};

// The windows' side of an operation: each call is carried out on the GUI
// thread, so an operation may run on the GUI thread (its waits pump the
// event loop) or on a worker (which waits while a box is answered).
class QtOperationUi final : public device::OperationUi {
 public:
  QtOperationUi(device::App& app, OperationView view, OperationHooks* hooks);
  ~QtOperationUi() override;

  void ShowOperationMessage(const device::OperationMessage& message) override;
  int ShowMessage(const std::string& text, int style) override;
  void ShowWarning(const std::string& text) override;
  core::ProgressBar* Progress() override { return &bar_; }
  links::PortList* PortList() override { return ports_ ? ports_.get() : nullptr; }
  void ForgetDevice() override;
  void RequestListFill(int what) override;
  void OpenWaitWindow() override;
  void CloseWaitWindow() override;

 private:
  device::App& app_;
  OperationView view_;
  OperationHooks* hooks_;
  QtProgressBar bar_;
  std::unique_ptr<QtPortList> ports_;
  // Without a main window to ask, the operation keeps its own please-wait.
  std::unique_ptr<WaitWindow> wait_;
};

}  // namespace qlm::ui
