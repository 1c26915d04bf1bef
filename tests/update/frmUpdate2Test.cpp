// The updater's window and its run against a loopback update server: every reply case, every message, the
// downloads with their progress rows, the digests, "Delete Update", the abort question, failing and
// stalling servers, and the restart of a real KV process.
#include "update/frmUpdate2.h"

#include "common/publicFun.h"
#include "common/serverProtocol.h"
#include "platform/dateTime.h"
#include "platform/fileSystem.h"
#include "platform/messageBox.h"
#include "platform/peResources.h"
#include "platform/processes.h"
#include "platform/systemInfo.h"
#include "platform/sysUtils.h"
#include "platform/winePath.h"
#include "support/childProcess.h"
#include "support/hostFiles.h"
#include "support/loopbackServer.h"
#include "support/scopedVariable.h"
#include "support/tempMachine.h"
#include "support/updateFiles.h"
#include "tools/databaseWriter.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <openssl/evp.h>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <sstream>
#include <sys/stat.h>
#include <zlib.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// One message box as the run showed it, with the status line at that moment.
struct TBox {
    // The message the updater passed to the box. BoxTexts collects this field from each recorded
    // box, so most tests compare whole runs by their messages in order.
    std::string Text;
    // Tests check that the updater's own boxes carry the caption "Update", while the directory
    // error and the abort question use "Error" and "Confirm".
    std::string Caption;
    // Button and icon bits exactly as passed. The handler in init reads the low four bits to tell
    // a Yes/No question from a plain box.
    uint32_t Flags = 0;
    // The status label's text at the moment the box appeared, or empty when no window was made
    // through MakeWindow. This is how tests see that "Updates failed." was already shown behind an
    // error box.
    std::string State;
};

// Today's date as the downloads are named; the clock is fixed by the fixture.
const std::string Today = "20261210";

// Records each text a label shows when it is painted: the run repaints its status line after each change.
class TPaintedTexts : public QObject {
public:
    // Installs itself as the label's event filter, so each event the label gets, paints included,
    // passes through eventFilter first.
    explicit TPaintedTexts(QLabel* label) : FLabel(label) { label->installEventFilter(this); }
    // Only changes are kept. If the label paints "A", "A", "B", "A", this holds A, B, A, so
    // repeated repaints of the same text do not count as new states.
    std::vector<std::string> Texts;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == FLabel && event->type() == QEvent::Paint) {
            std::string text = FLabel->text().toStdString();
            // Only a text equal to the last one recorded is dropped. A text shown again after
            // another one is recorded again.
            if (Texts.empty() || Texts.back() != text)
                Texts.push_back(text);
        }
        // Returning false lets the paint reach the label, so recording never alters what is drawn.
        return false;
    }

private:
    // The filter compares against this pointer, so events of any other object that shares the
    // filter are ignored.
    QLabel* FLabel;
};

// Counts the paint events of a widget.
class TPaintCount : public QObject {
public:
    // Unlike TPaintedTexts it keeps no pointer, so any object it is installed on adds to the same
    // count.
    explicit TPaintCount(QWidget* widget) { widget->installEventFilter(this); }
    int Count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Every paint event adds one, and all other events add nothing.
        Count += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

} // namespace

// Qt Test fixture. Each private slot is a test that runs between init and cleanup, and a slot
// ending in _data supplies the rows for the slot of the same name.
class TfrmUpdate2Test : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void rendersTheWindow();
    void opensCentredOnItsScreen();
    void everyTextFitsItsPlace();
    void programFileCarriesItsVersionAndIcon();
    void withoutKVNothingIsAskedOrShown();
    void requestCarriesTheVersions();
    void repliesWithoutDownloads_data();
    void repliesWithoutDownloads();
    void checkUpdateEmptiesItsFieldsEachCall();
    void installsEveryFileAndCleansUp();
    void digestMismatchReplacesNothing();
    void aFileThatFailsItsCheckIsNamedAndTheRunEnds_data();
    void aFileThatFailsItsCheckIsNamedAndTheRunEnds();
    void closeDuringTheRequestEndsWithoutABox_data();
    void closeDuringTheRequestEndsWithoutABox();
    void deleteUpdateKeepsFilesUnlessOne_data();
    void deleteUpdateKeepsFilesUnlessOne();
    void answerNoLeavesTheDownloads();
    void updateFolderThatCannotBeCreated();
    void failedDownloadShowsTheErrorOnceAndStays();
    void serverTextInABoxIsShownAsPlainText();
    void serverThatCutsOrStallsATransfer_data();
    void serverThatCutsOrStallsATransfer();
    void downloadAddressesOtherThanHttpAreRefused();
    void progressGoesToTheRowOfTheDownload();
    void progressCellCountsWholeKilobytes_data();
    void progressCellCountsWholeKilobytes();
    void progressIsDrawnAFewTimesASecond();
    void abortDuringADownload();
    void closeAnsweredNoLetsTheDownloadGoOn();
    void unpackErrorLeavesTheRun();
    void lockedTargetsAreReportedAndTheirDownloadsKept();
    void readOnlyProgramFolder();
    void aDoubleClickIsOneClick();
    void trayIconRestoresAMinimisedWindow();
    void realKVIsEndedAndStartedAgain();
    void kvNotRunningIsNotStarted();
    void serverWhoseReplyNeverEnds();

private:
    // Valid only between init and cleanup, because FMachine is made in init and reset in cleanup.
    fs::path Program(const std::string& name) const { return FMachine->ProgramFolder() / name; }
    fs::path UpdateFolder(const std::string& name) const { return Program("update") / name; }
    // Returns the names of the update folder's entries, sorted so that comparisons do not depend
    // on directory order. An absent folder gives an empty list, just as an empty folder does.
    std::vector<std::string> UpdateFolderNames() const;
    // The update server's reply naming the three downloads (empty for a file not offered).
    void OfferFiles(const std::string& program, const std::string& data, const std::string& softData,
                    const std::string& programMd5, const std::string& dataMd5, const std::string& softDataMd5,
                    const std::string& result = "1");
    // A new program and new databases (packed), served with their true digests, for the files of Mask.
    void OfferNewFiles(int mask);
    // A real KV in the program folder, running; and a new program for it (the same KV with bytes of its own
    // at the end) offered with the new master data, under the digests given.
    void StartRealKV(TChildProcess& kv);
    // A false flag serves the digest of some other text for that file, so only that file fails its
    // check while the other one installs.
    void OfferRealProgramAndData(bool goodProgramDigest = true, bool goodDataDigest = true);
    // Besides making the window, it records it in FCurrent for the message box handler and in the
    // global form variable.
    std::unique_ptr<TfrmUpdate> MakeWindow();
    // Shows the window (its activation starts the run) and waits until the program is told to end.
    bool RunToEnd(TfrmUpdate& window, int timeoutMs = 20000);
    // The texts of all recorded boxes, in the order they were shown.
    std::vector<std::string> BoxTexts() const;
    // Reads one cell of the download list. Column 0 holds the download's file name and column 1
    // its progress or state.
    static std::string Cell(TfrmUpdate& window, int row, int column);
    // Process ids whose executable is this machine's program-folder KV.exe. A KV run from any
    // other folder is not counted.
    std::vector<uint32_t> KVProcesses() const;

    // A fresh temporary machine for each test, so files written by one test never reach the next.
    std::unique_ptr<TTempMachine> FMachine;
    std::unique_ptr<TLoopbackServer> FServer;
    // Points the updater at the loopback server for the life of the test. It is reset in cleanup
    // before the server goes.
    std::unique_ptr<TScopedVariable> FServerVariable;
    std::vector<TBox> FBoxes;
    // Decides the answer to each Yes/No box. init sets it to always answer Yes.
    std::function<int(const TBox&)> FAnswer;
    // Each pause the updater asked for, in milliseconds. Tests expect {1000, 2000} when a running
    // KV was ended and an empty list otherwise.
    std::vector<unsigned> FSleeps;
    // Runs after each recorded pause, so a test can look at the files at that exact point of the
    // run.
    std::function<void()> FOnSleep;
    TfrmUpdate* FCurrent = nullptr;
    // The unpacked contents that a successful install must leave in KV.exe, KV.dat and soft.dat.
    std::string FNewProgram;
    std::string FNewData;
    std::string FNewSoftData;
};

void TfrmUpdate2Test::init() {
    FMachine = std::make_unique<TTempMachine>();
    // The updater finds its program folder from its own module path, so that path is pointed into
    // the temporary folder.
    platform::SetModuleFileNameForTesting(Program("Update.exe"));
    FMachine->WriteHostFile(Program("Update.exe"), "the updater");
    // A placeholder, not a runnable program. Tests that need a real KV copy the built one over it.
    FMachine->WriteHostFile(Program("KV.exe"), "old program");
    // Keeps the program file executable. installsEveryFileAndCleansUp checks that the replaced
    // file still has these 0755 bits.
    fs::permissions(Program("KV.exe"), fs::perms(0755));
    // Half a second after a whole one: KV sends the same version for this time (the even neighbour).
    const timespec times[2] = {{1700000004, 500000000}, {1700000004, 500000000}};
    // Both the access and the modification time are set. requestCarriesTheVersions expects
    // ProgramVer=1700000004 in the request.
    utimensat(AT_FDCWD, Program("KV.exe").c_str(), times, 0);
    TDatabaseWriter database;
    // This stamp and the next are sent as DataVer and SoftDataVer, 1600000000 and 1600000100,
    // while KV.dat is present.
    database.DataStamp = 1600000000;
    database.SoftStamp = 1600000100;
    database.WriteFiles(FMachine->ProgramFolder());

    FServer = std::make_unique<TLoopbackServer>();
    // The updater reads its server address from this variable. Here it is the loopback server's
    // /communicate.php.
    FServerVariable =
        std::make_unique<TScopedVariable>("KORVANE_SERVER_URL", FServer->Url("/communicate.php").c_str());
    FBoxes.clear();
    FSleeps.clear();
    FOnSleep = nullptr;
    // By default every question is answered Yes, so a run goes through confirmation to installing.
    FAnswer = [](const TBox&) { return platform::IDYES; };
    // A fixed clock at noon on the day in Today, so download names such as "KV_20261210.dat" are
    // predictable.
    platform::SetClockForTesting([] { return platform::EncodeDateTime(2026, 12, 10, 12, 0, 0); });
    // Pauses the updater asks for are recorded here instead of being taken from the platform's own
    // timing.
    platform::SetSleepForTesting([this](unsigned milliseconds) {
        FSleeps.push_back(milliseconds);
        if (FOnSleep)
            FOnSleep();
    });
    platform::SetMessageBoxHandler([this](const std::string& text, const std::string& caption,
                                          uint32_t flags) {
        // The status line is read only when a window was made through MakeWindow, so boxes shown
        // before that record an empty State.
        TBox box{text, caption, flags, FCurrent != nullptr ? FCurrent->labState->text().toStdString() : ""};
        FBoxes.push_back(box);
        // The button choice sits in the low four bits, so icon bits such as MB_ICONQUESTION do not
        // stop a Yes/No box from being recognised. Only those boxes consult FAnswer.
        if ((flags & 0x0F) == platform::MB_YESNO)
            return FAnswer(box);
        // Every other box is answered OK at once, so error and information boxes never block a
        // run.
        return platform::IDOK;
    });
}

