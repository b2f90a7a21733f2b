#include "ui/CQLToolDlg.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTableView>
#include <QTextBrowser>
#include <QThread>
#include <QTreeView>
#include <QUrl>
#include <cmath>

#include "core/OwnMessages.h"
#include "core/Text.h"
#include "coursedb/ClubSearch.h"
#include "coursedb/DeviceImage.h"
#include "coursedb/LanguageInformation.h"
#include "coursedb/UpdateState.h"
#include "device/Commands.h"
#include "device/Detection.h"
#include "device/ModelTable.h"
#include "device/Operations.h"
#include "device/Startup.h"
#include "ui/AccessibleNames.h"
#include "ui/InterfaceFontCheck.h"
#include "ui/MainWindowPictures.h"
#include "ui/QtMessageBoxes.h"
#include "ui/StartupTimes.h"
#include "web/Downloads.h"

namespace qlm::ui {

namespace {

constexpr char kVersion[] = "V9.14Q";
// Messages of the device status line and the connect gate.
constexpr int kMsgPressConnect = 5;
constexpr int kMsgUnsupported = 35;
constexpr int kMsgReplug = 38;
constexpr int kMsgNotConnected = 53;
constexpr int kClientWidth = 1070;
constexpr int kClientHeight = 655;
const QColor kBoxOrange(0xF0, 0x8C, 0x1E);
const QColor kDisabledText(0x9A, 0x9A, 0x9A);

QString Html(const std::string& text) {
  return QString::fromUtf8(text);
}
QString Plain(const std::string& text) {
  return QString::fromUtf8(text).replace("\r\n", "\n");
}

// The page under the controls: white, with the two orange-bordered boxes and
// their title cells.
class PageBackground final : public QWidget {
 public:
  explicit PageBackground(QWidget* parent) : QWidget(parent) {
    setObjectName("QLM_MAIN_PAGE");
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    for (const QRect box : {QRect(10, 135, 585, 510), QRect(680, 135, 380, 510)}) {
      p.setPen(QPen(kBoxOrange, 1));
      p.setBrush(Qt::NoBrush);
      p.drawRect(box.adjusted(0, 0, -1, -1));
      p.fillRect(QRect(box.left(), box.top(), box.width(), 25), kBoxOrange);
    }
  }
};

// The server's pop-up page. A text browser would read the files of this
// computer that the page names (an image, a style sheet: a device file would
// never end); the server's page is shown without them.
class PopupPage final : public QTextBrowser {
 public:
  using QTextBrowser::QTextBrowser;
  // Never nothing: the document reads the file itself then, and a picture
  // that does not decode is loaded from its name again.
  QVariant loadResource(int type, const QUrl&) override {
    if (type != QTextDocument::ImageResource) return QByteArray();
    QImage none(1, 1, QImage::Format_ARGB32);
    none.fill(Qt::transparent);
    return none;
  }
};

void Place(QWidget* w, int x, int y, int width, int height) {
  w->setGeometry(x, y, width, height);
}

void Paint(QWidget* w, const QColor& text, const QColor& background) {
  QPalette palette = w->palette();
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(role, text);
    // A disabled command must look disabled: until the start-up has ended
    // (or when it failed) the user sees that the buttons do nothing.
    palette.setColor(QPalette::Disabled, role, kDisabledText);
  }
  for (auto role : {QPalette::Window, QPalette::Base}) palette.setColor(role, background);
  w->setPalette(palette);
  w->setAutoFillBackground(true);
}

}  // namespace

// ---------------------------------------------------------------------------

ImageButton::ImageButton(const QPixmap& normal, const QPixmap& hover, QWidget* parent)
    : QAbstractButton(parent), normal_(normal), hover_(hover) {
  // The page's white, not a button's grey, around the picture.
  setBackgroundRole(QPalette::Window);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
}

QSize ImageButton::sizeHint() const {
  return normal_.deviceIndependentSize().toSize();
}

void ImageButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPixmap& shown = underMouse() || hasFocus() || isDown() ? hover_ : normal_;
  const QSize size = shown.deviceIndependentSize().toSize();
  p.drawPixmap(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size),
               shown);
  if (hasFocus()) {
    // The keyboard's place must be seen, not only the hover picture.
    p.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

void ImageButton::enterEvent(QEnterEvent* event) {
  update();
  QAbstractButton::enterEvent(event);
}

void ImageButton::leaveEvent(QEvent* event) {
  update();
  QAbstractButton::leaveEvent(event);
}

// ---------------------------------------------------------------------------

// The connect gate's view of the window: its refusals are shown afterwards in
// the operation window; list effects reach the lists.
class CQLToolDlg::GateUi final : public device::OperationUi {
 public:
  explicit GateUi(CQLToolDlg& window) : window_(window) {}
  void ShowOperationMessage(const device::OperationMessage&) override {}
  int ShowMessage(const std::string& text, int style) override {
    return window_.boxes_.ShowMessage(text, style);
  }
  void ShowWarning(const std::string& text) override { window_.boxes_.ShowWarning(text); }
  core::ProgressBar* Progress() override { return nullptr; }
  void ForgetDevice() override { window_.ForgetDevice(); }
  void RequestListFill(int what) override { window_.RequestListFill(what); }
  void OpenWaitWindow() override {
    if (window_.windows_ != nullptr) window_.windows_->OpenWaitWindow();
  }
  void CloseWaitWindow() override {
    if (window_.windows_ != nullptr) window_.windows_->CloseWaitWindow();
  }

 private:
  CQLToolDlg& window_;
};

// The device commands' side of the window: operations and the voice-language
// window through the window set, boxes, and the refresh after a command.
class CQLToolDlg::Host final : public device::CommandHost {
 public:
  explicit Host(CQLToolDlg& window) : window_(window) {}
  int RunOperationWindow(int code, int argument) override {
    return window_.windows_->RunOperation(code, argument);
  }
  int ChooseVoiceLanguage() override { return window_.windows_->ChooseVoiceLanguage(); }
  device::OperationUi& ListUi() override { return *window_.gateUi_; }
  void Refresh() override { window_.RefreshStatus(); }
  // A refusal ends the command before its refresh, yet the gate may have
  // cleared the device record (nothing answered) or found another device:
  // the device side must show that, and why the command stopped.
  void AfterGate(int refusal) override {
    if (refusal == 0) return;
    window_.RefreshStatus();
    if (refusal == kMsgNotConnected) {
      window_.SetStatus(ClubList::kDevice, window_.app_.texts.Msg(kMsgPressConnect));
    } else if (refusal == kMsgUnsupported) {
      window_.SetStatus(ClubList::kDevice, window_.app_.texts.Msg(kMsgUnsupported));
    }
  }
  int ShowMessage(const std::string& text, int style) override {
    return window_.boxes_.ShowMessage(text, style);
  }
  void ShowWarning(const std::string& text) override { window_.boxes_.ShowWarning(text); }

 private:
  CQLToolDlg& window_;
};

// What the start-up sequence asks of the window, from the start-up worker's
// thread: windows are reached through the GUI thread.
class CQLToolDlg::StartupSteps final : public device::StartupUi {
 public:
  explicit StartupSteps(CQLToolDlg& window) : window_(window) {}
  int ShowMessage(const std::string& text, int style) override {
    return window_.boxes_.ShowMessage(text, style);
  }
  void ShowWarning(const std::string& text) override { window_.boxes_.ShowWarning(text); }
  void OpenWaitWindow() override { window_.windows_->OpenWaitWindow(); }
  void CloseWaitWindow() override { window_.windows_->CloseWaitWindow(); }
  int RunDatabaseLoad(int serverChoice) override {
    return window_.windows_->RunOperation(device::kOpLoadDatabase, serverChoice);
  }
  void ShowPopupPage(const std::string& /*url*/, const std::string& page) override {
    const QString html = QString::fromUtf8(page);
    window_.OnGuiThread([this, html] { window_.ShowPopupHtml(html); });
  }
  void ServerInformationReady() override {
    // Blocking: the worker's writes to the server information come before
    // every read the window makes of it.
    window_.OnGuiThread([this] { window_.serverInformationReady_ = true; });
  }
  void OpenWebAddress(const std::string& url) override {
    window_.OnGuiThread([this, url] { window_.OpenWeb(url); });
  }
  void CatalogueReady(long courses, const std::string& date) override {
    window_.OnGuiThread([&] { window_.CatalogueReady(courses, date); });
  }

 private:
  CQLToolDlg& window_;
};

// ---------------------------------------------------------------------------

template <typename F>
void CQLToolDlg::OnGuiThread(F&& f) {
  if (QThread::currentThread() == thread()) {
    f();
  } else {
    QMetaObject::invokeMethod(this, std::forward<F>(f), Qt::BlockingQueuedConnection);
  }
}

CQLToolDlg::CQLToolDlg(device::App& app, core::MessageBoxes& boxes, QWidget* parent)
    : QDialog(parent),
      app_(app),
      boxes_(boxes),
      gateUi_(std::make_unique<GateUi>(*this)),
      host_(std::make_unique<Host>(*this)),
      startupSteps_(std::make_unique<StartupSteps>(*this)) {
  setObjectName("CQLToolDlg");
  setWindowTitle(QString("Quorvel Manager %1").arg(kVersion));
  setWindowIcon(QIcon(MainWindowPicture(128)));
  SetWebOpener({});
  Layout();
  app_.texts.LoadTexts(app_.state, app_.system(), boxes_);
  ApplyTexts();
  // Only the Korean, Japanese and Chinese interfaces need faces the system
  // may lack; English asks nothing of the font list.
  if (app_.state.languageIndex != 255 && !LanguageFaces(app_.state.regionCode).isEmpty()) {
    CheckInterfaceFont(QFontDatabase::families());
  }
  SetupLists();
  EnableCommands(false);
  startupTimer_.setInterval(500);
  connect(&startupTimer_, &QTimer::timeout, this, &CQLToolDlg::StartupTimerTick);
  disconnectWatch_.setInterval(500);
  connect(&disconnectWatch_, &QTimer::timeout, this, &CQLToolDlg::DisconnectWatchTick);
  // A stop signal during the start-up ends the event loop while the worker
  // still runs; it must finish then, while the windows it opens are there,
  // not in this window's destruction after their owner has gone.
  connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
          &CQLToolDlg::FinishStartupWorker);
}

CQLToolDlg::~CQLToolDlg() {
  FinishStartupWorker();
}

void CQLToolDlg::FinishStartupWorker() {
  // The worker may be waiting for this thread (a box, the lists); let it
  // finish before the window goes.
  while (workerRunning_) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  if (startupWorker_.joinable()) startupWorker_.join();
}

