// The manager: one main window over the composition root. The program's own
// file name (argv[0], so a symbolic link keeps its name) chooses the
// interface language and the server.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "core/AppState.h"
#include "core/FileHelpers.h"
#include "device/App.h"
#include "device/InterruptedWrites.h"
#include "platform/linux/CurlHttpTransport.h"
#include "platform/sim/VirtualClock.h"
#include "ui/CQLToolDlg.h"
#include "ui/CommandWindows.h"
#include "ui/QtMessageBoxes.h"
#include "ui/QtMessagePump.h"
#include "ui/StartupTimes.h"
#include "ui/StopSignals.h"

namespace {

using qlm::ui::CQLToolDlg;

void Settle(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Without a display nobody can look at the windows: QLM_SCREENSHOT_DIR makes
// the manager save pictures of its main window after the start-up and after
// CONNECT, answering every box and pressing Done by itself, then end.
int RunForScreenshots(CQLToolDlg& window, const QString& folder) {
  QDir().mkpath(folder);
  int shot = 0;
  auto save = [&](QWidget& w, const QString& name) {
    const QString path = QDir(folder).absoluteFilePath(name + ".png");
    if (w.grab().save(path)) std::printf("%s\n", qPrintable(path));
    std::fflush(stdout);
  };
  QElapsedTimer timer;
  timer.start();
  auto* connect = window.findChild<QPushButton*>("1002");
  while (!connect->isEnabled() && (window.StartupRunning() || timer.elapsed() < 2000) &&
         timer.elapsed() < 120000) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  Settle(600);
  save(window, "main-startup");
  if (!connect->isEnabled()) return 1;

  // Answers what the operation asks while CONNECT runs.
  QTimer pilot;
  pilot.setInterval(200);
  QObject::connect(&pilot, &QTimer::timeout, [&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (!top->isVisible() || top == &window) continue;
      if (auto* box = qobject_cast<QMessageBox*>(top)) {
        save(*box, QString("box-%1").arg(++shot));
        if (QAbstractButton* b = box->defaultButton()) b->click();
        continue;
      }
      auto* done = top->findChild<QPushButton*>("1026");
      if (done != nullptr && done->isVisible() && done->isEnabled()) {
        save(*top, QString("operation-%1").arg(++shot));
        done->click();
      }
    }
  });
  pilot.start();
  window.Command(CQLToolDlg::kConnect);
  // A device on older firmware is upgraded by the first CONNECT, which then
  // stops; the second reads its clubs.
  if (window.DeviceModel().ItemCount() == 0) window.Command(CQLToolDlg::kConnect);
  pilot.stop();
  Settle(300);
  save(window, "main-connect");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // QLM_STARTUP_TIMES: the start-up's steps on standard error (StartupTimes.h);
  // QLM_QUIT_WHEN_READY: end as soon as the commands are enabled. Both for
  // measuring the start-up (bench_ready).
  const std::unique_ptr<qlm::ui::StartupTimes> times = qlm::ui::StartupTimes::FromEnvironment();
  if (times) times->Mark("main");
  QApplication application(argc, argv);
  QApplication::setApplicationName("QL Manager");
  if (times) times->Mark("qt");

  qlm::core::AppState named;
  qlm::core::ChooseRegionAndServer(argc > 0 && argv[0] != nullptr ? argv[0] : "", named);
  qlm::device::AppOptions options;
  options.regionCode = named.regionCode;
  options.serverChoice = named.serverChoice;
  options.ReadEnvironment();
  // A simulated device that cannot be made would leave the manager looking
  // for a device that never comes, with nothing said.
  if (!options.simulate.empty() && qlm::device::SimulatableModel(options.simulate) == 0) {
    std::fprintf(stderr, "qlmanager: QLM_SIMULATE=%s: no model of that name can be simulated\n",
                 options.simulate.c_str());
    return 64;
  }

  qlm::ui::QtMessagePump pump;
  qlm::device::AppServices services;
  services.pump = &pump;
  std::unique_ptr<qlm::platform::HttpTransport> timedHttp;
  if (times) {
    timedHttp = std::make_unique<qlm::ui::TimedHttpTransport>(
        std::make_unique<qlm::platform::CurlHttpTransport>(), *times);
    services.http = timedHttp.get();
  }
  qlm::device::App app(options, services);
  // Only a simulated device's run has virtual time (never the serial one's).
  pump.SetVirtualTime(dynamic_cast<qlm::platform::VirtualClock*>(&app.clock()) != nullptr);
  // A session that ends or a terminal that closes while a device is written
  // is answered, not obeyed at once; every write is remembered until it ends.
  qlm::device::InterruptedWrites interrupted(qlm::core::UserStateFolder());
  qlm::ui::StopSignals stops(interrupted, options.regionCode);
  qlm::ui::EndOnStopRequest(stops);
  app.devices.transferWatch = &stops;
  qlm::ui::QtMessageBoxes boxes(app.texts);
  int result = 0;
  {
    CQLToolDlg window(app, boxes);
    std::unique_ptr<qlm::ui::CommandWindows> windows = qlm::ui::MakeQtCommandWindows(app, &window);
    if (times) {
      times->Mark("window");
      window.SetStartupTimes(times.get());
      windows = std::make_unique<qlm::ui::TimedCommandWindows>(std::move(windows), *times);
    }
    if (!qEnvironmentVariableIsEmpty("QLM_QUIT_WHEN_READY")) {
      QObject::connect(&window, &CQLToolDlg::Ready, &application, &QApplication::quit,
                       Qt::QueuedConnection);
    }
    window.show();
    window.Start(*windows);
    if (times) times->Mark("started");
    const QString shots = qEnvironmentVariable("QLM_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
      result = RunForScreenshots(window, shots);
      while (window.StartupRunning()) QApplication::processEvents(QEventLoop::AllEvents, 50);
    } else {
      result = application.exec();
    }
  }
  return result;
}