void TfrmUpdate2Test::cleanup() {
    // Ends any KV left running from the program folder. This must come before FMachine is reset,
    // because KVProcesses needs FMachine to build the path it matches.
    for (uint32_t process : KVProcesses())
        platform::TerminateProcess(process);
    // Stops the handler from reading the status line of a window that the test has already
    // destroyed.
    FCurrent = nullptr;
    platform::SetMessageBoxHandler(nullptr);
    platform::SetMessageBoxDispatcher(nullptr);
    platform::SetSleepForTesting(nullptr);
    platform::SetClockForTesting(nullptr);
    // Clears the 400 ms read time-out that some tests set, so later tests wait as long as the
    // updater normally does.
    SetServerReadTimeoutForTesting(0);
    // The variable is restored before the server it points at is destroyed, and the temporary
    // machine goes last.
    FServerVariable.reset();
    FServer.reset();
    FMachine.reset();
}

std::vector<std::string> TfrmUpdate2Test::UpdateFolderNames() const {
    std::vector<std::string> names;
    // When the update folder is missing, for example when nothing was offered, the list is simply
    // empty.
    if (fs::is_directory(Program("update")))
        for (const auto& entry : fs::directory_iterator(Program("update")))
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void TfrmUpdate2Test::OfferFiles(const std::string& program, const std::string& data,
                                 const std::string& softData, const std::string& programMd5,
                                 const std::string& dataMd5, const std::string& softDataMd5,
                                 const std::string& result) {
    // The reply is a run of name=value lines ending in CRLF, with the offer after two empty lines.
    // An empty address gives a line like "Data=" with nothing after it, and
    // checkUpdateEmptiesItsFieldsEachCall shows that it reads as not offered.
    FServer->Answer("/communicate.php", "System=Rudarorovod\r\nCommand=Update\r\nServer=test\r\nResult=" +
                                            result + "\r\n\r\n\r\nProgram=" + program + "\r\nData=" + data +
                                            "\r\nSoft=" + softData + "\r\nProgramMd5=" + programMd5 +
                                            "\r\nDataMd5=" + dataMd5 + "\r\nSoftMd5=" + softDataMd5 + "\r\n");
}

void TfrmUpdate2Test::OfferNewFiles(int mask) {
    // "new program " is 12 bytes, so this program is 5012 bytes long, which the progress cell
    // shows as 5012 / 1024 = 4 KB.
    FNewProgram = "new program " + std::string(5000, 'p');
    TDatabaseWriter database;
    database.DataStamp = 1700000500;
    database.SoftStamp = 1700000600;
    // This entry makes the new databases differ from the ones written in init, so a replaced
    // KV.dat can be told from the old one.
    database.Add("ID1", "Acme Tool", 2).File(1, "{pf}\\Acme\\acme.exe");
    FNewData = database.DataFileContent();
    FNewSoftData = database.SoftFileContent();
    // The program is served as it is, but the databases are served packed. The digests offered
    // below are of the unpacked contents, so they only match after the updater has unpacked the
    // download.
    FServer->Answer("/files/p.exe", FNewProgram);
    FServer->Answer("/files/d.dat", Packed(FNewData));
    FServer->Answer("/files/s.dat", Packed(FNewSoftData));
    // Bit 1 offers the program, bit 2 the master data and bit 4 the software data. A mask of 5,
    // for example, offers the program and soft data only. All three digests are sent whatever the
    // mask.
    OfferFiles((mask & 1) != 0 ? FServer->Url("/files/p.exe") : "",
               (mask & 2) != 0 ? FServer->Url("/files/d.dat") : "",
               (mask & 4) != 0 ? FServer->Url("/files/s.dat") : "", Md5Text(FNewProgram), Md5Text(FNewData),
               Md5Text(FNewSoftData));
}

void TfrmUpdate2Test::StartRealKV(TChildProcess& kv) {
    // Replaces the placeholder program with the real built KV, overwriting it.
    fs::copy_file(KORVANE_KV_PROGRAM, Program("KV.exe"), fs::copy_options::overwrite_existing);
    QVERIFY(kv.Start(Program("KV.exe"), {"KV.exe"}));
    // Waits up to 10 s until exactly this child is seen running as the program folder's KV.exe, so
    // the updater will find it when it looks.
    QTRY_COMPARE_WITH_TIMEOUT(KVProcesses(), std::vector<uint32_t>{kv.ProcessId()}, 10000);
}

void TfrmUpdate2Test::OfferRealProgramAndData(bool goodProgramDigest, bool goodDataDigest) {
    // Mask 3 sets up the data download and FNewData. The program's answer and the offer are then
    // replaced by the lines that follow.
    OfferNewFiles(3);
    FNewProgram = ReadHostFile(KORVANE_KV_PROGRAM) + "new build";
    FServer->Answer("/files/p.exe", FNewProgram);
    // Soft data is not offered, so only KV.exe and KV.dat take part in the run.
    OfferFiles(FServer->Url("/files/p.exe"), FServer->Url("/files/d.dat"), "",
               Md5Text(goodProgramDigest ? FNewProgram : "another program"),
               Md5Text(goodDataDigest ? FNewData : "another database"), "");
}

std::unique_ptr<TfrmUpdate> TfrmUpdate2Test::MakeWindow() {
    // The caller owns the window. Because FCurrent and the global keep a plain pointer to it, they
    // go stale once it is destroyed.
    auto window = std::make_unique<TfrmUpdate>();
    FCurrent = window.get();
    // The form variable, as the program's main block sets it.
    frmUpdate = FCurrent;
    return window;
}

bool TfrmUpdate2Test::RunToEnd(TfrmUpdate& window, int timeoutMs) {
    // The spy is made before show, so an end request emitted during the show or activation is
    // still counted.
    QSignalSpy ended(&window, &TfrmUpdate::ProgramEndRequested);
    window.show();
    window.activateWindow();
    // qWaitFor keeps the event loop turning, so the updater and the loopback server make progress
    // while the test waits. It returns false on time-out, which callers turn into a QVERIFY
    // failure.
    return QTest::qWaitFor([&] { return ended.count() > 0; }, timeoutMs);
}

std::vector<std::string> TfrmUpdate2Test::BoxTexts() const {
    std::vector<std::string> texts;
    for (const TBox& box : FBoxes)
        texts.push_back(box.Text);
    return texts;
}

std::string TfrmUpdate2Test::Cell(TfrmUpdate& window, int row, int column) {
    QTreeWidgetItem* item = window.lstvDownload->topLevelItem(row);
    // A missing row yields "<no row>", so a comparison fails with a readable value instead of
    // dereferencing null.
    return item != nullptr ? item->text(column).toStdString() : "<no row>";
}

std::vector<uint32_t> TfrmUpdate2Test::KVProcesses() const {
    std::vector<uint32_t> found;
    // Matching uses the Windows form of the path, because the snapshot lists each executable under
    // its Windows name. Without FMachine the path is empty and nothing matches.
    const std::string kv = FMachine ? platform::ToWindowsPath(Program("KV.exe")) : "";
    for (const auto& entry : platform::CreateProcessSnapshot())
        if (!kv.empty() && platform::SameText(entry.ExeFile, kv))
            found.push_back(entry.ProcessId);
    return found;
}

using Strings = std::vector<std::string>;

void TfrmUpdate2Test::rendersTheWindow() {
    auto window = MakeWindow();
    QCOMPARE(window->windowTitle(), QStringLiteral("Update"));
    QCOMPARE(window->size(), QSize(448, 296));
    // Minimum and maximum are equal, so the window cannot be resized.
    QCOMPARE(window->minimumSize(), window->maximumSize());
    QVERIFY(window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    QCOMPARE(window->sbtnUpdate->text(), QStringLiteral("Update"));
    QCOMPARE(window->sbtnCancel->text(), QStringLiteral("Cancel"));
    QCOMPARE(window->sbtnUpdate->geometry(), QRect(258, 11, 81, 25));
    QCOMPARE(window->sbtnCancel->geometry(), QRect(354, 11, 81, 25));
    // The status line reaches to the buttons and holds two lines, so that its longest text fits.
    QCOMPARE(window->labState->geometry(), QRect(16, 6, 234, 38));
    QVERIFY(window->labState->wordWrap());
    QCOMPARE(window->labState->text(), QString());
    QCOMPARE(window->panButton->height(), 50);
    QCOMPARE(window->panMLeft->width(), 133);
    QCOMPARE(window->lstvDownload->height(), 203);
    QCOMPARE(window->panMBottom->height(), 41);
    QCOMPARE(window->Gauge->geometry(), QRect(8, 8, 297, 24));
    QCOMPARE(window->Gauge->value(), 0);
    QCOMPARE(window->Bevel1->height(), 2);
    QCOMPARE(window->lstvDownload->headerItem()->text(0), QStringLiteral("File Name"));
    QCOMPARE(window->lstvDownload->headerItem()->text(1), QStringLiteral("downloads"));
    QCOMPARE(window->lstvDownload->header()->sectionSize(0), 200);
    QCOMPARE(window->lstvDownload->header()->sectionSize(1), 90);
    QVERIFY(!window->lstvDownload->header()->sectionsClickable());
    QCOMPARE(window->lstvDownload->topLevelItemCount(), 0);
    QCOMPARE(window->TrayIcon().toolTip(), QStringLiteral("Online update"));
    QVERIFY(window->findChild<QLabel*>("imgLeft") != nullptr);
    // The side picture is the JPEG stored with the window: white lettering on the blue.
    const QImage side = window->imgLeft->pixmap().toImage();
    QCOMPARE(side.size(), QSize(133, 244));
    int white = 0;
    int blue = 0;
    // Counts near-white pixels and strongly blue pixels over the whole picture. The two bounds
    // below only check that lettering and a blue ground are there, not the exact picture.
    for (int y = 0; y < side.height(); ++y)
        for (int x = 0; x < side.width(); ++x) {
            const QColor c = side.pixelColor(x, y);
            white += c.red() > 230 && c.green() > 230 && c.blue() > 230 ? 1 : 0;
            blue += c.blue() > 150 && c.red() < 80 ? 1 : 0;
        }
    QVERIFY(white > 500);
    QVERIFY(blue > 10000);
    QImage picture = window->grab().toImage();
    QCOMPARE(picture.size(), QSize(448, 296));
    // The gauge's bar colour and the list's cream background, as drawn.
    window->Gauge->setValue(60);
    picture = window->grab().toImage();
    // The offsets add the side panel's 133-pixel width and the list's 203-pixel height to a point
    // inside the gauge's own geometry of (8, 8).
    QCOMPARE(picture.pixelColor(133 + 8 + 20, 203 + 8 + 12), QColor(0, 130, 203));
    // A point of the list area to the right of the side panel, which is expected in cream.
    QCOMPARE(picture.pixelColor(133 + 150, 150), QColor(0xFF, 0xFB, 0xF0));
    window->Gauge->setValue(0);
    const QString file = QStringLiteral(KORVANE_RENDER_FOLDER "/frmUpdate2.png");
    // Saves the rendering as a picture file for a person to look at. The test only checks that the
    // save worked.
    QVERIFY(window->grab().save(file));
}

// Every text the window can show, measured with the window's own font against the room its place gives it:
// no text is cut off or elided.
void TfrmUpdate2Test::everyTextFitsItsPlace() {
    auto window = MakeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // A text fits when it needs no more width and no more height than its room. A failure prints
    // both sizes for that text.
    const auto fits = [](const QRect& needed, const QRect& room, const QString& text) {
        const bool ok = needed.width() <= room.width() && needed.height() <= room.height();
        if (!ok)
            qWarning("%s needs %dx%d, has %dx%d", qPrintable(text), needed.width(), needed.height(),
                     room.width(), room.height());
        return ok;
    };
    // The status line, with the alignment and wrapping it is drawn with.
    QLabel* state = window->labState;
    const QRect stateRoom = state->contentsRect();
    const Strings states{"Updating the master data, please wait ...",
                         "Updating software-related data, please wait ...",
                         "Updating procedures, please wait ...", "Updates completed.", "Updates failed."};
    for (const std::string& text : states) {
        const QString shown = QString::fromStdString(text);
        // The label's own alignment and wrapping are used, so the size is measured as the label
        // would wrap the text across its two lines.
        const int flags = static_cast<int>(state->alignment()) | (state->wordWrap() ? Qt::TextWordWrap : 0);
        const QRect needed = state->fontMetrics().boundingRect(stateRoom, flags, shown);
        QVERIFY(fits(needed, stateRoom, shown));
    }
    // Shows one of the longer status texts so the saved picture shows it wrapped.
    state->setText(QString::fromStdString(states[1]));
    QVERIFY(window->grab().save(QStringLiteral(KORVANE_RENDER_FOLDER "/frmUpdate2-state.png")));

    // The list's cells, within the text margins the style keeps in each: the download names (the widest
    // date), and the column of the progress up to the largest download's count.
    QTreeWidget* list = window->lstvDownload;
    const Strings names{"Rudarorovod_20281228.exe", "KV_20281228.dat", "Soft_20281228.dat"};
    // The progress cell's extremes: the word shown while downloading, the word shown on a failure,
    // and a count of 1024 × 1024 KB.
    const Strings cells{"downloading", "Fail", "1048576 KB"};
    for (size_t i = 0; i < names.size(); ++i) {
        auto* row =
            new QTreeWidgetItem(list, {QString::fromStdString(names[i]), QString::fromStdString(cells[i])});
        row->setTextAlignment(1, Qt::AlignCenter);
    }
    // This margin is taken from each side of the text rectangle below, so that a text touching the
    // cell's edge still counts as too wide.
    const int textMargin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
    for (int row = 0; row < list->topLevelItemCount(); ++row)
        for (int column = 0; column < 2; ++column) {
            const QModelIndex index = list->model()->index(row, column);
            QStyleOptionViewItem option;
            option.initFrom(list->viewport());
            option.rect = list->visualRect(index);
            option.font = list->font();
            option.fontMetrics = list->fontMetrics();
            option.features = QStyleOptionViewItem::HasDisplay;
            option.text = index.data().toString();
            // Uses each cell's own alignment, so the centred progress column is measured as drawn.
            option.displayAlignment = Qt::Alignment(index.data(Qt::TextAlignmentRole).toInt());
            const QRect room = list->style()
                                   ->subElementRect(QStyle::SE_ItemViewItemText, &option, list)
                                   .adjusted(textMargin, 0, -textMargin, 0);
            const QRect needed = list->fontMetrics().boundingRect(option.text);
            // The room is checked against the text's width and one line of the font's height.
            QVERIFY(fits(QRect(0, 0, needed.width(), list->fontMetrics().height()), room, option.text));
        }
    // The column headers and the buttons.
    QHeaderView* header = list->header();
    const int headerMargin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    for (int column = 0; column < 2; ++column) {
        const QString text = list->headerItem()->text(column);
        // A header title needs its advance plus the style's header margin on both sides.
        const int needed = header->fontMetrics().horizontalAdvance(text) + 2 * headerMargin;
        QVERIFY(fits(QRect(0, 0, needed, 0), QRect(0, 0, header->sectionSize(column), 0), text));
    }
    for (QToolButton* button : {window->sbtnUpdate, window->sbtnCancel})
        QVERIFY(fits(QRect(QPoint(), button->sizeHint()), button->rect(), button->text()));
}

void TfrmUpdate2Test::opensCentredOnItsScreen() {
    // Without KV.exe the run asks nothing of the server and shows no box, so showing the window
    // starts no network traffic.
    fs::remove(Program("KV.exe"));
    auto window = MakeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The whole window, frame included, in the middle of the screen's room for windows; its size and
    // buttons as they were.
    const QRect frame = window->frameGeometry();
    const QRect available = window->screen()->availableGeometry();
    // The frame must differ from the client size. Otherwise the centring check would not be
    // testing the frame at all.
    QVERIFY2(frame.size() != window->size(), "the platform gives the window a frame");
    // Two pixels of slack allow for the rounding of odd sizes when the window is centred.
    QVERIFY2((frame.center() - available.center()).manhattanLength() <= 2,
             (std::to_string(frame.x()) + "," + std::to_string(frame.y()) + " in " +
              std::to_string(available.width()) + "x" + std::to_string(available.height()))
                 .c_str());
    QCOMPARE(window->size(), QSize(448, 296));
    QVERIFY(window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
}

void TfrmUpdate2Test::programFileCarriesItsVersionAndIcon() {
    // The built updater program, checked as a file rather than as a running process.
    const std::string program = platform::ToWindowsPath(KORVANE_UPDATE_PROGRAM);
    QCOMPARE(platform::ExtractFileName(program), std::string("Update.exe"));
    std::string version;
    GetFileVersion(program, version);
    // The file version is the project version with a fourth part of ".0".
    QCOMPARE(version, std::string(KORVANE_VERSION ".0"));
    platform::TIconImage large;
    platform::TIconImage small;
    platform::TIconImage iconLarge;
    platform::TIconImage iconSmall;
    // 2 means that both a large and a small icon were found at index 0.
    QCOMPARE(platform::ExtractIconPair(program, 0, large, small), 2);
    QCOMPARE(platform::ExtractIconPair(platform::ToWindowsPath(KORVANE_UPDATE_ICON), 0, iconLarge, iconSmall),
             2);
    // Only the large icons are compared. The program's large icon must be the same pixels as the
    // icon file's.
    QVERIFY(large.Pixels == iconLarge.Pixels);
}

void TfrmUpdate2Test::withoutKVNothingIsAskedOrShown() {
    fs::remove(Program("KV.exe"));
    auto window = MakeWindow();
    QVERIFY(RunToEnd(*window));
    // No request at all, because the run ends before contacting the server when KV.exe is missing.
    QCOMPARE(FServer->RequestCount(), size_t{0});
    QVERIFY(FBoxes.empty());
    QVERIFY(!window->isVisible());
    QVERIFY(!window->TrayIcon().isVisible());
    // The Update button stays enabled, since no run took place.
    QVERIFY(window->sbtnUpdate->isEnabled());
    // The settings file is there all the same, with its default text.
    QVERIFY(ReadHostFile(Program("Settings.ini")).starts_with("[Settings]\r\nView Style=2\r\n"));
}

void TfrmUpdate2Test::requestCarriesTheVersions() {
    // Result=0 offers nothing, so each run ends after its single request.
    FServer->Answer("/communicate.php", "System=Rudarorovod\r\nCommand=Update\r\n\r\nResult=0\r\n");
    {
        auto window = MakeWindow();
        // The window is destroyed at the end of this block, before the second run makes its own
        // window.
        QVERIFY(RunToEnd(*window));
    }
    // Without KV.dat, the second request shows how the versions are read when the master data is
    // missing.
    fs::remove(Program("KV.dat"));
    {
        auto window = MakeWindow();
        QVERIFY(RunToEnd(*window));
    }
    auto requests = FServer->Requests();
    QCOMPARE(requests.size(), size_t{2});
    QCOMPARE(requests[0].Method, std::string("POST"));
    QCOMPARE(requests[0].Target, std::string("/communicate.php"));
    // ProgramVer carries the seconds set on KV.exe in init, and DataVer and SoftDataVer carry the
    // stamps written there.
    QCOMPARE(requests[0].Body,
             std::string("System=Rudarorovod&Command=Update&ProgramVer=1700000004&DataVer=1600000000"
                         "&SoftDataVer=1600000100"));
    QCOMPARE(requests[0].Header("Content-Type"), std::string("application/x-www-form-urlencoded"));
    QCOMPARE(requests[0].Header("Accept"), std::string("text/html, */*"));
    QCOMPARE(requests[0].Header("User-Agent"), std::string("Mozilla/3.0 (compatible; Indy Library)"));
    // Without KV.dat both database versions are 0, although soft.dat is there.
    QCOMPARE(requests[1].Body,
             std::string("System=Rudarorovod&Command=Update&ProgramVer=1700000004&DataVer=0&SoftDataVer=0"));
}

void TfrmUpdate2Test::repliesWithoutDownloads_data() {
    QTest::addColumn<QString>("reply");
    // 200 serves the reply text as it is. 0 and 1 are no HTTP codes: 0 points the updater at a
    // refusing port and 1 makes the server silent until the time-out. Any other number is served
    // as a failing status.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<uint>("icon");
    const QString latest = "The current version is the latest version!";
    const QString failure = "Connects to the server failure!";
    const QString head = "System=Rudarorovod\r\nCommand=Update\r\n\r\n";
    const uint info = platform::MB_ICONINFORMATION;
    const uint error = platform::MB_ICONERROR;
    // Result 0, Result 1 without addresses, a Result that is not a number, and -3 give the
    // information box. -1, -6, -7, a missing Result line and any other system or command give the
    // error box.
    QTest::newRow("nothing new") << head + "Result=0\r\n\r\n\r\nP=http://x/p" << 200 << latest << info;
    QTest::newRow("no address") << head + "Result=1\r\n\r\n\r\n\r\n\r\n\r\n" << 200 << latest << info;
    QTest::newRow("result not a number")
        << head + "Result=new\r\n\r\n\r\nP=http://x/p" << 200 << latest << info;
    QTest::newRow("no result line") << head << 200 << failure << error;
    QTest::newRow("result -3") << head + "Result=-3" << 200 << latest << info;
    QTest::newRow("result -1") << head + "Result=-1" << 200 << failure << error;
    QTest::newRow("result -6") << head + "Result=-6\r\n\r\n\r\nP=http://x/p" << 200 << failure << error;
    QTest::newRow("result -7") << head + "Result=-7" << 200 << failure << error;
    QTest::newRow("another server") << "<html>hello</html>" << 200 << failure << error;
    QTest::newRow("another command") << "System=Rudarorovod\r\nCommand=SubmitSoft\r\n\r\nResult=1" << 200
                                     << failure << error;
    // A request that failed, or a reply that says nothing, is no news of the latest version.
    QTest::newRow("empty reply") << "" << 200 << failure << error;
    QTest::newRow("HTTP error") << head + "Result=1\r\n\r\n\r\nP=http://x/p" << 500 << failure << error;
    QTest::newRow("unreachable") << "" << 0 << failure << error;
    QTest::newRow("time-out") << "" << 1 << failure << error;
}

void TfrmUpdate2Test::repliesWithoutDownloads() {
    QFETCH(QString, reply);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(uint, icon);
    // A loopback port of the test's own that refuses every connection.
    TRefusingPort refusing;
    // This overrides the fixture's variable for the test's length. Being declared inside the test,
    // it is undone before cleanup resets the fixture's own.
    std::unique_ptr<TScopedVariable> unreachable;
    if (status == 0)
        unreachable =
            std::make_unique<TScopedVariable>("KORVANE_SERVER_URL", refusing.Url("/communicate.php").c_str());
    else if (status == 1) {
        FServer->StaySilent("/communicate.php");
        // A 400 ms read time-out keeps the time-out row short.
        SetServerReadTimeoutForTesting(400);
    } else if (status != 200)
        FServer->Fail("/communicate.php", status, "Internal Server Error");
    else
        FServer->Answer("/communicate.php", reply.toStdString());
    auto window = MakeWindow();
    QVERIFY(RunToEnd(*window));
    QCOMPARE(BoxTexts(), Strings{message.toStdString()});
    QCOMPARE(FBoxes[0].Caption, std::string("Update"));
    QCOMPARE(FBoxes[0].Flags, platform::MB_OK | icon);
    QCOMPARE(window->lstvDownload->topLevelItemCount(), 0);
    // With the refusing port the request never reaches FServer, so it counts no request.
    QCOMPARE(FServer->RequestCount(), static_cast<size_t>(status == 0 ? 0 : 1));
    // No update folder is created when nothing is offered.
    QVERIFY(!fs::exists(Program("update")));
    // Nothing was installed and KV was left alone.
    QCOMPARE(ReadHostFile(Program("KV.exe")), std::string("old program"));
    // No pause means that no attempt was made to end KV.
    QCOMPARE(FSleeps, std::vector<unsigned>{});
}

void TfrmUpdate2Test::checkUpdateEmptiesItsFieldsEachCall() {
    auto window = MakeWindow();
    // The offer names a program and a data address, no soft data address, and all three digests.
    OfferFiles("http://h/p", "http://h/d", "", "pm", "dm", "sm");
    QCOMPARE(window->CheckUpdate("1", "2", "3"), 3);
    QCOMPARE(window->ProgramUrl(), std::string("http://h/p"));
    QCOMPARE(window->DataUrl(), std::string("http://h/d"));
    QCOMPARE(window->SoftDataUrl(), std::string());
    QCOMPARE(window->ProgramMd5(), std::string("pm"));
    QCOMPARE(window->DataMd5(), std::string("dm"));
    QCOMPARE(window->SoftDataMd5(), std::string("sm"));
    // A failed request: -1, and nothing of the last reply is left.
    FServer->Fail("/communicate.php", 503, "Service Unavailable");
    QCOMPARE(window->CheckUpdate("1", "2", "3"), -1);
    // Pointers to the getters' references let one loop check all six fields after the failed call.
    for (const std::string* field : {&window->ProgramUrl(), &window->DataUrl(), &window->SoftDataUrl(),
                                     &window->ProgramMd5(), &window->DataMd5(), &window->SoftDataMd5()})
        QCOMPARE(*field, std::string());
}

void TfrmUpdate2Test::installsEveryFileAndCleansUp() {
    OfferNewFiles(7);
    auto window = MakeWindow();
    TPaintedTexts states(window->labState);
    bool rendered = false;
    // The picture is saved when the confirmation question appears, which is after every download
    // has its row and count.
    FAnswer = [&](const TBox& box) {
        if (box.Text == "To update you identified?")
            rendered = window->grab().save(QStringLiteral(KORVANE_RENDER_FOLDER "/frmUpdate2-downloads.png"));
        return platform::IDYES;
    };
    QVERIFY(RunToEnd(*window));
    QVERIFY(rendered);
    QCOMPARE(BoxTexts(), (Strings{"To update you identified?", "Updates completed!"}));
    QCOMPARE(FBoxes[0].Flags, platform::MB_YESNO | platform::MB_ICONQUESTION);
    QCOMPARE(FBoxes[1].Flags, platform::MB_OK | platform::MB_ICONINFORMATION);
    QCOMPARE(FBoxes[1].State, std::string("Updates completed."));
    const Strings shown{"Updating the master data, please wait ...",
                        "Updating software-related data, please wait ...",
                        "Updating procedures, please wait ...", "Updates completed."};
    Strings painted;
    // Empty texts are left out, because the label is blank before the run begins and again after
    // it ends.
    std::copy_if(states.Texts.begin(), states.Texts.end(), std::back_inserter(painted),
                 [](const std::string& text) { return !text.empty(); });
    // The states are painted in this order: master data first, then software data, then the
    // program.
    QCOMPARE(painted, shown);
    QCOMPARE(window->lstvDownload->topLevelItemCount(), 3);
    QCOMPARE(Cell(*window, 0, 0), "Rudarorovod_" + Today + ".exe");
    QCOMPARE(Cell(*window, 1, 0), "KV_" + Today + ".dat");
    QCOMPARE(Cell(*window, 2, 0), "Soft_" + Today + ".dat");
    // Each progress cell ends on the whole kilobytes of the bytes actually fetched. For the
    // databases that is the packed size, not the installed size.
    QCOMPARE(Cell(*window, 0, 1), std::to_string(FNewProgram.size() / 1024) + " KB");
    QCOMPARE(Cell(*window, 1, 1), std::to_string(Packed(FNewData).size() / 1024) + " KB");
    QCOMPARE(Cell(*window, 2, 1), std::to_string(Packed(FNewSoftData).size() / 1024) + " KB");
    QCOMPARE(ReadHostFile(Program("KV.exe")), FNewProgram);
    QCOMPARE(ReadHostFile(Program("KV.dat")), FNewData);
    QCOMPARE(ReadHostFile(Program("soft.dat")), FNewSoftData);
    // The program stays runnable; the downloads and work files are gone, the folder stays.
    QCOMPARE(fs::status(Program("KV.exe")).permissions(), fs::perms(0755));
    // The downloads and the unpacked work files are gone, but the folder itself was kept.
    QCOMPARE(UpdateFolderNames(), Strings{});
    QVERIFY(fs::is_directory(Program("update")));
    // One update request and three downloads.
    QCOMPARE(FServer->RequestCount(), size_t{4});
    // The placeholder KV.exe is not running, so nothing had to be ended and no pause was asked.
    QCOMPARE(FSleeps, std::vector<unsigned>{});
    QVERIFY(window->sbtnUpdate->isEnabled());
    // The status line is cleared when the run ends, after the final box.
    QCOMPARE(window->labState->text(), QString());
}

void TfrmUpdate2Test::digestMismatchReplacesNothing() {
    OfferNewFiles(7);
    // The digests are compared as texts, case and all.
    OfferFiles(FServer->Url("/files/p.exe"), FServer->Url("/files/d.dat"), FServer->Url("/files/s.dat"),
               Md5Text("another program"), QString::fromStdString(Md5Text(FNewData)).toUpper().toStdString(),
               "");
    auto window = MakeWindow();
    QVERIFY(RunToEnd(*window));
    QCOMPARE(BoxTexts(),
             (Strings{"To update you identified?",
                      "Can not update KV.dat, soft.dat, KV.exe!\nThe check of the contents of KV.dat, "
                      "soft.dat, KV.exe failed."}));
    QCOMPARE(FBoxes[1].Flags, platform::MB_OK | platform::MB_ICONERROR);
    QCOMPARE(FBoxes[1].State, std::string("Updates failed."));
    QCOMPARE(ReadHostFile(Program("KV.exe")), std::string("old program"));
    QVERIFY(ReadHostFile(Program("KV.dat")) != FNewData);
    QVERIFY(ReadHostFile(Program("soft.dat")) != FNewSoftData);
    // The failed files keep their downloads, and the databases also keep their unpacked copies
    // vData.dat and vSoft.dat.
    QCOMPARE(UpdateFolderNames(), (Strings{"KV_" + Today + ".dat", "Rudarorovod_" + Today + ".exe",
                                           "Soft_" + Today + ".dat", "vData.dat", "vSoft.dat"}));
    // vData.dat holds the unpacked contents, which matched the real digest apart from its letter
    // case.
    QCOMPARE(ReadHostFile(UpdateFolder("vData.dat")), FNewData);
}

void TfrmUpdate2Test::aFileThatFailsItsCheckIsNamedAndTheRunEnds_data() {
    QTest::addColumn<QString>("data");
    QTest::addColumn<bool>("goodProgram");
    // "empty", "cut" and "digest" spoil the KV.dat download in turn, while "good" leaves it intact
    // and the program's digest fails instead.
    QTest::newRow("KV.dat empty") << "empty" << true;
    QTest::newRow("KV.dat cut after 40 bytes") << "cut" << true;
    QTest::newRow("KV.dat with another digest") << "digest" << true;
    QTest::newRow("KV.exe with another digest") << "good" << false;
}

// The server offers the program and KV.dat to a running KV; one of them does not pass its check. The other is
// installed, KV is ended and started again, and the run ends naming the file that was not updated and why.
void TfrmUpdate2Test::aFileThatFailsItsCheckIsNamedAndTheRunEnds() {
    QFETCH(QString, data);
    QFETCH(bool, goodProgram);
    TChildProcess kv;
    StartRealKV(kv);
    // Only the "digest" row serves a wrong data digest. In the empty and cut rows the digest is
    // right but the contents do not match it.
    OfferRealProgramAndData(goodProgram, data != "digest");
    const std::string packed = Packed(FNewData);
    // Makes sure the cut row really serves less than the whole packed file.
    QVERIFY(packed.size() > 40);
    if (data == "empty")
        FServer->Answer("/files/d.dat", "");
    if (data == "cut") {
        // The server closes the connection after 40 bytes, having announced no length: the transfer looks
        // complete.
        TLoopbackServer::TReply cut;
        cut.Body = packed.substr(0, 40);
        cut.AnnouncedLength = -2;
        FServer->SetReply("/files/d.dat", cut);
    }
    const std::string oldProgram = ReadHostFile(Program("KV.exe"));
    const std::string oldData = ReadHostFile(Program("KV.dat"));
    auto window = MakeWindow();
    QVERIFY(RunToEnd(*window));
    // The file named in the box is the one that failed its check.
    const std::string failed = goodProgram ? "KV.dat" : "KV.exe";
    QCOMPARE(BoxTexts(), (Strings{"To update you identified?", "Can not update " + failed +
                                                                   "!\nThe check of the contents of " +
                                                                   failed + " failed."}));
    QCOMPARE(FBoxes[1].Caption, std::string("Update"));
    QCOMPARE(FBoxes[1].Flags, platform::MB_OK | platform::MB_ICONERROR);
    QCOMPARE(FBoxes[1].State, std::string("Updates failed."));
    // The file that passed is in place and its download gone; the other stays as it was, its download kept
    // for the next run.
    QCOMPARE(ReadHostFile(Program("KV.exe")), goodProgram ? FNewProgram : oldProgram);
    QCOMPARE(ReadHostFile(Program("KV.dat")), goodProgram ? oldData : FNewData);
    Strings kept{goodProgram ? "KV_" + Today + ".dat" : "Rudarorovod_" + Today + ".exe"};
    // An empty or cut download leaves no vData.dat, so only the digest row keeps an unpacked copy
    // beside the download.
    if (data == "digest")
        kept.push_back("vData.dat");
    QCOMPARE(UpdateFolderNames(), kept);
    // The run ended as every run ends, and KV was ended and started again.
    QVERIFY(window->sbtnUpdate->isEnabled());
    QVERIFY(!window->isVisible());
    // The same two pauses as a fully successful run with KV running: the failure of one file still
    // ends and restarts KV.
    QCOMPARE(FSleeps, (std::vector<unsigned>{1000, 2000}));
    // The old KV exited because it was killed, not on its own.
    QVERIFY(kv.ReapKilled());
    QTRY_COMPARE_WITH_TIMEOUT(KVProcesses().size(), size_t{1}, 10000);
    // The running KV has a new id, so it was started again and is not the old process.
    QVERIFY(KVProcesses()[0] != kv.ProcessId());
}

void TfrmUpdate2Test::closeDuringTheRequestEndsWithoutABox_data() {
    QTest::addColumn<bool>("silent");
    QTest::newRow("the reply is cut off") << false;
    QTest::newRow("the server says nothing until the time-out") << true;
}

// The user closes the window during the update request and answers Yes: the request fails, and the run ends
// without telling the user anything about the server.
void TfrmUpdate2Test::closeDuringTheRequestEndsWithoutABox() {
    QFETCH(bool, silent);
    // The header is 48 bytes plus 4000 filler bytes and a closing CRLF, 4050 bytes in all. At 100
    // bytes every 20 ms that is about 41 pieces over roughly 0.8 s, long enough to close
    // mid-reply.
    const std::string reply =
        "System=Rudarorovod\r\nCommand=Update\r\n\r\nResult=0\r\n" + std::string(4000, 'x') + "\r\n";
    if (silent) {
        FServer->StaySilent("/communicate.php");
        SetServerReadTimeoutForTesting(400);
    } else {
        FServer->Trickle("/communicate.php", reply, 100, 20ms);
    }
    auto window = MakeWindow();
    // The run is started by hand, so that the test knows when it has ended.
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->show();
    QSignalSpy ended(window.get(), &TfrmUpdate::ProgramEndRequested);
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [&] {
        // The gauge's maximum equals the reply's size only while the request's reply is being
        // counted, and a value above zero means bytes have arrived.
        const bool replyFlowing =
            window->Gauge->maximum() == static_cast<int>(reply.size()) && window->Gauge->value() > 0;
        // For the silent server, the close comes once the request has reached it. For the
        // trickling one, it comes once the reply is flowing.
        if (silent ? FServer->RequestCount() == 1 : replyFlowing) {
            closer.stop();
            window->close();
        }
    });
    // Polled every 5 ms. The timer fires inside the event loop that the run keeps turning.
    closer.start(5);
    // The call returns only after the run has ended, which is why the end request is already
    // counted on the next line.
    window->sbtnUpdateClick();
    QCOMPARE(ended.count(), 1);
    // The only box is the close's question. The failed request adds no server error box.
    QCOMPARE(BoxTexts(), Strings{"File not download Completed, Aborted?"});
    QVERIFY(!window->isVisible());
    QCOMPARE(window->lstvDownload->topLevelItemCount(), 0);
    QCOMPARE(ReadHostFile(Program("KV.exe")), std::string("old program"));
}

void TfrmUpdate2Test::deleteUpdateKeepsFilesUnlessOne_data() {
    QTest::addColumn<QString>("value");
    QTest::newRow("0") << "0";
    QTest::newRow("2") << "2";
    QTest::newRow("not a number") << "yes";
}

void TfrmUpdate2Test::deleteUpdateKeepsFilesUnlessOne() {
    QFETCH(QString, value);
    // Settings.ini is written before the run, with only the Delete Update key.
    FMachine->WriteHostFile(Program("Settings.ini"),
                            "[Settings]\r\nDelete Update=" + value.toStdString() + "\r\n");
    OfferNewFiles(7);
    auto window = MakeWindow();
    QVERIFY(RunToEnd(*window));
    QCOMPARE(ReadHostFile(Program("KV.exe")), FNewProgram);
    QCOMPARE(ReadHostFile(Program("KV.dat")), FNewData);
    QCOMPARE(ReadHostFile(Program("soft.dat")), FNewSoftData);
    // With 0 or 2 every download and unpacked file stays in the update folder after a successful
    // install.
    Strings expected{"KV_" + Today + ".dat", "Rudarorovod_" + Today + ".exe", "Soft_" + Today + ".dat",
                     "vData.dat", "vSoft.dat"};
    // A value that is no integer reads as the default, 1.
    if (value == "yes")
        expected.clear();
    QCOMPARE(UpdateFolderNames(), expected);
}

void TfrmUpdate2Test::answerNoLeavesTheDownloads() {
    OfferNewFiles(7);
    // Answering No to the confirmation stops before anything is unpacked or installed.
    FAnswer = [](const TBox&) { return platform::IDNO; };
    auto window = MakeWindow();
    QVERIFY(RunToEnd(*window));
    QCOMPARE(BoxTexts(), Strings{"To update you identified?"});
    QCOMPARE(ReadHostFile(Program("KV.exe")), std::string("old program"));
    QVERIFY(ReadHostFile(Program("KV.dat")) != FNewData);
    // Only the three downloads are there, and no vData.dat or vSoft.dat, because nothing was
    // unpacked.
    QCOMPARE(UpdateFolderNames(),
             (Strings{"KV_" + Today + ".dat", "Rudarorovod_" + Today + ".exe", "Soft_" + Today + ".dat"}));
    QCOMPARE(ReadHostFile(UpdateFolder("Rudarorovod_" + Today + ".exe")), FNewProgram);
}

void TfrmUpdate2Test::updateFolderThatCannotBeCreated() {
    OfferNewFiles(7);
    // A plain file with the folder's name, so the update folder cannot be created.
    FMachine->WriteHostFile(Program("update"), "a file where the folder should be");
    auto window = MakeWindow();
    QVERIFY(RunToEnd(*window));
    // One error box for each of the three downloads, and each row is marked "Fail".
    QCOMPARE(BoxTexts(), Strings(3, "Can not create directory!"));
    QCOMPARE(FBoxes[0].Caption, std::string("Error"));
    QCOMPARE(FBoxes[0].Flags, platform::MB_OK);
    for (int row = 0; row < 3; ++row)
        QCOMPARE(Cell(*window, row, 1), std::string("Fail"));
    // Only the update request was made. No download was attempted without the folder.
    QCOMPARE(FServer->RequestCount(), size_t{1});
    QCOMPARE(ReadHostFile(Program("KV.exe")), std::string("old program"));
}

void TfrmUpdate2Test::failedDownloadShowsTheErrorOnceAndStays() {
    OfferNewFiles(7);
    // Nothing answers /files/missing.dat, so the second download fails with 404 while the
    // program's download succeeds.
    OfferFiles(FServer->Url("/files/p.exe"), FServer->Url("/files/missing.dat"), FServer->Url("/files/s.dat"),
               Md5Text(FNewProgram), Md5Text(FNewData), Md5Text(FNewSoftData));
    // An older download with the same name as the failing one, to show that it is left untouched.
    FMachine->WriteHostFile(UpdateFolder("KV_" + Today + ".dat"), "an older download");
    auto window = MakeWindow();
    QSignalSpy ended(window.get(), &TfrmUpdate::ProgramEndRequested);
    window->show();
    window->activateWindow();
    QTRY_COMPARE_WITH_TIMEOUT(FBoxes.size(), size_t{1}, 20000);
    QCOMPARE(FBoxes[0].Text, std::string("HTTP/1.1 404 Not Found"));
    QCOMPARE(FBoxes[0].Caption, std::string("Update"));
    QCOMPARE(FBoxes[0].Flags, platform::MB_OK | platform::MB_ICONERROR);
    // The run stopped there: no later row, nothing installed, the window waits in its running state.
    QCOMPARE(window->lstvDownload->topLevelItemCount(), 2);
    // The failed download's row keeps "downloading", and no row is added for the soft data.
    QCOMPARE(Cell(*window, 1, 1), std::string("downloading"));
    QCOMPARE(ReadHostFile(UpdateFolder("KV_" + Today + ".dat")), std::string("an older download"));
    // The program's new download is saved, the older data download is as it was, and nothing
    // unpacked is there.
    QCOMPARE(UpdateFolderNames(), (Strings{"KV_" + Today + ".dat", "Rudarorovod_" + Today + ".exe"}));
    QCOMPARE(ReadHostFile(Program("KV.exe")), std::string("old program"));
    // Waits a little to show that the error box is not repeated.
    QTest::qWait(50);
    QCOMPARE(FBoxes.size(), size_t{1});
    QVERIFY(window->isVisible());
    // The Update button stays disabled while the stopped run waits.
    QVERIFY(!window->sbtnUpdate->isEnabled());
    QCOMPARE(ended.count(), 0);

    // Answering No to the close question keeps the window open and the program running.
    FAnswer = [](const TBox&) { return platform::IDNO; };
    window->close();
    QCOMPARE(FBoxes.back().Text, std::string("File not download Completed, Aborted?"));
    QCOMPARE(FBoxes.back().Caption, std::string("Confirm"));
    QCOMPARE(FBoxes.back().Flags, platform::MB_YESNO | platform::MB_ICONQUESTION);
    QVERIFY(window->isVisible());
    QCOMPARE(ended.count(), 0);
    FAnswer = [](const TBox&) { return platform::IDYES; };
    window->close();
    // Three boxes in all: the download error and the two close questions.
    QCOMPARE(FBoxes.size(), size_t{3});
    QVERIFY(!window->isVisible());
    // Ending the program also hides the tray icon.
    QVERIFY(!window->TrayIcon().isVisible());
    QCOMPARE(ended.count(), 1);
}

void TfrmUpdate2Test::serverTextInABoxIsShownAsPlainText() {
    // The error status's reason is the server's text; the updater's own boxes show it as it came, owned by
    // the window and above every other window.
    const std::string hostile = "<img src=\"x\">Foo <a href=\"x\">y</a>";
    FServer->Fail("/files/p.exe", 404, hostile);
    OfferFiles(FServer->Url("/files/p.exe"), "", "", Md5Text("x"), "", "");
    // Replaces the recording handler with the updater's real message boxes, so real QMessageBox
    // windows appear and the timer below answers them.
    InstallUpdaterMessageBoxes();
    std::vector<std::pair<Qt::TextFormat, std::string>> shown;
    bool aboveAndOwned = false;
    QTimer answerer;
    // Every 10 ms, looks for a modal box, records its text and text format, checks its flags and
    // owner, and clicks OK.
    connect(&answerer, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        const auto* label = box->findChild<QLabel*>("qt_msgbox_label");
        // A failed QVERIFY here only leaves the lambda. The empty shown list then fails the wait
        // below.
        QVERIFY(label != nullptr);
        shown.emplace_back(label->textFormat(), label->text().toStdString());
        aboveAndOwned =
            box->windowFlags().testFlag(Qt::WindowStaysOnTopHint) && box->parentWidget() == FCurrent;
        box->button(QMessageBox::Ok)->click();
    });
    answerer.start(10);
    auto window = MakeWindow();
    window->show();
    window->activateWindow();
    QTRY_COMPARE_WITH_TIMEOUT(shown.size(), size_t{1}, 20000);
    // The box shows the status line and the server's reason unchanged, markup included.
    QCOMPARE(shown[0].second, "HTTP/1.1 404 " + hostile);
    QCOMPARE(shown[0].first, Qt::PlainText);
    QVERIFY(aboveAndOwned);
    // The status line also shows text as plain text, not as markup.
    QCOMPARE(window->labState->textFormat(), Qt::PlainText);
}

void TfrmUpdate2Test::serverThatCutsOrStallsATransfer_data() {
    QTest::addColumn<bool>("stall");
    QTest::addColumn<QString>("error");
    QTest::newRow("cut short") << false << "";
    QTest::newRow("stalls") << true << "Read timed out.";
}

void TfrmUpdate2Test::serverThatCutsOrStallsATransfer() {
    QFETCH(bool, stall);
    QFETCH(QString, error);
    OfferFiles(FServer->Url("/files/p.exe"), "", "", Md5Text("x"), "", "");
    if (stall)
        FServer->StaySilent("/files/p.exe");
    else
        FServer->CutShort("/files/p.exe", std::string(30000, 'p'), 5000);
    // An older download with the same name, to show that the failed transfer does not overwrite
    // it.
    FMachine->WriteHostFile(UpdateFolder("Rudarorovod_" + Today + ".exe"), "an older download");
    auto window = MakeWindow();
    // Set after the window is made but before the run starts, so the stall ends after 400 ms.
    SetServerReadTimeoutForTesting(400);
    window->show();
    window->activateWindow();
    QTRY_COMPARE_WITH_TIMEOUT(FBoxes.size(), size_t{1}, 20000);
    QCOMPARE(FBoxes[0].Flags, platform::MB_OK | platform::MB_ICONERROR);
    // Only the stall's text is fixed. For a cut transfer the test only requires that some error is
    // shown.
    if (!error.isEmpty())
        QCOMPARE(FBoxes[0].Text, error.toStdString());
    QVERIFY(!FBoxes[0].Text.empty());
    // The failed transfer leaves no part file beside the older download.
    QCOMPARE(UpdateFolderNames(), Strings{"Rudarorovod_" + Today + ".exe"});
    QCOMPARE(ReadHostFile(UpdateFolder("Rudarorovod_" + Today + ".exe")), std::string("an older download"));
    QVERIFY(!window->sbtnUpdate->isEnabled());
}

void TfrmUpdate2Test::downloadAddressesOtherThanHttpAreRefused() {
    // A file outside the program folder that the offer will point at.
    FMachine->WriteHostFile(FMachine->Root() / "secret.txt", "not to be fetched");
    const std::string fileAddress = "file://" + (FMachine->Root() / "secret.txt").string();
    // The server answers this address with a redirect to the local file.
    FServer->Redirect("/files/redirected.exe", fileAddress);
    // The file address is tried directly and also through an HTTP redirect. Both must be refused.
    for (const std::string& address : {fileAddress, FServer->Url("/files/redirected.exe")}) {
        FBoxes.clear();
        // The digest matches the file's text, so a download that slipped through would pass its
        // check. The refusal must come from the address alone.
        OfferFiles(address, "", "", Md5Text("not to be fetched"), "", "");
        auto window = MakeWindow();
        window->show();
        window->activateWindow();
        QTRY_COMPARE_WITH_TIMEOUT(FBoxes.size(), size_t{1}, 20000);
        QCOMPARE(FBoxes[0].Flags, platform::MB_OK | platform::MB_ICONERROR);
        // Nothing was written into the update folder for either address.
        QCOMPARE(UpdateFolderNames(), Strings{});
        window->sbtnUpdate->setEnabled(true);
        window->close();
    }
}

void TfrmUpdate2Test::progressGoesToTheRowOfTheDownload() {
    // Mask 5 offers the program and the software data, so there are two rows and no master data.
    OfferNewFiles(5);
    // The 5012-byte program arrives in 1024-byte pieces every 5 ms, which is five pieces, so its
    // row changes several times.
    FServer->Trickle("/files/p.exe", FNewProgram, 1024, 5ms);
    FServer->Trickle("/files/s.dat", Packed(FNewSoftData), 256, 5ms);
    auto window = MakeWindow();
    std::vector<std::pair<int, std::string>> changes;
    std::vector<int> gaugeMaxima;
    // Records every change to the progress column together with its row.
    connect(window->lstvDownload->model(), &QAbstractItemModel::dataChanged, this,
            [&](const QModelIndex& from, const QModelIndex&) {
                if (from.column() == 1)
                    changes.emplace_back(from.row(), from.data().toString().toStdString());
            });
    connect(window->Gauge, &QProgressBar::valueChanged, this,
            [&](int) { gaugeMaxima.push_back(window->Gauge->maximum()); });
    // Answering No stops before installing, so the counts in the rows are final.
    FAnswer = [](const TBox&) { return platform::IDNO; };
    QVERIFY(RunToEnd(*window));
    QCOMPARE(Cell(*window, 0, 0), "Rudarorovod_" + Today + ".exe");
    QCOMPARE(Cell(*window, 1, 0), "Soft_" + Today + ".dat");
    // The program's row counts first, then the software data's row; no cell changes but those.
    size_t firstOfRow1 = 0;
    while (firstOfRow1 < changes.size() && changes[firstOfRow1].first == 0)
        ++firstOfRow1;
    // At least two updates on the program's row, then at least one on the soft data's row.
    QVERIFY(firstOfRow1 >= 2);
    QVERIFY(firstOfRow1 < changes.size());
    for (size_t i = firstOfRow1; i < changes.size(); ++i)
        QCOMPARE(changes[i].first, 1);
    // The soft data's row ends on its packed size in whole kilobytes.
    QCOMPARE(changes.back().second, std::to_string(Packed(FNewSoftData).size() / 1024) + " KB");
    // The gauge moved during the request too (its reply's total), and ends on the last download's total.
    QVERIFY(!gaugeMaxima.empty());
    // The gauge is reset for each transfer and ends with the maximum of the last download.
    QCOMPARE(window->Gauge->maximum(), static_cast<int>(Packed(FNewSoftData).size()));
}

void TfrmUpdate2Test::progressCellCountsWholeKilobytes_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("cell");
    QTest::newRow("1023") << 1023 << "0 KB";
    QTest::newRow("1024") << 1024 << "1 KB";
    QTest::newRow("2047") << 2047 << "1 KB";
    QTest::newRow("2048") << 2048 << "2 KB";
}