void CQLToolDlg::Layout() {
  // The client area is fixed; every control keeps its place.
  setFixedSize(kClientWidth, kClientHeight);
  auto* page = new PageBackground(this);
  Place(page, 0, 0, kClientWidth, kClientHeight);

  auto* logo = new QLabel(this);
  logo->setObjectName("IMAGES_900");
  logo->setPixmap(MainWindowPicture(900));
  Place(logo, 10, 10, 500, 110);
  // The server's pop-up page takes the logo's place when it is offered, so
  // nothing of the window's own controls is hidden by it.
  popupPage_ = new PopupPage(this);
  popupPage_->setObjectName("POPUP_PAGE");
  popupPage_->setOpenLinks(false);
  popupPage_->setFrameShape(QFrame::NoFrame);
  connect(popupPage_, &QTextBrowser::anchorClicked, this,
          [this](const QUrl& url) { OpenWeb(url.toString().toStdString()); });
  Place(popupPage_, 10, 10, 500, 110);
  popupPage_->hide();

  auto button = [this](int id, int x, int y, int w, int h) {
    auto* b = new QPushButton(this);
    b->setObjectName(QString::number(id));
    b->setAutoDefault(false);
    b->setDefault(false);
    Place(b, x, y, w, h);
    connect(b, &QPushButton::clicked, this,
            [this, id] { Command(id, QGuiApplication::queryKeyboardModifiers()); });
    buttons_[id - kConnect] = b;
    return b;
  };
  button(kConnect, 560, 10, 160, 110);
  button(kUpdate, 730, 10, 160, 110);
  button(kChange, 900, 10, 160, 110);
  button(kAdd, 595, 245, 85, 30)->hide();
  button(kRemove, 595, 395, 85, 30)->hide();
  auto* logView = new QPlainTextEdit(this);
  logView->setObjectName(QString::number(kLog));
  logView->setReadOnly(true);
  Paint(logView, Qt::white, Qt::black);
  logView->hide();

  tree_ = new QTreeView(this);
  tree_->setObjectName(QString::number(kTree));
  tree_->setHeaderHidden(true);
  tree_->setRootIsDecorated(true);
  tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Place(tree_, 20, 220, 200, 375);

  const int sides[2][2] = {{225, 600}, {690, 600}};
  for (int side = 0; side < 2; ++side) {
    const int x = side == 0 ? 225 : 690;
    keywords_[side] = new QLineEdit(this);
    // A search takes 80 characters at most; a longer keyword would find
    // nothing and leave the last results listed under "not found".
    keywords_[side]->setMaxLength(80);
    keywords_[side]->setObjectName(QString::number(side == 0 ? kCatalogueKeyword : kDeviceKeyword));
    Place(keywords_[side], x, 220, 269, 28);
    button(side == 0 ? kCatalogueSearch : kDeviceSearch, x + 270, 220, 89, 28);
    for (int i = 0; i < 4; ++i) {
      button((side == 0 ? kCatalogueShowAll : kDeviceShowAll) + 2 * i, x + 90 * i, 250, 89, 28);
    }
    lists_[side] = new QTableView(this);
    lists_[side]->setObjectName(QString::number(side == 0 ? kCatalogueList : kDeviceList));
    Place(lists_[side], x, 280, 360, 315);
    status_[side] = new QLabel(this);
    status_[side]->setObjectName(QString::number(side == 0 ? kCatalogueStatus : kDeviceStatus));
    status_[side]->setAlignment(Qt::AlignCenter);
    status_[side]->setWordWrap(true);
    // The lines show the server's names (regions, courses) and messages as
    // they read: a name that looked like markup would be drawn as markup,
    // and could make the window load whatever file it names.
    status_[side]->setTextFormat(Qt::PlainText);
    Paint(status_[side], Qt::white, Qt::black);
    Place(status_[side], side == 0 ? 20 : 690, sides[side][1], side == 0 ? 565 : 360, 38);
    statusFont_ = status_[side]->font();
    gauges_[side] = new QProgressBar(this);
    gauges_[side]->setObjectName(QString::number(side == 0 ? kCatalogueGauge : kDeviceGauge));
    gauges_[side]->setTextVisible(false);
    Place(gauges_[side], x, 175, 280, 12);
    gaugeLabels_[side] = new QLabel(this);
    gaugeLabels_[side]->setObjectName(
        QString::number(side == 0 ? kCatalogueGaugeLabel : kDeviceGaugeLabel));
    gaugeLabels_[side]->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Place(gaugeLabels_[side], x, 190, 280, 20);
    percents_[side] = new QLabel(this);
    percents_[side]->setObjectName(QString::number(side == 0 ? kCataloguePercent : kDevicePercent));
    percents_[side]->setAlignment(Qt::AlignCenter);
    Place(percents_[side], x + 280, 172, 80, 20);
  }

  auto label = [this](const char* name, int x, int y, int w, int h) {
    auto* l = new QLabel(this);
    l->setObjectName(name);
    l->setTextFormat(Qt::RichText);
    Place(l, x, y, w, h);
    return l;
  };
  labVman_ = label("LAB_VMAN", 14, 135, 577, 25);
  labVdev_ = label("LAB_VDEV", 684, 135, 372, 25);
  for (QLabel* l : {labVman_, labVdev_}) Paint(l, Qt::white, kBoxOrange);
  labVman_->setAutoFillBackground(false);
  labVdev_->setAutoFillBackground(false);

  struct Picture {
    const char* name;
    int image;
    int x, y, w, h;
  };
  const Picture pictures[] = {
      {"IMG_ADDSEL", 901, 605, 255, 64, 64}, {"IMG_REMOVE", 903, 605, 405, 64, 64},
      {"WLINK_HOME", 801, 20, 170, 32, 32},  {"WLINK_MAIL", 803, 60, 170, 32, 32},
      {"WLINK_LIST", 805, 100, 170, 32, 32}, {"WLINK_CREQ", 807, 140, 170, 32, 32},
  };
  for (const Picture& pic : pictures) {
    auto* image =
        new ImageButton(MainWindowPicture(pic.image), MainWindowPicture(pic.image + 1), this);
    image->setObjectName(pic.name);
    Place(image, pic.x, pic.y, pic.w, pic.h);
    const std::string name = pic.name;
    connect(image, &ImageButton::clicked, this, [this, name] {
      if (name == "IMG_ADDSEL")
        Command(kAdd);
      else if (name == "IMG_REMOVE")
        Command(kRemove);
      else if (name == "WLINK_HOME")
        OpenLink(1);
      else if (name == "WLINK_MAIL")
        OpenLink(2);
      else if (name == "WLINK_LIST")
        OpenLink(app_.state.regionCode == 0 ? 6 : 4);
      else
        OpenLink(8);
    });
  }
  labAddsel_ = label("LAB_ADDSEL", 595, 320, 85, 25);
  labRemove_ = label("LAB_REMOVE", 595, 470, 85, 25);
  labAddsel_->setAlignment(Qt::AlignCenter);
  labRemove_->setAlignment(Qt::AlignCenter);

  // Every control but the status lines and the log is black on white.
  for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (w == page || w == status_[0] || w == status_[1] || w == logView || w == labVman_ ||
        w == labVdev_) {
      continue;
    }
    Paint(w, Qt::black, Qt::white);
    w->installEventFilter(this);
  }
  for (QTableView* list : lists_) list->viewport()->installEventFilter(this);

  // The keyboard goes through the window as it reads: the commands along the
  // top, then the course database's box from its links down to its list,
  // the pictures between the boxes, and the device's box.
  const char* order[] = {"POPUP_PAGE", "1002",       "1003",       "1004", "WLINK_HOME",
                         "WLINK_MAIL", "WLINK_LIST", "WLINK_CREQ", "1019", "1007",
                         "1009",       "1011",       "1013",       "1015", "1017",
                         "1020",       "IMG_ADDSEL", "IMG_REMOVE", "1008", "1010",
                         "1012",       "1014",       "1016",       "1018", "1021"};
  QWidget* previous = nullptr;
  for (const char* name : order) {
    auto* w = findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
    if (previous != nullptr && w != nullptr) setTabOrder(previous, w);
    if (w != nullptr) previous = w;
  }
}

void CQLToolDlg::CheckInterfaceFont(const QStringList& families) {
  const std::string notice = MissingFontNotice(app_.state.regionCode, families);
  if (notice.empty()) return;
  app_.log.LogLine("*** %s\r\n", notice.c_str());
  boxes_.ShowWarning(notice);
}

