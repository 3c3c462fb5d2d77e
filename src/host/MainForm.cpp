#include "host/MainForm.h"

#include "host/AboutForm.h"
#include "host/DeviceStatus.h"
#include "host/ModeTable.h"
#include "host/ModeWindowTable.h"
#include "host/RecentRequests.h"
#include "host/RecentRequestsModel.h"
#include "host/RequestListener.h"
#include "log/LogFile.h"
#include "settings/ChangePasswordForm.h"
#include "settings/CheckPasswordForm.h"
#include "widgets/FormSupport.h"
#include "widgets/Screen.h"
#include "widgets/WaitCursor.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <iostream>

namespace {

TMainForm* currentMainForm = nullptr;

enum EImageIndex { iiOptions = 0, iiChangePassword = 1, iiAbout = 2, iiExit = 3 };

// How often reported requests reach the list: often enough to look live,
// seldom enough that a burst costs the window nothing.
constexpr int kRefreshMs = 200;

// The colour of a panel that tells of trouble (a device not ready, a port
// not listened on), as of the failed requests in the list.
const QString kWarningStyle = QStringLiteral("color: #c00000;");

// A framed panel of its own, so the three read apart whatever the style
// draws between a status bar's widgets.
QLabel* NewPanel(QStatusBar* bar, const char* name) {
    auto* panel = new QLabel(bar);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setFrameShadow(QFrame::Sunken);
    panel->setContentsMargins(4, 0, 4, 0);
    bar->addPermanentWidget(panel);
    return panel;
}

// Sets a panel's text and colour, leaving it alone when neither changes.
void ShowPanel(QLabel* panel, const QString& text, bool warning) {
    const QString style = warning ? kWarningStyle : QString();
    if (panel->text() != text)
        panel->setText(text);
    if (panel->styleSheet() != style)
        panel->setStyleSheet(style);
}

// The mode's device, when it can be used: where the mode asks, one that
// tells its readiness counts only once present (asked off the GUI thread, as
// that may load its library). None without a device.
const IDeviceSlot* UsableDevice(QWidget* window, const THostServices& services) {
    const TModeEntry* mode = FindMode(services.InterfaceMode);
    const TModeWindowEntry* modeWindow = FindModeWindow(services.InterfaceMode);
    if (mode == nullptr || modeWindow == nullptr)
        return nullptr;
    const IDeviceSlot& slot = mode->Device(services);
    if (!slot.Filled())
        return nullptr;
    IDeviceReadiness* readiness = slot.Readiness();
    if (!modeWindow->AskPresence || readiness == nullptr)
        return &slot;
    bool present = false;
    forms::RunOffGuiThread(window, [&] { present = readiness->Present(); });
    return present ? &slot : nullptr;
}

} // namespace

// ---------------------------------------------------------------- TInfoMemo

TInfoMemo::TInfoMemo(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("InfoMemo"));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setReadOnly(false);
}

