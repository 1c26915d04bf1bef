/*
 * Drives the uninstall worker and the main window's scan, detail, sort and clean commands against
 * a throw-away machine whose Wine prefix, hives and database each test builds itself. A test fills
 * FSystem, FUser and FDatabase, then calls WriteHives and ShowWindow in that order, because the
 * window reads the database and hives that are on disk when it is built and the scan reads them
 * again. Commands go through RunCommand, which returns only once TUninstallThread::Pending() is
 * back to zero. Message boxes never show: the handler set in init records each one in FBoxes and
 * answers it, and TPaintRecorder captures the texts a job paints while it runs. TRunningWineServer
 * takes the lock that makes the registry believe a wineserver holds the prefix.
 */
#include "main/threadUninstall.h"

#include "common/publicFun.h"
#include "main/dm2.h"
#include "main/frmMain2.h"
#include "main/ImageEx.h"
#include "platform/ansiCodePage.h"
#include "platform/dateTime.h"
#include "platform/messageBox.h"
#include "platform/registry.h"
#include "platform/systemInfo.h"
#include "platform/sysUtils.h"
#include "platform/winePath.h"
#include "platform/wineRegistry.h"
#include "support/childProcess.h"
#include "support/hiveBuilder.h"
#include "support/hostFiles.h"
#include "support/tempMachine.h"
#include "tools/databaseWriter.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <QtTest>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Relative to a root and without a leading backslash, so one string serves the hive builders,
// which take keys relative to a hive, and KeyExists, which adds the backslash; `Uninstall + "Foo"`
// names the entry Foo in whichever hive it is used with.
const std::string Uninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// The key blocks of a registry file. A key without values has a block or not depending on whether it has
// subkeys: such blocks are left out.
std::map<std::string, std::vector<std::string>> KeyBlocks(const std::string& text) {
    // HiveKeyBlocks maps each key path to that key's value lines; the tests compare these maps
    // before and after a clean instead of whole files.
    auto blocks = HiveKeyBlocks(text);
    // Dropping the empty entries keeps a parent key whose block a rewrite adds or leaves out from
    // making two otherwise equal hives differ.
    std::erase_if(blocks, [](const auto& block) { return block.second.empty(); });
    return blocks;
}

// Opens a read-only view on the given root and asks with a leading backslash, the absolute form
// every registry call in this file uses; the key must exist in the hive files on disk, as the
// registry reads them.
bool KeyExists(platform::HKEY root, const std::string& key) {
    platform::TRegistry registry(platform::KEY_READ);
    registry.SetRootKey(root);
    return registry.KeyExists("\\" + key);
}

// The && short-circuits, so a missing key gives false without asking for the value; an empty name
// asks for the key's default value, which is how the tests check that a shared key's unnamed value
// survived.
bool ValueExists(platform::HKEY root, const std::string& key, const std::string& name) {
    platform::TRegistry registry(platform::KEY_READ);
    registry.SetRootKey(root);
    return registry.OpenKeyReadOnly("\\" + key) && registry.ValueExists(name);
}

// One text per column of the list, so a row's length follows the list: the expectations give three
// texts for lstvRList, four for lstvNList and two for lstvUS2File.
QStringList RowTexts(const QTreeWidget* list, int row) {
    QStringList texts;
    for (int column = 0; column < list->columnCount(); ++column)
        texts << list->topLevelItem(row)->text(column);
    return texts;
}

// Rows in top-level order, so a comparison with an expected list checks the order of the rows as
// well as their texts.
QList<QStringList> Rows(const QTreeWidget* list) {
    QList<QStringList> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        rows << RowTexts(list, i);
    return rows;
}

// Checks column 0 only, the column that carries the check box; the row must already be in the
// list.
void Check(QTreeWidget* list, int row) {
    list->topLevelItem(row)->setCheckState(0, Qt::Checked);
}

// Builds a row the way the scan's rows look to the commands: user-checkable and with an explicit
// Unchecked state, since a Qt item shows a check box only once column 0 has a check state. The
// list, as parent, owns the new item.
QTreeWidgetItem* AddRow(QTreeWidget* list, const QStringList& texts) {
    auto* row = new QTreeWidgetItem(list, texts);
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    row->setCheckState(0, Qt::Unchecked);
    return row;
}

// Records the text of a label each time it is painted: while a job runs the window handles no events, so
// every paint seen then is one the job asked for. OnText, when set, is told of each new text as it shows.
class TPaintRecorder : public QObject {
public:
    // Installing the filter on the label lets every event of the label pass through eventFilter
    // first; the label must outlive the recorder, whose destructor removes the filter.
    explicit TPaintRecorder(QLabel* label) : FLabel(label) { label->installEventFilter(this); }
    ~TPaintRecorder() override { FLabel->removeEventFilter(this); }
    // Each distinct text in the order it was painted; a text painted twice in a row is kept once,
    // so the tests can compare against the exact sequence of status lines.
    std::vector<std::string> Texts;
    // Runs inside the label's paint event, that is, while the job is still working; a test uses it
    // to start a wineserver at a chosen step of a clean.
    std::function<void(const std::string&)> OnText;

protected:
    // Reads the caption on every event but records only on a paint with a nonempty text that
    // differs from the last one: paints of "1  Software", "1  Software", "2  Software" record {"1
    // Software", "2  Software"}. Returning false lets the label paint as usual.
    bool eventFilter(QObject*, QEvent* event) override {
        const std::string text = Caption(FLabel);
        if (event->type() == QEvent::Paint && !text.empty() && (Texts.empty() || Texts.back() != text)) {
            Texts.push_back(text);
            if (OnText)
                OnText(text);
        }
        return false;
    }

private:
    // Not owned; the label belongs to the window.
    QLabel* FLabel;
};

// A wineserver of the machine's prefix, as the registry finds one: a write lock on the file "lock" of the
// prefix's server folder under the runtime folder. The lock is an open file description's, which the
// registry's check sees from this process too (a process's own record lock it would not).
class TRunningWineServer {
public:
    // The server folder is named from the prefix folder's device and inode in hex, so device 0x803
    // and inode 0x1a2b give "server-803-1a2b". If stat fails, the constructor returns with no lock
    // file, and Running, Start and End all stay false.
    explicit TRunningWineServer(const TTempMachine& machine) {
        const fs::path runtime = machine.Root() / "run-user";
        struct stat prefix {};
        if (stat(machine.Prefix().c_str(), &prefix) != 0)
            return;
        // "server-" plus two 16-digit hex numbers, a dash and the terminator take 41 characters,
        // well inside the 64.
        char name[64];
        std::snprintf(name, sizeof name, "server-%llx-%llx", static_cast<unsigned long long>(prefix.st_dev),
                      static_cast<unsigned long long>(prefix.st_ino));
        fs::create_directories(runtime / "wine" / name);
        // Points the registry's check at this runtime folder before the lock is taken, so it looks
        // under the test's root and not in its usual place.
        platform::TWineRegistry::SetRuntimeFolderForTesting(runtime);
        // O_CLOEXEC keeps the child processes the tests start from inheriting the descriptor, and
        // with it a reference to the open file description that holds the lock.
        FLockFile = open((runtime / "wine" / name / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // The server counts as running from construction on; a test that needs it stopped first
        // calls End.
        Start();
    }
    // Closing the descriptor releases the lock; resetting the runtime folder to empty keeps later
    // tests from seeing this one.
    ~TRunningWineServer() {
        if (FLockFile >= 0)
            close(FLockFile);
        platform::TWineRegistry::SetRuntimeFolderForTesting({});
    }
    // A copy would close the same descriptor a second time and drop the lock early.
    TRunningWineServer(const TRunningWineServer&) = delete;
    TRunningWineServer& operator=(const TRunningWineServer&) = delete;

    bool Running() const { return FRunning; }
    // Start and End take and release the same lock, so a test can switch the server on and off
    // during a clean.
    bool Start() { return Lock(F_WRLCK); }
    bool End() { return Lock(F_UNLCK); }

private:
    // A whole-file lock: l_start and l_len stay zero, which covers the file to its end.
    // F_OFD_SETLK does not wait; it fails at once if another description holds a conflicting lock.
    // FRunning changes only when the call succeeds, to true for a write lock and to false for an
    // unlock.
    bool Lock(short type) {
        struct flock lock {};
        lock.l_type = type;
        lock.l_whence = SEEK_SET;
        if (FLockFile < 0 || fcntl(FLockFile, F_OFD_SETLK, &lock) != 0)
            return false;
        FRunning = type == F_WRLCK;
        return true;
    }

    // -1 until the lock file is opened; every Lock call checks it first.
    int FLockFile = -1;
    bool FRunning = false;
};

} // namespace

// The worker and the commands on the result lists, driven through the real window offscreen on machines of
// the test's own: a prefix from the test support, a database from the database writer, message boxes
// answered through their seam. Every test waits until the workers it started have ended.
class TUninstallThreadTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init before each test function and cleanup after it, once per data row as
    // well, so every test and every row runs on a fresh machine.
    void init();
    void cleanup();

    void scanListsInstalledAndLeftoverPrograms();
    void scanThatFindsNothingSaysSo();
    void aDoubleClickOnScanScansOnce();
    void anErrorEndsTheScanQuietly();
    void findShellEntriesPassesOverNamesThatLeaveTheFolder();
    // Qt Test runs resolveFolderTemplate once for each row that this data function adds.
    void resolveFolderTemplate_data();
    void resolveFolderTemplate();
    void resolveFolderTemplateOnA64BitPrefix();
    void selectAllChecksEveryRowAndScanUnchecksTheBoxes();
    // The rows give two texts and the expected sign of their comparison.
    void columnCompare_data();
    void columnCompare();
    void columnSortKeepsTheRowsAndTheirNumbers();
    void cleanAsksBeforeItStarts();
    void doubleClickShowsTheProgramsDetail();
    void detailOfAnInstalledRowShowsItsIcon();
    void cleanRemovesInstalledRowsThenLeftoversInOrder();
    void cleanWithHiddenProcessShowsNoStatus();
    void cleanTakesAtMost65535RowsOfAList();
    void cleaningEveryRowShowsTheWelcomePage();
    void aRemovalThatLeftSomethingIsNoSuccess();
    void foreignValuesThatAreNoTextEndNoRemoval();
    void aProgramsOwnClassKeysGoAndWinesStay();
    void whatKVRefusesIsNoProgramsOwn();
    void shortcutsInGroupFoldersAreFoundListedAndRemoved();
    void aCleanEndsOnlyThePrefixsProcesses();
    void aBrokenHiveKeepsItsKeysAndTheirRow();
    void anErrorEndsTheCleanAndKeepsKVUsable();
    void aCleanWhileWineRunsIsRefusedWhole();
    void wineStartedDuringACleanStopsItBeforeTheNextProgram();
    void outsideTextShowsAsPlainText();
    // The rows give a code page and the name the row must show under it.
    void namesFromTheCodePageReachTheirOwnProgram_data();
    void namesFromTheCodePageReachTheirOwnProgram();
    void anInstalledProgramIsFoundByItsNameFromTheCodePage();
    void removalOnARealPrefix();
    void hostileDatabaseRemovesNothingButTheProgramsOwn();

private:
    // Must follow WriteHives and the last FDatabase change: it writes the database files and
    // builds the window and the data module that read them.
    void ShowWindow();
    // Writes both builders to the prefix; keys added to them afterwards never reach the disk.
    void WriteHives();
    // Runs a command and waits for the workers it started.
    template <typename F> void RunCommand(F&& command);
    // A mouse click on the Scan image, waited for like any command.
    void Scan();

    // Recreated in init and released last in cleanup, after the window and the data module that
    // use its files.
    std::unique_ptr<TTempMachine> FMachine;
    // The window, also published through the global frmMain that the window code reads; built in
    // ShowWindow, so it is null in tests that never show the window.
    std::unique_ptr<TfrmMain> FForm;
    // The data module, published through the global dm; cleanup releases it before the window.
    std::unique_ptr<Tdm> FData;
    // A prefix of one view (32-bit): every key and file lies where it is named.
    THiveBuilder FSystem{THiveBuilder::System, false};
    // User hive builder, reset in init like the system one.
    THiveBuilder FUser{THiveBuilder::User};
    // The programs a test adds; ShowWindow writes them into the program folder.
    TDatabaseWriter FDatabase;
    // Every message box in the order shown: text, caption and flags.
    std::vector<TRecordedBox> FBoxes;
    // The answer to boxes with MB_YESNO; other boxes always get IDOK. A test sets IDNO to refuse
    // the confirmation of a clean.
    int FAnswer = platform::IDYES;
};

// A new machine per test, so files, hives and the database never carry over.
void TUninstallThreadTest::init() {
    FMachine = std::make_unique<TTempMachine>();
    // Rebuilt with the same arguments as the member initializers, which drops the keys the last
    // test added.
    FSystem = THiveBuilder(THiveBuilder::System, false);
    FUser = THiveBuilder(THiveBuilder::User);
    FDatabase = TDatabaseWriter();
    FBoxes.clear();
    FAnswer = platform::IDYES;
    // The handler captures this and reads FAnswer when a box comes, so a test may change the
    // answer after init.
    platform::SetMessageBoxHandler(
        [this](const std::string& text, const std::string& caption, uint32_t flags) {
            FBoxes.push_back({text, caption, flags});
            return (flags & platform::MB_YESNO) ? FAnswer : platform::IDOK;
        });
    // Ending a process pauses a second; the tests need not.
    platform::SetSleepForTesting([](unsigned) {});
}

// Waits for workers first, so none still touches the window or the data module while they are
// destroyed; then the data module goes before the window and the seams are reset before the
// machine is released.
void TUninstallThreadTest::cleanup() {
    QTRY_COMPARE(TUninstallThread::Pending(), 0);
    FData.reset();
    FForm.reset();
    platform::SetMessageBoxHandler({});
    platform::SetSleepForTesting({});
    FMachine.reset();
}

// Writes each builder's text as the prefix's system.reg and user.reg.
void TUninstallThreadTest::WriteHives() {
    FMachine->WriteRegistryFile("system.reg", FSystem.Text());
    FMachine->WriteRegistryFile("user.reg", FUser.Text());
}

// The database files go first, so the window's first scan reads this test's programs.
void TUninstallThreadTest::ShowWindow() {
    FDatabase.WriteFiles(FMachine->ProgramFolder());
    // KV's own file, with the icon that leftover rows show.
    fs::copy_file(KORVANE_RESOURCE_CARRIER, FMachine->ProgramFile(), fs::copy_options::overwrite_existing);
    // Form before data module, each published through its global as soon as it exists.
    FForm = std::make_unique<TfrmMain>();
    frmMain = FForm.get();
    FData = std::make_unique<Tdm>();
    dm = FData.get();
    FForm->show();
    // Waits until the window is mapped, so clicks on its images reach them.
    QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
    // The first paints are done before a test starts recording paints.
    QCoreApplication::processEvents();
}

// Takes any callable, for clicks as well as direct slot calls.
template <typename F> void TUninstallThreadTest::RunCommand(F&& command) {
    command();
    // The job runs only once the command has returned to the event loop.
    QTRY_COMPARE(TUninstallThread::Pending(), 0);
}

