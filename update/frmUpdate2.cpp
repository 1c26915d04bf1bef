#include "update/frmUpdate2.h"

#include "common/opUninstallFile.h"
#include "common/publicFun.h"
#include "common/serverProtocol.h"
#include "platform/dateTime.h"
#include "platform/fileSystem.h"
#include "platform/iniFile.h"
#include "platform/messageBox.h"
#include "platform/shellExecute.h"
#include "platform/systemInfo.h"
#include "platform/sysUtils.h"
#include "ui_frmUpdate2.h"
#include "update/fileStream.h"
#include "update/md5.h"
#include "update/publicFun.h"
#include "update/updaterPictures.h"
#include "update/updaterReply.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QToolButton>
#include <QTreeWidget>
#include <QWindow>
#include <vector>

TfrmUpdate* frmUpdate = nullptr;

namespace {

constexpr const char* KVProgram = "KV.exe";
constexpr int DownloadsColumn = 1;
// The gauge and the "KB" cell follow a transfer at most this often (drawing them for every block received
// costs a fast download much of its time); the last count of a transfer is always shown.
constexpr std::chrono::milliseconds ProgressInterval{50};

// "KV.dat, KV.exe": the names of the files a run could not put in place, for its closing message.
std::string JoinNames(const std::vector<std::string>& names) {
    std::string joined;
    for (const std::string& name : names)
        joined += (joined.empty() ? "" : ", ") + name;
    return joined;
}

// Whether the digest of File in its text form is Expected, compared as whole texts, case and all.
bool HasDigest(const std::string& file, const std::string& expected) {
    TMD5Digest digest{};
    MD5DigestOfFile(file, digest);
    return MD5DigestToStr(digest) == expected;
}

int ClampToInt(int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

// The date as the names of the downloads carry it, taken anew for each name.
std::string TodayText() {
    return platform::FormatDateTime("yyyymmdd", platform::Now());
}

} // namespace

platform::qt::TMessageBoxStyle UpdaterMessageBoxStyle() {
    return {[]() -> QWidget* { return frmUpdate; }, true};
}

void InstallUpdaterMessageBoxes() {
    platform::qt::InstallMessageBoxes(UpdaterMessageBoxStyle());
}

TfrmUpdate::TfrmUpdate(QWidget* parent) : QWidget(parent), FUi(std::make_unique<Ui::TfrmUpdate>()) {
    FUi->setupUi(this);
    panButton = FUi->panButton;
    panMain = FUi->panMain;
    Bevel1 = FUi->Bevel1;
    panMLeft = FUi->panMLeft;
    panRight = FUi->panRight;
    sbtnUpdate = FUi->sbtnUpdate;
    sbtnCancel = FUi->sbtnCancel;
    panMRight = FUi->panMRight;
    lstvDownload = FUi->lstvDownload;
    panMBottom = FUi->panMBottom;
    imgLeft = FUi->imgLeft;
    Gauge = FUi->Gauge;
    labState = FUi->labState;

    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    lstvDownload->header()->setSectionsClickable(false);
    lstvDownload->header()->resizeSection(0, 200);
    lstvDownload->header()->resizeSection(DownloadsColumn, 90);
    lstvDownload->headerItem()->setTextAlignment(DownloadsColumn, Qt::AlignCenter);
    imgLeft->setPixmap(UpdaterSidePicture());

    connect(sbtnUpdate, &QToolButton::clicked, this, &TfrmUpdate::sbtnUpdateClick);
    connect(sbtnCancel, &QToolButton::clicked, this, &TfrmUpdate::sbtnCancelClick);
    sbtnUpdate->installEventFilter(this);
    sbtnCancel->installEventFilter(this);

    IdHTTP.Request().Accept = "text/html, */*";
    IdHTTP.Request().UserAgent = "Mozilla/3.0 (compatible; Indy Library)";
    IdHTTP.SetHTTPOptions(platform::hoForceEncodeParams);
    IdHTTP.OnWorkBegin = [this](platform::THttpClient&, platform::TWorkMode, int64_t max) {
        IdHTTPWorkBegin(max);
    };
    IdHTTP.OnWork = [this](platform::THttpClient&, platform::TWorkMode, int64_t count) { IdHTTPWork(count); };
    IdHTTP.OnWorkEnd = [this](platform::THttpClient&, platform::TWorkMode) { IdHTTPWorkEnd(); };
    IdHTTP.OnIdle = [this](platform::THttpClient&) { IdAntiFreezeIdle(); };

    FormCreate();
}

TfrmUpdate::~TfrmUpdate() {
    if (frmUpdate == this)
        frmUpdate = nullptr;
}

std::string TfrmUpdate::ProgramFolder() const {
    return platform::ExtractFilePath(platform::GetModuleFileName());
}

void TfrmUpdate::FormCreate() {
    FTrayIconData = std::make_unique<QSystemTrayIcon>(QApplication::windowIcon(), this);
    FTrayIconData->setToolTip(QStringLiteral("Online update"));
    connect(FTrayIconData.get(), &QSystemTrayIcon::activated, this, &TfrmUpdate::WMTrayIcon);
    // Without a notification area there is no icon to add; the program runs without it.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        FTrayIconData->show();
    FDownloadIndex = 0;
}

void TfrmUpdate::showEvent(QShowEvent* event) {
    if (!FShown) {
        FShown = true;
        CentreOnScreen();
        FormShow();
    }
    QWidget::showEvent(event);
}

void TfrmUpdate::CentreOnScreen() {
    const QScreen* screen = this->screen();
    if (screen == nullptr)
        return;
    const QRect available = screen->availableGeometry();
    // A window's position is its frame's, and the frame is as large as the platform knows it so far.
    const QMargins margins = windowHandle() != nullptr ? windowHandle()->frameMargins() : QMargins();
    const QSize frame = size().grownBy(margins);
    move(available.x() + (available.width() - frame.width()) / 2,
         available.y() + (available.height() - frame.height()) / 2);
}

void TfrmUpdate::FormShow() {
    FSettingsFile = ProgramFolder() + SettingsFileName;
    // A settings file that cannot be written (a read-only program folder) is reported and the window goes
    // on; an error must not leave the toolkit's event handling.
    try {
        if (!platform::FileExists(FSettingsFile))
            WriteDefaultSettings(FSettingsFile);
    } catch (const std::exception& error) {
        ShowError(error.what());
    }
}

void TfrmUpdate::ShowError(const std::string& text) {
    platform::MessageBox(text, "Update", platform::MB_OK | platform::MB_ICONERROR);
}

bool TfrmUpdate::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate) {
        // By the first activation a window manager has framed the window: centred again with its frame.
        if (!FActivated) {
            FActivated = true;
            CentreOnScreen();
        }
        // The run starts after the activation has been handled, so that it does not nest inside the window
        // system's delivery of that event.
        QMetaObject::invokeMethod(this, &TfrmUpdate::FormActivate, Qt::QueuedConnection);
    }
    return QWidget::event(event);
}

