#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QStandardItemModel>
#include <QStringList>
#include <QTimer>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/MessageBoxes.h"
#include "device/App.h"
#include "device/OperationUi.h"
#include "ui/ClubLists.h"
#include "ui/CommandWindows.h"
#include "ui/MainWindowHooks.h"

class QLineEdit;
class QSocketNotifier;
class QProgressBar;
class QPushButton;
class QTableView;
class QTextBrowser;
class QTreeView;

namespace qlm::ui {

class StartupTimes;

// A picture that acts as a button: a second picture while the pointer is
// over it or it has the keyboard, a hand cursor, and a click. A button to
// screen readers and the keyboard too: Tab reaches it and Space presses it.
class ImageButton final : public QAbstractButton {
  Q_OBJECT

 public:
  ImageButton(const QPixmap& normal, const QPixmap& hover, QWidget* parent);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QPixmap normal_, hover_;
};

// The manager's main window: the catalogue and the device side by side, the
// commands that connect, add, remove, update and change the voice language,
// and the region tree that chooses what the lists show. Controls carry their
// element ids as object names ("1002", "LAB_VMAN", "IMG_ADDSEL").
class CQLToolDlg final : public QDialog, public ListFill {
  Q_OBJECT

 public:
  // Element ids of the controls.
  enum Id : int {
    kLog = 1001,
    kConnect = 1002,
    kUpdate = 1003,
    kChange = 1004,
    kAdd = 1005,
    kRemove = 1006,
    kCatalogueKeyword = 1007,
    kDeviceKeyword = 1008,
    kCatalogueSearch = 1009,
    kDeviceSearch = 1010,
    kCatalogueShowAll = 1011,
    kDeviceShowAll = 1012,
    kCatalogueShowSel = 1013,
    kDeviceShowSel = 1014,
    kCatalogueSelectAll = 1015,
    kDeviceSelectAll = 1016,
    kCatalogueDeselectAll = 1017,
    kDeviceDeselectAll = 1018,
    kTree = 1019,
    kCatalogueList = 1020,
    kDeviceList = 1021,
    kCatalogueStatus = 1022,
    kDeviceStatus = 1023,
    kCatalogueGauge = 1051,
    kDeviceGauge = 1052,
    kCatalogueGaugeLabel = 1053,
    kDeviceGaugeLabel = 1054,
    kCataloguePercent = 1055,
    kDevicePercent = 1056,
  };

  // Lays the window out and loads the texts of the App's language. Boxes
  // (confirmations and refusals) go to `boxes`.
  CQLToolDlg(device::App& app, core::MessageBoxes& boxes, QWidget* parent = nullptr);
  ~CQLToolDlg() override;

  // Starts the start-up worker and its timer; commands open `windows`.
  void Start(CommandWindows& windows);
  // True while the start-up worker runs.
  bool StartupRunning() const { return workerRunning_; }
  // Marks the start-up's steps in `times` (null: none).
  void SetStartupTimes(StartupTimes* times) { times_ = times; }