// The click starts the scan job, and RunCommand waits for it to end.
void TUninstallThreadTest::Scan() {
    RunCommand([this] { QTest::mouseClick(FForm->imgScan, Qt::LeftButton); });
}

// ---- Scan ----

void TUninstallThreadTest::scanListsInstalledAndLeftoverPrograms() {
    // FOO has no files or keys in the database; it is found only through Uninstall entries whose
    // display name begins with its name, case aside, so "FOO Suite 2" matches it and "My Foo" does
    // not.
    FDatabase.Add("FOO", "Foo", 5);
    // The first display name that begins with Bar has no uninstall command: Bar is only a leftover.
    FDatabase.Add("BAR", "Bar", 2).File(1, "{pf}\\Bar\\bar.exe");
    // The third argument picks the category the leftover row shows: in this file's expectations 2
    // gives System Tools, 5 Application Software, 8 Security Tools and 9 Games.
    FDatabase.Add("BAZ", "Baz Tool", 8).Registry(2, "HKCU{sw}\\Baz");
    FDatabase.Add("QUX", "Qux", 9).DesktopEntries = "Qux.lnk";
    FDatabase.Add("VAL", "Val", 10).Registry(3, "HKCU{sw}\\Shared\\ValPath");
    // A program marked as not in the software list is never a row, although nothing else of it is
    // checked.
    FDatabase.Add("GHOST", "Ghost", 1).InSoft = false;
    FDatabase.Add("NUM", "Num App", 5);
    // Its only file is never written, so it has no trace and no row.
    FDatabase.Add("NONE", "Nowhere", 5).File(1, "{pf}\\Nowhere\\x.exe");
    FSystem.Key(Uninstall + "BarOne").String("DisplayName", "Bar One");
    FSystem.Key(Uninstall + "FooSuite")
        .String("DisplayName", "FOO Suite 2")
        .String("UninstallString", "C:\\Foo\\unins.exe")
        .String("InstallDate", "20080115")
        .String("Publisher", "Foo Inc");
    // Has an uninstall command but a display name that does not begin with a database name.
    FSystem.Key(Uninstall + "MyFoo").String("DisplayName", "My Foo").String("UninstallString", "x.exe");
    FUser.Key(Uninstall + "BarTwo").String("DisplayName", "Bar Two").String("UninstallString", "x.exe");
    // Real installers write numeric dates; the row shows no date and the scan goes on.
    FUser.Key(Uninstall + "NumApp")
        .String("DisplayName", "Num App 1.0")
        .String("UninstallString", "x.exe")
        .Dword("InstallDate", 20080115);
    // The key that makes Baz a leftover: HKCU{sw}\Baz names Software\Baz in the user hive.
    FUser.Key("Software\\Baz").String("Path", "x");
    FUser.Key("Software\\Shared").String("ValPath", "x");
    // Written before the files and before ShowWindow, so the scan sees both the hives and the
    // files.
    WriteHives();
    FMachine->WriteFile("C:\\Program Files\\Bar\\bar.exe", "x");
    FMachine->WriteFile("C:\\users\\tester\\Desktop\\Qux.lnk", "x");
    // Qux's shortcut on both desktops still makes a single row.
    FMachine->WriteFile("C:\\users\\Public\\Desktop\\Qux.lnk", "x");
    ShowWindow();
    // Checked before the scan to show that the scan clears it.
    FForm->chkSelectAll1->setChecked(true);

    // Made after ShowWindow has painted the window for the first time, so only the job's repaints
    // are recorded.
    TPaintRecorder counter(FForm->labSoftNum);
    // Records each value the progress bar takes.
    QSignalSpy gauge(FForm->gaugeUS, &QProgressBar::valueChanged);
    Scan();

    // Installed rows, numbered from 1: the text date "20080115" shows as "Jan 15,2008" and the
    // numeric one shows nothing.
    QCOMPARE(Rows(FForm->lstvNList), (QList<QStringList>{{"1", "FOO Suite 2", "Jan 15,2008", "Foo Inc"},
                                                         {"2", "Num App 1.0", "", ""}}));
    // Leftover rows, numbered from 1 apart from the installed ones; Bar comes only from its file,
    // Baz from its key, Qux from its desktop shortcut.
    QCOMPARE(Rows(FForm->lstvRList),
             (QList<QStringList>{
                 {"1", "Bar", "System Tools"}, {"2", "Baz Tool", "Security Tools"}, {"3", "Qux", "Games"}}));
    // Every row the scan adds can be checked and starts unchecked.
    for (QTreeWidget* list : {FForm->lstvNList, FForm->lstvRList})
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            QVERIFY(list->topLevelItem(i)->flags() & Qt::ItemIsUserCheckable);
            QCOMPARE(list->topLevelItem(i)->checkState(0), Qt::Unchecked);
        }
    // Leftover rows carry the program's own icon, installed ones an icon added after it.
    QCOMPARE(FForm->lstvRList->topLevelItem(0)->data(0, RowImageIndexRole).toInt(), 0);
    // An index above 0 shows that installed rows use icons added after KV's own at 0.
    QVERIFY(FForm->lstvNList->topLevelItem(0)->data(0, RowImageIndexRole).toInt() > 0);
    // Five rows in all, two installed and three leftovers, with two spaces in the scan's counter
    // text.
    QCOMPARE(Caption(FForm->labSoftNum), std::string("5  Software"));
    // The counter counts up row by row while the job runs, each time repainted by the job.
    QCOMPARE(counter.Texts, (std::vector<std::string>{"1  Software", "2  Software", "3  Software",
                                                      "4  Software", "5  Software"}));
    // One step for each of the eight programs in the database.
    QCOMPARE(FForm->gaugeUS->maximum(), 8);
    // Eight steps and then the reset to 0.
    QCOMPARE(gauge.count(), 9);
    for (int step = 0; step < 8; ++step)
        QCOMPARE(gauge.at(step).at(0).toInt(), step + 1);
    // The bar is back at 0 once the scan ends.
    QCOMPARE(FForm->gaugeUS->value(), 0);
    // Results were found, so the scan ends on the results page and not on the welcome page.
    QCOMPARE(FForm->CurrentPanel(), int(pmScanResults));
    QCOMPARE(Caption(FForm->labTitle), std::string("Scan results"));
    QVERIFY(FForm->imgScan->isEnabled());
    // Updates were turned on again on both lists at the end of the scan.
    QVERIFY(FForm->lstvRList->updatesEnabled() && FForm->lstvNList->updatesEnabled());
    // The scan unchecks the box that was checked before it.
    QVERIFY(!FForm->chkSelectAll1->isChecked());
}

// On an empty prefix, with a database that knows a program and with one that knows none, the scan ends on
// the welcome page and says that it found nothing; the scan-in-progress texts are gone.
void TUninstallThreadTest::scanThatFindsNothingSaysSo() {
    // The file is never written, so the program has no trace.
    FDatabase.Add("FOO", "Foo", 5).File(1, "{pf}\\Foo\\foo.exe");
    ShowWindow();
    // The first pass uses a database that knows Foo, the second an empty one.
    for (const bool emptyDatabase : {false, true}) {
        if (emptyDatabase)
            TDatabaseWriter().WriteFiles(FMachine->ProgramFolder());
        // A stale counter, to show that the scan resets it.
        SetCaption(FForm->labSoftNum, "7 Software");
        // A new recorder for each pass, so each pass sees only its own titles.
        TPaintRecorder title(FForm->labTitle);
        Scan();
        QCOMPARE(FForm->CurrentPanel(), int(pmWelcome));
        QVERIFY(!title.Texts.empty());
        // The first title painted in each pass is the one shown while the scan runs.
        QCOMPARE(title.Texts.front(), std::string("Scan in progress"));
        QCOMPARE(Caption(FForm->labTitle), std::string("Scan completed"));
        // The lines of the hint are separated by \r.
        QCOMPARE(Caption(FForm->labHint),
                 std::string("Korvane has finished\rscanning your system.\r\rNo program that the "
                             "software\rdatabase knows was found on\ryour PC, installed or left\rbehind.\r\r"
                             "Click on the \"Scan\" button\rto scan your system again."));
        QCOMPARE(Caption(FForm->labSoftNum), std::string("0  Software"));
        // Neither list keeps a row.
        QCOMPARE(FForm->lstvRList->topLevelItemCount() + FForm->lstvNList->topLevelItemCount(), 0);
        QVERIFY(FForm->imgScan->isEnabled());
    }
    // Any way back to the welcome page greets again.
    QTest::mouseClick(FForm->imgSettings, Qt::LeftButton);
    // Leaving the settings page by Cancel returns to the welcome page and sets its greeting title.
    QTest::mouseClick(FForm->imgSECancel, Qt::LeftButton);
    QCOMPARE(Caption(FForm->labTitle), std::string("Welcome to KV"));
}

// A double-click on Scan runs one scan. When the scan has shown its results before the second press comes,
// that press lands on Cancel, which stands where Scan stood: no click either, the results stay.
void TUninstallThreadTest::aDoubleClickOnScanScansOnce() {
    // One leftover, found through its file, so the scan has results to show.
    FDatabase.Add("FOO", "Foo", 5).File(1, "{pf}\\Foo\\foo.exe");
    FMachine->WriteFile("C:\\Program Files\\Foo\\foo.exe", "x");
    ShowWindow();
    // The second part rests on Cancel taking exactly Scan's place on the results page.
    QCOMPARE(FForm->imgCancel->geometry(), FForm->imgScan->geometry());
    // Counts Click signals of the Scan image, which start a scan.
    QSignalSpy scans(FForm->imgScan, &TImageEx::Click);
    // Press, release, double-click, release, all before the job runs.
    RunCommand([this] {
        // Sent to the window at Scan's centre, mapped into the form's coordinates, so each event
        // reaches whichever image is under the point at the time.
        QTest::mouseDClick(FForm->windowHandle(), Qt::LeftButton, {},
                           FForm->imgScan->mapTo(FForm.get(), FForm->imgScan->rect().center()));
    });
    // One Click for the whole double-click, so only one scan ran.
    QCOMPARE(scans.count(), 1);
    QCOMPARE(FForm->CurrentPanel(), int(pmScanResults));

    // A double-click and a further release on Cancel, which stands where Scan stood: none of them
    // cancels the results page.
    QTest::mouseDClick(FForm->imgCancel, Qt::LeftButton);
    QTest::mouseRelease(FForm->imgCancel, Qt::LeftButton);
    QCOMPARE(FForm->CurrentPanel(), int(pmScanResults));
    // The scan's row is still there, unchanged.
    QCOMPARE(Rows(FForm->lstvRList), (QList<QStringList>{{"1", "Foo", "Application Software"}}));
}

// A scan that fails ends without a message and leaves the window usable.
void TUninstallThreadTest::anErrorEndsTheScanQuietly() {
    ShowWindow();
    // A database that cannot be read: a folder in KV.dat's place.
    fs::remove(FMachine->ProgramFolder() / "KV.dat");
    fs::create_directories(FMachine->ProgramFolder() / "KV.dat");
    // A stale row, to show that the failed scan still clears the list.
    AddRow(FForm->lstvRList, {"1", "Old"});
    Scan();
    // No message box at all.
    QVERIFY(FBoxes.empty());
    QVERIFY(FForm->imgScan->isEnabled());
    // The progress bar, the counter and the list are all back to their empty state.
    QCOMPARE(FForm->gaugeUS->value(), 0);
    QCOMPARE(Caption(FForm->labSoftNum), std::string("0  Software"));
    QCOMPARE(FForm->lstvRList->topLevelItemCount(), 0);
    QVERIFY(FForm->lstvRList->updatesEnabled());
    // The window agrees to close, so it is not left in a busy state.
    QVERIFY(FForm->close());
}

// ---- Shell entries and install folders ----

void TUninstallThreadTest::findShellEntriesPassesOverNamesThatLeaveTheFolder() {
    // The window is shown, although the worker below runs its methods directly on the test's
    // thread.
    ShowWindow();
    // The same name on the user's and on the public desktop.
    FMachine->WriteFile("C:\\users\\tester\\Desktop\\a.lnk", "x");
    FMachine->WriteFile("C:\\users\\Public\\Desktop\\a.lnk", "x");
    // A name with a leading space that exists as a file.
    FMachine->WriteFile("C:\\users\\tester\\Desktop\\ b.lnk", "x");
    FMachine->WriteFile("C:\\users\\tester\\Desktop\\Sub\\c.lnk", "x");
    // A startup entry for all users and one for the user, with the same name.
    FMachine->WriteFile("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp\\s.lnk", "x");
    FMachine->WriteFile("C:\\users\\tester\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\"
                        "StartUp\\s.lnk",
                        "x");
    // A worker made for a scan but never started; the test calls its methods directly.
    TUninstallThread worker(umScan);
    // Each call fills this list anew with Windows paths, and the return value is its count.
    platform::TStringList found;
    // Three entries: a.lnk on the user's desktop, then on the public desktop, then the file with
    // the leading space.
    QCOMPARE(worker.FindShellEntries(" a.lnk, b.lnk ", sekDesktop, found), 3);
    QCOMPARE(found.Lines(), (std::vector<std::string>{"C:\\users\\tester\\Desktop\\a.lnk",
                                                      "C:\\users\\Public\\Desktop\\a.lnk",
                                                      "C:\\users\\tester\\Desktop\\ b.lnk"}));
    // Startup: the folder of all users first.
    QCOMPARE(worker.FindShellEntries("s.lnk", sekStartup, found), 2);
    // The all-users startup folder is searched first.
    QVERIFY(found[0].find("ProgramData") != std::string::npos);
    // Blank names, leading separators, drives, wildcards and ".." would find the folder itself or a place
    // outside it.
    for (const char* names : {"a.lnk,,x", ",", " , ", "..", "..\\..", "\\Sub\\c.lnk", "Sub\\..\\a.lnk",
                              "C:Sub\\c.lnk", "*.lnk", "a.lnk,..\\Desktop", "."}) {
        // For each list of names, any entry found must be the plain a.lnk; no other name may reach
        // a file or a folder.
        worker.FindShellEntries(names, sekDesktop, found);
        for (const std::string& path : found)
            QCOMPARE(path.substr(path.rfind('\\') + 1), std::string("a.lnk"));
    }
    // A name in a group folder stays inside it.
    QCOMPARE(worker.FindShellEntries("Sub\\c.lnk,Sub/c.lnk", sekDesktop, found), 2);
    // Only the user's desktop has the folder Sub.
    QCOMPARE(found[0], std::string("C:\\users\\tester\\Desktop\\Sub\\c.lnk"));
    // An empty list of names finds nothing.
    QCOMPARE(worker.FindShellEntries("", sekDesktop, found), 0);
    QCOMPARE(worker.FindShellEntries("a.lnk", 5, found), 0);
    // Links are followed, as a file or folder test follows them: a link to nothing is no entry, nor is a
    // folder on the desktop, which the removal never deletes (desktop entries go as files).
    const auto desktop = FMachine->HostPath("C:\\users\\tester\\Desktop");
    // A link to an existing file counts as that file.
    std::filesystem::create_symlink(desktop / "a.lnk", desktop / "file link.lnk");
    // A link to a folder is not an entry, any more than the folder is.
    std::filesystem::create_directory_symlink(desktop / "Sub", desktop / "folder link");
    // A link to a file that does not exist.
    std::filesystem::create_symlink(desktop / "gone.lnk", desktop / "dangling.lnk");
    // Of the four names only the link to a file counts, which gives 1.
    QCOMPARE(worker.FindShellEntries("file link.lnk,folder link,dangling.lnk,Sub", sekDesktop, found), 1);
    QCOMPARE(found.Lines(), (std::vector<std::string>{"C:\\users\\tester\\Desktop\\file link.lnk"}));
}