void CQLToolDlg::ApplyTexts() {
  if (app_.state.languageIndex == 255) {
    boxes_.ShowMessage("*** QL MANAGER LANGUAGE ERROR! (CANNOT SET UP FONT)", 0);
    return;
  }
  const QFont font = InterfaceFont(app_.texts);
  for (int id : {1002, 1003, 1004, 1019, 1020, 1007, 1009, 1011, 1013, 1015, 1017, 1022,
                 1053, 1055, 1021, 1008, 1010, 1012, 1014, 1016, 1018, 1023, 1054, 1056}) {
    if (auto* w = findChild<QWidget*>(QString::number(id))) w->setFont(font);
  }
  statusFont_ = font;
  const auto& t = app_.texts;
  auto caption = [&](int id, int text) {
    buttons_[id - kConnect]->setText(QString::fromUtf8(t.Txt(text)));
  };
  caption(kConnect, 1);
  caption(kUpdate, 10);
  caption(kChange, 11);
  caption(kAdd, 15);
  caption(kRemove, 16);
  for (int side = 0; side < 2; ++side) {
    caption(kCatalogueSearch + side, 6);
    caption(kCatalogueShowAll + side, 5);
    caption(kCatalogueShowSel + side, 7);
    caption(kCatalogueSelectAll + side, 8);
    caption(kCatalogueDeselectAll + side, 9);
  }
  const std::string style =
      core::Format("style=\"font-family:%s;font-size:13px;\"", t.FontFace().c_str());
  labVman_->setText(
      Html(core::Format("<div %s><b>%s</b></div>", style.c_str(), t.Txt(29).c_str())));
  labVdev_->setText(
      Html(core::Format("<div %s><b>%s</b></div>", style.c_str(), t.Txt(30).c_str())));
  labAddsel_->setText(Html(core::Format("<div %s>%s</div>", style.c_str(), t.Txt(15).c_str())));
  labRemove_->setText(Html(core::Format("<div %s>%s</div>", style.c_str(), t.Txt(16).c_str())));
  gaugeLabels_[0]->setText(Html(t.Txt(20)));
  gaugeLabels_[1]->setText(Html(t.Txt(21)));
  // What a screen reader says for the controls without text of their own;
  // the pictures that act as buttons show it as their tip too.
  const int language = app_.state.regionCode;
  const std::pair<const char*, QString> names[] = {
      {"IMAGES_900", Accessible(AccessibleName::kLogo, language)},
      {"POPUP_PAGE", Accessible(AccessibleName::kServerPage, language)},
      {"IMG_ADDSEL", Plain(t.Txt(15))},
      {"IMG_REMOVE", Plain(t.Txt(16))},
      {"WLINK_HOME", Accessible(AccessibleName::kHomepage, language)},
      {"WLINK_MAIL", Accessible(AccessibleName::kInquiry, language)},
      {"WLINK_LIST", Accessible(AccessibleName::kCourseList, language)},
      {"WLINK_CREQ", Accessible(AccessibleName::kCourseRequest, language)},
      {"1019", Accessible(AccessibleName::kRegions, language)},
      {"1020", Accessible(AccessibleName::kCatalogueList, language)},
      {"1021", Accessible(AccessibleName::kDeviceList, language)},
      {"1007", Accessible(AccessibleName::kCatalogueKeyword, language)},
      {"1008", Accessible(AccessibleName::kDeviceKeyword, language)},
      {"1051", Plain(t.Txt(20))},
      {"1052", Plain(t.Txt(21))},
  };
  for (const auto& [object, name] : names) {
    QWidget* w = findChild<QWidget*>(object, Qt::FindDirectChildrenOnly);
    if (w == nullptr) continue;
    w->setAccessibleName(name);
    if (qobject_cast<ImageButton*>(w) != nullptr) w->setToolTip(name);
  }
  for (int side = 0; side < 2; ++side) {
    percents_[side]->setText("0.00%");
    gauges_[side]->setRange(0, 100);
    gauges_[side]->setValue(0);
  }
}

void CQLToolDlg::SetupLists() {
  const int language = app_.state.regionCode;
  for (int side = 0; side < 2; ++side) {
    const ClubList list = side == 0 ? ClubList::kCatalogue : ClubList::kDevice;
    models_[side] = new ClubListModel(app_.db, app_.texts, list, language, this);
    models_[side]->SetBusyFlag(&app_.state.busy);
    QTableView* view = lists_[side];
    view->setModel(models_[side]);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the list for the next control, as everywhere else in the
    // window; the arrows move between clubs.
    view->setTabKeyNavigation(false);
    view->setShowGrid(true);
    view->setSortingEnabled(false);
    view->verticalHeader()->hide();
    view->verticalHeader()->setDefaultSectionSize(22);
    view->horizontalHeader()->setSectionsClickable(false);
    view->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    view->setColumnWidth(0, 65);
    view->setColumnWidth(1, view->viewport()->width() > 85 ? 360 - 85 : 275);
    view->horizontalHeader()->setStretchLastSection(true);
    connect(models_[side], &ClubListModel::Picked, this, [this, side] {
      const ClubList list = side == 0 ? ClubList::kCatalogue : ClubList::kDevice;
      SetStatus(list, Message(6, coursedb::CountClubs(app_.db, PickedBit(list))));
      UpdateGauges();
    });
    connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this, list](const QModelIndex& current) { ShowDetails(list, current); });
    connect(view, &QTableView::doubleClicked, this,
            [this, list](const QModelIndex& index) { OpenMap(list, index); });
  }
  tree_->setModel(&treeModel_);
  connect(&treeModel_, &QStandardItemModel::itemChanged, this, &CQLToolDlg::TreeItemChanged);
  connect(tree_, &QTreeView::clicked, this, [this](const QModelIndex& index) {
    if (!app_.state.busy) tree_->expand(index);
  });
}

void CQLToolDlg::SetWebOpener(std::function<void(const std::string&)> opener) {
  openWeb_ = opener ? std::move(opener) : [](const std::string& url) {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
  };
}

void CQLToolDlg::Start(CommandWindows& windows) {
  windows_ = &windows;
  if (auto* boxes = dynamic_cast<QtMessageBoxes*>(&boxes_)) boxes->SetParent(this);
  workerRunning_ = true;
  startupWorker_ = std::thread([this] {
    const device::StartupResult result = device::RunStartup(app_, *startupSteps_);
    if (times_ != nullptr) times_->Mark("startup-done");
    if (result.Ready()) app_.state.startupDone = true;
    if (!result.Ready() && result.message != 0) {
      // The box goes once read; the catalogue's line keeps saying why the
      // window stays empty and its commands disabled.
      const std::string why = result.message == core::kMsgDamagedCatalogue
                                  ? core::OwnMessage(result.message, app_.state.regionCode)
                                  : app_.texts.Msg(result.message);
      QMetaObject::invokeMethod(
          this, [this, why] { SetStatus(ClubList::kCatalogue, why); }, Qt::QueuedConnection);
    }
    workerRunning_ = false;
    // The timer would see the flag within 500 ms; looking at once spares the
    // user that wait. The timer still runs, so a look lost on the way (the
    // window going) costs nothing.
    QMetaObject::invokeMethod(
        this, [this] { StartupTimerTick(); }, Qt::QueuedConnection);
  });
  app_.state.startupTimerArmed = true;
  startupTimer_.start();
}