void TfrmUpdate2Test::progressCellCountsWholeKilobytes() {
    QFETCH(int, size);
    QFETCH(QString, cell);
    // For example, 2047 bytes shows 2047 / 1024 = 1 KB. Only full kilobytes are counted.
    FServer->Answer("/files/p.exe", std::string(static_cast<size_t>(size), 'p'));
    OfferFiles(FServer->Url("/files/p.exe"), "", "", Md5Text("x"), "", "");
    FAnswer = [](const TBox&) { return platform::IDNO; };
    auto window = MakeWindow();
    QVERIFY(RunToEnd(*window));
    QCOMPARE(Cell(*window, 0, 1), cell.toStdString());
    // The gauge counts bytes, not kilobytes.
    QCOMPARE(window->Gauge->value(), size);
}

void TfrmUpdate2Test::progressIsDrawnAFewTimesASecond() {
    // Four megabytes in one piece reach the window in hundreds of blocks (libcurl hands over at most 16 KiB
    // at a time).
    const std::string program(4 * 1024 * 1024, 'p');
    FServer->Answer("/files/p.exe", program);
    OfferFiles(FServer->Url("/files/p.exe"), "", "", Md5Text("x"), "", "");
    FAnswer = [](const TBox&) { return platform::IDNO; };
    auto window = MakeWindow();
    TPaintCount gaugePaints(window->Gauge);
    TPaintCount listPaints(window->lstvDownload->viewport());
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(RunToEnd(*window));
    // At most about twenty drawings a second of each, besides a few for the window's first showing, the row
    // and each transfer's start and end (the request's two sides and the download); the last count exactly.
    const qint64 bound = elapsed.elapsed() / 50 + 20;
    QVERIFY2(gaugePaints.Count <= bound, std::to_string(gaugePaints.Count).c_str());
    QVERIFY2(listPaints.Count <= bound, std::to_string(listPaints.Count).c_str());
    // 4 × 1024 × 1024 bytes is 4096 KB exactly.
    QCOMPARE(Cell(*window, 0, 1), std::string("4096 KB"));
    QCOMPARE(window->Gauge->value(), static_cast<int>(program.size()));
    QCOMPARE(window->Gauge->maximum(), static_cast<int>(program.size()));
}