void TInfoMemo::AddLine(std::string_view line) {
    if (QThread::currentThread() == thread()) {
        AppendProgramLine(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
        return;
    }
    // The lines pass under a lock of ours, and the call by name leaves the
    // event wholly to the toolkit, so the sanitizer builds follow the hand-over.
    const std::lock_guard lock(waitingMutex_);
    waiting_.emplace_back(line);
    if (waiting_.size() == 1)
        QMetaObject::invokeMethod(this, "AppendWaitingLines", Qt::QueuedConnection);
}

void TInfoMemo::AppendWaitingLines() {
    std::vector<std::string> lines;
    {
        const std::lock_guard lock(waitingMutex_);
        lines.swap(waiting_);
    }
    for (const std::string& line : lines)
        AppendProgramLine(QString::fromStdString(line));
}

void TInfoMemo::AppendProgramLine(const QString& line) {
    // The operator may edit the memo, but the program's lines are no edits
    // of theirs: undo must not take them back. Turning undo off and on
    // again forgets what came before.
    setUndoRedoEnabled(false);
    appendPlainText(line);
    setUndoRedoEnabled(true);
}

QStringList TInfoMemo::Lines() const {
    QStringList lines = toPlainText().split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// ---------------------------------------------------------------- TMainForm

TMainForm::TMainForm(std::shared_ptr<THostServices> services, QWidget* parent)
    : QMainWindow(parent), services_(std::move(services)) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Reviredaroda公安接口"));
    setWindowIcon(forms::AppIcon());
    setFont(forms::DialogFont());
    resize(873, 500);

    CreateActions();
    CreateMenuAndToolBar();

    InfoMemo = new TInfoMemo(this);
    CreateRequestList();

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    setStatusBar(StatusBar);
    CreateStatusPanels();

    forms::CenterOnScreen(this);
    currentMainForm = this;
    FormCreate();
}

TMainForm::~TMainForm() {
    FormDestroy();
    if (currentMainForm == this)
        currentMainForm = nullptr;
}

TMainForm* TMainForm::Current() {
    return currentMainForm;
}

void TMainForm::CreateActions() {
    ActionList = new QObject(this);
    ActionList->setObjectName(QStringLiteral("ActionList"));
    ImageList = {
        forms::Image(QStringLiteral("tool-options")), forms::Image(QStringLiteral("tool-password")),
        forms::Image(QStringLiteral("tool-about")), forms::Image(QStringLiteral("tool-exit"))};

    auto newAction = [this](const char* name, const QString& caption, int image) {
        auto* action = new QAction(caption, ActionList);
        action->setObjectName(QString::fromLatin1(name));
        if (image >= 0)
            action->setIcon(ImageList[static_cast<size_t>(image)]);
        // Tool buttons show the caption without its mnemonic as a tip:
        // "选项(&O)..." reads "选项...".
        QString tip = caption;
        tip.remove(QRegularExpression(QStringLiteral("\\(&.\\)"))).remove(QLatin1Char('&'));
        action->setToolTip(tip);
        return action;
    };
    ExitAction = newAction("ExitAction", QStringLiteral("退出(&X)"), iiExit);
    OptionAction = newAction("OptionAction", QStringLiteral("选项(&O)..."), iiOptions);
    ChangePasswordAction =
        newAction("ChangePasswordAction", QStringLiteral("更改管理员密码(&C)"), iiChangePassword);
    AboutAction = newAction("AboutAction", QStringLiteral("关于(&A)..."), iiAbout);
    TestAction = newAction("TestAction", QStringLiteral("测试(&T)"), -1);

    connect(ExitAction, &QAction::triggered, this, &TMainForm::ExitActionExecute);
    connect(OptionAction, &QAction::triggered, this, &TMainForm::OptionActionExecute);
    connect(ChangePasswordAction, &QAction::triggered, this,
            &TMainForm::ChangePasswordActionExecute);
    connect(AboutAction, &QAction::triggered, this, &TMainForm::AboutActionExecute);
    connect(TestAction, &QAction::triggered, this, &TMainForm::TestActionExecute);
}

void TMainForm::CreateMenuAndToolBar() {
    MainMenu = new QMenuBar(this);
    MainMenu->setObjectName(QStringLiteral("MainMenu"));
    QMenu* fileMenu = MainMenu->addMenu(QStringLiteral("文件(&F)"));
    fileMenu->addAction(ExitAction);
    QMenu* toolsMenu = MainMenu->addMenu(QStringLiteral("工具(&T)"));
    toolsMenu->addAction(OptionAction);
    toolsMenu->addAction(TestAction);
    toolsMenu->addSeparator();
    toolsMenu->addAction(ChangePasswordAction);
    QMenu* helpMenu = MainMenu->addMenu(QStringLiteral("帮助(&H)"));
    helpMenu->addAction(AboutAction);
    setMenuBar(MainMenu);

    ToolBar = new QToolBar(this);
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ToolBar->setMovable(false);
    ToolBar->setFloatable(false);
    ToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    ToolBar->setIconSize(QSize(16, 16));
    ToolBar->setContextMenuPolicy(Qt::PreventContextMenu);
    ToolBar->addAction(OptionAction);
    ToolBar->addAction(ChangePasswordAction);
    ToolBar->addSeparator();
    ToolBar->addAction(AboutAction);
    ToolBar->addSeparator();
    ToolBar->addAction(ExitAction);
    addToolBar(Qt::TopToolBarArea, ToolBar);

    auto button = [this](QAction* action, const char* name) {
        auto* toolButton = qobject_cast<QToolButton*>(ToolBar->widgetForAction(action));
        toolButton->setObjectName(QString::fromLatin1(name));
        toolButton->setAutoRaise(true); // flat
        return toolButton;
    };
    OptionButton = button(OptionAction, "OptionButton");
    ChangePasswordButton = button(ChangePasswordAction, "ChangePasswordButton");
    HelpButton = button(AboutAction, "HelpButton");
    ExitButton = button(ExitAction, "ExitButton");
}

void TMainForm::CreateRequestList() {
    recentRequests_ = std::make_shared<TRecentRequests>(services_->Clock);
    requestsModel_ = new TRecentRequestsModel(recentRequests_, this);

    RequestList = new QTableView(this);
    RequestList->setObjectName(QStringLiteral("RequestList"));
    RequestList->setModel(requestsModel_);
    RequestList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    RequestList->setSelectionBehavior(QAbstractItemView::SelectRows);
    RequestList->setAlternatingRowColors(true);
    RequestList->setWordWrap(false);
    RequestList->verticalHeader()->hide();
    RequestList->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    QHeaderView* header = RequestList->horizontalHeader();
    header->setStretchLastSection(true);
    for (const auto& [column, width] : {std::pair{TRecentRequestsModel::colTime, 80},
                                        {TRecentRequestsModel::colPeer, 130},
                                        {TRecentRequestsModel::colKind, 100},
                                        {TRecentRequestsModel::colOutcome, 180}})
        header->resizeSection(column, width);

    Splitter = new QSplitter(Qt::Vertical, this);
    Splitter->setObjectName(QStringLiteral("Splitter"));
    Splitter->setChildrenCollapsible(false);
    Splitter->addWidget(InfoMemo);
    Splitter->addWidget(RequestList);
    Splitter->setStretchFactor(1, 1);
    Splitter->setSizes({120, 300});
    setCentralWidget(Splitter);
}

void TMainForm::CreateStatusPanels() {
    ListenerPanel = NewPanel(StatusBar, "ListenerPanel");
    CountsPanel = NewPanel(StatusBar, "CountsPanel");
    DevicePanel = NewPanel(StatusBar, "DevicePanel");
    RefreshTimer = new QTimer(this);
    RefreshTimer->setObjectName(QStringLiteral("RefreshTimer"));
    RefreshTimer->setInterval(kRefreshMs);
    connect(RefreshTimer, &QTimer::timeout, this, &TMainForm::RefreshRequests);
}

QString TMainForm::CheckDevice() {
    TDeviceStatus status;
    {
        TWaitCursor wait; // opening the scanner's port can take a while
        status = CheckDeviceStatus(*services_);
    }
    return ShowDeviceStatus(status);
}

QString TMainForm::ShowDeviceStatus(const TDeviceStatus& status) {
    const QString text = QString::fromStdString(status.Text);
    ShowPanel(DevicePanel, text, !status.Ready);
    return text;
}

void TMainForm::ShowNewRequests() {
    // Rows come on top. A reader scrolled down to older rows keeps them in
    // view; one at the top keeps seeing the newest.
    const int topRow = RequestList->rowAt(0);
    const int added = requestsModel_->Refresh();
    if (added > 0 && topRow > 0)
        RequestList->scrollTo(requestsModel_->index(topRow + added, 0),
                              QAbstractItemView::PositionAtTop);
}

void TMainForm::RefreshRequests() {
    ShowNewRequests();
    if (listener_) {
        const bool active = listener_->Active();
        ShowPanel(ListenerPanel,
                  active ? QStringLiteral("端口 %1: 正在监听, 连接 %2")
                               .arg(listener_->BoundPort())
                               .arg(listener_->ActiveConnections())
                         : QStringLiteral("端口 %1: 未监听").arg(listener_->Port()),
                  !active);
    }
    // Every answer sent counts under 应答, those telling of an error (shown
    // red in the list) once more under 错误.
    const TRecentRequests::TCounts today = recentRequests_->Today();
    ShowPanel(CountsPanel,
              QStringLiteral("今日: 应答 %1 (错误 %2), 无应答 %3")
                  .arg(today.Answered)
                  .arg(today.ErrorAnswers)
                  .arg(today.Failed),
              false);
    // Every call from the PMS or a test tells the device's state anew.
    if (const std::optional<TDeviceStatus> known = KnownDeviceStatus(*services_))
        ShowDeviceStatus(*known);
}

void TMainForm::FormCreate() {
    // 1. Date and time formats: every date-time text of the program is
    //    written by datetime::Format and read by datetime::TryParse, whose
    //    formats are fixed ("yyyy-MM-dd", "hh:mm:ss", "-" and ":") and never
    //    taken from the system's regional settings. Nothing to set here.

    // 2. Title by mode, for the window and the application (task bar). The
    //    application's name, not its display name: on X11 a display name
    //    would be appended to every dialog's and message box's caption.
    if (const TModeEntry* mode = FindMode(services_->InterfaceMode)) {
        const QString title = QString::fromUtf8(mode->Title);
        QCoreApplication::setApplicationName(title);
        setWindowTitle(title);
    }

    // 3. The listener. A port that cannot be bound is shown in the error
    //    box; the window opens all the same.
    listener_ = std::make_unique<TRequestListener>(services_, *InfoMemo);
    listener_->SetRequestEvents(recentRequests_);
    forms::RunHandler(nullptr, [this] { listener_->StartListener(); });

    // The operator's view of the listener and the device.
    RefreshRequests();
    RefreshTimer->start();
    CheckDevice();
}

void TMainForm::FormDestroy() {
    if (!listener_)
        return;
    if (!closed_) {
        forms::RunHandler(nullptr, [this] { listener_->StopListener(); });
        return;
    }
    // The window is gone, and nobody may be there to dismiss a box: the
    // shut-down goes on.
    try {
        listener_->StopListener();
    } catch (const std::exception& error) {
        std::cerr << forms::ExceptionText(error).toStdString() << std::endl;
        if (services_->Log)
            services_->Log->WriteLog(forms::ToGbk(forms::ExceptionText(error)));
    }
}

bool TMainForm::FormCloseQuery() {
    if (closeWithoutPrompt_)
        return true;
    const bool passed = CheckAdminPassword(this, *services_->SysOption);
    // A termination signal while the prompt was open closes all the same.
    return passed || closeWithoutPrompt_;
}

void TMainForm::closeEvent(QCloseEvent* event) {
    if (!FormCloseQuery()) {
        event->ignore();
        forms::ReturnFocus(this);
        return;
    }
    event->accept();
    closed_ = true;
    emit Closed();
}

void TMainForm::CloseWithoutPrompt() {
    closeWithoutPrompt_ = true;
    // Cancel the dialogs stacked over the window, innermost first.
    for (int guard = 0; guard < 32; ++guard) {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal == this)
            break;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }
    // Closed once the dialogs' own loops have returned.
    QTimer::singleShot(0, this, [this] {
        if (closed_)
            return; // a close under way has passed already
        if (isVisible()) {
            close();
        } else {
            closed_ = true;
            emit Closed();
        }
    });
}