void CQLToolDlg::StartupTimerTick() {
  if (!workerRunning_ && startupWorker_.joinable()) startupWorker_.join();
  if (!app_.state.startupDone) return;
  startupTimer_.stop();
  app_.state.startupDone = false;
  app_.state.startupTimerArmed = false;
  RefreshStatus();
  EnableCommands(true);
  StartDeviceWatch();
  if (times_ != nullptr) times_->Mark("ready");
  emit Ready();
}

void CQLToolDlg::CatalogueReady(long courses, const std::string& date) {
  std::string title =
      core::Format("Quorvel Manager %s (%ld courses, %s)", kVersion, courses, date.c_str());
  if (!app_.state.offlineSince.empty()) title += " - " + OfflineNote();
  setWindowTitle(Html(title));
  BuildRegionTree();
  if (times_ != nullptr) times_->Mark("tree");
  RequestListFill(4);
  if (times_ != nullptr) times_->Mark("lists");
}

void CQLToolDlg::ShowPopupHtml(const QString& html) {
  popupPage_->setHtml(html);
  popupPage_->show();
  popupPage_->raise();
}

void CQLToolDlg::DisconnectWatchTick() {
  // A running fill owns the club states until it puts its result in place;
  // forgetting the device under it would be undone by that result. The
  // watch looks again at its next tick.
  if (fillRequest_ != 0) return;
  if (app_.state.reconnectRequired && app_.usbPipe.Interface().OpenDeviceInterface() != nullptr) {
    return;  // still plugged in; the handle closes as it goes
  }
  disconnectWatch_.stop();
  app_.state.disconnectWatchArmed = false;
  if (!app_.state.reconnectRequired) return;
  app_.state.reconnectRequired = false;
  ForgetListedDevice();
}

// The device the lists show is gone: they forget it and ask for CONNECT.
void CQLToolDlg::ForgetListedDevice() {
  device::ForgetDevice(app_.devices, *gateUi_);
  UpdateGauges();
  SetStatus(ClubList::kDevice, app_.texts.Msg(kMsgPressConnect));
}

void CQLToolDlg::StartDeviceWatch() {
  if (deviceEvents_ != nullptr || !app_.watch.Start()) return;
  deviceEvents_ = new QSocketNotifier(app_.watch.WaitHandle(), QSocketNotifier::Read, this);
  connect(deviceEvents_, &QSocketNotifier::activated, this, &CQLToolDlg::DeviceEventsWaiting);
}

void CQLToolDlg::DeviceEventsWaiting() {
  device::KnownDeviceEvent event;
  while (app_.watch.Next(event, 0)) {
    // A device command speaks to its device itself, and one gone half-way
    // shows as its failure; what comes and goes meanwhile is not news. The
    // other commands (a search, Show All, a region ticked) pump events while
    // their lists fill, and a device pulled out then must still be forgotten.
    if (deviceCommandRunning_) continue;
    if (event.arrived) {
      if (!app_.state.busy) {
        SetStatus(ClubList::kDevice,
                  core::OwnMessage(core::kMsgDevicePluggedIn, app_.state.regionCode));
      }
    } else if (device::RemovedListedDevice(event.device, app_.state.listedDevice.model)) {
      listedDeviceGone_ = true;
    }
  }
  if (!listedDeviceGone_) return;
  // A running fill owns the club states until it puts its result in place
  // (as for the disconnect watch), and a command's closing counts would
  // describe the device again; the lists forget the device after both.
  if (app_.state.busy || fillRequest_ != 0 || commandRunning_) {
    QTimer::singleShot(100, this, &CQLToolDlg::DeviceEventsWaiting);
    return;
  }
  listedDeviceGone_ = false;
  ForgetListedDevice();
}

void CQLToolDlg::closeEvent(QCloseEvent* event) {
  if (app_.state.busy || commandRunning_ || workerRunning_) {
    event->ignore();
    return;
  }
  coursedb::ReleaseLINF(app_.linf);
  if (app_.state.startupTimerArmed) startupTimer_.stop();
  if (app_.state.disconnectWatchArmed) disconnectWatch_.stop();
  app_.state.startupTimerArmed = false;
  app_.state.disconnectWatchArmed = false;
  event->accept();
}

// Escape (and Enter on a button) would end a dialog; this window ends only
// through closing.
void CQLToolDlg::reject() {}

void CQLToolDlg::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
      event->accept();
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

bool CQLToolDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Enter opens the link the keyboard is on in the server's page; the
    // window itself still ignores it.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && watched == popupPage_) {
      return QDialog::eventFilter(watched, event);
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      if (watched == keywords_[0]) Command(kCatalogueSearch);
      if (watched == keywords_[1]) Command(kDeviceSearch);
      return true;
    }
    if (key == Qt::Key_Escape) return true;
    // Space ticks the current club's box, whichever cell of its row is
    // current: the whole row is drawn selected, so the user cannot see the
    // column, and only the first one holds the box.
    for (QTableView* list : lists_) {
      if (watched != list || key != Qt::Key_Space) continue;
      const QModelIndex current = list->currentIndex();
      QAbstractItemModel* model = list->model();
      if (!current.isValid()) {
        // Nothing is current yet: show the first club rather than tick it.
        if (model->rowCount() > 0) list->setCurrentIndex(model->index(0, 0));
        return true;
      }
      const QModelIndex box = model->index(current.row(), 0);
      const bool ticked = model->data(box, Qt::CheckStateRole).toInt() == Qt::Checked;
      model->setData(box, ticked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
      return true;
    }
  }
  if (event->type() == QEvent::FocusIn) {
    // A list reached with the keyboard shows where it is: its first club,
    // unless the user was in it before.
    for (QTableView* list : lists_) {
      if (watched == list && !list->currentIndex().isValid() && list->model()->rowCount() > 0) {
        list->setCurrentIndex(list->model()->index(0, 0));
      }
    }
  }
  return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------