void TfrmUpdate2Test::abortDuringADownload() {
    OfferNewFiles(7);
    // 4 MiB in 64 KiB pieces every 20 ms is 64 pieces over about 1.3 s, which leaves time to close
    // mid-download.
    FServer->Trickle("/files/p.exe", std::string(4 * 1024 * 1024, 'p'), 64 * 1024, 20ms);
    auto window = MakeWindow();
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [&] {
        // Closes as soon as the program's row shows a count, which means its download is under
        // way.
        if (Cell(*window, 0, 1).ends_with(" KB")) {
            closer.stop();
            window->close();
        }
    });
    closer.start(10);
    QVERIFY(RunToEnd(*window));
    QCOMPARE(BoxTexts(), Strings{"File not download Completed, Aborted?"});
    QVERIFY(!window->isVisible());
    QVERIFY(!window->TrayIcon().isVisible());
    // The silent abort left the run: no message, no further download, nothing saved or replaced.
    QTest::qWait(50);
    QCOMPARE(FBoxes.size(), size_t{1});
    // Only the program's row exists. The downloads after it were never started.
    QCOMPARE(window->lstvDownload->topLevelItemCount(), 1);
    QCOMPARE(UpdateFolderNames(), Strings{});
    QCOMPARE(ReadHostFile(Program("KV.exe")), std::string("old program"));
    // The update request and the aborted program download.
    QCOMPARE(FServer->RequestCount(), size_t{2});
}