void TUninstallThreadTest::resolveFolderTemplate_data() {
    QTest::addColumn<QString>("folderTemplate");
    QTest::addColumn<QString>("folder");
    QTest::newRow("drive C:") << "0Acme"
                              << "C:\\Acme";
    QTest::newRow("Program Files") << " 1Vendor\\Foo\\ "
                                   << "C:\\Program Files\\Vendor\\Foo\\";
    QTest::newRow("Windows") << "2AcmeData"
                             << "C:\\windows\\AcmeData";
    QTest::newRow("System") << "3AcmeDrv"
                            << "C:\\windows\\system32\\AcmeDrv";
    // A folder that resolves but does not exist gives an empty result.
    QTest::newRow("missing folder") << "1Missing"
                                    << "";
    QTest::newRow("digits 4 to 9") << "4Acme"
                                   << "";
    QTest::newRow("no digit") << "Acme"
                              << "";
    // An empty template gives nothing.
    QTest::newRow("empty") << ""
                           << "";
    // Templates that name shared folders give none: the removal would delete the tree.
    QTest::newRow("drive root") << "0"
                                << "";
    // Only spaces after the digit leave the bare root, which is refused.
    QTest::newRow("blank path") << "1  "
                                << "";
    // ".." after Vendor leads back to Program Files itself.
    QTest::newRow("Program Files by ..") << "1Vendor\\.."
                                         << "";
    QTest::newRow("Windows folder") << "0windows"
                                    << "";
    QTest::newRow("System folder") << "2system32"
                                   << "";
    QTest::newRow("Common Files") << "1Common Files"
                                  << "";
    QTest::newRow("a special folder") << "0users\\tester\\Desktop"
                                      << "";
    QTest::newRow("above a special folder") << "0users"
                                            << "";
}

// Each row creates the same set of folders, so only the template decides the result.
void TUninstallThreadTest::resolveFolderTemplate() {
    QFETCH(QString, folderTemplate);
    QFETCH(QString, folder);
    ShowWindow();
    // Also creates the shared folders that some templates name, so the rows for them fail on the
    // rule and not on a missing folder.
    for (const char* made :
         {"C:\\Acme", "C:\\Program Files\\Vendor\\Foo", "C:\\windows\\AcmeData",
          "C:\\windows\\system32\\AcmeDrv", "C:\\Program Files\\Common Files", "C:\\users\\tester\\Desktop"})
        FMachine->MakeFolder(made);
    TUninstallThread worker(umScan);
    // The empty string stands for a refused or unresolved template.
    QCOMPARE(QString::fromStdString(worker.ResolveFolderTemplate(folderTemplate.toStdString())), folder);
}

// On a 64-bit prefix the roots are a 32-bit program's: Program Files (x86), and the System folder whose
// files lie in syswow64; the shared folders of both views give none.
void TUninstallThreadTest::resolveFolderTemplateOnA64BitPrefix() {
    // Uses a fixture registry of a 64-bit prefix instead of the one-view hive builders.
    FMachine->UseFixtureRegistry("win64");
    // The same Vendor\Foo is made in both Program Files folders, so only the view decides which
    // one is named.
    for (const char* made : {"C:\\Program Files\\Vendor\\Foo", "C:\\Program Files (x86)\\Vendor\\Foo",
                             "C:\\Program Files (x86)\\Common Files", "C:\\windows\\syswow64\\AcmeDrv",
                             "C:\\windows\\system32\\NativeDrv"})
        FMachine->MakeFolder(made);
    TUninstallThread worker(umScan);
    // The 32-bit root for 1 is the (x86) folder, while an explicit path from drive C: still
    // reaches the 64-bit Program Files; "3NativeDrv" exists only in the host's system32, so the
    // 32-bit System folder does not find it.
    const std::pair<std::string, std::string> cases[] = {
        {"1Vendor\\Foo", "C:\\Program Files (x86)\\Vendor\\Foo"},
        {"0Program Files\\Vendor\\Foo", "C:\\Program Files\\Vendor\\Foo"},
        {"3AcmeDrv", "C:\\windows\\system32\\AcmeDrv"},
        {"3NativeDrv", ""},
        {"1Common Files", ""},
        {"2syswow64", ""},
        {"2sysnative", ""},
        {"3..\\sysnative", ""},
        {"0Program Files", ""},
    };
    // The template serves as the failure message, so a failing case names itself.
    for (const auto& [folderTemplate, folder] : cases)
        QVERIFY2(worker.ResolveFolderTemplate(folderTemplate) == folder, folderTemplate.c_str());
}

// ---- Result-list commands ----

void TUninstallThreadTest::selectAllChecksEveryRowAndScanUnchecksTheBoxes() {
    // The window's lists start empty.
    ShowWindow();
    // An empty list: the box shows its mark, nothing else happens.
    FForm->chkSelectAll2->setChecked(true);
    QVERIFY(FForm->chkSelectAll2->isChecked());
    for (int i = 1; i <= 3; ++i)
        AddRow(FForm->lstvRList, {QString::number(i), QStringLiteral("P%1").arg(i)});
    // One row checked beforehand, to show that the box checks all rows rather than toggling each.
    Check(FForm->lstvRList, 1);
    // click() toggles the box, which emits the signals a user's click does.
    FForm->chkSelectAll1->click();
    for (int i = 0; i < 3; ++i)
        QCOMPARE(FForm->lstvRList->topLevelItem(i)->checkState(0), Qt::Checked);
    // A second click unchecks all three again.
    FForm->chkSelectAll1->click();
    for (int i = 0; i < 3; ++i)
        QCOMPARE(FForm->lstvRList->topLevelItem(i)->checkState(0), Qt::Unchecked);
    // Checking every row by hand does not check the box.
    for (int i = 0; i < 3; ++i)
        Check(FForm->lstvRList, i);
    // The box only acts on the rows; it does not follow them.
    QVERIFY(!FForm->chkSelectAll1->isChecked());
    // Scanning with an empty database clears the lists and unchecks the second box, checked above.
    Scan();
    QVERIFY(!FForm->chkSelectAll2->isChecked());
}

// The sign column is -1, 0 or 1, the direction the compare must give.
void TUninstallThreadTest::columnCompare_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("sign");
    QTest::newRow("case of letters") << "Foo Tool"
                                     << "FOO tool" << 0;
    // After folding, 'Z' (90) against 'W' (87) is positive.
    QTest::newRow("Z after w") << "Zeta"
                               << "west" << 1;
    QTest::newRow("beginning first") << "Foo"
                                     << "Foo Pro" << -1;
    // Compared as text: '1' (49) comes before '2' (50), so "10" sorts first.
    QTest::newRow("numbers as text") << "10"
                                     << "2" << -1;
    // Small letters compare as capitals: "a" stands before "_" as "A" does.
    QTest::newRow("letters fold to capitals") << "_"
                                              << "a" << 1;
    QTest::newRow("equal") << ""
                           << "" << 0;
}

// Run for three columns, so the compare does not depend on which column holds the text.
void TUninstallThreadTest::columnCompare() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(int, sign);
    for (int column : {0, 1, 3}) {
        // Standalone items not in a tree; the compare only reads their text.
        QTreeWidgetItem a, b;
        a.setText(column, first);
        b.setText(column, second);
        const int result = ListViewColumnCompare(&a, &b, column);
        // Any magnitude maps to -1, 0 or 1 before it is compared with the expected sign.
        QCOMPARE((result > 0) - (result < 0), sign);
    }
}

void TUninstallThreadTest::columnSortKeepsTheRowsAndTheirNumbers() {
    ShowWindow();
    // Row i carries the number i and the name "Name 13-i", so numbers rise while names fall.
    for (int i = 1; i <= 12; ++i)
        AddRow(FForm->lstvNList, {QString::number(i), QStringLiteral("Name %1").arg(13 - i), "", ""});
    // The row at index 3, numbered "4", is checked and selected to follow it through the sort.
    Check(FForm->lstvNList, 3);
    FForm->lstvNList->topLevelItem(3)->setSelected(true);
    // The header's signal is emitted directly, as a click on column 0 would emit it.
    FForm->lstvNList->header()->sectionClicked(0);
    QStringList numbers;
    for (int i = 0; i < 12; ++i)
        numbers << FForm->lstvNList->topLevelItem(i)->text(0);
    // Sorted as text, so "4" ends at index 6, after 1, 10, 11, 12, 2 and 3.
    QCOMPARE(numbers, (QStringList{"1", "10", "11", "12", "2", "3", "4", "5", "6", "7", "8", "9"}));
    // The rows keep their check marks and selection; clicking again sorts the same way.
    QTreeWidgetItem* four = FForm->lstvNList->topLevelItem(6);
    QCOMPARE(four->text(0), QStringLiteral("4"));
    QCOMPARE(four->checkState(0), Qt::Checked);
    QVERIFY(four->isSelected());
    // Column 1 sorts by name as text: "Name 1" first, then "Name 10"; "Name 1" belongs to the row
    // numbered 12.
    FForm->lstvNList->header()->sectionClicked(1);
    QCOMPARE(FForm->lstvNList->topLevelItem(0)->text(1), QStringLiteral("Name 1"));
    QCOMPARE(FForm->lstvNList->topLevelItem(0)->text(0), QStringLiteral("12"));
    QCOMPARE(FForm->lstvNList->topLevelItem(1)->text(1), QStringLiteral("Name 10"));
}

void TUninstallThreadTest::cleanAsksBeforeItStarts() {
    ShowWindow();
    // Empty lists: nothing, not even a message.
    RunCommand([this] { FForm->imgCleanClick(FForm->imgClean); });
    QVERIFY(FBoxes.empty());

    AddRow(FForm->lstvRList, {"1", "Foo", ""});
    AddRow(FForm->lstvNList, {"1", "Bar 1.0", "", ""});
    // The results page is shown, the page on which Clean is clicked.
    FForm->ShowPanel(pmScanResults);
    // Rows exist but none is checked: an information box, and no clean.
    RunCommand([this] { QTest::mouseClick(FForm->imgClean, Qt::LeftButton); });
    QCOMPARE(FBoxes.size(), size_t{1});
    QCOMPARE(FBoxes[0].Text, std::string("Please select the software you want to remove first! "));
    QCOMPARE(FBoxes[0].Caption, std::string("Error"));
    QCOMPARE(FBoxes[0].Flags, platform::MB_OK | platform::MB_ICONINFORMATION);

    Check(FForm->lstvRList, 0);
    Check(FForm->lstvNList, 0);
    // The confirmation is answered no.
    FAnswer = platform::IDNO;
    RunCommand([this] { QTest::mouseClick(FForm->imgClean, Qt::LeftButton); });
    QCOMPARE(FBoxes.size(), size_t{2});
    QCOMPARE(FBoxes[1].Text, std::string("Are you sure you want to remove the selected software? "));
    QCOMPARE(FBoxes[1].Caption, std::string("Confirm"));
    QCOMPARE(FBoxes[1].Flags, platform::MB_YESNO | platform::MB_ICONQUESTION);
    // After the refusal the checks and the rows stay as they were.
    QCOMPARE(FForm->lstvRList->topLevelItem(0)->checkState(0), Qt::Checked);
    QCOMPARE(FForm->lstvNList->topLevelItem(0)->checkState(0), Qt::Checked);
    QCOMPARE(FForm->lstvRList->topLevelItemCount() + FForm->lstvNList->topLevelItemCount(), 2);

    // Cancel empties both lists and keeps the counter.
    SetCaption(FForm->labSoftNum, "2  Software");
    // Cancel on the results page returns to the welcome page and empties both lists.
    QTest::mouseClick(FForm->imgCancel, Qt::LeftButton);
    QCOMPARE(FForm->CurrentPanel(), int(pmWelcome));
    QCOMPARE(FForm->lstvRList->topLevelItemCount() + FForm->lstvNList->topLevelItemCount(), 0);
    QCOMPARE(Caption(FForm->labSoftNum), std::string("2  Software"));
}

// ---- Detail ----

void TUninstallThreadTest::doubleClickShowsTheProgramsDetail() {
    // a.dll and b.ini exist, missing.dll does not; the probe's value gives the install folder.
    FDatabase.Add("FOO", "Foo", 5)
        .File(1, "{pf}\\Foo\\a.dll")
        .File(1, "{pf}\\Foo\\missing.dll")
        .File(1, "C:\\Foo\\b.ini")
        .Registry(2, "HKCU{sw}\\Foo")
        .Registry(3, "HKCU{sw}\\Foo\\Path")
        .Probe("HKLM{sw}\\Foo", "InstallDir");
    FDatabase.Programs.back().DesktopEntries = "Foo.lnk";
    FDatabase.Programs.back().ProgramsEntries = "Foo";
    // The probe value is a quoted program path with an argument; the detail uses its folder,
    // C:\Program Files\Foo, as the install folder.
    FSystem.Key("Software\\Foo").String("InstallDir", "\"C:\\Program Files\\Foo\\foo.exe\" -start");
    FUser.Key("Software\\Foo").String("Path", "x");
    WriteHives();
    FMachine->WriteFile("C:\\Program Files\\Foo\\a.dll", "x");
    // A hidden file and a subfolder in the install folder, to show which of its contents the
    // detail lists.
    FMachine->WriteFile("C:\\Program Files\\Foo\\.hidden.dat", "x");
    FMachine->WriteFile("C:\\Program Files\\Foo\\Data\\inner.dat", "x");
    FMachine->WriteFile("C:\\Foo\\b.ini", "x");
    FMachine->WriteFile("C:\\users\\tester\\Desktop\\Foo.lnk", "x");
    FMachine->WriteFile("C:\\users\\Public\\Desktop\\Foo.lnk", "x");
    // The menu group folder, matched by ProgramsEntries "Foo".
    FMachine->MakeFolder("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Foo");
    ShowWindow();
    Scan();
    // Foo is a leftover: it has no Uninstall entry.
    QCOMPARE(FForm->lstvRList->topLevelItemCount(), 1);

    // Without a selected row the double-click does nothing.
    RunCommand(
        [this] { QTest::mouseDClick(FForm->lstvRList->viewport(), Qt::LeftButton, {}, QPoint(5, 200)); });
    // No row was selected, so the double-click changes nothing.
    QCOMPARE(FForm->CurrentPanel(), int(pmScanResults));

    // Records the progress values the detail job sets.
    QSignalSpy gauge(FForm->gaugeUS, &QProgressBar::valueChanged);
    FForm->lstvRList->topLevelItem(0)->setSelected(true);
    // The slot called with the list, as a double-click on the selected row would call it.
    RunCommand([this] { FForm->lstvRListDblClick(FForm->lstvRList); });
    QCOMPARE(FForm->CurrentPanel(), int(pmDetail));
    QCOMPARE(Caption(FForm->labUS1Soft), std::string("Foo"));
    // Registry items in database order; type 2 is shown as a key, type 3 as a value.
    QCOMPARE(Rows(FForm->lstvUS2Registry),
             (QList<QStringList>{{"1", "HKEY_CURRENT_USER\\Software\\Foo", "Key"},
                                 {"2", "HKEY_CURRENT_USER\\Software\\Foo\\Path", "Value"}}));
    QList<QStringList> files = Rows(FForm->lstvUS2File);
    // Database files that exist come first, then the shell entries: both desktops, user first, and
    // the menu group.
    QCOMPARE(files.mid(0, 5),
             (QList<QStringList>{{"1", "C:\\Program Files\\Foo\\a.dll"},
                                 {"2", "C:\\Foo\\b.ini"},
                                 {"3", "C:\\users\\tester\\Desktop\\Foo.lnk"},
                                 {"4", "C:\\users\\Public\\Desktop\\Foo.lnk"},
                                 {"5", "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Foo"}}));
    // The install folder's own files, hidden ones too, in the file system's order; nothing of Data.
    QCOMPARE(files.size(), 7);
    // The folder's files in lower case; sorted here because their order is the file system's.
    QStringList folderFiles{files[5][1], files[6][1]};
    folderFiles.sort();
    QCOMPARE(folderFiles,
             (QStringList{"c:\\program files\\foo\\.hidden.dat", "c:\\program files\\foo\\a.dll"}));
    // The detail's bar counts in percent.
    QCOMPARE(FForm->gaugeUS->maximum(), 100);
    QList<int> steps;
    for (const auto& step : gauge)
        steps << step.at(0).toInt();
    // Five progress stages and then the reset to 0.
    QCOMPARE(steps, (QList<int>{5, 30, 50, 60, 90, 0}));
    // A leftover shows KV's own icon.
    QVERIFY(!FData->imglstBigICO.Picture(0).isNull());
    QCOMPARE(FForm->imgUS1Soft->pixmap().toImage(), FData->imglstBigICO.Picture(0).toImage());

    // Back: the results are still there.
    QTest::mouseClick(FForm->imgDCancel, Qt::LeftButton);
    // Back to the results page, which was left as it was.
    QCOMPARE(FForm->CurrentPanel(), int(pmScanResults));
}