void CQLToolDlg::EnableCommands(bool on) {
  commandsEnabled_ = on;
  for (int id = kConnect; id <= kDeviceDeselectAll; ++id) {
    if (id == kAdd || id == kRemove || id == kCatalogueKeyword || id == kDeviceKeyword) continue;
    buttons_[id - kConnect]->setEnabled(on);
  }
}

std::string CQLToolDlg::OfflineNote() const {
  return core::FormatMessage(core::OwnMessage(core::kMsgWorkingOffline, app_.state.regionCode),
                             {app_.state.offlineSince});
}

std::string CQLToolDlg::Message(int id, long value) const {
  return core::FormatMessage(app_.texts.Msg(id), {value});
}

void CQLToolDlg::SetStatus(ClubList list, const std::string& text) {
  QLabel* line = status_[list == ClubList::kCatalogue ? 0 : 1];
  QString shown = Plain(text);
  // A closing line break (the club details end with one) is an empty last
  // line, for which the centred line would cut its first and last lines.
  while (shown.endsWith('\n')) shown.chop(1);
  line->setText(shown);
  FitStatusText(*line);
}

void CQLToolDlg::FitStatusText(QLabel& line) const {
  // The line keeps its place and height; a text that needs more lines than
  // the interface font leaves room for (long course or region names) is
  // shown whole in a smaller face rather than cut.
  constexpr int kSmallestPixels = 7;
  const QRect room = line.contentsRect();
  const int flags = Qt::TextWordWrap | Qt::AlignHCenter;
  QFont font = statusFont_;
  auto needed = [&](const QFont& f) {
    return QFontMetrics(f)
        .boundingRect(QRect(0, 0, room.width(), 4 * room.height() + 1000), flags, line.text())
        .height();
  };
  while (font.pixelSize() > kSmallestPixels && needed(font) > room.height()) {
    font.setPixelSize(font.pixelSize() - 1);
  }
  if (line.font() != font) line.setFont(font);
}

bool CQLToolDlg::UpdateGauges() {
  const device::Gauges g = device::ComputeGauges(app_.devices);
  gauges_[0]->setValue(static_cast<int>(std::clamp(std::lround(g.catalogue), 0L, 100L)));
  percents_[0]->setText(Html(core::Format("%.2lf%%", g.catalogue)));
  gauges_[1]->setValue(static_cast<int>(std::clamp(std::lround(g.device), 0L, 100L)));
  percents_[1]->setText(Html(core::Format("%.2lf%%", g.device)));
  return g.Overflow();
}

void CQLToolDlg::RefreshStatus() {
  ShowCounts();
  if (app_.state.reconnectRequired && !app_.state.disconnectWatchArmed) {
    app_.state.disconnectWatchArmed = true;
    disconnectWatch_.start();
  }
}

void CQLToolDlg::ShowCounts() {
  UpdateGauges();
  const long l = models_[0]->ItemCount();
  const long r = models_[1]->ItemCount();
  const long visible = app_.db.clubCount() - coursedb::CountClubs(app_.db, core::kTest);
  std::string catalogue;
  if (r == 0) {
    catalogue = Message(l == visible ? 0 : 48, l);
  } else {
    catalogue = l == 0 ? app_.texts.Msg(63) : Message(54, l);
  }
  // Working from kept copies is said wherever the counts are, so that it is
  // never out of sight.
  if (!app_.state.offlineSince.empty()) catalogue += "\r\n" + OfflineNote();
  SetStatus(ClubList::kCatalogue, catalogue);
  if (app_.state.reconnectRequired) {
    SetStatus(ClubList::kDevice, app_.texts.Msg(kMsgReplug));
  } else if (coursedb::CountClubs(app_.db, core::kOnDevice) > 0) {
    SetStatus(ClubList::kDevice, Message(4, r));
  } else {
    SetStatus(ClubList::kDevice, app_.texts.Msg(kMsgPressConnect));
  }
}

bool CQLToolDlg::Confirm(int message) {
  return boxes_.ShowMessage(app_.texts.Msg(message), core::kStyleOkCancel) != core::kResultCancel;
}

void CQLToolDlg::Refuse(int message, int style) {
  boxes_.ShowMessage(app_.texts.Msg(message), style);
}

bool CQLToolDlg::CommandsBlocked() const {
  // The page images are not buttons that can be disabled; they wait for the
  // start-up like the buttons, so that no command touches a device or the
  // catalogue while the start-up worker still works on them.
  return app_.state.busy || commandRunning_ || windows_ == nullptr || !commandsEnabled_;
}

void CQLToolDlg::Command(int id, Qt::KeyboardModifiers modifiers) {
  if (CommandsBlocked()) return;
  // One command at a time: the windows a command opens pump events, and a
  // second click must not start another command inside the first.
  commandRunning_ = true;
  deviceCommandRunning_ = id >= kConnect && id <= kRemove;
  // A device command finds for itself whether the listed device is still
  // there; a removal seen before it is its to tell.
  if (deviceCommandRunning_) listedDeviceGone_ = false;
  switch (id) {
    case kConnect:
      Connect(modifiers);
      break;
    case kUpdate:
      Update(modifiers);
      break;
    case kChange:
      Change();
      break;
    case kAdd:
      Add();
      break;
    case kRemove:
      Remove();
      break;
    case kCatalogueSearch:
      Search(ClubList::kCatalogue);
      break;
    case kDeviceSearch:
      Search(ClubList::kDevice);
      break;
    case kCatalogueShowAll:
    case kDeviceShowAll:
      ShowAll();
      break;
    case kCatalogueShowSel:
      ShowSelected(ClubList::kCatalogue);
      break;
    case kDeviceShowSel:
      ShowSelected(ClubList::kDevice);
      break;
    case kCatalogueSelectAll:
      SelectAll(ClubList::kCatalogue, true);
      break;
    case kDeviceSelectAll:
      SelectAll(ClubList::kDevice, true);
      break;
    case kCatalogueDeselectAll:
      SelectAll(ClubList::kCatalogue, false);
      break;
    case kDeviceDeselectAll:
      SelectAll(ClubList::kDevice, false);
      break;
    default:
      break;
  }
  deviceCommandRunning_ = false;
  commandRunning_ = false;
}

void CQLToolDlg::Connect(Qt::KeyboardModifiers modifiers) {
  if (modifiers & Qt::ShiftModifier) {
    windows_->RunManualUpgrade();
    // The manual upgrade may have formatted and rewritten whatever device
    // was plugged in: courses listed from before it are not to be trusted.
    if (models_[1]->rowCount() > 0) ForgetListedDevice();
    return;
  }
  device::ConnectCommand(app_.devices, *host_, (modifiers & Qt::ControlModifier) != 0);
}