void TfrmUpdate2Test::closeAnsweredNoLetsTheDownloadGoOn() {
    OfferNewFiles(7);
    // 5012 bytes in 512-byte pieces every 10 ms is about ten pieces, so the close lands during the
    // transfer.
    FServer->Trickle("/files/p.exe", FNewProgram, 512, 10ms);
    auto window = MakeWindow();
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [&] {
        if (Cell(*window, 0, 1).ends_with(" KB")) {
            closer.stop();
            // Neither the close nor a second activation disturbs the run.
            window->FormActivate();
            window->close();
        }
    });
    closer.start(10);
    // No to the close question and Yes to everything else, so the run goes on and installs.
    FAnswer = [](const TBox& box) {
        return box.Text == "File not download Completed, Aborted?" ? platform::IDNO : platform::IDYES;
    };
    QVERIFY(RunToEnd(*window));
    QCOMPARE(BoxTexts(), (Strings{"File not download Completed, Aborted?", "To update you identified?",
                                  "Updates completed!"}));
    QCOMPARE(ReadHostFile(Program("KV.exe")), FNewProgram);
    QCOMPARE(ReadHostFile(Program("KV.dat")), FNewData);
    QCOMPARE(FServer->RequestCount(), size_t{4});
}

void TfrmUpdate2Test::unpackErrorLeavesTheRun() {
    FServer->Answer("/files/d.dat", "this is not packed");
    // Only the master data is offered. Its body is not packed data, so unpacking it fails.
    OfferFiles("", FServer->Url("/files/d.dat"), "", "", Md5Text("x"), "");
    const std::string oldData = ReadHostFile(Program("KV.dat"));
    auto window = MakeWindow();
    window->show();
    window->activateWindow();
    // The confirmation question and then the unpack error.
    QTRY_COMPARE_WITH_TIMEOUT(FBoxes.size(), size_t{2}, 20000);
    QCOMPARE(FBoxes[1].Flags, platform::MB_OK | platform::MB_ICONERROR);
    // The error names the download that failed to unpack.
    QVERIFY(FBoxes[1].Text.find("KV_" + Today + ".dat") != std::string::npos);
    // The status line stays on the master data step, because the run stopped there.
    QCOMPARE(window->labState->text(), QStringLiteral("Updating the master data, please wait ..."));
    QCOMPARE(ReadHostFile(Program("KV.dat")), oldData);
    // The run did not end, so the Update button stays disabled.
    QVERIFY(!window->sbtnUpdate->isEnabled());
    // KV has not been stopped yet.
    QCOMPARE(FSleeps, std::vector<unsigned>{});
}