bool TfrmUpdate::eventFilter(QObject* watched, QEvent* event) {
    // The toolkit passes a double-click on to a button as a press, so that its release clicks a second time;
    // here, as on Windows, it is no click.
    if (event->type() == QEvent::MouseButtonDblClick && (watched == sbtnUpdate || watched == sbtnCancel))
        return true;
    return QWidget::eventFilter(watched, event);
}

void TfrmUpdate::FormActivate() {
    // A disabled button (a run in progress) ignores the click, so no activation starts a second run.
    if (sbtnUpdate->isEnabled() && isVisible())
        sbtnUpdate->click();
}

void TfrmUpdate::sbtnCancelClick() {
    close();
}

void TfrmUpdate::closeEvent(QCloseEvent* event) {
    if (!sbtnUpdate->isEnabled()) {
        int answer = platform::MessageBox("File not download Completed, Aborted?", "Confirm",
                                          platform::MB_YESNO | platform::MB_ICONQUESTION);
        if (answer != platform::IDYES) {
            event->ignore();
            return;
        }
        FAbortDownload = true;
    }
    FTrayIconData->hide();
    event->accept();
    emit ProgramEndRequested();
}

void TfrmUpdate::WMTrayIcon(QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::DoubleClick && reason != QSystemTrayIcon::Context)
        return;
    if (isMinimized()) {
        showNormal();
        raise();
        activateWindow();
    }
}