void CQLToolDlg::Update(Qt::KeyboardModifiers modifiers) {
  device::UpdateCommand(app_.devices, *host_, (modifiers & Qt::ControlModifier) != 0);
}

void CQLToolDlg::Change() {
  device::ChangeCommand(app_.devices, *host_);
}

void CQLToolDlg::Add() {
  device::AddCommand(app_.devices, *host_);
  UpdateGauges();
}

void CQLToolDlg::Remove() {
  device::RemoveCommand(app_.devices, *host_);
}

void CQLToolDlg::Search(ClubList list) {
  const int side = list == ClubList::kCatalogue ? 0 : 1;
  const QString keyword = keywords_[side]->text();
  if (keyword.isEmpty()) return;
  if (list == ClubList::kDevice && coursedb::CountClubs(app_.db, core::kOnDevice) == 0) {
    SetStatus(list, app_.texts.Msg(5));
    return;
  }
  app_.state.busy = true;
  const std::u16string wanted = keyword.toStdU16String();
  const int32_t n = coursedb::SearchClub(
      app_.log, app_.db, wanted, app_.state.regionCode,
      list == ClubList::kCatalogue ? coursedb::kSearchCatalogue : coursedb::kSearchDevice);
  app_.state.busy = false;
  RequestListFill(side == 0 ? 1 : 2);
  SetStatus(list, n >= 1 ? Message(2, n) : app_.texts.Msg(3));
}

void CQLToolDlg::ShowAll() {
  windows_->OpenWaitWindow();
  RequestListFill(4);
  windows_->CloseWaitWindow();
  RefreshStatus();
}

void CQLToolDlg::ShowSelected(ClubList list) {
  const device::ClubCounts c = device::CountClubStates(app_.db);
  const bool catalogue = list == ClubList::kCatalogue;
  if (!catalogue && c.A == 0) {
    SetStatus(list, app_.texts.Msg(5));
    return;
  }
  const long n = catalogue ? c.B : c.C;
  if (n == 0) return Refuse(8, core::kStyleInformation);
  if (!Confirm(49)) return;
  coursedb::MarkClubs(app_.db, PickedBit(list),
                      catalogue ? core::kShownInCatalogue : core::kShownInDevice);
  const bool wait = (catalogue ? n : c.A) > 1999;
  if (wait) windows_->OpenWaitWindow();
  RequestListFill(catalogue ? 1 : 2);
  if (wait) windows_->CloseWaitWindow();
  const uint8_t other = catalogue ? core::kShownInDevice : core::kShownInCatalogue;
  for (uint8_t& s : app_.db.STATE()) s = static_cast<uint8_t>(s & ~other);
  ClubListModel& shown = catalogue ? *models_[0] : *models_[1];
  ClubListModel& emptied = catalogue ? *models_[1] : *models_[0];
  emptied.SetEventsEnabled(false);
  emptied.Clear();
  emptied.SetEventsEnabled(true);
  SetStatus(list, Message(6, shown.ItemCount()));
  SetStatus(catalogue ? ClubList::kDevice : ClubList::kCatalogue, {});
  UntickTree();
}

void CQLToolDlg::SelectAll(ClubList list, bool on) {
  const bool catalogue = list == ClubList::kCatalogue;
  if (!catalogue &&
      (app_.db.clubCount() == 0 || coursedb::CountClubs(app_.db, core::kOnDevice) == 0)) {
    SetStatus(list, app_.texts.Msg(5));
    return;
  }
  ClubListModel& model = catalogue ? *models_[0] : *models_[1];
  const int changed = model.SetAllPicked(on);
  SetStatus(list, on ? Message(6, model.ItemCount()) : Message(7, changed));
  if (catalogue) UpdateGauges();
}

void CQLToolDlg::OpenLink(int linkText) {
  // The icons can be clicked from the start, but the link texts belong to
  // the start-up worker until it has loaded them.
  if (!serverInformationReady_) return;
  if (linkText < 1 || linkText > static_cast<int>(app_.server.linkTexts.size())) return;
  OpenWeb(app_.server.linkTexts[linkText - 1]);
}

void CQLToolDlg::OpenWeb(const std::string& url) {
  if (!device::IsWebAddress(url)) {
    app_.log.LogLine("*** OpenWeb(): ERR_WEB_ADDRESS [%s]\r\n", url.c_str());
    return;
  }
  openWeb_(url);
}

void CQLToolDlg::ShowDetails(ClubList list, const QModelIndex& current) {
  if (app_.state.busy || !current.isValid()) return;
  const ClubListModel& model = list == ClubList::kCatalogue ? *models_[0] : *models_[1];
  const int32_t p = model.Position(current.row());
  if (p < 0) return;
  SetStatus(list, ClubDetails(app_.log, app_.db, app_.tables.get(), app_.texts,
                              app_.state.regionCode, p));
}

void CQLToolDlg::OpenMap(ClubList list, const QModelIndex& index) {
  // Column 0 holds the check box; a double click there is a tick.
  if (app_.state.busy || !index.isValid() || index.column() == 0) return;
  const ClubListModel& model = list == ClubList::kCatalogue ? *models_[0] : *models_[1];
  const int32_t p = model.Position(index.row());
  if (p < 0 || !serverInformationReady_) return;
  OpenWeb(MapAddress(app_.db, app_.server.linkTexts[2], p));
}

// ---------------------------------------------------------------------------

void CQLToolDlg::BuildRegionTree() {
  if (!app_.db.loaded() || !app_.tables) return;
  treeEvents_ = false;
  treeModel_.clear();
  const std::vector<RegionNode> nodes =
      RegionTreeNodes(app_.db, *app_.tables, app_.state.regionCode);
  std::vector<QStandardItem*> items;
  items.reserve(nodes.size());
  for (const RegionNode& node : nodes) {
    auto* item = new QStandardItem(QString::fromStdU16String(node.name));
    item->setCheckable(true);
    item->setEditable(false);
    item->setData(node.code, kNodeCodeRole);
    if (node.parent < 0) {
      treeModel_.appendRow(item);
    } else {
      items[node.parent]->appendRow(item);
    }
    items.push_back(item);
  }
  treeEvents_ = true;
  for (uint8_t& s : app_.db.STATE()) {
    s = static_cast<uint8_t>(s & ~(core::kPickedInCatalogue | core::kPickedInDevice |
                                   core::kShownInCatalogue | core::kShownInDevice));
  }
  for (ClubListModel* model : models_) {
    model->SetEventsEnabled(false);
    model->Clear();
    model->SetEventsEnabled(true);
  }
}