void TfrmUpdate2Test::lockedTargetsAreReportedAndTheirDownloadsKept() {
    OfferNewFiles(7);
    const std::string oldData = ReadHostFile(Program("KV.dat"));
    // An immutable KV.dat cannot be replaced.
    QVERIFY(FMachine->SetImmutable(Program("KV.dat"), true));
    // A read-only soft.dat is the second file that cannot be replaced.
    fs::permissions(Program("soft.dat"), fs::perms(0444));
    auto window = MakeWindow();
    // The result is kept so the immutable flag is cleared before a failing QVERIFY returns.
    // Otherwise cleanup could not remove the file.
    const bool ran = RunToEnd(*window);
    FMachine->SetImmutable(Program("KV.dat"), false);
    QVERIFY(ran);
    // The run names the files it could not replace instead of reporting completion, and keeps what it
    // fetched for them; the program file, which could be replaced, is cleaned up as usual.
    QCOMPARE(BoxTexts(), (Strings{"To update you identified?", "Can not update KV.dat, soft.dat!"}));
    QCOMPARE(ReadHostFile(Program("KV.dat")), oldData);
    QVERIFY(ReadHostFile(Program("soft.dat")) != FNewSoftData);
    QCOMPARE(ReadHostFile(Program("KV.exe")), FNewProgram);
    // The program's download is gone. The two failed files keep their downloads and unpacked
    // copies.
    QCOMPARE(UpdateFolderNames(),
             (Strings{"KV_20261210.dat", "Soft_20261210.dat", "vData.dat", "vSoft.dat"}));
    // No temporary copy is left beside the targets.
    for (const auto& entry : fs::directory_iterator(FMachine->ProgramFolder()))
        QVERIFY2(entry.path().filename().string()[0] != '.', entry.path().c_str());
}