// ---- Transfers ----

void TfrmUpdate::IdAntiFreezeIdle() {
    QApplication::processEvents();
}

void TfrmUpdate::IdHTTPWorkBegin(int64_t workCountMax) {
    FAbortDownload = false;
    Gauge->setValue(0);
    Gauge->setMinimum(0);
    Gauge->setMaximum(ClampToInt(workCountMax));
    // The transfer's first count is shown at once.
    FProgressShownAt = {};
    FProgressPending = false;
}

void TfrmUpdate::IdHTTPWork(int64_t workCount) {
    try {
        QApplication::processEvents();
        if (FAbortDownload)
            IdHTTP.Disconnect();
        FWorkCount = workCount;
        FProgressPending = true;
        const auto now = std::chrono::steady_clock::now();
        if (now - FProgressShownAt >= ProgressInterval) {
            FProgressShownAt = now;
            ShowProgress();
        }
    } catch (...) {
        // A progress report never fails the transfer.
    }
}

void TfrmUpdate::ShowProgress() {
    FProgressPending = false;
    Gauge->setValue(ClampToInt(FWorkCount));
    if (QTreeWidgetItem* row = lstvDownload->topLevelItem(FDownloadIndex))
        row->setText(DownloadsColumn, QString::asprintf("%d KB", ClampToInt(FWorkCount / 1024)));
}

void TfrmUpdate::IdHTTPWorkEnd() {
    if (FProgressPending) {
        try {
            ShowProgress();
        } catch (...) {
            // As in the progress handler.
        }
    }
    if (FAbortDownload)
        throw EAbort();
}

int TfrmUpdate::CheckUpdate(const std::string& programVer, const std::string& dataVer,
                            const std::string& softDataVer) {
    FProgramUrl.clear();
    FDataUrl.clear();
    FSoftDataUrl.clear();
    FProgramMd5.clear();
    FDataMd5.clear();
    FSoftDataMd5.clear();
    TUpdateFiles files;
    // The downloads go on with these settings: the read time-out and redirect following.
    ConfigureServerClient(IdHTTP, true);
    int result = 0;
    // The user's Yes to the close question during the request: the program ends, with nothing to say.
    bool abortedByUser = false;
    try {
        result = ReadUpdaterReply(
            IdHTTP.Post(ServerScriptUrl(), UpdateRequest(programVer, dataVer, softDataVer)), files);
    } catch (...) {
        // The request failed: the server could not be asked, so nothing is known about newer files.
        abortedByUser = FAbortDownload;
        result = UpdateRequestFailed;
        files = TUpdateFiles{};
    }
    IdHTTP.Disconnect();
    if (abortedByUser)
        throw EAbort();
    FProgramUrl = files.ProgramUrl;
    FDataUrl = files.DataUrl;
    FSoftDataUrl = files.SoftDataUrl;
    FProgramMd5 = files.ProgramMd5;
    FDataMd5 = files.DataMd5;
    FSoftDataMd5 = files.SoftDataMd5;
    return result;
}

