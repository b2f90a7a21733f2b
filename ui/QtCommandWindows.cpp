#include "ui/CommandWindows.h"
#include "ui/MainWindowHooks.h"
#include "ui/OperationHooks.h"
#include "ui/Windows.h"

namespace qlm::ui {

namespace {

// The operation windows of the main window; an operation's list effects reach
// the main window's lists, and its please-wait window is the main window's.
class QtCommandWindows final : public CommandWindows, private OperationHooks {
 public:
  QtCommandWindows(device::App& app, QWidget* parent)
      : app_(app), parent_(parent), lists_(dynamic_cast<ListFill*>(parent)), wait_(app, parent) {}
  int RunOperation(int code, int argument) override {
    return RunOperationWindow(app_, parent_, code, argument, this);
  }
  int ChooseVoiceLanguage() override { return ui::ChooseVoiceLanguage(app_, parent_); }
  void RunManualUpgrade() override { RunManualUpgradeWindow(app_, parent_); }
  void OpenWaitWindow() override { wait_.Open(); }
  void CloseWaitWindow() override { wait_.Close(); }

 private:
  void ForgetDevice() override {
    if (lists_ != nullptr) lists_->ForgetDevice();
  }
  void RequestListFill(int what) override {
    if (lists_ != nullptr) lists_->RequestListFill(what);
  }

  device::App& app_;
  QWidget* parent_;
  ListFill* lists_;
  WaitWindow wait_;
};

}  // namespace

std::unique_ptr<CommandWindows> MakeQtCommandWindows(device::App& app, QWidget* parent) {
  return std::make_unique<QtCommandWindows>(app, parent);
}

}  // namespace qlm::ui