void TfrmUpdate2Test::readOnlyProgramFolder() {
    OfferNewFiles(7);
    // With the whole program folder immutable, neither Settings.ini nor the update folder can be
    // made.
    QVERIFY(FMachine->SetImmutable(FMachine->ProgramFolder(), true));
    auto window = MakeWindow();
    // The result is kept so the folder is made writable again even when the run fails.
    const bool ran = RunToEnd(*window);
    FMachine->SetImmutable(FMachine->ProgramFolder(), false);
    QVERIFY(ran);
    // The settings file cannot be written: said once; then the update folder cannot be made for any download.
    QCOMPARE(FBoxes.size(), size_t{4});
    QCOMPARE(FBoxes[0].Caption, std::string("Update"));
    QCOMPARE(FBoxes[0].Flags, platform::MB_OK | platform::MB_ICONERROR);
    QVERIFY(FBoxes[0].Text.find("Settings.ini") != std::string::npos);
    // Only the last box's text is checked here, as the directory error.
    QCOMPARE(BoxTexts()[3], std::string("Can not create directory!"));
    QVERIFY(!fs::exists(Program("Settings.ini")));
    QCOMPARE(ReadHostFile(Program("KV.exe")), std::string("old program"));
}

// The second press of a double-click (a double-click and its release) is no click: a double-clicked Cancel
// ends the program once.
void TfrmUpdate2Test::aDoubleClickIsOneClick() {
    auto window = MakeWindow();
    for (QToolButton* button : {window->sbtnUpdate, window->sbtnCancel}) {
        QSignalSpy clicks(button, &QAbstractButton::clicked);
        // A double-click and its release produce no clicked signal on either button.
        QTest::mouseDClick(button, Qt::LeftButton);
        QTest::mouseRelease(button, Qt::LeftButton);
        QVERIFY2(clicks.isEmpty(), qPrintable(button->objectName()));
    }
    QSignalSpy ends(window.get(), &TfrmUpdate::ProgramEndRequested);
    // One real click on Cancel ends the program. The double-click that follows must not end it
    // again.
    QTest::mouseClick(window->sbtnCancel, Qt::LeftButton);
    QTest::mouseDClick(window->sbtnCancel, Qt::LeftButton);
    QTest::mouseRelease(window->sbtnCancel, Qt::LeftButton);
    QCOMPARE(ends.count(), 1);
    // Cancel ends the program without asking, since no run was in progress.
    QVERIFY(FBoxes.empty());
}