void TfrmUpdate::DownloadFile(uint16_t kind, const std::string& name, std::string& path) {
    const std::string folder = ProgramFolder() + "update";
    if (!platform::DirectoryExists(folder) && !platform::CreateDirectory(folder)) {
        platform::MessageBox("Can not create directory!", "Error", platform::MB_OK);
        return;
    }
    const std::string target = folder + "\\" + name;
    const std::string& address = kind == 1 ? FProgramUrl : kind == 2 ? FDataUrl : FSoftDataUrl;
    // The body streams into a new file beside the target, which takes the target's place only once the
    // transfer is complete: a failed transfer leaves an older download as it was.
    TFileReplacer body;
    struct TDisconnect {
        platform::THttpClient& Client;
        ~TDisconnect() { Client.Disconnect(); }
    } disconnect{IdHTTP};
    if (!body.Open(target))
        throw std::runtime_error("Cannot create file \"" + target + "\".");
    IdHTTP.Get(address, body.Stream());
    if (!body.Commit())
        throw std::runtime_error("Cannot write file \"" + target + "\".");
    path = platform::FileExists(target) ? target : std::string();
}

// ---- The run ----

void TfrmUpdate::ShowState(const std::string& text) {
    labState->setText(QString::fromStdString(text));
    labState->repaint();
}

void TfrmUpdate::sbtnUpdateClick() {
    try {
        UpdateRun();
    } catch (const EAbort&) {
        // The user ended the program during a transfer: nothing to say.
        return;
    } catch (const std::exception& error) {
        // The run stops where the error left it; the window stays in its running state.
        ShowError(error.what());
        return;
    } catch (...) {
        ShowError("The update stopped on an unknown error.");
        return;
    }
    sbtnUpdate->setEnabled(true);
    labState->setText(QString());
    close();
}

void TfrmUpdate::UpdateRun() {
    sbtnUpdate->setEnabled(false);
    lstvDownload->clear();
    std::string programPath;
    std::string dataPath;
    std::string softDataPath;
    const std::string folder = ProgramFolder();
    if (!platform::FileExists(folder + KVProgram))
        return;

    const std::string programVer = ProgramVer(GetFileDate(folder + KVProgram, 2));
    std::string dataVer = "0";
    std::string softDataVer = "0";
    if (platform::FileExists(folder + "KV.dat")) {
        TUFileOp database("", "");
        dataVer = database.GetDataVersion(1);
        softDataVer = database.GetSoftDataVersion(1);
    }

    const int r = CheckUpdate(programVer, dataVer, softDataVer);
    if (r < 1) {
        if (r == -1 || r == -2 || r == -6 || r == -7)
            platform::MessageBox("Connects to the server failure!", "Update",
                                 platform::MB_OK | platform::MB_ICONERROR);
        else
            platform::MessageBox("The current version is the latest version!", "Update",
                                 platform::MB_OK | platform::MB_ICONINFORMATION);
        return;
    }

    struct TDownload {
        int Bit;
        uint16_t Kind;
        const char* Prefix;
        const char* Extension;
        std::string* Path;
    } const downloads[] = {
        {umProgram, 1, "Rudarorovod_", ".exe", &programPath},
        {umData, 2, "KV_", ".dat", &dataPath},
        {umSoftData, 3, "Soft_", ".dat", &softDataPath},
    };
    for (const TDownload& download : downloads) {
        if ((r & download.Bit) == 0)
            continue;
        const std::string name = download.Prefix + TodayText() + download.Extension;
        auto* row =
            new QTreeWidgetItem(lstvDownload, {QString::fromStdString(name), QStringLiteral("downloading")});
        row->setTextAlignment(DownloadsColumn, Qt::AlignCenter);
        DownloadFile(download.Kind, name, *download.Path);
        if (download.Path->empty())
            row->setText(DownloadsColumn, QStringLiteral("Fail"));
        if (download.Kind != 3)
            ++FDownloadIndex;
    }
    if (programPath.empty() && dataPath.empty() && softDataPath.empty())
        return;
    if (platform::MessageBox("To update you identified?", "Update",
                             platform::MB_YESNO | platform::MB_ICONQUESTION) != platform::IDYES)
        return;

    const int deleteUpdate =
        platform::TIniFile(FSettingsFile).ReadInteger(SectionSettings, KeyDeleteUpdate, DefaultDeleteUpdate);
    // The offered files that were not put in place, and of them those whose contents failed their check:
    // the run names them at its end instead of claiming success.
    std::vector<std::string> notUpdated;
    std::vector<std::string> checkFailed;
    const auto note = [&](const char* name, TInstallResult result) {
        if (result != TInstallResult::Installed)
            notUpdated.push_back(name);
        if (result == TInstallResult::CheckFailed)
            checkFailed.push_back(name);
    };
    if ((r & umData) != 0)
        note("KV.dat", dataPath.empty() ? TInstallResult::NotFetched
                                        : InstallDataFile("Updating the master data, please wait ...",
                                                          dataPath, folder + "update\\vData.dat",
                                                          folder + "KV.dat", FDataMd5, deleteUpdate));
    if ((r & umSoftData) != 0)
        note("soft.dat", softDataPath.empty()
                             ? TInstallResult::NotFetched
                             : InstallDataFile("Updating software-related data, please wait ...",
                                               softDataPath, folder + "update\\vSoft.dat",
                                               folder + "soft.dat", FSoftDataMd5, deleteUpdate));

    const bool running = IsProcessRunning(KVProgram);
    if (running) {
        KillProcessByName(KVProgram);
        platform::Sleep(2000);
    }
    if ((r & umProgram) != 0)
        note(KVProgram, programPath.empty()
                            ? TInstallResult::NotFetched
                            : InstallProgramFile(programPath, folder + KVProgram, deleteUpdate));
    // KV starts again detached, so that it outlives the updater; started again whether or not its file was
    // replaced.
    if (running)
        platform::ShellExecuteA(this, "open", folder + KVProgram, "", "", platform::SW_SHOWNORMAL);
    if (!notUpdated.empty()) {
        ShowState("Updates failed.");
        std::string text = "Can not update " + JoinNames(notUpdated) + "!";
        if (!checkFailed.empty())
            text += "\nThe check of the contents of " + JoinNames(checkFailed) + " failed.";
        platform::MessageBox(text, "Update", platform::MB_OK | platform::MB_ICONERROR);
        return;
    }
    ShowState("Updates completed.");
    platform::MessageBox("Updates completed!", "Update", platform::MB_OK | platform::MB_ICONINFORMATION);
}