  // Runs a command as a click on control `id` would, with the keyboard
  // modifiers given (CTRL and SHIFT change CONNECT and UPDATE).
  void Command(int id, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
  // Opens a web address; by default the desktop's browser. Only http:// and
  // https:// addresses are handed on.
  void SetWebOpener(std::function<void(const std::string&)> opener);
  // Tells the user, in a warning box and the log, which package brings the
  // faces of the interface language when none of `families` (the system's
  // font families; the window passes QFontDatabase's) draws its letters.
  void CheckInterfaceFont(const QStringList& families);

  void EnableCommands(bool on);
  void RefreshStatus();
  // True when the two gauge values together exceed 100 %.
  bool UpdateGauges();
  // Unticks every region of the tree.
  void UntickTree();
  // Builds the region tree from the catalogue and empties the lists.
  void BuildRegionTree();

  // ListFill, from any thread.
  void RequestListFill(int what) override;
  void ForgetDevice() override;

  ClubListModel& CatalogueModel() { return *models_[0]; }
  ClubListModel& DeviceModel() { return *models_[1]; }
  QStandardItemModel& TreeModel() { return treeModel_; }

 signals:
  // The start-up succeeded and the commands have just been enabled.
  void Ready();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void reject() override;

 private:
  class StartupSteps;
  class GateUi;
  class Host;

  void Layout();
  void ApplyTexts();
  void SetupLists();
  void StartupTimerTick();
  // Waits, pumping events, until the start-up worker has ended.
  void FinishStartupWorker();
  // The gauges and both status lines from the lists as they stand.
  void ShowCounts();
  void DisconnectWatchTick();
  // Our devices coming and going, once the commands are enabled.
  void ForgetListedDevice();
  void StartDeviceWatch();
  void DeviceEventsWaiting();
  bool Confirm(int message);
  void Refuse(int message, int style);
  bool CommandsBlocked() const;

  void Connect(Qt::KeyboardModifiers modifiers);
  void Update(Qt::KeyboardModifiers modifiers);
  void Change();
  void Add();
  void Remove();
  void Search(ClubList list);
  void ShowAll();
  void ShowSelected(ClubList list);
  void SelectAll(ClubList list, bool on);
  void OpenLink(int linkText);
  void OpenWeb(const std::string& url);
  void ShowDetails(ClubList list, const QModelIndex& current);
  void OpenMap(ClubList list, const QModelIndex& index);
  void TreeItemChanged(QStandardItem* item);
  void SetTreeChecks(QStandardItem* item, Qt::CheckState state);
  void CatalogueReady(long courses, const std::string& date);
  void ShowPopupHtml(const QString& html);
  // "Working offline with the course catalogue of DATE", in the interface
  // language.
  std::string OfflineNote() const;
  void SetStatus(ClubList list, const std::string& text);
  void FitStatusText(QLabel& line) const;
  std::string Message(int id, long value) const;

  template <typename F>
  void OnGuiThread(F&& f);

  device::App& app_;
  core::MessageBoxes& boxes_;
  CommandWindows* windows_ = nullptr;
  std::unique_ptr<GateUi> gateUi_;
  std::unique_ptr<Host> host_;
  std::unique_ptr<StartupSteps> startupSteps_;
  std::function<void(const std::string&)> openWeb_;
  StartupTimes* times_ = nullptr;

  std::array<QPushButton*, 19> buttons_{};  // by id - 1002 (1002..1018, 1005/1006 hidden)
  QTreeView* tree_ = nullptr;
  QStandardItemModel treeModel_;
  std::array<QTableView*, 2> lists_{};
  std::array<ClubListModel*, 2> models_{};
  std::array<QLineEdit*, 2> keywords_{};
  std::array<QLabel*, 2> status_{};
  std::array<QProgressBar*, 2> gauges_{};
  std::array<QLabel*, 2> gaugeLabels_{};
  std::array<QLabel*, 2> percents_{};
  QLabel* labVman_ = nullptr;
  QLabel* labVdev_ = nullptr;
  QLabel* labAddsel_ = nullptr;
  QLabel* labRemove_ = nullptr;
  QTextBrowser* popupPage_ = nullptr;
  QFont statusFont_;  // the status lines' face at its full size

  QTimer startupTimer_;     // 1000
  QTimer disconnectWatch_;  // 2000
  QSocketNotifier* deviceEvents_ = nullptr;
  // The device the lists show was pulled out while a list fill ran; the
  // lists forget it once the fill is done.
  bool listedDeviceGone_ = false;
  std::thread startupWorker_;
  std::atomic<bool> workerRunning_{false};
  bool treeEvents_ = true;
  // Set on this thread once the start-up worker has loaded the server
  // information; until then the window does not read it.
  bool serverInformationReady_ = false;
  int fillRequest_ = 0;
  bool commandRunning_ = false;
  // The running command is one that speaks to the device (CONNECT, UPDATE,
  // CHANGE, add, remove).
  bool deviceCommandRunning_ = false;
  bool commandsEnabled_ = false;
};

}  // namespace qlm::ui