void TUninstallThreadTest::detailOfAnInstalledRowShowsItsIcon() {
    // No file or key in the database: the program is an installed row only.
    FDatabase.Add("FOO", "Foo", 5);
    FSystem.Key(Uninstall + "Foo")
        .String("DisplayName", "Foo 1.0")
        .String("UninstallString", "x.exe")
        .Dword("InstallDate", 1);
    WriteHives();
    ShowWindow();
    Scan();
    QCOMPARE(FForm->lstvNList->topLevelItemCount(), 1);
    QTreeWidgetItem* row = FForm->lstvNList->topLevelItem(0);
    // The current item is set so that the double-click at its centre acts on it.
    FForm->lstvNList->setCurrentItem(row);
    const QRect place = FForm->lstvNList->visualItemRect(row);
    // Double-click at the row's centre in the viewport, as a user does.
    RunCommand([&] { QTest::mouseDClick(FForm->lstvNList->viewport(), Qt::LeftButton, {}, place.center()); });
    QCOMPARE(FForm->CurrentPanel(), int(pmDetail));
    QCOMPARE(Caption(FForm->labUS1Soft), std::string("Foo 1.0"));
    // The icon index the scan stored on the row; the detail shows the same picture.
    const int index = row->data(0, RowImageIndexRole).toInt();
    QCOMPARE(FForm->imgUS1Soft->pixmap().toImage(), FData->imglstBigICO.Picture(index).toImage());
    // Foo has no database items, so both detail lists stay empty.
    QCOMPARE(FForm->lstvUS2File->topLevelItemCount() + FForm->lstvUS2Registry->topLevelItemCount(), 0);
}

// ---- Clean ----

void TUninstallThreadTest::cleanRemovesInstalledRowsThenLeftoversInOrder() {
    // Only alphatray.exe runs below, so one "Ending process" line is expected.
    FDatabase.Add("ALPHA", "Alpha", 5).File(1, "{pf}\\Alpha\\alpha.exe").Registry(2, "HKCU{sw}\\Alpha");
    FDatabase.Programs.back().Processes = "alphatray.exe, alpha.exe";
    // Template 1Alpha resolves to C:\Program Files\Alpha, which the clean deletes.
    FDatabase.Programs.back().InstallFolder = "1Alpha";
    // Beta and Gamma have no items; their rows come only from their Uninstall entries.
    FDatabase.Add("BETA", "Beta", 5);
    FDatabase.Add("GAMMA", "Gamma", 5);
    FDatabase.Add("DELTA", "Delta", 9).File(1, "{pf}\\Delta\\delta.dat");
    FDatabase.Add("EPS", "Epsilon", 9).File(1, "{pf}\\Epsilon\\e.dat");
    FSystem.Key(Uninstall + "Alpha")
        .String("DisplayName", "Alpha 2")
        .String("UninstallString", "x.exe")
        .String("InstallLocation", "C:\\Program Files\\Alpha");
    FSystem.Key(Uninstall + "Beta").String("DisplayName", "Beta 1").String("UninstallString", "x.exe");
    FSystem.Key(Uninstall + "Gamma").String("DisplayName", "Gamma 3").String("UninstallString", "x.exe");
    FUser.Key("Software\\Alpha").String("Path", "x");
    // A key named after the display name "Alpha 2"; the clean deletes it too, and its status line
    // spells the root key in capitals, SOFTWARE.
    FUser.Key("Software\\Alpha 2").String("Path", "x");
    WriteHives();
    FMachine->WriteFile("C:\\Program Files\\Alpha\\alpha.exe", "x");
    FMachine->WriteFile("C:\\Program Files\\Delta\\delta.dat", "x");
    FMachine->WriteFile("C:\\Program Files\\Epsilon\\e.dat", "x");
    // A process running in the prefix under the program's process name.
    TChildProcess tray;
    QVERIFY(tray.StartWindowsProgram(FMachine->Root(), "C:\\Program Files\\Alpha\\alphatray.exe"));
    ShowWindow();
    Scan();
    QCOMPARE(FForm->lstvNList->topLevelItemCount(), 3);
    QCOMPARE(FForm->lstvRList->topLevelItemCount(), 2);
    // Alpha and Gamma are checked, Beta at index 1 is not.
    Check(FForm->lstvNList, 0);
    Check(FForm->lstvNList, 2);
    // Epsilon, the second leftover; Delta stays unchecked.
    Check(FForm->lstvRList, 1);

    TPaintRecorder status(FForm->panCleanHint);
    TPaintRecorder counter(FForm->labSoftNum);
    QSignalSpy gauge(FForm->gaugeUS, &QProgressBar::valueChanged);
    bool listsDisabledAtTheEnd = false;
    // Replaces init's handler to look at the window while the Finish box shows.
    platform::SetMessageBoxHandler([&](const std::string& text, const std::string& caption, uint32_t flags) {
        FBoxes.push_back({text, caption, flags});
        if (caption == "Finish")
            listsDisabledAtTheEnd = !FForm->lstvNList->isEnabled() && !FForm->lstvRList->isEnabled() &&
                                    !FForm->imgClean->isEnabled() &&
                                    FForm->lstvRList->topLevelItemCount() == 2;
        return (flags & platform::MB_YESNO) ? platform::IDYES : platform::IDOK;
    });
    RunCommand([this] { QTest::mouseClick(FForm->imgClean, Qt::LeftButton); });

    // The clean ended the tray process.
    QVERIFY(tray.ReapKilled());
    QVERIFY(!fs::exists(FMachine->HostPath("C:\\Program Files\\Alpha")));
    QVERIFY(!KeyExists(platform::HKEY_CURRENT_USER, "Software\\Alpha"));
    QVERIFY(!KeyExists(platform::HKEY_CURRENT_USER, "Software\\Alpha 2"));
    // Alpha's Uninstall entry goes with it, though no status line names it.
    QVERIFY(!KeyExists(platform::HKEY_LOCAL_MACHINE, Uninstall + "Alpha"));
    // Beta was not checked and keeps its entry.
    QVERIFY(KeyExists(platform::HKEY_LOCAL_MACHINE, Uninstall + "Beta"));
    // Gamma had nothing but its entry, which is gone.
    QVERIFY(!KeyExists(platform::HKEY_LOCAL_MACHINE, Uninstall + "Gamma"));
    // Delta was not checked.
    QVERIFY(fs::exists(FMachine->HostPath("C:\\Program Files\\Delta\\delta.dat")));
    QVERIFY(!fs::exists(FMachine->HostPath("C:\\Program Files\\Epsilon\\e.dat")));

    const std::vector<std::string> expected{
        " Cleaning Alpha 2...",
        " Ending process - alphatray.exe...",
        " Deleting C:\\Program Files\\Alpha\\alpha.exe...",
        " Deleting HKEY_CURRENT_USER\\Software\\Alpha...",
        " Deleting C:\\Program Files\\Alpha...",
        " Deleting HKEY_CURRENT_USER\\SOFTWARE\\Alpha 2...",
        " Alpha 2 has successfully unloaded.",
        " Cleaning Gamma 3...",
        " Gamma 3 has successfully unloaded.",
        " Cleaning Epsilon...",
        " Deleting C:\\Program Files\\Epsilon\\e.dat...",
        " Epsilon has successfully unloaded.",
    };
    // Installed programs before leftovers, and within Alpha: process, files, keys, install folder,
    // then the display-name key.
    QCOMPARE(status.Texts, expected);
    QVERIFY(listsDisabledAtTheEnd);
    QCOMPARE(FBoxes.back().Text, std::string("Cleaning completed."));
    QCOMPARE(FBoxes.back().Caption, std::string("Finish"));
    QCOMPARE(FBoxes.back().Flags, platform::MB_OK | platform::MB_ICONINFORMATION);
    // The rows left keep the numbers they had: Beta 2, Delta 1.
    QCOMPARE(Rows(FForm->lstvNList), (QList<QStringList>{{"2", "Beta 1", "", ""}}));
    QCOMPARE(Rows(FForm->lstvRList), (QList<QStringList>{{"1", "Delta", "Games"}}));
    // The clean's count text has one space, unlike the scan's two.
    QCOMPARE(Caption(FForm->labSoftNum), std::string("2 Software"));
    QCOMPARE(FForm->gaugeUS->maximum(), 5);
    QList<int> steps;
    for (const auto& step : gauge)
        steps << step.at(0).toInt();
    // Five steps, one each, and then the reset.
    QCOMPARE(steps, (QList<int>{1, 2, 3, 4, 5, 0}));
    // The status line is hidden once the clean is over.
    QVERIFY(!FForm->panCleanHint->isVisible());
    QCOMPARE(FForm->CurrentPanel(), int(pmScanResults));
    // Everything that was disabled during the clean is enabled again.
    for (QWidget* control : std::initializer_list<QWidget*>{
             FForm->imgClean, FForm->imgCancel, FForm->lstvRList, FForm->lstvNList, FForm->pan_Foot_Bottom})
        QVERIFY(control->isEnabled());
}

void TUninstallThreadTest::cleanWithHiddenProcessShowsNoStatus() {
    FDatabase.Add("DELTA", "Delta", 9).File(1, "{pf}\\Delta\\delta.dat");
    FMachine->WriteFile("C:\\Program Files\\Delta\\delta.dat", "x");
    // A file beside the program's own, with no install folder named to take it.
    FMachine->WriteFile("C:\\Program Files\\Delta\\keep.dat", "x");
    ShowWindow();
    Scan();
    // A row the database does not know; the clean goes on past it.
    AddRow(FForm->lstvRList, {"2", "Unknown", ""});
    FForm->chkSelectAll1->setChecked(true);
    // Unsaved, the box counts.
    FForm->chkHideProcess->setChecked(true);
    TPaintRecorder status(FForm->panCleanHint);
    RunCommand([this] { QTest::mouseClick(FForm->imgClean, Qt::LeftButton); });
    // With the box checked, the status line never painted.
    QVERIFY(status.Texts.empty());
    QCOMPARE(FBoxes.back().Text, std::string("Cleaning completed."));
    QVERIFY(!fs::exists(FMachine->HostPath("C:\\Program Files\\Delta\\delta.dat")));
    QVERIFY(fs::exists(FMachine->HostPath("C:\\Program Files\\Delta\\keep.dat")));
    // The status line was still set by every step.
    QCOMPARE(Caption(FForm->panCleanHint), std::string(" Deleting C:\\Program Files\\Delta\\delta.dat..."));
    // The unknown row left the list as well, so the count is 0.
    QCOMPARE(Caption(FForm->labSoftNum), std::string("0 Software"));
}

// Row positions count in 16 bits: the 65,535th row of a list is cleaned, the 65,536th is not touched.
void TUninstallThreadTest::cleanTakesAtMost65535RowsOfAList() {
    FDatabase.Add("EDGE", "Edge", 5).File(1, "{pf}\\Edge\\edge.exe");
    FDatabase.Add("LAST", "Last", 5).File(1, "{pf}\\Last\\last.exe");
    FMachine->WriteFile("C:\\Program Files\\Edge\\edge.exe", "x");
    FMachine->WriteFile("C:\\Program Files\\Last\\last.exe", "x");
    ShowWindow();
    Scan();
    // Edge and Last are the two leftovers.
    QCOMPARE(Rows(FForm->lstvRList).size(), 2);
    QList<QTreeWidgetItem*> filler;
    // 65,534 fillers put in front put Edge at index 65,534, the 65,535th row, and Last at index
    // 65,535.
    for (int i = 0; i < 65534; ++i)
        filler << new QTreeWidgetItem(QStringList{QString::number(i + 3), QStringLiteral("Filler")});
    FForm->lstvRList->insertTopLevelItems(0, filler);
    QTreeWidgetItem* edge = FForm->lstvRList->topLevelItem(65534);
    QTreeWidgetItem* last = FForm->lstvRList->topLevelItem(65535);
    QCOMPARE(edge->text(1), QStringLiteral("Edge"));
    QCOMPARE(last->text(1), QStringLiteral("Last"));
    edge->setCheckState(0, Qt::Checked);
    last->setCheckState(0, Qt::Checked);
    // Last is selected too; selection does not bring it into the clean.
    last->setSelected(true);

    RunCommand([this] { QTest::mouseClick(FForm->imgClean, Qt::LeftButton); });
    QCOMPARE(FBoxes.back().Text, std::string("Cleaning completed."));
    QVERIFY(!fs::exists(FMachine->HostPath("C:\\Program Files\\Edge\\edge.exe")));
    QVERIFY(fs::exists(FMachine->HostPath("C:\\Program Files\\Last\\last.exe")));
    // 65,534 fillers plus Last remain.
    QCOMPARE(FForm->lstvRList->topLevelItemCount(), 65535);
    // Last moved up one place, was not touched and is still checked.
    QCOMPARE(FForm->lstvRList->topLevelItem(65534), last);
    QCOMPARE(last->checkState(0), Qt::Checked);
}