void TMainForm::RunAction(const std::function<void()>& action) {
    forms::RunHandler(this, action);
    forms::ReturnFocus(this); // its dialogs and boxes have closed
}

void TMainForm::ExitActionExecute() {
    close();
}

void TMainForm::ChangePasswordActionExecute() {
    RunAction([this] {
        if (CheckAdminPassword(this, *services_->SysOption))
            ChangeAdminPassword(this, *services_->SysOption);
    });
}

void TMainForm::AboutActionExecute() {
    RunAction([this] { ShowAboutBox(this, services_->InterfaceMode); });
}

void TMainForm::RunDeviceAction(const std::function<void()>& action) {
    // While one waits for a busy device the window's event loop runs on,
    // and a second one would stack its dialogs on the first one's.
    OptionAction->setEnabled(false);
    TestAction->setEnabled(false);
    RunAction(action);
    OptionAction->setEnabled(true);
    TestAction->setEnabled(true);
}

void TMainForm::OptionActionExecute() {
    RunDeviceAction([this] {
        if (!CheckAdminPassword(this, *services_->SysOption))
            return;
        if (const IDeviceSlot* device = UsableDevice(this, *services_))
            device->ShowOptionDialog();
        // The settings may have changed the device's port. The check waits
        // for a card read under way: the window paints meanwhile.
        TDeviceStatus status;
        forms::RunOffGuiThread(this, [&] { status = CheckDeviceStatus(*services_); });
        ShowDeviceStatus(status);
    });
}

void TMainForm::TestActionExecute() {
    RunDeviceAction([this] {
        if (UsableDevice(this, *services_))
            FindModeWindow(services_->InterfaceMode)->Test(this, *services_);
    });
}
