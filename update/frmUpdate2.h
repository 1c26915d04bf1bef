#pragma once

#include "platform/httpClient.h"
#include "platform/qt/qtMessageBox.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <QSystemTrayIcon>
#include <QWidget>
#include <stdexcept>
#include <string>

class QCloseEvent;
class QFrame;
class QLabel;
class QProgressBar;
class QToolButton;
class QTreeWidget;

namespace Ui {
class TfrmUpdate;
}

// The silent abort: it leaves a transfer and the update run, and the run's error handling shows nothing.
class EAbort : public std::runtime_error {
public:
    EAbort() : std::runtime_error("Operation aborted") {}
};

// The updater's one window. Its first activation runs the update: ask the server what is new, download it
// with progress, and install it once the user agrees (sbtnUpdateClick). While a transfer waits on the
// network or reports progress, the window's events are handled, so it repaints and its close question can
// be asked and answered in the middle of a download.
class TfrmUpdate : public QWidget {
    Q_OBJECT

public:
    explicit TfrmUpdate(QWidget* parent = nullptr);
    ~TfrmUpdate() override;

    // Components, by the names of the layout.
    QFrame* panButton;
    QFrame* panMain;
    QFrame* Bevel1;
    platform::THttpClient IdHTTP;
    QFrame* panMLeft;
    QFrame* panRight;
    QToolButton* sbtnUpdate;
    QToolButton* sbtnCancel;
    QFrame* panMRight;
    QTreeWidget* lstvDownload;
    QFrame* panMBottom;
    QLabel* imgLeft;
    QProgressBar* Gauge;
    QLabel* labState;

    // The tray icon and its tip, present from creation until the window closes.
    const QSystemTrayIcon& TrayIcon() const { return *FTrayIconData; }

    // The update request: fills the six address and digest fields and returns the UpdateMask (1 to 7), 0
    // when the server says there is nothing to fetch, UpdateRequestFailed (-1) when the request failed, or
    // another negative code. A request cut off by the user's Yes to the close question raises EAbort.
    int CheckUpdate(const std::string& programVer, const std::string& dataVer,
                    const std::string& softDataVer);
    // Fetches the address of Kind (1 program, 2 master data, else software data) into the update folder
    // under Name; Path is the saved file, or empty. Transfer errors are raised.
    void DownloadFile(uint16_t kind, const std::string& name, std::string& path);

    const std::string& ProgramUrl() const { return FProgramUrl; }
    const std::string& DataUrl() const { return FDataUrl; }
    const std::string& SoftDataUrl() const { return FSoftDataUrl; }
    const std::string& ProgramMd5() const { return FProgramMd5; }
    const std::string& DataMd5() const { return FDataMd5; }
    const std::string& SoftDataMd5() const { return FSoftDataMd5; }

signals:
    // The program is to end once control is back in its event loop (the window was closed).
    void ProgramEndRequested();

public slots:
    void FormActivate();
    void sbtnUpdateClick();
    void sbtnCancelClick();
    void WMTrayIcon(QSystemTrayIcon::ActivationReason reason);

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Takes the buttons' double-clicks: the second press of a double-click is no click.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    // Puts the window, frame and all, in the middle of its screen's room for windows.
    void CentreOnScreen();
    void IdHTTPWorkBegin(int64_t workCountMax);
    void IdHTTPWork(int64_t workCount);
    void IdHTTPWorkEnd();
    void IdAntiFreezeIdle();
    // The gauge and the download's "KB" cell at the transfer's last count.
    void ShowProgress();

    // The update run, steps 1 to 9; errors leave it.
    void UpdateRun();
    // What became of one offered file. A file that failed its check or its copy keeps its download (and work
    // file) for the next run.
    enum class TInstallResult { Installed, NotFetched, CheckFailed, CopyFailed };
    // Unpacks, checks and puts one database file in place. A download that is missing, empty, cut short,
    // unpacks to nothing or to other contents than the server's digest fails the check.
    TInstallResult InstallDataFile(const std::string& stateText, const std::string& download,
                                   const std::string& work, const std::string& target,
                                   const std::string& expectedMd5, int deleteUpdate);
    // Checks the downloaded program against its digest and puts it over Target.
    TInstallResult InstallProgramFile(const std::string& download, const std::string& target,
                                      int deleteUpdate);
    void ShowState(const std::string& text);
    // The application's report of an error that left a handler: its text in a box, once.
    void ShowError(const std::string& text);
    std::string ProgramFolder() const;

    std::unique_ptr<Ui::TfrmUpdate> FUi;
    std::unique_ptr<QSystemTrayIcon> FTrayIconData;
    std::string FProgramUrl;
    std::string FDataUrl;
    std::string FSoftDataUrl;
    std::string FProgramMd5;
    std::string FDataMd5;
    std::string FSoftDataMd5;
    bool FAbortDownload = false;
    int32_t FDownloadIndex = 0;
    // The transfer's last count, whether the display shows it yet, and when the display last changed (the
    // clock's epoch at a transfer's start).
    int64_t FWorkCount = 0;
    bool FProgressPending = false;
    std::chrono::steady_clock::time_point FProgressShownAt;
    std::string FSettingsFile;
    bool FShown = false;
    bool FActivated = false;
};

// The form variable: the program's window while it exists.
extern TfrmUpdate* frmUpdate;

// Update's message boxes: owned by its window, and above every other window, so that the KV that the run
// has just started again does not open over the run's last box.
platform::qt::TMessageBoxStyle UpdaterMessageBoxStyle();
void InstallUpdaterMessageBoxes();