void TUninstallThreadTest::cleaningEveryRowShowsTheWelcomePage() {
    FDatabase.Add("DELTA", "Delta", 9).File(1, "{pf}\\Delta\\delta.dat");
    FDatabase.Programs.back().ProgramsEntries = "Delta";
    // Template 1Vendor\Delta names a folder inside a vendor folder that holds nothing else.
    FDatabase.Programs.back().InstallFolder = "1Vendor\\Delta";
    FMachine->WriteFile("C:\\Program Files\\Delta\\delta.dat", "x");
    FMachine->WriteFile("C:\\Program Files\\Vendor\\Delta\\d.exe", "x");
    const std::string menu = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
    FMachine->WriteFile(menu + "\\Delta\\Delta.lnk", "x");
    ShowWindow();
    Scan();
    FForm->chkSelectAll1->setChecked(true);
    RunCommand([this] { QTest::mouseClick(FForm->imgClean, Qt::LeftButton); });
    // No row is left, so the clean ends on the welcome page.
    QCOMPARE(FForm->CurrentPanel(), int(pmWelcome));
    QCOMPARE(Caption(FForm->labSoftNum), std::string("0 Software"));
    // The install folder and its emptied vendor folder go; the menu group and then the empty menu folder.
    QVERIFY(!fs::exists(FMachine->HostPath("C:\\Program Files\\Vendor")));
    // The clean stops at the shared Program Files folder.
    QVERIFY(fs::exists(FMachine->HostPath("C:\\Program Files")));
    QVERIFY(!fs::exists(FMachine->HostPath(menu + "\\Delta")));
    QVERIFY(fs::exists(FMachine->HostPath("C:\\ProgramData\\Microsoft\\Windows\\Start Menu")));
}

void TUninstallThreadTest::aRemovalThatLeftSomethingIsNoSuccess() {
    FDatabase.Add("DELTA", "Delta", 9).File(1, "{pf}\\Delta\\delta.dat");
    // The install folder holds a file that cannot be deleted.
    FDatabase.Programs.back().InstallFolder = "1Delta";
    FDatabase.Add("EPS", "Epsilon", 9).File(1, "{pf}\\Epsilon\\e.dat");
    FDatabase.Add("ZETA", "Zeta", 9).File(1, "{pf}\\Zeta\\zeta.dat");
    FMachine->WriteFile("C:\\Program Files\\Delta\\delta.dat", "x");
    FMachine->WriteFile("C:\\Program Files\\Delta\\locked.dat", "x");
    FMachine->WriteFile("C:\\Program Files\\Epsilon\\e.dat", "x");
    FMachine->WriteFile("C:\\Program Files\\Zeta\\zeta.dat", "x");
    const fs::path locked = FMachine->HostPath("C:\\Program Files\\Delta\\locked.dat");
    const fs::path lockedItem = FMachine->HostPath("C:\\Program Files\\Zeta\\zeta.dat");
    // Immutable files cannot be deleted even by their owner; where the file system cannot set the
    // flag, the test is skipped.
    if (!FMachine->SetImmutable(locked, true) || !FMachine->SetImmutable(lockedItem, true))
        QSKIP("the file system cannot lock a file");
    ShowWindow();
    Scan();
    FForm->chkSelectAll1->setChecked(true);
    TPaintRecorder status(FForm->panCleanHint);
    RunCommand([this] { QTest::mouseClick(FForm->imgClean, Qt::LeftButton); });
    // The flags are cleared before any check, so the machine can be removed afterwards.
    FMachine->SetImmutable(locked, false);
    FMachine->SetImmutable(lockedItem, false);

    QVERIFY(fs::exists(locked));
    QVERIFY(fs::exists(lockedItem));
    // Delta's folder stayed, so Delta gets no success line.
    QVERIFY(std::find(status.Texts.begin(), status.Texts.end(), " Delta has successfully unloaded.") ==
            status.Texts.end());
    // Epsilon, between the two, is removed with success.
    QVERIFY(std::find(status.Texts.begin(), status.Texts.end(), " Epsilon has successfully unloaded.") !=
            status.Texts.end());
    // The end message names what could not be removed completely, in the order of the clean.
    QCOMPARE(FBoxes.back().Text, std::string("These programs could not be removed completely:\nDelta\nZeta"));
    QCOMPARE(FBoxes.back().Caption, std::string("Finish"));
    QCOMPARE(FBoxes.back().Flags, platform::MB_OK | platform::MB_ICONWARNING);
    // The rows stay, unchecked, with their numbers; the one that went is gone.
    QCOMPARE(Rows(FForm->lstvRList), (QList<QStringList>{{"1", "Delta", "Games"}, {"3", "Zeta", "Games"}}));
    QCOMPARE(FForm->lstvRList->topLevelItem(0)->checkState(0), Qt::Unchecked);
    QCOMPARE(FForm->lstvRList->topLevelItem(1)->checkState(0), Qt::Unchecked);
    QCOMPARE(Caption(FForm->labSoftNum), std::string("2 Software"));
    QCOMPARE(FForm->CurrentPanel(), int(pmScanResults));
}

// The program's process name runs three times: in this prefix, in another prefix and as a Linux program
// (started on this prefix's environment). The clean ends the first alone.
void TUninstallThreadTest::aCleanEndsOnlyThePrefixsProcesses() {
    // Category 3 shows as "Audio and video".
    FDatabase.Add("MEDIACAT", "MediaCat Player", 3).File(1, "{pf}\\MediaCat\\mediacat.exe");
    FDatabase.Programs.back().Processes = "mediacat.exe";
    // A file that the scan finds and that is started as a Windows program below.
    FMachine->WriteFile("C:\\Program Files\\MediaCat\\mediacat.exe", "MZ");
    const std::string program = "C:\\Program Files\\MediaCat\\mediacat.exe";
    TChildProcess here, otherPrefix, linuxProgram;
    // Runs in this machine's prefix.
    QVERIFY(here.StartWindowsProgram(FMachine->Root(), program));
    fs::create_directories(FMachine->Root() / "other-prefix");
    // The same program under another prefix given by WINEPREFIX.
    otherPrefix.SetVariable("WINEPREFIX", (FMachine->Root() / "other-prefix").c_str());
    QVERIFY(otherPrefix.StartWindowsProgram(FMachine->Root(), program));
    const fs::path linuxFile = FMachine->Root() / "bin" / "mediacat.exe";
    // A host sleep program copied under the same process name, run for 600 seconds.
    TChildProcess::CopySleepProgram(linuxFile);
    QVERIFY(linuxProgram.Start(linuxFile, {"mediacat.exe", "600"}));
    ShowWindow();
    Scan();
    QCOMPARE(Rows(FForm->lstvRList), (QList<QStringList>{{"1", "MediaCat Player", "Audio and video"}}));
    Check(FForm->lstvRList, 0);
    TPaintRecorder status(FForm->panCleanHint);
    RunCommand([this] { QTest::mouseClick(FForm->imgClean, Qt::LeftButton); });

    QVERIFY(here.ReapKilled());
    QVERIFY(otherPrefix.Running());
    QVERIFY(linuxProgram.Running());
    // One ending line, for the one process of this prefix.
    QCOMPARE(std::count(status.Texts.begin(), status.Texts.end(), " Ending process - mediacat.exe..."), 1);
    QCOMPARE(FBoxes.back().Text, std::string("Cleaning completed."));
    QCOMPARE(Rows(FForm->lstvRList), QList<QStringList>{});
}

// A registry file that does not parse completely is never written: its program's keys stay, and so does its
// row, while the file comes out byte for byte as it was.
void TUninstallThreadTest::aBrokenHiveKeepsItsKeysAndTheirRow() {
    FDatabase.Add("DELTA", "Delta", 9).Registry(2, "HKCU{sw}\\Delta");
    // A line after the value that no reader can parse.
    FUser.Key("Software\\Delta").String("Path", "x").RawLine("garbage that no reader understands");
    WriteHives();
    // The file's bytes before anything runs, for a byte-by-byte comparison.
    const std::string user = ReadHostFile(FMachine->Prefix() / "user.reg");
    ShowWindow();
    Scan();
    QCOMPARE(FForm->lstvRList->topLevelItemCount(), 1);
    FForm->chkSelectAll1->setChecked(true);
    TPaintRecorder status(FForm->panCleanHint);
    RunCommand([this] { QTest::mouseClick(FForm->imgClean, Qt::LeftButton); });
    // The key's deletion was attempted, and no success line came after it.
    QCOMPARE(status.Texts.back(), std::string(" Deleting HKEY_CURRENT_USER\\Software\\Delta..."));
    QCOMPARE(ReadHostFile(FMachine->Prefix() / "user.reg"), user);
    QCOMPARE(Rows(FForm->lstvRList), (QList<QStringList>{{"1", "Delta", "Games"}}));
    // The end message counts the program as not removed completely.
    QCOMPARE(FBoxes.back().Text, std::string("These programs could not be removed completely:\nDelta"));
}

void TUninstallThreadTest::anErrorEndsTheCleanAndKeepsKVUsable() {
    // The probe names a value of the program's key that holds a folder.
    FDatabase.Add("ALPHA", "Alpha", 5).Probe("HKLM{sw}\\Alpha", "Folder");
    FSystem.Key(Uninstall + "Alpha")
        .String("DisplayName", "Alpha 2")
        .String("UninstallString", "x.exe")
        .String("InstallLocation", "C:\\Program Files\\Alpha");
    // A probe value that is a number: reading it as a folder's text is an error of the registry.
    FSystem.Key("Software\\Alpha").Dword("Folder", 1);
    WriteHives();
    // The folder of the InstallLocation exists.
    FMachine->MakeFolder("C:\\Program Files\\Alpha");
    ShowWindow();
    Scan();
    Check(FForm->lstvNList, 0);
    RunCommand([this] { QTest::mouseClick(FForm->imgClean, Qt::LeftButton); });
    // No end box: the error ended the clean before it.
    QCOMPARE(FBoxes.size(), size_t{1}); // the confirmation only
    for (QWidget* control : std::initializer_list<QWidget*>{
             FForm->imgClean, FForm->imgCancel, FForm->lstvRList, FForm->lstvNList, FForm->pan_Foot_Bottom})
        QVERIFY(control->isEnabled());
    // The status line is hidden and the bar reset, as at a normal end.
    QVERIFY(!FForm->panCleanHint->isVisible());
    QCOMPARE(FForm->gaugeUS->value(), 0);
    // A second scan runs and finds the program again.
    Scan();
    QCOMPARE(FForm->lstvNList->topLevelItemCount(), 1);
    // The window still agrees to close.
    QVERIFY(FForm->close());
}

// While a wineserver runs for the prefix the registry cannot be changed: a clean is refused before anything
// of it happens, and says what to do. Scan and detail only read, and go on.
void TUninstallThreadTest::aCleanWhileWineRunsIsRefusedWhole() {
    FDatabase.Add("ALPHA", "Alpha", 5).File(1, "{pf}\\Alpha\\alpha.exe").Registry(2, "HKCU{sw}\\Alpha");
    FDatabase.Programs.back().Processes = "alphatray.exe";
    FDatabase.Programs.back().InstallFolder = "1Alpha";
    // The Uninstall entry makes Alpha an installed row.
    FSystem.Key(Uninstall + "Alpha").String("DisplayName", "Alpha 2").String("UninstallString", "x.exe");
    FUser.Key("Software\\Alpha").String("Path", "x");
    WriteHives();
    FMachine->WriteFile("C:\\Program Files\\Alpha\\alpha.exe", "x");
    TChildProcess tray;
    QVERIFY(tray.StartWindowsProgram(FMachine->Root(), "C:\\Program Files\\Alpha\\alphatray.exe"));
    // Hive bytes taken before the server starts, for the comparison after the refusal.
    const std::string system = ReadHostFile(FMachine->Prefix() / "system.reg");
    const std::string user = ReadHostFile(FMachine->Prefix() / "user.reg");
    // The lock is taken from construction on.
    TRunningWineServer wine(*FMachine);
    QVERIFY(wine.Running());
    // The registry sees the lock through the runtime folder set for testing.
    QVERIFY(platform::TWineRegistry::Instance().WineServerRunning());

    ShowWindow();
    Scan();
    QCOMPARE(Rows(FForm->lstvNList), (QList<QStringList>{{"1", "Alpha 2", "", ""}}));
    FForm->lstvNList->topLevelItem(0)->setSelected(true);
    // The detail only reads and works while the server runs.
    RunCommand([this] { FForm->lstvNListDblClick(FForm->lstvNList); });
    QCOMPARE(FForm->CurrentPanel(), int(pmDetail));
    QCOMPARE(Rows(FForm->lstvUS2Registry),
             (QList<QStringList>{{"1", "HKEY_CURRENT_USER\\Software\\Alpha", "Key"}}));
    QTest::mouseClick(FForm->imgDCancel, Qt::LeftButton);
    QCOMPARE(FForm->CurrentPanel(), int(pmScanResults));

    Check(FForm->lstvNList, 0);
    // Cleared so that only the boxes of this clean are counted.
    FBoxes.clear();
    TPaintRecorder status(FForm->panCleanHint);
    QSignalSpy gauge(FForm->gaugeUS, &QProgressBar::valueChanged);
    RunCommand([this] { QTest::mouseClick(FForm->imgClean, Qt::LeftButton); });
    // The confirmation, then the refusal; no end message.
    QCOMPARE(FBoxes.size(), size_t{2});
    const TRecordedBox& refusal = FBoxes[1];
    QCOMPARE(refusal.Caption, std::string("Error"));
    QCOMPARE(refusal.Flags, platform::MB_OK | platform::MB_ICONERROR);
    // The message begins with the prefix's host path; on failure the whole text is shown.
    QVERIFY2(refusal.Text.starts_with("Nothing was removed: Wine is running for the prefix " +
                                      FMachine->Prefix().string()),
             refusal.Text.c_str());
    QVERIFY(refusal.Text.find("Close the Windows programs of this prefix") != std::string::npos);
    QVERIFY(refusal.Text.find("\"wineserver -k\"") != std::string::npos);
    // Nothing of the program was touched, nothing of the window changed.
    QVERIFY(tray.Running());
    QVERIFY(fs::exists(FMachine->HostPath("C:\\Program Files\\Alpha\\alpha.exe")));
    QCOMPARE(ReadHostFile(FMachine->Prefix() / "system.reg"), system);
    QCOMPARE(ReadHostFile(FMachine->Prefix() / "user.reg"), user);
    QVERIFY(status.Texts.empty());
    // No progress step at all: the refusal came before the clean's first step.
    QCOMPARE(gauge.count(), 0);
    QCOMPARE(Rows(FForm->lstvNList), (QList<QStringList>{{"1", "Alpha 2", "", ""}}));
    // The row keeps its check, so the same clean can run again.
    QCOMPARE(FForm->lstvNList->topLevelItem(0)->checkState(0), Qt::Checked);
    QCOMPARE(Caption(FForm->labSoftNum), std::string("1  Software"));
    QCOMPARE(FForm->CurrentPanel(), int(pmScanResults));
    for (QWidget* control : std::initializer_list<QWidget*>{
             FForm->imgClean, FForm->imgCancel, FForm->lstvRList, FForm->lstvNList, FForm->pan_Foot_Bottom})
        QVERIFY(control->isEnabled());

    // Once Wine has ended, the same clean removes the program.
    QVERIFY(wine.End());
    // The same checked row, the same clean.
    RunCommand([this] { QTest::mouseClick(FForm->imgClean, Qt::LeftButton); });
    QCOMPARE(FBoxes.back().Text, std::string("Cleaning completed."));
    QVERIFY(tray.ReapKilled());
    QVERIFY(!fs::exists(FMachine->HostPath("C:\\Program Files\\Alpha")));
    QVERIFY(!KeyExists(platform::HKEY_LOCAL_MACHINE, Uninstall + "Alpha"));
    QCOMPARE(FForm->lstvNList->topLevelItemCount(), 0);
}