TfrmUpdate::TInstallResult TfrmUpdate::InstallDataFile(const std::string& stateText,
                                                       const std::string& download, const std::string& work,
                                                       const std::string& target,
                                                       const std::string& expectedMd5, int deleteUpdate) {
    ShowState(stateText);
    if (!platform::FileExists(download))
        return TInstallResult::CheckFailed;
    int64_t size = 0;
    try {
        size = DecompressFile(download, work);
    } catch (const EDecompressionTruncated&) {
        // An empty download, or one the server cut off without announcing its length: not the file whose
        // digest the server sent. Other unpacking errors leave the run.
        return TInstallResult::CheckFailed;
    }
    if (size <= 0)
        return TInstallResult::CheckFailed;
    if (!HasDigest(work, expectedMd5))
        return TInstallResult::CheckFailed;
    // A copy that failed (a locked or read-only target) keeps what was fetched, so nothing is lost.
    if (!platform::CopyFileReplacing(work, target))
        return TInstallResult::CopyFailed;
    if (deleteUpdate == 1) {
        platform::DeleteFile(work);
        platform::DeleteFile(download);
    }
    return TInstallResult::Installed;
}

TfrmUpdate::TInstallResult TfrmUpdate::InstallProgramFile(const std::string& download,
                                                          const std::string& target, int deleteUpdate) {
    ShowState("Updating procedures, please wait ...");
    if (!platform::FileExists(download))
        return TInstallResult::CheckFailed;
    // The program comes as it is, not packed: its digest is that of the download itself.
    if (!HasDigest(download, FProgramMd5))
        return TInstallResult::CheckFailed;
    if (!platform::CopyFileReplacing(download, target))
        return TInstallResult::CopyFailed;
    if (deleteUpdate == 1)
        platform::DeleteFile(download);
    return TInstallResult::Installed;
}