void TfrmUpdate2Test::trayIconRestoresAMinimisedWindow() {
    fs::remove(Program("KV.exe"));
    auto window = MakeWindow();
    // Showing without activation keeps the run from starting while the tray clicks are tested.
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->showMinimized();
    QVERIFY(window->isMinimized());
    window->WMTrayIcon(QSystemTrayIcon::Trigger);
    window->WMTrayIcon(QSystemTrayIcon::MiddleClick);
    // A single click and a middle click leave the window minimised.
    QVERIFY(window->isMinimized());
    window->WMTrayIcon(QSystemTrayIcon::DoubleClick);
    // A double click restores it, and so does the context request below.
    QVERIFY(!window->isMinimized());
    window->showMinimized();
    window->WMTrayIcon(QSystemTrayIcon::Context);
    QVERIFY(!window->isMinimized());
}

void TfrmUpdate2Test::realKVIsEndedAndStartedAgain() {
    TChildProcess kv;
    StartRealKV(kv);
    // A KV of another prefix, beside another program folder: the update leaves it running.
    const fs::path otherFolder = FMachine->Root() / "other";
    fs::create_directories(otherFolder / "prefix");
    TChildProcess::CopySleepProgram(otherFolder / "KV.exe");
    TChildProcess otherKV;
    otherKV.SetVariable("WINEPREFIX", (otherFolder / "prefix").c_str());
    // "600" is passed to the sleeping program, which keeps it running throughout the update.
    QVERIFY(otherKV.Start(otherFolder / "KV.exe", {"KV.exe", "600"}));
    OfferRealProgramAndData();
    const std::string oldProgram = ReadHostFile(Program("KV.exe"));
    bool dataNewAtFirstPause = false;
    bool programOldAtFirstPause = false;
    // At the first pause, records whether KV.dat is already new and KV.exe is still old.
    FOnSleep = [&] {
        if (FSleeps.size() == 1) {
            dataNewAtFirstPause = ReadHostFile(Program("KV.dat")) == FNewData;
            programOldAtFirstPause = ReadHostFile(Program("KV.exe")) == oldProgram;
        }
    };
    auto window = MakeWindow();
    QVERIFY(RunToEnd(*window));
    QCOMPARE(BoxTexts(), (Strings{"To update you identified?", "Updates completed!"}));
    // "KV.dat" was replaced while KV ran, KV was ended (a pause after it and two seconds after all), and only
    // then was "KV.exe" replaced.
    QCOMPARE(FSleeps, (std::vector<unsigned>{1000, 2000}));
    QVERIFY(dataNewAtFirstPause);
    QVERIFY(programOldAtFirstPause);
    QVERIFY(kv.ReapKilled());
    // The KV in the other folder is still running: only the program folder's KV was ended.
    QVERIFY(otherKV.Running());
    QCOMPARE(ReadHostFile(Program("KV.exe")), FNewProgram);
    // The new program is still executable by its owner.
    QCOMPARE(fs::status(Program("KV.exe")).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    // The new KV runs: a process of the program folder's KV.exe, not the one that was ended.
    QTRY_COMPARE_WITH_TIMEOUT(KVProcesses().size(), size_t{1}, 10000);
    QVERIFY(KVProcesses()[0] != kv.ProcessId());
}

void TfrmUpdate2Test::kvNotRunningIsNotStarted() {
    // The real KV is present but not started, so there is nothing to end.
    fs::copy_file(KORVANE_KV_PROGRAM, Program("KV.exe"), fs::copy_options::overwrite_existing);
    OfferRealProgramAndData();
    auto window = MakeWindow();
    QVERIFY(RunToEnd(*window));
    QCOMPARE(BoxTexts(), (Strings{"To update you identified?", "Updates completed!"}));
    QCOMPARE(ReadHostFile(Program("KV.dat")), FNewData);
    QCOMPARE(ReadHostFile(Program("KV.exe")), FNewProgram);
    // No pauses, because no running KV had to be ended.
    QCOMPARE(FSleeps, std::vector<unsigned>{});
    // Nothing starts in the next moments either.
    QTest::qWait(300);
    // After installing, the updater did not start a KV that had not been running.
    QCOMPARE(KVProcesses().size(), size_t{0});
}

void TfrmUpdate2Test::serverWhoseReplyNeverEnds() {
    // An update request whose reply never ends goes the road of a request cut short.
    const std::string reply =
        "System=Rudarorovod\r\nCommand=Update\r\n\r\nResult=1\r\n\r\n\r\nP=" + FServer->Url("/files/p.exe") +
        "\r\n";
    std::vector<TBox> boxes;
    for (bool endless : {false, true}) {
        // The endless reply and the reply cut after 100 bytes must both end the same way.
        if (endless)
            FServer->NeverEnd("/communicate.php", reply);
        else
            FServer->CutShort("/communicate.php", reply, 100);
        FBoxes.clear();
        auto window = MakeWindow();
        QVERIFY(RunToEnd(*window));
        QCOMPARE(BoxTexts(), Strings{"Connects to the server failure!"});
        // Each run's box is kept so that the two runs' flags can be compared afterwards.
        boxes.push_back(FBoxes[0]);
        QCOMPARE(window->lstvDownload->topLevelItemCount(), 0);
    }
    QCOMPARE(boxes[0].Flags, platform::MB_OK | platform::MB_ICONERROR);
    QCOMPARE(boxes[1].Flags, boxes[0].Flags);
    // One update request per window, and no download because both replies failed.
    QCOMPARE(FServer->RequestCount(), size_t{2});

    // A download that never ends stops at its bound as a cut one stops: the error is shown and an older
    // download of the same name stays as it was, with no part of the new one beside it.
    struct TLimit {
        TLimit() { platform::SetDownloadLimitForTesting(100000); }
        ~TLimit() { platform::SetDownloadLimitForTesting(0); }
    } limit;
    FBoxes.clear();
    OfferFiles(FServer->Url("/files/p.exe"), "", "", Md5Text("x"), "", "");
    // A body that never ends for the program download, stopped only by the 100000-byte limit.
    FServer->NeverEnd("/files/p.exe", std::string(4096, 'p'));
    FMachine->WriteHostFile(UpdateFolder("Rudarorovod_" + Today + ".exe"), "an older download");
    auto window = MakeWindow();
    window->show();
    window->activateWindow();
    QTRY_COMPARE_WITH_TIMEOUT(FBoxes.size(), size_t{1}, 20000);
    QCOMPARE(FBoxes[0].Flags, platform::MB_OK | platform::MB_ICONERROR);
    // The limit is named in the error text.
    QCOMPARE(FBoxes[0].Text, std::string("The server's reply is longer than 100000 bytes."));
    QCOMPARE(UpdateFolderNames(), Strings{"Rudarorovod_" + Today + ".exe"});
    QCOMPARE(ReadHostFile(UpdateFolder("Rudarorovod_" + Today + ".exe")), std::string("an older download"));
    QCOMPARE(ReadHostFile(Program("KV.exe")), std::string("old program"));
}

int main(int argc, char* argv[]) {
    // The offscreen platform lets the windows be made and drawn without a display. It must be set
    // before QApplication is created.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // Registers the resources built into the program, so ":/update/update.ico" can be loaded on
    // the next line.
    Q_INIT_RESOURCE(Update);
    application.setWindowIcon(QIcon(QStringLiteral(":/update/update.ico")));
    TfrmUpdate2Test test;
    // Runs every private slot as a test, each between init and cleanup, and returns the number of
    // failures.
    return QTest::qExec(&test, argc, argv);
}

#include "frmUpdate2Test.moc"