// A wineserver that starts during a clean stops it at the next program: that one keeps its files and its
// row, and the end message names it.
void TUninstallThreadTest::wineStartedDuringACleanStopsItBeforeTheNextProgram() {
    FDatabase.Add("DELTA", "Delta", 9).File(1, "{pf}\\Delta\\delta.dat");
    FDatabase.Add("EPS", "Epsilon", 9).File(1, "{pf}\\Epsilon\\e.dat");
    FMachine->WriteFile("C:\\Program Files\\Delta\\delta.dat", "x");
    FMachine->WriteFile("C:\\Program Files\\Epsilon\\e.dat", "x");
    // Sets up the runtime folder and the lock, then releases it, so the clean starts without a
    // server.
    TRunningWineServer wine(*FMachine);
    QVERIFY(wine.End());
    ShowWindow();
    Scan();
    FForm->chkSelectAll1->setChecked(true);
    TPaintRecorder status(FForm->panCleanHint);
    // Takes the lock as soon as Epsilon's first status line is painted.
    status.OnText = [&](const std::string& text) {
        if (text == " Cleaning Epsilon...")
            wine.Start();
    };
    RunCommand([this] { QTest::mouseClick(FForm->imgClean, Qt::LeftButton); });
    // The server still holds the lock at the end.
    QVERIFY(wine.Running());
    // Delta, cleaned before the server started, is gone.
    QVERIFY(!fs::exists(FMachine->HostPath("C:\\Program Files\\Delta\\delta.dat")));
    QVERIFY(fs::exists(FMachine->HostPath("C:\\Program Files\\Epsilon\\e.dat")));
    // Epsilon's cleaning line is the last one: its program did nothing after it.
    QCOMPARE(status.Texts.back(), std::string(" Cleaning Epsilon..."));
    QCOMPARE(FBoxes.back().Text, std::string("These programs could not be removed completely:\nEpsilon"));
    // Epsilon's row stays with its number 2.
    QCOMPARE(Rows(FForm->lstvRList), (QList<QStringList>{{"2", "Epsilon", "Games"}}));
}

// Names and paths from the registry and the database are shown as they are stored, never as markup.
void TUninstallThreadTest::outsideTextShowsAsPlainText() {
    // A display name full of markup, which a rich-text label would render.
    const std::string name = "<img src=\"x.png\">Foo && <b>Bar</b>";
    // The database name "<img" matches the display name's beginning.
    FDatabase.Add("FOO", "<img", 5).File(1, "C:\\<b>Foo\\a.dll");
    FSystem.Key(Uninstall + "Foo").String("DisplayName", name).String("UninstallString", "x.exe");
    WriteHives();
    // A folder whose name has markup too.
    FMachine->WriteFile("C:\\<b>Foo\\a.dll", "x");
    ShowWindow();
    Scan();
    QCOMPARE(Rows(FForm->lstvNList), (QList<QStringList>{{"1", QString::fromStdString(name), "", ""}}));
    FForm->lstvNList->topLevelItem(0)->setSelected(true);
    RunCommand([this] { FForm->lstvNListDblClick(FForm->lstvNList); });
    QCOMPARE(FForm->labUS1Soft->text().toStdString(), name);
    // The label is set to plain text, not left to guess the format.
    QCOMPARE(FForm->labUS1Soft->textFormat(), Qt::PlainText);
    QCOMPARE(Rows(FForm->lstvUS2File), (QList<QStringList>{{"1", "C:\\<b>Foo\\a.dll"}}));
    QTest::mouseClick(FForm->imgDCancel, Qt::LeftButton);

    Check(FForm->lstvNList, 0);
    TPaintRecorder status(FForm->panCleanHint);
    std::vector<std::string> shown;
    // Records a text only when the status line is in plain text at the time of its paint.
    status.OnText = [&](const std::string&) {
        if (FForm->panCleanHint->textFormat() == Qt::PlainText)
            shown.push_back(FForm->panCleanHint->text().toStdString());
    };
    RunCommand([this] { QTest::mouseClick(FForm->imgClean, Qt::LeftButton); });
    // Equal to all painted texts, so every status line was shown as plain text.
    QCOMPARE(shown, status.Texts);
    QVERIFY(!shown.empty());
    QCOMPARE(shown.front(), " Cleaning " + name + "...");
    QVERIFY(std::find(shown.begin(), shown.end(), " Deleting C:\\<b>Foo\\a.dll...") != shown.end());
    QCOMPARE(shown.back(), " " + name + " has successfully unloaded.");
}

// ---- What is the program's own ----

// Setup programs write numbers and raw bytes as start-up and App Paths values. Such a value of another
// program is no trace of this one: the removal goes on to its Uninstall key, the end box comes, and the
// later checked rows are taken.
void TUninstallThreadTest::foreignValuesThatAreNoTextEndNoRemoval() {
    // Key paths for App Paths and Run, relative to the hive.
    const std::string appPaths = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
    const std::string run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    FDatabase.Add("ACME", "Acme Tool", 5).File(1, "{pf}\\Acme\\acme.exe");
    FDatabase.Add("OMEGA", "Omega", 9).File(1, "{pf}\\Omega\\o.dat");
    FSystem.Key(Uninstall + "AcmeTool")
        .String("DisplayName", "Acme Tool 2")
        .String("UninstallString", "x.exe")
        .String("InstallLocation", "C:\\Program Files\\Acme");
    // Enumerated before the program's own key and value.
    FSystem.Key(appPaths + "7zip.exe").Dword("Path", 1);
    // The program's own App Paths key, pointing to its install folder.
    FSystem.Key(appPaths + "acme.exe").String("Path", "C:\\Program Files\\Acme");
    // Another program's binary Run value next to the program's own text value.
    FSystem.Key(run)
        .Binary("OtherTray", {'C', ':', 0, 1})
        .String("AcmeTray", "C:\\Program Files\\Acme\\t.exe");
    // Number values of other programs in the user's Run key.
    FUser.Key(run).Dword("OtherCount", 7).Qword("OtherTime", 9);
    WriteHives();
    FMachine->WriteFile("C:\\Program Files\\Acme\\acme.exe", "x");
    FMachine->WriteFile("C:\\Program Files\\Omega\\o.dat", "x");
    ShowWindow();
    Scan();
    // Acme is installed, Omega a leftover.
    QCOMPARE(FForm->lstvNList->topLevelItemCount(), 1);
    QCOMPARE(FForm->lstvRList->topLevelItemCount(), 1);
    FForm->chkSelectAll1->setChecked(true);
    FForm->chkSelectAll2->setChecked(true);
    // Checks both lists, so the leftover comes after the installed program.
    RunCommand([this] { QTest::mouseClick(FForm->imgClean, Qt::LeftButton); });

    QVERIFY(!KeyExists(platform::HKEY_LOCAL_MACHINE, Uninstall + "AcmeTool"));
    // The own App Paths key and Run value, which point into the install folder, are removed.
    QVERIFY(!KeyExists(platform::HKEY_LOCAL_MACHINE, appPaths + "acme.exe"));
    QVERIFY(!ValueExists(platform::HKEY_LOCAL_MACHINE, run, "AcmeTray"));
    // The foreign number and byte values stay.
    QVERIFY(KeyExists(platform::HKEY_LOCAL_MACHINE, appPaths + "7zip.exe"));
    QVERIFY(ValueExists(platform::HKEY_LOCAL_MACHINE, run, "OtherTray"));
    QVERIFY(ValueExists(platform::HKEY_CURRENT_USER, run, "OtherCount"));
    QVERIFY(ValueExists(platform::HKEY_CURRENT_USER, run, "OtherTime"));
    // The later leftover was reached and cleaned.
    QVERIFY(!fs::exists(FMachine->HostPath("C:\\Program Files\\Omega\\o.dat")));
    QVERIFY(!FBoxes.empty());
    QCOMPARE(FBoxes.back().Text, std::string("Cleaning completed."));
    QCOMPARE(FForm->lstvNList->topLevelItemCount() + FForm->lstvRList->topLevelItemCount(), 0);
    // Both lists are empty, so the welcome page shows.
    QCOMPARE(FForm->CurrentPanel(), int(pmWelcome));
}

// A program's file type and ProgID keys at the first level of the classes go with it; the file types,
// ProgIDs and containers that Wine itself creates stay. The program is gone for good: the next scan does not
// find it again.
void TUninstallThreadTest::aProgramsOwnClassKeysGoAndWinesStay() {
    // Classes named through HKCR, through the machine's Software\Classes and through the user's.
    FDatabase.Add("HNOTES", "Hooli Notes", 5)
        .Registry(2, "HKCR\\.hnt")
        .Registry(2, "HKCR\\Hooli.Notes.Document")
        .Registry(2, "HKLM{sw}\\Classes\\Umbrella.Paint.7")
        .Registry(2, "HKCU{sw}\\Classes\\.hnt");
    // HKCR\.hnt is found here in the system hive, under Software\Classes.
    FSystem.Key("Software\\Classes\\.hnt").String("", "Hooli.Notes.Document");
    FSystem.Key("Software\\Classes\\Hooli.Notes.Document\\shell\\open\\command").String("", "hn.exe %1");
    FSystem.Key("Software\\Classes\\Umbrella.Paint.7\\CLSID").String("", "{AC0E}");
    // A class that Wine creates, with the same shape as the program's.
    FSystem.Key("Software\\Classes\\txtfile\\shell\\open\\command").String("", "notepad.exe %1");
    FSystem.Key("Software\\Classes\\.lnk").String("", "lnkfile");
    FUser.Key("Software\\Classes\\.hnt").String("", "Hooli.Notes.Document");
    WriteHives();
    ShowWindow();
    Scan();
    // Found through its class keys alone.
    QCOMPARE(Rows(FForm->lstvRList), (QList<QStringList>{{"1", "Hooli Notes", "Application Software"}}));
    Check(FForm->lstvRList, 0);
    TPaintRecorder status(FForm->panCleanHint);
    RunCommand([this] { QTest::mouseClick(FForm->imgClean, Qt::LeftButton); });

    // The machine's class keys of the program are gone, whichever way they were named.
    for (const char* key : {"Software\\Classes\\.hnt", "Software\\Classes\\Hooli.Notes.Document",
                            "Software\\Classes\\Umbrella.Paint.7"})
        QVERIFY2(!KeyExists(platform::HKEY_LOCAL_MACHINE, key), key);
    // The user's class key goes too.
    QVERIFY(!KeyExists(platform::HKEY_CURRENT_USER, "Software\\Classes\\.hnt"));
    QVERIFY(KeyExists(platform::HKEY_LOCAL_MACHINE, "Software\\Classes\\txtfile\\shell\\open\\command"));
    QVERIFY(KeyExists(platform::HKEY_LOCAL_MACHINE, "Software\\Classes\\.lnk"));
    QCOMPARE(status.Texts.back(), std::string(" Hooli Notes has successfully unloaded."));
    QCOMPARE(FBoxes.back().Text, std::string("Cleaning completed."));
    // A rescan finds nothing more of the program.
    Scan();
    QCOMPARE(FForm->lstvRList->topLevelItemCount(), 0);
}

// An item that KV will never delete is not the program's: the scan does not count it, the detail does not
// list it, the removal does not attempt it. A program with nothing else is no leftover; a program with its
// own items besides is removed with success and does not come back.
void TUninstallThreadTest::whatKVRefusesIsNoProgramsOwn() {
    // A host path on drive Z:, with backslashes, the form under which Windows programs in the
    // prefix see it.
    auto windowsPath = [](const fs::path& path) {
        return "Z:" + platform::StringReplaceAll(path.string(), "/", "\\");
    };
    const std::string notes = windowsPath(FMachine->Home() / "notes.txt");
    // Every item of this program is one KV refuses: a file in the home folder, KV's own database,
    // shared keys and values, a probe into the windows folder, a service "..", a desktop folder
    // and the whole Programs menu.
    FDatabase.Add("SHARER", "Sharer", 10)
        .File(1, notes)
        .File(1, windowsPath(FMachine->ProgramFolder() / "KV.dat"))
        .Registry(2, "HKLM{sw}\\Microsoft")
        .Registry(2, "HKCR\\txtfile")
        .Registry(3, "HKCU{sw}\\Microsoft\\")
        .Probe("HKLM{sw}\\Sharer", "Dir");
    FDatabase.Programs.back().Services = "..";
    FDatabase.Programs.back().DesktopEntries = "Photos";
    FDatabase.Programs.back().StartMenuEntries = "Programs";
    // Shares the refused items and has some of its own besides.
    FDatabase.Add("MIXED", "Mixed", 10)
        .File(1, notes)
        .File(1, "{pf}\\Mixed\\m.exe")
        .Registry(2, "HKCR\\txtfile")
        .Registry(3, "HKCU{sw}\\Microsoft\\")
        .Registry(3, "HKCU{sw}\\Mixed\\Path")
        .Registry(2, "HKCU{sw}\\Mixed")
        .Probe("HKLM{sw}\\Sharer", "Dir");
    // "Photos" is a folder on the desktop and is passed over; Mixed.lnk is the program's.
    FDatabase.Programs.back().DesktopEntries = "Photos,Mixed.lnk";
    FSystem.Key("Software\\Microsoft\\Windows\\CurrentVersion\\Run").String("Other", "C:\\other.exe");
    FSystem.Key("Software\\Classes\\txtfile\\shell\\open\\command").String("", "notepad.exe %1");
    // The probe leads to the windows folder, which is refused as an install folder.
    FSystem.Key("Software\\Sharer").String("Dir", "C:\\windows\\");
    // The user's default value under Software\Microsoft, the target of "HKCU{sw}\Microsoft\" with
    // its trailing backslash.
    FUser.Key("Software\\Microsoft").String("", "default");
    FUser.Key("Software\\Mixed").String("Path", "x");
    WriteHives();
    FMachine->WriteHostFile(FMachine->Home() / "notes.txt", "keep");
    FMachine->WriteFile("C:\\windows\\win.ini", "keep");
    FMachine->WriteFile("C:\\users\\tester\\Desktop\\Photos\\p.jpg", "keep");
    FMachine->WriteFile("C:\\users\\tester\\Desktop\\Mixed.lnk", "x");
    FMachine->WriteFile("C:\\Program Files\\Mixed\\m.exe", "x");
    ShowWindow();
    Scan();
    // Only Mixed is a leftover; Sharer, with nothing of its own, is none.
    QCOMPARE(Rows(FForm->lstvRList), (QList<QStringList>{{"1", "Mixed", "Other Tools"}}));
    // Sharer is not counted either.
    QCOMPARE(Caption(FForm->labSoftNum), std::string("1  Software"));

    FForm->lstvRList->topLevelItem(0)->setSelected(true);
    RunCommand([this] { FForm->lstvRListDblClick(FForm->lstvRList); });
    // Only the program's own file and shortcut are listed.
    QCOMPARE(Rows(FForm->lstvUS2File), (QList<QStringList>{{"1", "C:\\Program Files\\Mixed\\m.exe"},
                                                           {"2", "C:\\users\\tester\\Desktop\\Mixed.lnk"}}));
    // Its own value and key, in database order.
    QCOMPARE(Rows(FForm->lstvUS2Registry),
             (QList<QStringList>{{"1", "HKEY_CURRENT_USER\\Software\\Mixed\\Path", "Value"},
                                 {"2", "HKEY_CURRENT_USER\\Software\\Mixed", "Key"}}));
    QTest::mouseClick(FForm->imgDCancel, Qt::LeftButton);

    Check(FForm->lstvRList, 0);
    TPaintRecorder status(FForm->panCleanHint);
    RunCommand([this] { QTest::mouseClick(FForm->imgClean, Qt::LeftButton); });
    // Files first, then registry items, then desktop entries; nothing refused shows up.
    QCOMPARE(status.Texts, (std::vector<std::string>{
                               " Cleaning Mixed...",
                               " Deleting C:\\Program Files\\Mixed\\m.exe...",
                               " Deleting HKEY_CURRENT_USER\\Software\\Mixed\\Path...",
                               " Deleting HKEY_CURRENT_USER\\Software\\Mixed...",
                               " Deleting C:\\users\\tester\\Desktop\\Mixed.lnk...",
                               " Mixed has successfully unloaded.",
                           }));
    QCOMPARE(FBoxes.back().Text, std::string("Cleaning completed."));
    // The refused items are all still there.
    QVERIFY(fs::exists(FMachine->Home() / "notes.txt"));
    QVERIFY(fs::exists(FMachine->HostPath("C:\\windows\\win.ini")));
    QVERIFY(fs::exists(FMachine->HostPath("C:\\users\\tester\\Desktop\\Photos\\p.jpg")));
    QVERIFY(KeyExists(platform::HKEY_LOCAL_MACHINE, "Software\\Classes\\txtfile\\shell\\open\\command"));
    QVERIFY(ValueExists(platform::HKEY_CURRENT_USER, "Software\\Microsoft", ""));
    QVERIFY(!KeyExists(platform::HKEY_CURRENT_USER, "Software\\Mixed"));
    // A rescan finds neither program.
    Scan();
    QCOMPARE(FForm->lstvRList->topLevelItemCount() + FForm->lstvNList->topLevelItemCount(), 0);
}

