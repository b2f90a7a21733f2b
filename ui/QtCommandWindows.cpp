#include "ui/CommandWindows.h"
#include "ui/Windows.h"

namespace qlm::ui {

namespace {

class QtCommandWindows final : public CommandWindows {
 public:
  QtCommandWindows(device::App& app, QWidget* parent)
      : app_(app), parent_(parent), wait_(app, parent) {}
  int RunOperation(int code, int argument) override {
    return RunOperationWindow(app_, parent_, code, argument);
  }
  int ChooseVoiceLanguage() override { return ui::ChooseVoiceLanguage(app_, parent_); }
  void RunManualUpgrade() override { RunManualUpgradeWindow(app_, parent_); }
  void OpenWaitWindow() override { wait_.Open(); }
  void CloseWaitWindow() override { wait_.Close(); }

 private:
  device::App& app_;
  QWidget* parent_;
  WaitWindow wait_;
};

}  // namespace

std::unique_ptr<CommandWindows> MakeQtCommandWindows(device::App& app, QWidget* parent) {
  return std::make_unique<QtCommandWindows>(app, parent);
}

}  // namespace qlm::ui
