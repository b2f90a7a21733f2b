#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/device/DeviceFixture.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/OperationHooks.h"
#include "ui/QtMessagePump.h"

namespace qlm::ui::testing {

// The main window's side of an operation, recorded with the thread it was
// called on.
class RecordingHooks final : public OperationHooks {
 public:
  void ForgetDevice() override { Record("forget"); }
  void RequestListFill(int what) override { Record("fill " + std::to_string(what)); }
  void OpenWaitWindow() override { Record("wait open"); }
  void CloseWaitWindow() override { Record("wait close"); }
  std::vector<std::string> calls;
  bool allOnGuiThread = true;

 private:
  void Record(std::string call) {
    calls.push_back(std::move(call));
    allOnGuiThread = allOnGuiThread && QThread::currentThread() == qApp->thread();
  }
};

// Answers the message boxes that open, in order, by clicking the button of
// each queued result (1 OK, 2 Cancel, 6 Yes, 7 No), and keeps their texts.
// It works from the GUI thread's event loop, so it also answers boxes that a
// window shows in its own nested loop.
class BoxAnswerer {
 public:
  BoxAnswerer() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }
  void Answer(int result) { answers_.push_back(result); }
  std::vector<QString> texts;
  std::vector<QString> buttonTexts;  // of every box, joined by "|"

 private:
  void Poll() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (box == nullptr || !box->isVisible() || answers_.empty()) continue;
      texts.push_back(box->text());
      QStringList captions;
      QAbstractButton* chosen = nullptr;
      for (QAbstractButton* b : box->buttons()) {
        captions << b->text();
        if (b->objectName() == QString::number(answers_.front())) chosen = b;
      }
      buttonTexts.push_back(captions.join('|'));
      if (chosen == nullptr) chosen = box->buttons().front();
      answers_.pop_front();
      chosen->click();
      return;
    }
  }
  QTimer timer_;
  std::deque<int> answers_;
};

// The device bench with the windows' pump.
class WindowTest : public device::testing::DeviceTest {
 protected:
  WindowTest() { pump_ = &windowPump_; }

  // Runs the GUI thread's events until `done` holds (or a few real seconds
  // pass, which fails the test).
  static bool PumpUntil(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
      if (timer.elapsed() > ms) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      QThread::msleep(1);
    }
    return true;
  }
  // Calls `look` once a visible top-level window named `name` exists, from
  // the GUI thread's event loop (a modal window's own loop included).
  void WhenShown(const QString& name, std::function<void(QWidget&)> look,
                 std::function<bool(QWidget&)> ready = {}) {
    auto* timer = new QTimer(watchers_.get());
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, name, look, ready] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() != name || !w->isVisible()) continue;
        if (ready && !ready(*w)) return;
        timer->stop();
        timer->deleteLater();
        look(*w);
        return;
      }
    });
    timer->start();
  }
  static QWidget* FindWindow(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == name && w->isVisible()) return w;
    }
    return nullptr;
  }

  // Calls `look` when a window named `name` hides, while it still shows
  // what it showed last (a window that closes itself at once included).
  void WhenHidden(const QString& name, std::function<void(QWidget&)> look) {
    struct Filter : QObject {
      QString name;
      std::function<void(QWidget&)> look;
      bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Hide && o->objectName() == name && o->isWidgetType()) {
          auto* w = static_cast<QWidget*>(o);
          if (w->isWindow()) look(*w);
        }
        return false;
      }
    };
    auto* filter = new Filter;
    filter->setParent(watchers_.get());
    filter->name = name;
    filter->look = std::move(look);
    qApp->installEventFilter(filter);
  }

  void TearDown() override {
    // Watchers never outlive the test whose locals they write to.
    watchers_.reset();
    DeviceTest::TearDown();
  }

  VirtualTimePump windowPump_;
  std::unique_ptr<QObject> watchers_ = std::make_unique<QObject>();
};

}  // namespace qlm::ui::testing