void CQLToolDlg::SetTreeChecks(QStandardItem* item, Qt::CheckState state) {
  item->setCheckState(state);
  for (int i = 0; i < item->rowCount(); ++i) SetTreeChecks(item->child(i), state);
}

void CQLToolDlg::UntickTree() {
  treeEvents_ = false;
  for (int i = 0; i < treeModel_.rowCount(); ++i) SetTreeChecks(treeModel_.item(i), Qt::Unchecked);
  treeEvents_ = true;
}

void CQLToolDlg::TreeItemChanged(QStandardItem* item) {
  if (!treeEvents_) return;
  const bool tick = item->checkState() == Qt::Checked;
  if (app_.state.busy || commandRunning_ || windows_ == nullptr) {
    // The click came while something else runs: undo the tree's own toggle.
    treeEvents_ = false;
    item->setCheckState(tick ? Qt::Unchecked : Qt::Checked);
    treeEvents_ = true;
    return;
  }
  commandRunning_ = true;
  std::vector<uint8_t>& state = app_.db.STATE();
  if (item->parent() == nullptr) {
    if (tick) {
      windows_->OpenWaitWindow();
      RequestListFill(4);
      windows_->CloseWaitWindow();
    } else {
      for (uint8_t& s : state) {
        s = static_cast<uint8_t>(s & ~(core::kPickedInCatalogue | core::kPickedInDevice |
                                       core::kShownInCatalogue | core::kShownInDevice));
      }
      tree_->setCurrentIndex(item->index());
      UntickTree();
      for (ClubListModel* model : models_) {
        model->SetEventsEnabled(false);
        model->Clear();
        model->SetEventsEnabled(true);
      }
    }
  } else {
    treeEvents_ = false;
    tree_->setCurrentIndex(item->index());
    SetTreeChecks(item, tick ? Qt::Checked : Qt::Unchecked);
    if (!tick) {
      for (QStandardItem* up = item->parent(); up != nullptr; up = up->parent()) {
        up->setCheckState(Qt::Unchecked);
      }
    }
    treeEvents_ = true;
    auto shown = [&] {
      return coursedb::CountClubs(app_.db, core::kShownInCatalogue | core::kShownInDevice);
    };
    const long before = shown();
    const uint32_t code = item->data(kNodeCodeRole).toUInt();
    for (int32_t g = 0; g < app_.db.clubCount(); ++g) {
      if (!app_.tables || !NodeCoversClub(*app_.tables, code, app_.db.EntryCode(g))) continue;
      uint8_t& s = state[g];
      if (!tick) {
        s = static_cast<uint8_t>(s & ~(core::kShownInCatalogue | core::kShownInDevice |
                                       core::kPickedInCatalogue | core::kPickedInDevice));
      } else if ((s & core::kOnDevice) != 0) {
        s = static_cast<uint8_t>((s | core::kShownInDevice) & ~core::kShownInCatalogue);
      } else {
        s = static_cast<uint8_t>((s | core::kShownInCatalogue) & ~core::kShownInDevice);
      }
    }
    const long after = shown();
    const bool wait = std::abs(after - before) >= 1000;
    if (wait) windows_->OpenWaitWindow();
    RequestListFill(3);
    if (wait) windows_->CloseWaitWindow();
  }
  SetStatus(ClubList::kCatalogue, Message(48, models_[0]->ItemCount()));
  SetStatus(ClubList::kDevice, coursedb::CountClubs(app_.db, core::kOnDevice) > 0
                                   ? Message(48, models_[1]->ItemCount())
                                   : app_.texts.Msg(5));
  UpdateGauges();
  commandRunning_ = false;
}

// ---------------------------------------------------------------------------

void CQLToolDlg::RequestListFill(int what) {
  if (QThread::currentThread() != thread()) {
    OnGuiThread([this, what] { RequestListFill(what); });
    return;
  }
  if (fillRequest_ != 0 || what < 1 || what > 4) return;
  fillRequest_ = what;
  app_.state.busy = true;
  for (ClubListModel* model : models_) model->SetEventsEnabled(false);

  // The worker works on a copy of the club states, so the views may paint
  // from the catalogue meanwhile; the states and the rows it computes are put
  // in place here, on the window's thread. Nothing else changes the states
  // while a fill runs: `busy` holds every command and click back, and the
  // disconnect watch waits for the fill's end.
  struct Result {
    std::vector<uint8_t> state;
    std::vector<int32_t> catalogue, device;
    std::atomic<bool> done{false};
  } result;
  result.state = app_.db.STATE();
  const std::vector<int32_t>& order = app_.db.RB2GC();
  std::thread worker([&order, &result, what] {
    if (what == 4) device::ShowAllClubs(result.state);
    if (what != 1) result.device = ListRows(order, result.state, ClubList::kDevice);
    if (what != 2) result.catalogue = ListRows(order, result.state, ClubList::kCatalogue);
    result.done = true;
    // Wakes the waiting loop at once.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
  });
  // At least one dispatch, however fast the worker: what comes in meanwhile
  // (a timer, a click) meets the fill the same way every time.
  do {
    app_.ctx.pump.WaitForMessage(app_.clock(), 500);
  } while (!result.done);
  worker.join();

  if (what == 4) app_.db.STATE() = std::move(result.state);
  if (what != 1) models_[1]->SetRows(std::move(result.device));
  if (what != 2) models_[0]->SetRows(std::move(result.catalogue));
  if (what == 4 && treeModel_.rowCount() > 0) {
    treeEvents_ = false;
    tree_->setCurrentIndex(treeModel_.item(0)->index());
    tree_->expand(treeModel_.item(0)->index());
    SetTreeChecks(treeModel_.item(0), Qt::Checked);
    treeEvents_ = true;
  }
  for (ClubListModel* model : models_) model->SetEventsEnabled(true);
  app_.state.busy = false;
  fillRequest_ = 0;
}

void CQLToolDlg::ForgetDevice() {
  OnGuiThread([this] {
    models_[1]->SetEventsEnabled(false);
    models_[1]->Clear();
    models_[1]->SetEventsEnabled(true);
    // Not every operation that forgets the device is followed by a refresh
    // (a voice-language change is not): the status lines and gauges must
    // not go on describing courses the lists no longer show.
    ShowCounts();
  });
}

}  // namespace qlm::ui
