#pragma once

#include "common/StatusLines.h"
#include "host/HostServices.h"

#include <QIcon>
#include <QMainWindow>
#include <QPlainTextEdit>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QAction;
class QCloseEvent;
class QLabel;
class QMenuBar;
class QSplitter;
class QStatusBar;
class QTableView;
class QTimer;
class QToolBar;
class QToolButton;
class TRecentRequests;
class TRecentRequestsModel;
class TRequestListener;
struct TDeviceStatus;

// The running list of the listener's status lines.
class TInfoMemo : public QPlainTextEdit, public IStatusLines {
    Q_OBJECT
public:
    explicit TInfoMemo(QWidget* parent = nullptr);

    // Appends a UTF-8 line. Lines added from another thread are appended on
    // the window's thread.
    void AddLine(std::string_view line) override;
    // The lines shown, in order.
    QStringList Lines() const;

private:
    Q_INVOKABLE void AppendWaitingLines();
    void AppendProgramLine(const QString& line);

    std::mutex waitingMutex_;
    std::vector<std::string> waiting_; // lines from other threads, not yet shown
};

// The program's main window: the listener's status lines, options, test,
// administrator-password change, about box and exit. Creating it starts the
// listener of the interface mode; destroying it stops the listener.
class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainForm(std::shared_ptr<THostServices> services, QWidget* parent = nullptr);
    ~TMainForm() override;

    // The main window of the process, while one exists.
    static TMainForm* Current();

    // Closes the window without the password prompt (shut-down on a
    // termination signal); open dialogs are cancelled first. A stop after
    // the window has closed, this way or through the password prompt, waits
    // for nobody: a stop time-out goes to the standard error stream and the
    // log instead of the error box.
    void CloseWithoutPrompt();

    TRequestListener& Listener() { return *listener_; }
    const THostServices& Services() const { return *services_; }

    // Checks the device of the mode and shows the result in DevicePanel;
    // done at creation and after the Options dialog. Returns the text shown.
    QString CheckDevice();
    // Shows the requests reported since the last refresh, the listener's
    // and today's figures and what the device came to know last (from a
    // call or a check); the window's timer calls it a few times a second.
    void RefreshRequests();
    TRecentRequestsModel& RequestsModel() { return *requestsModel_; }

    QMenuBar* MainMenu;
    QToolBar* ToolBar;
    QObject* ActionList; // parent of the five actions
    std::vector<QIcon> ImageList;
    QAction* ExitAction;
    QAction* OptionAction;
    QAction* ChangePasswordAction;
    QAction* AboutAction;
    QAction* TestAction;
    QToolButton* OptionButton;
    QToolButton* ChangePasswordButton;
    QToolButton* HelpButton;
    QToolButton* ExitButton;
    TInfoMemo* InfoMemo;
    QStatusBar* StatusBar;
    // The recent requests below InfoMemo, and the status bar's panels.
    QSplitter* Splitter;
    QTableView* RequestList;
    QLabel* ListenerPanel;
    QLabel* CountsPanel;
    QLabel* DevicePanel;
    QTimer* RefreshTimer;

signals:
    // The window has closed; the host's modal run ends.
    void Closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void ExitActionExecute();
    void OptionActionExecute();
    void ChangePasswordActionExecute();
    void AboutActionExecute();
    void TestActionExecute();

private:
    void CreateActions();
    void CreateMenuAndToolBar();
    void CreateRequestList();
    void CreateStatusPanels();
    void FormCreate();
    void FormDestroy();
    bool FormCloseQuery();
    // Runs an action's handler, errors to the error box, and gives the
    // focus back to the window once its dialogs and boxes have closed.
    void RunAction(const std::function<void()>& action);
    // As RunAction, for Options and Test: neither starts again until it ends.
    void RunDeviceAction(const std::function<void()>& action);
    QString ShowDeviceStatus(const TDeviceStatus& status);
    // Takes the reported requests into the list, keeping the reader's place.
    void ShowNewRequests();

    std::shared_ptr<THostServices> services_;
    std::unique_ptr<TRequestListener> listener_;
    std::shared_ptr<TRecentRequests> recentRequests_;
    TRecentRequestsModel* requestsModel_ = nullptr;
    bool closeWithoutPrompt_ = false;
    bool closed_ = false; // Closed has been emitted
};