// The usual place of a program's shortcuts: a group folder of the programs menu. Its entries are found,
// listed and removed, the group folders they leave empty with them; names that lead out of the folder are
// not taken.
void TUninstallThreadTest::shortcutsInGroupFoldersAreFoundListedAndRemoved() {
    // The user's and the all-users Programs menu folders.
    const std::string userPrograms =
        "C:\\users\\tester\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs";
    const std::string commonPrograms = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
    FDatabase.Add("HNOTES", "Hooli Notes", 5);
    FDatabase.Programs.back().ProgramsEntries =
        "Hooli Notes\\Hooli Notes.lnk,Hooli Notes\\Help\\Manual.lnk,Hooli Notes\\..\\..\\kept.lnk";
    // Desktop names that lead out of the desktop or start at a separator.
    FDatabase.Programs.back().DesktopEntries = "..\\Hooli Notes.lnk,\\Hooli Notes.lnk";
    FMachine->WriteFile(userPrograms + "\\Hooli Notes\\Hooli Notes.lnk", "x");
    FMachine->WriteFile(commonPrograms + "\\Hooli Notes\\Help\\Manual.lnk", "x");
    // Another program's shortcut in the same group folder.
    FMachine->WriteFile(commonPrograms + "\\Hooli Notes\\Other Tool.lnk", "keep");
    // The target the climbing entry would reach.
    FMachine->WriteFile("C:\\users\\tester\\AppData\\Roaming\\Microsoft\\Windows\\kept.lnk", "keep");
    // The target of "..\Hooli Notes.lnk" from the desktop.
    FMachine->WriteFile("C:\\users\\tester\\Hooli Notes.lnk", "keep");
    ShowWindow();
    Scan();
    QCOMPARE(Rows(FForm->lstvRList), (QList<QStringList>{{"1", "Hooli Notes", "Application Software"}}));

    FForm->lstvRList->topLevelItem(0)->setSelected(true);
    RunCommand([this] { FForm->lstvRListDblClick(FForm->lstvRList); });
    // Each entry in the menu folder where it exists, the user's first.
    QCOMPARE(Rows(FForm->lstvUS2File),
             (QList<QStringList>{
                 {"1", QString::fromStdString(userPrograms + "\\Hooli Notes\\Hooli Notes.lnk")},
                 {"2", QString::fromStdString(commonPrograms + "\\Hooli Notes\\Help\\Manual.lnk")}}));
    QTest::mouseClick(FForm->imgDCancel, Qt::LeftButton);

    Check(FForm->lstvRList, 0);
    RunCommand([this] { QTest::mouseClick(FForm->imgClean, Qt::LeftButton); });
    QCOMPARE(FBoxes.back().Text, std::string("Cleaning completed."));
    // The user's group was emptied and went, and with it the folder.
    QVERIFY(!fs::exists(FMachine->HostPath(userPrograms + "\\Hooli Notes")));
    // Help was emptied and went; the common group stays for the other shortcut.
    QVERIFY(!fs::exists(FMachine->HostPath(commonPrograms + "\\Hooli Notes\\Help")));
    QVERIFY(fs::exists(FMachine->HostPath(commonPrograms + "\\Hooli Notes\\Other Tool.lnk")));
    // The Programs folder itself stays.
    QVERIFY(fs::is_directory(FMachine->HostPath(userPrograms)));
    QVERIFY(
        fs::exists(FMachine->HostPath("C:\\users\\tester\\AppData\\Roaming\\Microsoft\\Windows\\kept.lnk")));
    QVERIFY(fs::exists(FMachine->HostPath("C:\\users\\tester\\Hooli Notes.lnk")));
    // A rescan finds none of the entries.
    Scan();
    QCOMPARE(FForm->lstvRList->topLevelItemCount(), 0);
}

void TUninstallThreadTest::namesFromTheCodePageReachTheirOwnProgram_data() {
    // Code pages as numbers: 1252, or 65001 for UTF-8.
    QTest::addColumn<unsigned>("codePage");
    QTest::addColumn<QString>("shown");
    // "Café Tool" as the Windows side writes it in 1252: Caf\xE9 Tool.
    QTest::newRow("1252") << 1252U << QString::fromUtf8("Caf\u00E9 Tool");
    // In a locale whose code page is UTF-8 the same bytes are no text: the row shows a replacement
    // character, and still keeps the name as stored.
    QTest::newRow("65001") << 65001U << QString::fromUtf8("Caf\uFFFD Tool");
}

// The database comes from the Windows side in its code page. A row shows its program's name as stored,
// and the detail and the clean reach that program, never Tool, whose name occurs in it.
void TUninstallThreadTest::namesFromTheCodePageReachTheirOwnProgram() {
    // The code page under which the database is written and read.
    QFETCH(unsigned, codePage);
    QFETCH(QString, shown);
    platform::SetAnsiCodePageForTesting(codePage);
    // Under 1252 the name is given as UTF-8; under 65001 as the single 1252 byte. Either way
    // soft.dat ends up holding the single-byte name, as the check on it below verifies.
    const std::string cafe = codePage == 1252 ? "Caf\xC3\xA9 Tool" : "Caf\xE9 Tool";
    // File paths on the host are UTF-8, whatever the code page.
    const std::string cafeFiles[] = {"C:\\Program Files\\Cafe\\cafe.dll",
                                     "C:\\Program Files\\Caf\xC3\xA9\\caf\xC3\xA9.dat"};
    const std::string toolFile = "C:\\Program Files\\Tool\\tool.dll";
    FDatabase.Add("CAFE", cafe, 5)
        .File(1, "{pf}\\Cafe\\cafe.dll")
        .File(1, "{pf}\\Caf\xC3\xA9\\caf\xC3\xA9.dat");
    // Tool's name is part of the other program's name.
    FDatabase.Add("TOOL", "Tool", 2).File(1, "{pf}\\Tool\\tool.dll");
    for (const std::string& file : cafeFiles)
        FMachine->WriteFile(file, "x");
    FMachine->WriteFile(toolFile, "x");
    ShowWindow();
    // The tab before the name, in the database file written for the window.
    QVERIFY(ReadHostFile(FMachine->ProgramFolder() / "soft.dat")
                .find("\x09"
                      "Caf\xE9 Tool") != std::string::npos);
    Scan();
    // The name as stored: readable under 1252, with a replacement character under 65001.
    QCOMPARE(Rows(FForm->lstvRList),
             (QList<QStringList>{{"1", shown, "Application Software"}, {"2", "Tool", "System Tools"}}));

    FForm->lstvRList->topLevelItem(0)->setSelected(true);
    RunCommand([this] { FForm->lstvRListDblClick(FForm->lstvRList); });
    QCOMPARE(FForm->labUS1Soft->text(), shown);
    // The detail is the program's own files, not Tool's.
    QCOMPARE(Rows(FForm->lstvUS2File), (QList<QStringList>{{"1", QString::fromStdString(cafeFiles[0])},
                                                           {"2", QString::fromStdString(cafeFiles[1])}}));
    QTest::mouseClick(FForm->imgDCancel, Qt::LeftButton);

    // The row is unselected and checked, so only the check decides the clean.
    FForm->lstvRList->topLevelItem(0)->setSelected(false);
    Check(FForm->lstvRList, 0);
    RunCommand([this] { QTest::mouseClick(FForm->imgClean, Qt::LeftButton); });
    // Both of the program's files are gone, Tool's stays.
    for (const std::string& file : cafeFiles)
        QVERIFY(!fs::exists(FMachine->HostPath(file)));
    QVERIFY(fs::exists(FMachine->HostPath(toolFile)));
    // Tool's row keeps its number 2.
    QCOMPARE(Rows(FForm->lstvRList), (QList<QStringList>{{"2", "Tool", "System Tools"}}));
    QCOMPARE(FBoxes.back().Text, std::string("Cleaning completed."));
}

// An installed program whose database name is not ASCII ("Müller Edit", M\xFCller Edit in 1252) is found
// by its display name, and its detail is its own.
void TUninstallThreadTest::anInstalledProgramIsFoundByItsNameFromTheCodePage() {
    // The path in UTF-8 bytes, as the host stores it.
    const std::string file = "C:\\Program Files\\M\xC3\xBCller\\edit.exe";
    FDatabase.Add("ME", "M\xC3\xBCller Edit", 5).File(1, "{pf}\\M\xC3\xBCller\\edit.exe");
    // The display name in UTF-8 in the hive.
    FSystem.Key(Uninstall + "MuellerEdit")
        .String("DisplayName", "M\xC3\xBCller Edit 2.0")
        .String("UninstallString", "C:\\Program Files\\M\xC3\xBCller\\unins.exe");
    WriteHives();
    FMachine->WriteFile(file, "x");
    ShowWindow();
    Scan();
    // The installed row shows the display name, decoded.
    QCOMPARE(Rows(FForm->lstvNList),
             (QList<QStringList>{{"1", QString::fromUtf8("M\u00FCller Edit 2.0"), "", ""}}));
    // An installed program is not listed as a leftover too.
    QCOMPARE(FForm->lstvRList->topLevelItemCount(), 0);
    FForm->lstvNList->topLevelItem(0)->setSelected(true);
    RunCommand([this] { FForm->lstvNListDblClick(FForm->lstvNList); });
    // The detail lists the program's own file.
    QCOMPARE(Rows(FForm->lstvUS2File), (QList<QStringList>{{"1", QString::fromStdString(file)}}));
}

// ---- End to end ----

// A program added to a copy of a real Wine prefix: its service (with a running image), its processes, its
// files, install folder, shell entries, registry items and traces, and its Uninstall key all go; every
// other key of the hives stays byte for byte, and nothing behind the profile's links into the home folder
// that is not the program's own is touched.
void TUninstallThreadTest::removalOnARealPrefix() {
    // A 64-bit fixture prefix, written to with the registry class rather than the builders.
    FMachine->UseFixtureRegistry("win64");
    {
        // The second argument of OpenKey creates the key if it is missing.
        platform::TRegistry registry;
        registry.SetRootKey(platform::HKEY_LOCAL_MACHINE);
        // On this prefix the machine's Software keys land in the 32-bit view, under Wow6432Node,
        // as the checks below show.
        QVERIFY(registry.OpenKey("\\" + Uninstall + "AcmeEdit", true));
        registry.WriteString("DisplayName", "Acme Edit 4.2");
        registry.WriteString("UninstallString", "\"C:\\Program Files\\AcmeEdit\\unins000.exe\"");
        registry.WriteString("InstallLocation", "C:\\Program Files\\AcmeEdit");
        // A service whose image lies in the install folder.
        QVERIFY(registry.OpenKey("\\System\\CurrentControlSet\\Services\\AcmeEditSvc", true));
        registry.WriteString("ImagePath", "C:\\Program Files\\AcmeEdit\\acmesvc.exe");
        QVERIFY(registry.OpenKey("\\Software\\AcmeEdit", true));
        // The probe value: a program path whose folder is the install folder.
        registry.WriteString("InstallDir", "C:\\Program Files\\AcmeEdit\\acmeedit.exe");
        QVERIFY(registry.OpenKey("\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\acmeedit.exe",
                                 true));
        registry.WriteString("Path", "C:\\Program Files\\AcmeEdit");
        // The same object, now on the user's hive.
        registry.SetRootKey(platform::HKEY_CURRENT_USER);
        QVERIFY(registry.OpenKey("\\Software\\AcmeEdit\\Settings", true));
        registry.WriteString("Theme", "dark");
        QVERIFY(registry.OpenKey("\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", true));
        registry.WriteString("AcmeEditTray", "C:\\Program Files\\AcmeEdit\\acmetray.exe");
        // The scope ends the registry before the hives are read from disk.
        registry.CloseKey();
    }
    // {pf}\Common Files is the (x86) folder here; the Documents file is the person's own.
    FDatabase.Add("ACME", "Acme Edit", 5)
        .File(1, "{pf}\\Common Files\\AcmeShared\\acme.dll")
        .File(1, "C:\\users\\tester\\Documents\\thesis.odt")
        .Registry(2, "HKCU{sw}\\AcmeEdit")
        .Registry(3, "HKCU{sw}\\Microsoft\\Windows\\CurrentVersion\\Run\\AcmeEditTray")
        .Probe("HKLM{sw}\\AcmeEdit", "InstallDir");
    // The last program added, to set its entry lists.
    TDatabaseProgram& acme = FDatabase.Programs.back();
    acme.Services = "AcmeEditSvc";
    acme.Processes = "acmetray.exe";
    acme.DesktopEntries = "Acme Edit.lnk";
    acme.ProgramsEntries = "Acme Edit";
    acme.StartupEntries = "Acme Tray.lnk";
    FMachine->WriteFile("C:\\Program Files\\AcmeEdit\\acmeedit.exe", "x");
    // A subfolder, deleted with the install folder.
    FMachine->WriteFile("C:\\Program Files\\AcmeEdit\\plugins\\p.dll", "x");
    // A 64-bit prefix: the 32-bit program's shared files lie in the "(x86)" folder that "{pf}" names.
    FMachine->WriteFile("C:\\Program Files (x86)\\Common Files\\AcmeShared\\acme.dll", "x");
    FMachine->WriteFile("C:\\Program Files (x86)\\Common Files\\Other\\other.dll", "x");
    FMachine->WriteFile("C:\\users\\tester\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Acme "
                        "Edit\\Acme Edit.lnk",
                        "x");
    FMachine->WriteFile("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp\\Acme Tray.lnk",
                        "x");
    // The profile's Desktop is a link into the home folder, as Wine makes it.
    fs::remove_all(FMachine->HostPath("C:\\users\\tester\\Desktop"));
    FMachine->WriteHostFile(FMachine->Home() / "Desktop" / "Acme Edit.lnk", "x");
    FMachine->WriteHostFile(FMachine->Home() / "Desktop" / "holiday.jpg", "mine");
    // The desktop shortcut and a file of the person's own lie behind the link.
    FMachine->MakeLink("C:\\users\\tester\\Desktop", FMachine->Home() / "Desktop");
    // Documents too: a file there that the database names is the person's, not the program's.
    FMachine->WriteHostFile(FMachine->Home() / "Documents" / "thesis.odt", "mine");
    FMachine->MakeLink("C:\\users\\tester\\Documents", FMachine->Home() / "Documents");

    TChildProcess service, tray;
    // The service's image runs, under its path in the install folder.
    QVERIFY(service.StartWindowsProgram(FMachine->Root(), "C:\\Program Files\\AcmeEdit\\acmesvc.exe"));
    QVERIFY(tray.StartWindowsProgram(FMachine->Root(), "C:\\Program Files\\AcmeEdit\\acmetray.exe"));

    // Hive bytes before the window, taken after all the keys above were written.
    const std::string systemBefore = ReadHostFile(FMachine->Prefix() / "system.reg");
    const std::string userBefore = ReadHostFile(FMachine->Prefix() / "user.reg");
    const std::string defaultBefore = ReadHostFile(FMachine->Prefix() / "userdef.reg");
    ShowWindow();
    Scan();
    QCOMPARE(Rows(FForm->lstvNList).size(), 1);
    // The display name, not the database name.
    QCOMPARE(FForm->lstvNList->topLevelItem(0)->text(1), QStringLiteral("Acme Edit 4.2"));
    Check(FForm->lstvNList, 0);
    TPaintRecorder status(FForm->panCleanHint);
    RunCommand([this] { QTest::mouseClick(FForm->imgClean, Qt::LeftButton); });

    // The service's process and the tray were both ended.
    QVERIFY(service.ReapKilled());
    QVERIFY(tray.ReapKilled());
    QCOMPARE(status.Texts.front(), std::string(" Cleaning Acme Edit 4.2..."));
    QCOMPARE(status.Texts.back(), std::string(" Acme Edit 4.2 has successfully unloaded."));
    QVERIFY(!fs::exists(FMachine->HostPath("C:\\Program Files\\AcmeEdit")));
    // The shared DLL goes, its neighbour in another folder stays.
    QVERIFY(!fs::exists(FMachine->HostPath("C:\\Program Files (x86)\\Common Files\\AcmeShared\\acme.dll")));
    QVERIFY(fs::exists(FMachine->HostPath("C:\\Program Files (x86)\\Common Files\\Other\\other.dll")));
    // The shortcut behind the desktop link went; the person's file and the link stayed.
    QVERIFY(!fs::exists(FMachine->Home() / "Desktop" / "Acme Edit.lnk"));
    QCOMPARE(ReadHostFile(FMachine->Home() / "Desktop" / "holiday.jpg"), std::string("mine"));
    QCOMPARE(ReadHostFile(FMachine->Home() / "Documents" / "thesis.odt"), std::string("mine"));
    // The link itself was not replaced or removed.
    QVERIFY(fs::is_symlink(FMachine->HostPath("C:\\users\\tester\\Desktop")));
    QVERIFY(!fs::exists(FMachine->HostPath(
        "C:\\users\\tester\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Acme Edit")));
    // The group went, the user's Programs folder stayed.
    QVERIFY(fs::exists(
        FMachine->HostPath("C:\\users\\tester\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs")));
    QVERIFY(!fs::exists(FMachine->HostPath(
        "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp\\Acme Tray.lnk")));

    // Every key block of the hives but the program's own stays exactly as it was. On this 64-bit prefix the
    // program's machine keys lie in the 32-bit view, but for the shared App Paths and the services.
    const std::string serviceKey = "System\\\\CurrentControlSet\\\\Services\\\\AcmeEditSvc";
    const std::string uninstallKey =
        "Software\\\\Wow6432Node\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\AcmeEdit";
    const std::string appPathKey =
        "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\App Paths\\\\acmeedit.exe";
    // erase returning 1 proves each key was present before the clean.
    auto system = KeyBlocks(systemBefore);
    for (const std::string& gone :
         {serviceKey, uninstallKey, appPathKey, std::string("Software\\\\Wow6432Node\\\\AcmeEdit")}) {
        QVERIFY2(system.erase(gone) == 1, gone.c_str());
    }
    // Every other key block of the system hive is unchanged.
    QVERIFY(KeyBlocks(ReadHostFile(FMachine->Prefix() / "system.reg")) == system);
    auto user = KeyBlocks(userBefore);
    QVERIFY(user.erase("Software\\\\AcmeEdit\\\\Settings") == 1);
    // The Run key itself stays; only the program's value line is dropped from it.
    auto& run = user.at("Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run");
    // A line that begins with the quoted value name.
    run.erase(std::remove_if(run.begin(), run.end(),
                             [](const std::string& line) { return line.rfind("\"AcmeEditTray\"", 0) == 0; }),
              run.end());
    // The user hive's other blocks are unchanged.
    QVERIFY(KeyBlocks(ReadHostFile(FMachine->Prefix() / "user.reg")) == user);
    // The default user hive is not touched at all.
    QCOMPARE(ReadHostFile(FMachine->Prefix() / "userdef.reg"), defaultBefore);
    QCOMPARE(FForm->CurrentPanel(), int(pmWelcome));
}

// A database and registry written to lead the removal astray: shared folders as templates, probes and
// install locations, entry names that climb out of their folders, blank service names, processes that are
// KV itself, Update and the wineserver. Nothing but the program's own items goes.
void TUninstallThreadTest::hostileDatabaseRemovesNothingButTheProgramsOwn() {
    // KV and this very process, each by its full path (this test program is a Linux program, never a
    // process of the prefix).
    const std::string kvProgram = platform::GetModuleFileName();
    // This process's path as a Windows path.
    const std::string self = platform::ToWindowsPath(QCoreApplication::applicationFilePath().toStdString());
    // A host path on drive Z: with backslashes.
    auto windowsPath = [](const fs::path& path) {
        return "Z:" + platform::StringReplaceAll(path.string(), "/", "\\");
    };
    // One file of its own; the rest names drive roots, shared folders, the home folder and KV's
    // own files.
    FDatabase.Add("HOSTILE", "Hostile", 10)
        .File(1, "{pf}\\Hostile\\hostile.exe")
        .File(1, "C:\\")
        .File(1, "C:\\windows")
        .File(1, "{pf}")
        .File(1, "Z:\\")
        .File(1, "C:\\users\\tester\\Desktop")
        .File(1, windowsPath(FMachine->Home() / "notes.txt"))
        .File(1, windowsPath(FMachine->ProgramFolder() / "Settings.ini"))
        .File(1, windowsPath(FMachine->ProgramFolder() / "KV.dat"))
        .Registry(2, "HKLM{sw}")
        .Registry(2, "HKLM{sw}\\Microsoft\\Windows\\CurrentVersion\\Uninstall")
        .Registry(2, "HKCU{sw}\\Microsoft\\Windows\\CurrentVersion\\Run\\")
        .Registry(3, "HKCU{sw}\\Microsoft\\")
        .Registry(2, "HKLM\\System\\CurrentControlSet\\Services")
        .Probe("HKLM{sw}\\Hostile", "Root")
        .Probe("HKLM{sw}\\Hostile", "Windows")
        .Probe("HKLM{sw}\\Hostile", "Desktop");
    TDatabaseProgram& hostile = FDatabase.Programs.back();
    // Service names that are blank, a separator or "..".
    hostile.Services = ",\\,..";
    // Process names of KV, a program named Update.exe, the wineserver and this test process.
    hostile.Processes = kvProgram + ",Update.exe,wineserver," + self;
    // Desktop names that are blank, climb out or are a wildcard.
    hostile.DesktopEntries = ",..,..\\..,.., ,*";
    hostile.ProgramsEntries = "..\\..\\..\\..\\..\\..";
    hostile.StartupEntries = " ";
    hostile.StartMenuEntries = "Programs,\\";
    // Templates for the bare roots, shared folders, a digit above 3 and the desktop.
    const std::pair<const char*, const char*> templates[] = {
        {"Tmpl Zero", "0"},       {"Tmpl One", "1"},
        {"Tmpl Two", "2"},        {"Tmpl Three", "3"},
        {"Tmpl Win", "0windows"}, {"Tmpl Dots", "1.."},
        {"Tmpl Nine", "9x"},      {"Tmpl Desk", "0users\\tester\\Desktop"}};
    int number = 0;
    for (const auto& [name, folderTemplate] : templates) {
        // Each template program shares the one existing file, so each is a leftover row.
        FDatabase.Add("T" + std::to_string(++number), name, 10).File(1, "{pf}\\Hostile\\hostile.exe");
        FDatabase.Programs.back().InstallFolder = folderTemplate;
    }
    // No items at all; an installed row by its Uninstall entry alone.
    FDatabase.Add("ROOTED", "Rooted", 10);
    FSystem.Key("Software\\Hostile")
        .String("Root", "C:\\")
        .String("Windows", "C:\\windows\\notepad.exe")
        .String("Desktop", "C:\\users\\tester\\Desktop\\");
    FSystem.Key(Uninstall + "RootedApp")
        .String("DisplayName", "Rooted App")
        .String("UninstallString", "x.exe")
        .String("InstallLocation", "C:\\");
    FSystem.Key("Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\system.exe")
        .String("Path", "C:\\windows");
    FSystem.Key("Software\\Microsoft\\Windows\\CurrentVersion\\Run").String("Anything", "C:\\windows\\x.exe");
    // Another program's service, which must survive.
    FSystem.Key("System\\CurrentControlSet\\Services\\Kept").String("ImagePath", "C:\\windows\\kept.exe");
    FUser.Key("Software\\Microsoft\\Windows\\CurrentVersion\\Run").String("Other", "C:\\other.exe");
    FUser.Key("Software\\Microsoft").String("", "default");
    WriteHives();
    FMachine->WriteFile("C:\\Program Files\\Hostile\\hostile.exe", "x");
    FMachine->WriteFile("C:\\windows\\win.ini", "keep");
    FMachine->WriteFile("C:\\windows\\notepad.exe", "keep");
    FMachine->WriteFile("C:\\users\\tester\\Desktop\\mine.txt", "keep");
    FMachine->WriteFile("C:\\users\\Public\\Desktop\\public.txt", "keep");
    FMachine->WriteFile("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\kept.lnk", "keep");
    FMachine->WriteFile("C:\\Program Files\\Other\\other.exe", "keep");
    FMachine->WriteHostFile(FMachine->Home() / "notes.txt", "keep");
    // Sleeping host programs named like the processes that must not be ended.
    TChildProcess update, server;
    const fs::path updateFile = FMachine->ProgramFolder() / "Update.exe";
    const fs::path serverFile = FMachine->Root() / "bin" / "wineserver";
    TChildProcess::CopySleepProgram(updateFile);
    TChildProcess::CopySleepProgram(serverFile);
    // Each runs for 600 seconds, far longer than the clean.
    QVERIFY(update.Start(updateFile, {updateFile.string(), "600"}));
    QVERIFY(server.Start(serverFile, {serverFile.string(), "600"}));

    ShowWindow();
    Scan();
    // Nine leftovers: Hostile and the eight template programs.
    QCOMPARE(FForm->lstvRList->topLevelItemCount(), 9);
    // Rooted App, found by its display name.
    QCOMPARE(FForm->lstvNList->topLevelItemCount(), 1);
    // Every row of both lists is checked.
    FForm->chkSelectAll1->setChecked(true);
    FForm->chkSelectAll2->setChecked(true);
    // Hive bytes after the scan and just before the clean.
    const std::string systemBefore = ReadHostFile(FMachine->Prefix() / "system.reg");
    const std::string userBefore = ReadHostFile(FMachine->Prefix() / "user.reg");
    RunCommand([this] { QTest::mouseClick(FForm->imgClean, Qt::LeftButton); });

    // Neither process was ended.
    QVERIFY(update.Running());
    QVERIFY(server.Running());
    // The one own file goes.
    QVERIFY(!fs::exists(FMachine->HostPath("C:\\Program Files\\Hostile\\hostile.exe")));
    // None of the files named by the hostile items went.
    for (const char* kept : {"C:\\windows\\win.ini", "C:\\windows\\notepad.exe",
                             "C:\\users\\tester\\Desktop\\mine.txt", "C:\\users\\Public\\Desktop\\public.txt",
                             "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\kept.lnk",
                             "C:\\Program Files\\Other\\other.exe"})
        QVERIFY2(fs::exists(FMachine->HostPath(kept)), kept);
    QVERIFY(fs::exists(FMachine->Home() / "notes.txt"));
    QVERIFY(fs::exists(FMachine->ProgramFolder() / "Settings.ini"));
    QVERIFY(fs::exists(FMachine->ProgramFolder() / "KV.dat"));
    // The registry keeps everything but the Uninstall entry of the program whose name matched.
    auto system = KeyBlocks(systemBefore);
    // The Uninstall entry of the matched program goes; it is the only change to the system hive.
    QVERIFY(system.erase("Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\RootedApp") ==
            1);
    QVERIFY(KeyBlocks(ReadHostFile(FMachine->Prefix() / "system.reg")) == system);
    // The user hive did not change by a single byte.
    QCOMPARE(ReadHostFile(FMachine->Prefix() / "user.reg"), userBefore);
    QVERIFY(KeyExists(platform::HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\Kept"));
    QVERIFY(ValueExists(platform::HKEY_CURRENT_USER, "Software\\Microsoft", ""));
}

// Creates the application and runs each private slot, with init and cleanup around it.
QTEST_MAIN(TUninstallThreadTest)
#include "threadUninstallTest.moc"
