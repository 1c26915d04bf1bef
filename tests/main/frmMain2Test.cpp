/*
 * Drives the main window TfrmMain and its data module Tdm through QtTest, giving each test a fresh
 * temporary machine that holds a small software database and a registry hive. init swaps in a
 * fixed clock and recorders for the message box and the shell's open, so FBoxes and FOpened
 * collect what the window asked for in order, and cleanup undoes these seams before the machine's
 * folders go. Tests build the window with CreateWindow or ShowWindow, which also point the globals
 * frmMain and dm at the new objects. They then act on it through clicks, synthetic enter, leave
 * and mouse events, tray messages or direct ShowPanel calls, and check widgets, the settings file
 * and the Run value.
 */
#include "main/frmMain2.h"

#include "common/publicFun.h"
#include "main/dm2.h"
#include "main/ImageEx.h"
#include "main/KV.h"
#include "platform/dateTime.h"
#include "platform/messageBox.h"
#include "platform/registry.h"
#include "platform/shellExecute.h"
#include "support/hostFiles.h"
#include "support/tempMachine.h"
#include "tools/databaseWriter.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QtTest>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Reads the Rudarorovod value from the machine's Run key and opens the key only for reading. If
// the key cannot be opened or the value is absent it returns nullopt, so a caller can test whether
// the value is present through the optional's truth value.
std::optional<std::string> RunValue() {
    platform::TRegistry registry(platform::KEY_READ);
    registry.SetRootKey(platform::HKEY_LOCAL_MACHINE);
    // The || short-circuits, so ValueExists is only asked once the key has opened, and either
    // failure gives the same nullopt.
    if (!registry.OpenKeyReadOnly("\\Software\\Microsoft\\Windows\\CurrentVersion\\Run") ||
        !registry.ValueExists("Rudarorovod"))
        return std::nullopt;
    return registry.ReadString("Rudarorovod");
}

// The Run key as the hive text holds it before any test runs, with one unrelated value "Other"
// already in it. Saving or deleting Rudarorovod therefore works in a key that exists and holds
// another entry. The backslashes are doubled once for the C++ literal and once more by the file's
// own escaping.
const char* const RunKeyBlock = "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run] 1765370000\n"
                                "\"Other\"=\"C:\\\\other.exe\"\n";

// Returns the label's current pixmap as an image, so a picture button compares pixel for pixel
// against an entry of the data module's picture lists. A label that has no pixmap yet gives a null
// image.
QImage Shown(const QLabel* label) {
    return label->pixmap().toImage();
}

void Enter(QWidget* widget) {
    // Sends the enter event straight to the widget, bypassing the window system, so hover handlers
    // run without a real pointer. The three positions are just a point inside the widget.
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(widget, &enter);
}

void Leave(QWidget* widget) {
    // The matching leave event, also delivered directly, which the hover tests use to check that
    // the normal picture or colour comes back.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &leave);
}

void AddRow(QTreeWidget* list, const QString& name) {
    // Adds a top-level row with "1" in the first column and the name in the second. Because it is
    // built with the tree as its parent, the tree owns the item, and clearing the list deletes it.
    new QTreeWidgetItem(list, {QStringLiteral("1"), name});
}

// A double-click through the window system, which turns the second press into a double-click: the widget
// gets a press, a release, a double-click and a release.
void DoubleClick(QWidget* widget) {
    // Aims at the window handle, so the point is the widget's centre mapped into the top-level
    // window's coordinates. The window must be exposed first, which aDoubleClickIsOneClick waits
    // for.
    QTest::mouseDClick(widget->window()->windowHandle(), Qt::LeftButton, {},
                       widget->mapTo(widget->window(), widget->rect().center()));
}

// Only the second press of a double-click and its release, as a control gets them when the first press
// went to another control in its place (the first click changed the page).
void SecondPressOfADoubleClick(QWidget* widget) {
    // Sent to the widget rather than the window, mouseDClick delivers a double-click event with no
    // press in front of it. The test expects that event, followed by the release, to produce no
    // click.
    QTest::mouseDClick(widget, Qt::LeftButton);
    QTest::mouseRelease(widget, Qt::LeftButton);
}

} // namespace

// The main window, driven offscreen on a machine of the test's own: message boxes and the shell's open are
// answered and recorded through their seams.
class TfrmMainTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test slot: a fresh machine, fixed time, recorders and database, with the
    // tray left off.
    void init();
    // Runs after every test slot, even a failed one, so seams and the temporary machine never
    // carry over into the next test.
    void cleanup();

    void layoutHoldsEveryControlInItsPlace();
    void firstShowWritesTheDefaultSettingsAndShowsTheWelcomePage();
    void anExistingSettingsFileIsNotRewritten();
    void anUnwritableProgramFolderIsReportedAndTheWindowStillComesUp();
    // Each _data slot fills the table that QtTest then runs its namesake against, once per row.
    void viewSettingsAreApplied_data();
    void viewSettingsAreApplied();
    void settingsValuesShowAsStored();
    void startupMinimizeStartsInTheTray();
    void startupMinimizeWithoutATrayKeepsTheWindowReachable();
    void pagesShowTheirPanels_data();
    void pagesShowTheirPanels();
    void backButtonsReturnToTheResultsOnlyWhenThereAreRows();
    void welcomePageEmptiesTheLists();
    void hoverPicturesFollowThePointer();
    void supportedSoftwareCountTurnsBlueUnderThePointerAndOpensItsPage();
    void headerDragsOnlyWithTheLeftButton();
    void closeIsRefusedWhileAJobRuns();
    void trayMessages();
    void trayMenuItems();
    void versionLabelsComeFromTheProgramFile();
    void versionLabelsKeepTheirCaptionsWithoutAVersion();
    void categoryCountsAndTheSupportedSoftwareList();
    void anEmptyDatabaseCountsNothing();
    void helpAndSupportOpenThroughTheShell();
    void aDoubleClickIsOneClick();
    void settingsSaveWritesItsKeysInOrderAndTheRunValue();
    void settingsSaveWithoutStartupDeletesTheRunValue();
    void settingsSaveFailsWhenTheMachineKeyCannotBeWritten();
    void settingsPageShowsWhatIsSaved();
    void tabLeavesTheOtherInformationMemo();
    void aTickShowsOnASelectedRow();
    void settingsSaveFailsWhenTheRunValueCannotBeDeleted_data();
    void settingsSaveFailsWhenTheRunValueCannotBeDeleted();

private:
    // Builds the window and then the data module without showing them.
    // layoutHoldsEveryControlInItsPlace and versionLabelsKeepTheirCaptionsWithoutAVersion call it
    // alone to inspect the state before the first show.
    void CreateWindow();
    // Create and show. The first show is where the settings file is written or read, and where the
    // picture buttons get their pictures.
    void ShowWindow();
    // Writes the text as given, line endings included. Tests pass \r\n so that the file matches
    // what the window itself writes.
    void WriteSettings(const std::string& lines);
    // A path on the host inside the program folder. The window reports the same file under a
    // Windows-style path, as firstShowWritesTheDefaultSettingsAndShowsTheWelcomePage checks.
    fs::path SettingsPath() const { return FMachine->ProgramFolder() / "Settings.ini"; }

    // Owns the temporary program folder, the registry prefix and the program file. cleanup resets
    // it last, after the window and the data module are gone.
    std::unique_ptr<TTempMachine> FMachine;
    // Reset in cleanup after FData. closeIsRefusedWhileAJobRuns resets it early to destroy the
    // window on purpose.
    std::unique_ptr<TfrmMain> FForm;
    std::unique_ptr<Tdm> FData;
    // Every message box the window raised in this test, in order, each answered with IDOK by the
    // handler set in init.
    std::vector<TRecordedBox> FBoxes;
    // Every shell open the window requested in this test, in order.
    std::vector<platform::TShellExecuteCall> FOpened;
};

// The machine comes first because the database and the hive are written into its folders further
// down.
void TfrmMainTest::init() {
    FMachine = std::make_unique<TTempMachine>();
    // Fixes "now" at 2026-12-10 09:05:07, which is why the default settings file reads Last
    // Time=2026-12-10 09:05:07 and Install Day encodes 2026-12-10.
    platform::SetClockForTesting([] { return platform::EncodeDateTime(2026, 12, 10, 9, 5, 7); });
    FBoxes.clear();
    FOpened.clear();
    // Records each box and answers IDOK at once, so no modal box waits for a user and every
    // message can be checked afterwards.
    platform::SetMessageBoxHandler(
        [this](const std::string& text, const std::string& caption, uint32_t flags) {
            FBoxes.push_back({text, caption, flags});
            return platform::IDOK;
        });
    // Records each call and returns 42. That is above 32, which the ShellExecute convention treats
    // as success, so the window sees each open succeed.
    platform::SetShellExecuteHandler([this](const platform::TShellExecuteCall& call) {
        FOpened.push_back(call);
        return intptr_t{42};
    });
    // Five entries whose third argument picks the category. Categories 9, 9, 9, 1 and 5 give
    // "Games (3)", "Networking Software (1)" and "Application Software (1)" at those same indices
    // of cmbSupportSoft in categoryCountsAndTheSupportedSoftwareList.
    TDatabaseWriter writer;
    // A Unix time. versionLabelsComeFromTheProgramFile formats it with yyyy.mmdd.hhnnss to get the
    // expected labDataVersion caption.
    writer.DataStamp = 1765357200;
    writer.Add("FOO", "Foo Tool", 5);
    writer.Add("CHESS", "chess Master", 9);
    writer.Add("GOBAN", "Go Board", 9);
    writer.Add("ARCADE", "arcade", 9);
    writer.Add("NET", "Net Pilot", 1);
    writer.WriteFiles(FMachine->ProgramFolder());
    // The machine hive: a header followed by RunKeyBlock. Later tests make this same system.reg
    // read-only or immutable so that registry writes fail.
    FMachine->WriteRegistryFile("system.reg", std::string("WINE REGISTRY Version 2\n;; All keys relative to "
                                                          "REGISTRY\\\\Machine\n\n#arch=win64\n\n") +
                                                  RunKeyBlock);
    // Reset before each test so that only tests which set it get a tray icon;
    // startupMinimizeWithoutATrayKeepsTheWindowReachable depends on having none.
    TfrmMain::ForceTrayIconForTesting = false;
}

void TfrmMainTest::cleanup() {
    // The data module goes before the window, the reverse of the order CreateWindow built them in.
    FData.reset();
    FForm.reset();
    // Empty handlers take the seams back out before the next test installs its own, so no lambda
    // outlives the this it captured.
    platform::SetMessageBoxHandler({});
    platform::SetShellExecuteHandler({});
    platform::SetClockForTesting({});
    TfrmMain::ForceTrayIconForTesting = false;
    // Reset last, so the folders and the hive still exist while the window and data module are
    // destroyed.
    FMachine.reset();
}

void TfrmMainTest::CreateWindow() {
    // The window first, then the data module. Both globals are set at once so that code reaching
    // through frmMain or dm finds the objects just built.
    FForm = std::make_unique<TfrmMain>();
    frmMain = FForm.get();
    FData = std::make_unique<Tdm>();
    dm = FData.get();
}

void TfrmMainTest::ShowWindow() {
    CreateWindow();
    FForm->show();
}

void TfrmMainTest::WriteSettings(const std::string& lines) {
    FMachine->WriteHostFile(SettingsPath(), lines);
}

// Checks the unshown window. Its width 692 is pan_Left's 9 plus panMain's 674 plus pan_Right's 9.
void TfrmMainTest::layoutHoldsEveryControlInItsPlace() {
    CreateWindow();
    QCOMPARE(FForm->size(), QSize(692, 517));
    QVERIFY(FForm->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(FForm->windowTitle(), QStringLiteral("Korvane"));
    // The rounded corners: the corner pixels lie outside the window's region, the edges' middles inside.
    QVERIFY(!FForm->mask().contains(QPoint(0, 0)));
    QVERIFY(!FForm->mask().contains(QPoint(691, 516)));
    // 346 and 258 are the middles of the top and left edges, 692/2 and 517/2 rounded down, which
    // must lie inside the rounded mask.
    QVERIFY(FForm->mask().contains(QPoint(346, 0)));
    QVERIFY(FForm->mask().contains(QPoint(0, 258)));
    // Each geometry is relative to the control's parent. For example, gaugeUS at y 356 sits right
    // under the 275-high page panels that start at 81, and panFoot starts at 356+10=366 with
    // 517-366=151 of height.
    const struct {
        const char* Name;
        QRect Geometry;
    } placed[] = {
        {"pan_Left", QRect(0, 0, 9, 517)},         {"pan_Right", QRect(683, 0, 9, 517)},
        {"panMain", QRect(9, 0, 674, 517)},        {"panTop", QRect(0, 0, 674, 81)},
        {"imgLogo", QRect(0, 0, 312, 81)},         {"labAppVer", QRect(324, 11, 60, 16)},
        {"imgMin", QRect(604, 10, 30, 11)},        {"imgClose", QRect(641, 10, 31, 11)},
        {"imgSettings", QRect(590, 43, 78, 18)},   {"gaugeUS", QRect(0, 356, 674, 10)},
        {"panFoot", QRect(0, 366, 674, 151)},      {"panFoot_Left", QRect(0, 0, 265, 137)},
        {"imgHelp", QRect(16, 102, 61, 31)},       {"pan_Foot_Bottom", QRect(0, 113, 409, 24)},
        {"pan_Foot_Side", QRect(0, 137, 674, 14)}, {"imgBack", QRect(597, 19, 61, 31)},
        {"imgScan", QRect(295, 10, 90, 91)},       {"imgClean", QRect(191, 10, 90, 91)},
        {"imgCancel", QRect(295, 10, 90, 91)},     {"imgUS1Soft", QRect(14, 7, 32, 32)},
        {"sbtnUpdate", QRect(0, 0, 124, 24)},      {"sbtnSubmitSoft", QRect(124, 0, 143, 24)},
        {"sbtnTechnical", QRect(267, 0, 140, 24)},
    };
    // QVERIFY2 fails with the control's name before the pointer is used, so a control that cannot
    // be found stops the test instead of crashing it.
    for (const auto& control : placed) {
        auto* widget = FForm->findChild<QWidget*>(QString::fromLatin1(control.Name));
        QVERIFY2(widget, control.Name);
        QCOMPARE(widget->geometry(), control.Geometry);
    }
    // These names only have to exist, and findChild<QObject*> is used because timerUpdate is not a
    // widget.
    for (const char* name : {"pan_Main_Uninstall",
                             "pan_Uninstall_Main",
                             "pan_Uninstall_MTitle1",
                             "imgTitleR",
                             "chkSelectAll1",
                             "lstvRList",
                             "pan_Uninstall_MTitle2",
                             "imgTitleN",
                             "chkSelectAll2",
                             "lstvNList",
                             "pan_Uninstall_RightHint",
                             "labTitle",
                             "labHint",
                             "panCleanHint",
                             "pan_Main_Submit",
                             "labSubmitHint",
                             "edtSoftName",
                             "edtSoftVer",
                             "cmbSoftType",
                             "cmbOS",
                             "edtDownLink",
                             "memoOther",
                             "edtEMail",
                             "pan_Main_Detail",
                             "panUS1Top",
                             "labUS1Soft",
                             "lstvUS2Registry",
                             "lstvUS2File",
                             "pan_Main_Settings",
                             "chkHideTip",
                             "chkHideProcess",
                             "chkAutoUpdate",
                             "labLastTime",
                             "chkUpdateDel",
                             "chkWindowStart",
                             "chkStartMin",
                             "pan_Main_Status",
                             "cmbSupportSoft",
                             "lstvSoftInfo",
                             "labInstallDay",
                             "pan_Foot_Scan",
                             "pan_Foot_Clean",
                             "pan_Foot_Submit",
                             "pan_Foot_Detail",
                             "pan_Foot_Settings",
                             "pan_Foot_Status",
                             "imgSubmit",
                             "imgSCancel",
                             "imgDCancel",
                             "imgSESave",
                             "imgSECancel",
                             "imgSTCancel",
                             "labSoftNum",
                             "labSoftVersion",
                             "labDataVersion",
                             "labSupportNum",
                             "imgFoot",
                             "imgHeader",
                             "imgLeft",
                             "imgRight",
                             "timerUpdate"})
        QVERIFY2(FForm->findChild<QObject*>(QString::fromLatin1(name)), name);
    // A 30-second interval that stays stopped; only Auto Update=1 in the settings starts it, as
    // viewSettingsAreApplied shows.
    QCOMPARE(FForm->timerUpdate->interval(), 30000);
    QVERIFY(!FForm->timerUpdate->isActive());
    // The trailing space belongs to the expected header caption.
    QCOMPARE(FForm->lstvRList->headerItem()->text(2), QStringLiteral("description "));
    QCOMPARE(FForm->lstvNList->header()->sectionSize(2), 100);
    QCOMPARE(FForm->lstvUS2Registry->header()->sectionSize(1), 530);
    QCOMPARE(FForm->lstvUS2File->header()->sectionSize(1), 590);
    QCOMPARE(FForm->lstvSoftInfo->header()->sectionSize(1), 230);
    QCOMPARE(FForm->cmbOS->count(), 10);
    QCOMPARE(FForm->cmbOS->currentText(), QStringLiteral("Windows XP Home"));
    QCOMPARE(FForm->cmbSoftType->count(), 10);
    QCOMPARE(FForm->cmbSoftType->currentText(), QStringLiteral("Networking Software"));
    // Before the first show the count reads "0  Software" with two spaces; labSupportNum is the
    // separate label that later shows the database's count.
    QCOMPARE(FForm->labSoftNum->text(), QStringLiteral("0  Software"));
    QCOMPARE(FForm->labAppVer->palette().color(QPalette::WindowText), QColor(255, 251, 242));
    QCOMPARE(FForm->labSupportNum->palette().color(QPalette::WindowText), QColor(41, 57, 80));

    // The data module's lists: fixed sizes, the pictures in their orders.
    QCOMPARE(FData->imglstButton.Count(), 10);
    QCOMPARE(FData->imglstButton.PictureSize(), QSize(90, 91));
    QCOMPARE(FData->imglstOther.Count(), 4);
    QCOMPARE(FData->imglstHelp.Count(), 4);
    QCOMPARE(FData->imglstTopButton.Count(), 4);
    QCOMPARE(FData->imglstSmallICO.PictureSize(), QSize(16, 16));
    QCOMPARE(FData->imglstBigICO.PictureSize(), QSize(32, 32));
    // Four entries with the separator at index 2. trayMenuItems triggers the same actions through
    // the data module's fields.
    const QList<QAction*> items = FData->TrayPopMenu->actions();
    QCOMPARE(items.size(), 4);
    QCOMPARE(items[0]->text(), QStringLiteral("Korvane"));
    QCOMPARE(items[1]->text(), QStringLiteral("Update Online"));
    QVERIFY(items[2]->isSeparator());
    QCOMPARE(items[3]->text(), QStringLiteral(" Exit"));
    QVERIFY(!items[0]->icon().isNull() && !items[1]->icon().isNull());
    // Until the first showing the picture buttons are empty.
    QVERIFY(FForm->imgScan->pixmap().isNull());
}

void TfrmMainTest::firstShowWritesTheDefaultSettingsAndShowsTheWelcomePage() {
    // Precondition: the machine starts without a settings file, so the show must create it.
    QVERIFY(!fs::exists(SettingsPath()));
    ShowWindow();
    QVERIFY(FForm->isVisible());
    // The exact bytes: CRLF line ends, the seven [Settings] keys in a fixed order, then [Update
    // Information] with Last Time in plain text and Install Day passed through EncodeSettingText.
    QCOMPARE(ReadHostFile(SettingsPath()),
             "[Settings]\r\nView Style=2\r\nHidden RightTips=0\r\nHidden Process=0\r\n"
             "Auto Update=0\r\nDelete Update=1\r\nWindows Startup=0\r\n"
             "Startup Minimize=0\r\n[Update Information]\r\nLast Time=2026-12-10 "
             "09:05:07\r\nInstall Day=" +
                 EncodeSettingText("2026-12-10") + "\r\n");
    QCOMPARE(FForm->SettingsFile(), FMachine->ProgramFolderWindows() + "Settings.ini");
    QCOMPARE(FForm->CurrentPanel(), int(pmWelcome));
    QVERIFY(FForm->pan_Main_Uninstall->isVisible());
    QVERIFY(FForm->pan_Foot_Scan->isVisible());
    QVERIFY(FForm->pan_Uninstall_RightHint->isVisible());
    QCOMPARE(Caption(FForm->labTitle), std::string("Welcome to KV"));
    // Caption reports line breaks as \r and a literal ampersand as &&. The label's own text at the
    // next check has \n and a single &.
    QCOMPARE(Caption(FForm->labHint),
             std::string(
                 "Korvane helps you\rcompletely remove programs &&\rleftovers from your PC.\r\rPlease click "
                 "on the \"Scan\" button\rto start scanning your system for\rrelated files and registry "
                 "entries\rthat were left after unsuccessful\runinstallation."));
    QVERIFY(FForm->labHint->text().startsWith(
        QStringLiteral("Korvane helps you\ncompletely remove programs &\n")));
    QCOMPARE(Caption(FForm->labLastTime), std::string("Last Time: 2026-12-10 09:05:07"));
    QCOMPARE(Caption(FForm->labInstallDay), std::string("2026-12-10"));
    QVERIFY(FForm->chkUpdateDel->isChecked());
    for (QCheckBox* box : {FForm->chkHideTip, FForm->chkHideProcess, FForm->chkAutoUpdate,
                           FForm->chkWindowStart, FForm->chkStartMin})
        QVERIFY2(!box->isChecked(), qPrintable(box->objectName()));
    QVERIFY(!FForm->timerUpdate->isActive());
    // The default View Style=2 shows as the report view, with the normal column widths 200 and
    // 105.
    QCOMPARE(TfrmMain::ViewStyle(FForm->lstvRList), TfrmMain::vsReport);
    QCOMPARE(FForm->lstvRList->header()->sectionSize(1), 200);
    QCOMPARE(FForm->lstvNList->header()->sectionSize(3), 105);
    // Every picture button shows its normal picture.
    QCOMPARE(Shown(FForm->imgScan), FData->imglstButton.Picture(0).toImage());
    QCOMPARE(Shown(FForm->imgSettings), FData->imglstTopButton.Picture(2).toImage());
    QCOMPARE(Shown(FForm->imgMin), FData->imglstOther.Picture(0).toImage());
    QVERIFY(FBoxes.empty());
}

void TfrmMainTest::anExistingSettingsFileIsNotRewritten() {
    // Only one key in the file: the window must read it and must not add the defaults to it.
    WriteSettings("[Settings]\r\nHidden Process=1\r\n");
    ShowWindow();
    QCOMPARE(ReadHostFile(SettingsPath()), std::string("[Settings]\r\nHidden Process=1\r\n"));
    QVERIFY(FForm->chkHideProcess->isChecked());
    // Keys that are missing read as their defaults, a date among them.
    QVERIFY(FForm->chkUpdateDel->isChecked());
    QCOMPARE(Caption(FForm->labLastTime), std::string("Last Time: 2026-12-10 09:05:07"));
}

void TfrmMainTest::anUnwritableProgramFolderIsReportedAndTheWindowStillComesUp() {
    // SetImmutable returns false where the file system cannot lock the folder, and the test is
    // skipped then instead of failing.
    if (!FMachine->SetImmutable(FMachine->ProgramFolder(), true))
        QSKIP("no immutable flag on this file system");
    ShowWindow();
    // Unlocked straight after the show, so cleanup can delete the folder even if a check below
    // fails.
    FMachine->SetImmutable(FMachine->ProgramFolder(), false);
    // One error box for the failed write, and otherwise the window comes up as usual: welcome
    // page, pictures and default boxes.
    QCOMPARE(FBoxes.size(), size_t{1});
    QCOMPARE(FBoxes[0].Caption, std::string("Korvane"));
    QCOMPARE(FBoxes[0].Flags, platform::MB_OK | platform::MB_ICONERROR);
    QVERIFY(!FBoxes[0].Text.empty());
    QVERIFY(!fs::exists(SettingsPath()));
    QVERIFY(FForm->isVisible());
    QCOMPARE(FForm->CurrentPanel(), int(pmWelcome));
    QCOMPARE(Shown(FForm->imgScan), FData->imglstButton.Picture(0).toImage());
    QVERIFY(FForm->chkUpdateDel->isChecked());
}

// Per row: the [Settings] lines, the expected view style of both lists, whether the tips panel
// shows, the tips box, four column widths, whether the timer runs, and the checked boxes by name.
void TfrmMainTest::viewSettingsAreApplied_data() {
    QTest::addColumn<QString>("settings");
    QTest::addColumn<int>("viewStyle");
    QTest::addColumn<bool>("tipsShown");
    QTest::addColumn<bool>("hideTipChecked");
    QTest::addColumn<QList<int>>("widths");
    QTest::addColumn<bool>("timerOn");
    QTest::addColumn<QString>("checked");
    // The four widths are lstvRList columns 1 and 2 followed by lstvNList columns 1 and 3. Hiding
    // the tips widens them, for example 205 to 280.
    const QList<int> normal{200, 205, 200, 105}, wide{300, 280, 300, 180};
    QTest::newRow("defaults") << "" << int(TfrmMain::vsReport) << true << false << normal << false
                              << "chkUpdateDel";
    QTest::newRow("tips hidden") << "Hidden RightTips=1" << int(TfrmMain::vsReport) << false << true << wide
                                 << false << "chkHideTip chkUpdateDel";
    // Only 1 hides the tips; 2 leaves them shown and the box unchecked.
    QTest::newRow("tips hidden by another number") << "Hidden RightTips=2" << int(TfrmMain::vsReport) << false
                                                   << false << normal << false << "chkUpdateDel";
    QTest::newRow("icon view") << "View Style=0" << int(TfrmMain::vsIcon) << true << false << normal << false
                               << "chkUpdateDel";
    QTest::newRow("list view") << "View Style=1" << int(TfrmMain::vsList) << true << false << normal << false
                               << "chkUpdateDel";
    // View Style 0 gives the icon view, 1 the list view, and 7, like other values that are neither
    // 0 nor 2, also the list view.
    QTest::newRow("list view for any other style")
        << "View Style=7" << int(TfrmMain::vsList) << true << false << normal << false << "chkUpdateDel";
    // Unreadable numbers read as their defaults: "two" gives the report view and "x" leaves Delete
    // Update checked.
    QTest::newRow("not a number reads as the default")
        << "View Style=two\r\nDelete Update=x" << int(TfrmMain::vsReport) << true << false << normal << false
        << "chkUpdateDel";
    QTest::newRow("auto update") << "Auto Update=1" << int(TfrmMain::vsReport) << true << false << normal
                                 << true << "chkAutoUpdate chkUpdateDel";
    // Auto Update=2 starts no timer, and Delete Update=0 unchecks its box, so no box at all is
    // checked.
    QTest::newRow("auto update only for 1") << "Auto Update=2\r\nDelete Update=0" << int(TfrmMain::vsReport)
                                            << true << false << normal << false << "";
    QTest::newRow("process, startup")
        << "Hidden Process=1\r\nWindows Startup=1" << int(TfrmMain::vsReport) << true << false << normal
        << false << "chkHideProcess chkUpdateDel chkWindowStart";
}

void TfrmMainTest::viewSettingsAreApplied() {
    QFETCH(QString, settings);
    QFETCH(int, viewStyle);
    QFETCH(bool, tipsShown);
    QFETCH(bool, hideTipChecked);
    QFETCH(QList<int>, widths);
    QFETCH(bool, timerOn);
    QFETCH(QString, checked);
    // Wraps the row's lines in a [Settings] section with CRLF endings. An empty row gives a
    // section with no keys.
    WriteSettings("[Settings]\r\n" + settings.toStdString() + "\r\n");
    ShowWindow();
    for (QTreeWidget* list : {FForm->lstvRList, FForm->lstvNList}) {
        QCOMPARE(int(TfrmMain::ViewStyle(list)), viewStyle);
        // The icon and list views hide both the header and column 1; the report view shows them.
        QCOMPARE(list->isHeaderHidden(), viewStyle != TfrmMain::vsReport);
        QCOMPARE(list->isColumnHidden(1), viewStyle != TfrmMain::vsReport);
    }
    QCOMPARE(FForm->pan_Uninstall_RightHint->isVisible(), tipsShown);
    QCOMPARE(FForm->chkHideTip->isChecked(), hideTipChecked);
    // The widths count in the report view, the only one that shows the columns.
    if (viewStyle == TfrmMain::vsReport) {
        QCOMPARE((QList<int>{
                     FForm->lstvRList->header()->sectionSize(1), FForm->lstvRList->header()->sectionSize(2),
                     FForm->lstvNList->header()->sectionSize(1), FForm->lstvNList->header()->sectionSize(3)}),
                 widths);
        // lstvNList column 2 stays at 100 whether the tips are shown or not.
        QCOMPARE(FForm->lstvNList->header()->sectionSize(2), 100);
    }
    QCOMPARE(FForm->timerUpdate->isActive(), timerOn);
    // Names of the checked boxes, in this fixed order, joined by single spaces. No checked box
    // gives the empty string that the "auto update only for 1" row expects.
    QStringList boxes;
    for (QCheckBox* box : {FForm->chkHideTip, FForm->chkHideProcess, FForm->chkAutoUpdate,
                           FForm->chkUpdateDel, FForm->chkWindowStart, FForm->chkStartMin})
        if (box->isChecked())
            boxes << box->objectName();
    QCOMPARE(boxes.join(QLatin1Char(' ')), checked);
    // Reading the settings writes nothing back.
    QCOMPARE(ReadHostFile(SettingsPath()), "[Settings]\r\n" + settings.toStdString() + "\r\n");
}

// A settings file is outside text: its values show as the characters stored, never as markup.
void TfrmMainTest::settingsValuesShowAsStored() {
    const std::string lastTime = "<img src=\"x.png\">Foo && <a href=\"http://x\">link</a>";
    const std::string installDay = "<b>2026</b>-12-10";
    // Last Time is written raw and Install Day through EncodeSettingText, the way the window
    // stores each of them.
    WriteSettings("[Update Information]\r\nLast Time=" + lastTime +
                  "\r\nInstall Day=" + EncodeSettingText(installDay) + "\r\n");
    ShowWindow();
    QCOMPARE(FForm->labLastTime->text().toStdString(), "Last Time: " + lastTime);
    // Plain text format keeps the tags and the && as characters rather than rendering them.
    QCOMPARE(FForm->labLastTime->textFormat(), Qt::PlainText);
    QCOMPARE(FForm->labInstallDay->text().toStdString(), installDay);
    QCOMPARE(FForm->labInstallDay->textFormat(), Qt::PlainText);
}

void TfrmMainTest::startupMinimizeStartsInTheTray() {
    // Forces a tray icon so the minimized start can hide the window instead of minimizing it.
    TfrmMain::ForceTrayIconForTesting = true;
    WriteSettings("[Settings]\r\nStartup Minimize=1\r\n");
    ShowWindow();
    QVERIFY(FForm->TrayIcon());
    QVERIFY(!FForm->isVisible());
    QVERIFY(FForm->IsApplicationMinimized());
    QVERIFY(FForm->chkStartMin->isChecked());
    // The first page is ready behind the tray.
    QCOMPARE(FForm->CurrentPanel(), int(pmWelcome));
    // The first page and the database count are ready before the user restores the window.
    QCOMPARE(Caption(FForm->labSupportNum), std::string("5 Software"));

    // The mouse message travels in the third field, the one trayMessages varies; a left
    // double-click restores the window.
    TMessage doubleClick{WM_TRAYICON, 0, WM_LBUTTONDBLCLK, 0};
    FForm->WMTrayIcon(doubleClick);
    QVERIFY(FForm->isVisible());
    QVERIFY(!FForm->IsApplicationMinimized());
}

void TfrmMainTest::startupMinimizeWithoutATrayKeepsTheWindowReachable() {
    // No forced tray here, so the window stays visible but minimized and the taskbar can still
    // reach it.
    WriteSettings("[Settings]\r\nStartup Minimize=1\r\n");
    ShowWindow();
    QVERIFY(!FForm->TrayIcon());
    QVERIFY(FForm->isVisible());
    QVERIFY(FForm->isMinimized());
}

// The mode numbers passed to ShowPanel. 0, 5 and 8 match no page: no main panel shows and the foot
// falls back to the Scan panel. The title is only compared when the row gives one.
void TfrmMainTest::pagesShowTheirPanels_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("mainPanel");
    QTest::addColumn<QString>("footPanel");
    QTest::addColumn<QString>("title");
    QTest::newRow("welcome") << 1 << "pan_Main_Uninstall"
                             << "pan_Foot_Scan"
                             << "Welcome to KV";
    QTest::newRow("scan results") << 2 << "pan_Main_Uninstall"
                                  << "pan_Foot_Clean"
                                  << "Scan results";
    QTest::newRow("submit") << 3 << "pan_Main_Submit"
                            << "pan_Foot_Submit"
                            << "";
    QTest::newRow("detail") << 4 << "pan_Main_Detail"
                            << "pan_Foot_Detail"
                            << "";
    QTest::newRow("settings") << 6 << "pan_Main_Settings"
                              << "pan_Foot_Settings"
                              << "";
    QTest::newRow("supported software") << 7 << "pan_Main_Status"
                                        << "pan_Foot_Status"
                                        << "";
    QTest::newRow("none") << 0 << ""
                          << "pan_Foot_Scan"
                          << "";
    QTest::newRow("there is no page 5") << 5 << ""
                                        << "pan_Foot_Scan"
                                        << "";
    QTest::newRow("above 7") << 8 << ""
                             << "pan_Foot_Scan"
                             << "";
}

void TfrmMainTest::pagesShowTheirPanels() {
    QFETCH(int, mode);
    QFETCH(QString, mainPanel);
    QFETCH(QString, footPanel);
    QFETCH(QString, title);
    ShowWindow();
    // Starts on the Submit page with the clean hint shown, so each row sees ShowPanel hide the
    // previous page and the hint.
    FForm->ShowPanel(pmSubmit);
    FForm->panCleanHint->show();
    FForm->ShowPanel(mode);
    for (const char* name : {"pan_Main_Uninstall", "pan_Main_Submit", "pan_Main_Detail", "pan_Main_Settings",
                             "pan_Main_Status"}) {
        auto* panel = FForm->findChild<QWidget*>(QString::fromLatin1(name));
        QCOMPARE(panel->isVisible(), mainPanel == QLatin1String(name));
        if (panel->isVisible())
            QCOMPARE(panel->geometry(), QRect(0, 81, 674, 275));
    }
    for (const char* name : {"pan_Foot_Scan", "pan_Foot_Clean", "pan_Foot_Submit", "pan_Foot_Detail",
                             "pan_Foot_Settings", "pan_Foot_Status"}) {
        auto* panel = FForm->findChild<QWidget*>(QString::fromLatin1(name));
        QCOMPARE(panel->isVisible(), footPanel == QLatin1String(name));
        if (panel->isVisible())
            QCOMPARE(panel->geometry(), QRect(0, 0, 409, 113));
    }
    // isVisibleTo the form, because the hint can sit inside a panel that is itself hidden.
    QVERIFY(!FForm->panCleanHint->isVisibleTo(FForm.get()));
    if (!title.isEmpty())
        QCOMPARE(QString::fromStdString(Caption(FForm->labTitle)), title);
    if (mode == pmScanResults)
        QVERIFY(Caption(FForm->labHint).starts_with("On the left is a list of applications\rthat can be"));
}

void TfrmMainTest::backButtonsReturnToTheResultsOnlyWhenThereAreRows() {
    ShowWindow();
    const struct {
        const char* Open;
        TImageEx* Back;
    } pages[] = {
        {"settings", FForm->imgSECancel}, {"submit", FForm->imgSCancel},  {"submit", FForm->imgBack},
        {"detail", FForm->imgDCancel},    {"status", FForm->imgSTCancel},
    };
    // The first pass runs with empty lists and expects the welcome page. The second adds one row
    // to lstvNList, and that row stays through every later page, so each back button must lead to
    // the scan results.
    for (bool withRows : {false, true}) {
        if (withRows)
            AddRow(FForm->lstvNList, QStringLiteral("Foo Tool 1.0"));
        for (const auto& page : pages) {
            const std::string open = page.Open;
            if (open == "settings")
                QTest::mouseClick(FForm->imgSettings, Qt::LeftButton);
            else if (open == "submit")
                QTest::mouseClick(FForm->sbtnSubmitSoft, Qt::LeftButton);
            else if (open == "status")
                QTest::mouseClick(FForm->labSupportNum, Qt::LeftButton);
            else
                FForm->ShowPanel(pmDetail);
            // Precondition: the page really changed, so the back click has something to undo.
            QVERIFY(FForm->CurrentPanel() != pmWelcome && FForm->CurrentPanel() != pmScanResults);
            QTest::mouseClick(page.Back, Qt::LeftButton);
            QCOMPARE(FForm->CurrentPanel(), int(withRows ? pmScanResults : pmWelcome));
        }
    }
    // Going back to the results leaves the row in place and sets the results title.
    QCOMPARE(Caption(FForm->labTitle), std::string("Scan results"));
    QCOMPARE(FForm->lstvNList->topLevelItemCount(), 1);
}

void TfrmMainTest::welcomePageEmptiesTheLists() {
    ShowWindow();
    AddRow(FForm->lstvRList, QStringLiteral("Foo Tool"));
    AddRow(FForm->lstvNList, QStringLiteral("Net Pilot 2"));
    FForm->chkHideProcess->setChecked(true);
    FForm->gaugeUS->setValue(0);
    // Shows the results with one row in each list, and imgCancel is the picture on that page's
    // foot.
    FForm->ShowPanel(pmScanResults);
    QCOMPARE(FForm->lstvRList->topLevelItemCount(), 1);
    QTest::mouseClick(FForm->imgCancel, Qt::LeftButton);
    QCOMPARE(FForm->CurrentPanel(), int(pmWelcome));
    QCOMPARE(FForm->lstvRList->topLevelItemCount(), 0);
    QCOMPARE(FForm->lstvNList->topLevelItemCount(), 0);
    // Emptying the lists leaves the settings boxes as they were.
    QVERIFY(FForm->chkHideProcess->isChecked());
}

void TfrmMainTest::hoverPicturesFollowThePointer() {
    ShowWindow();
    // Each button's normal picture sits at index Normal in its list and its hover picture at
    // Normal+1. For example, imgClose uses imglstOther entries 2 and 3.
    const struct {
        TImageEx* Button;
        const TPictureList& List;
        int Normal;
    } buttons[] = {
        {FForm->imgMin, FData->imglstOther, 0},          {FForm->imgClose, FData->imglstOther, 2},
        {FForm->imgSettings, FData->imglstTopButton, 2}, {FForm->imgHelp, FData->imglstHelp, 0},
        {FForm->imgBack, FData->imglstHelp, 2},          {FForm->imgScan, FData->imglstButton, 0},
        {FForm->imgClean, FData->imglstButton, 2},       {FForm->imgCancel, FData->imglstButton, 4},
        {FForm->imgSubmit, FData->imglstButton, 6},      {FForm->imgSCancel, FData->imglstButton, 4},
        {FForm->imgDCancel, FData->imglstButton, 8},     {FForm->imgSESave, FData->imglstButton, 6},
        {FForm->imgSECancel, FData->imglstButton, 4},    {FForm->imgSTCancel, FData->imglstButton, 8},
    };
    for (const auto& entry : buttons) {
        const QString name = entry.Button->objectName();
        QCOMPARE(Shown(entry.Button), entry.List.Picture(entry.Normal).toImage());
        // The two pictures must differ, or the hover check below would pass without any change
        // happening.
        QVERIFY2(entry.List.Picture(entry.Normal).toImage() != entry.List.Picture(entry.Normal + 1).toImage(),
                 qPrintable(name));
        Enter(entry.Button);
        QVERIFY2(Shown(entry.Button) == entry.List.Picture(entry.Normal + 1).toImage(), qPrintable(name));
        QVERIFY(entry.Button->isEnabled());
        Leave(entry.Button);
        QVERIFY2(Shown(entry.Button) == entry.List.Picture(entry.Normal).toImage(), qPrintable(name));
    }
}

void TfrmMainTest::supportedSoftwareCountTurnsBlueUnderThePointerAndOpensItsPage() {
    ShowWindow();
    Enter(FForm->labSupportNum);
    // Under the pointer the caption turns blue, and leaving restores the layout's colour that
    // layoutHoldsEveryControlInItsPlace checked.
    QCOMPARE(FForm->labSupportNum->palette().color(QPalette::WindowText), QColor(0, 130, 203));
    Leave(FForm->labSupportNum);
    QCOMPARE(FForm->labSupportNum->palette().color(QPalette::WindowText), QColor(41, 57, 80));
    QTest::mouseClick(FForm->labSupportNum, Qt::LeftButton);
    QCOMPARE(FForm->CurrentPanel(), int(pmSupportedSoftware));
}

void TfrmMainTest::headerDragsOnlyWithTheLeftButton() {
    ShowWindow();
    // A known starting position, so every offset below can be checked exactly.
    FForm->move(100, 100);
    const QPoint start = FForm->pos();
    for (QWidget* picture :
         {static_cast<QWidget*>(FForm->imgLogo), static_cast<QWidget*>(FForm->imgHeader)}) {
        const QPoint before = FForm->pos();
        // A right-button press stores the point and a move with the right button held does not drag.
        QMouseEvent rightPress(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::RightButton,
                               Qt::RightButton, Qt::NoModifier);
        QCoreApplication::sendEvent(picture, &rightPress);
        // A move event carries NoButton as its own button and the held buttons in the next
        // argument; here the right button is held.
        QMouseEvent rightMove(QEvent::MouseMove, QPointF(50, 40), QPointF(50, 40), Qt::NoButton,
                              Qt::RightButton, Qt::NoModifier);
        QCoreApplication::sendEvent(picture, &rightMove);
        QCOMPARE(FForm->pos(), before);
        QMouseEvent leftPress(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(picture, &leftPress);
        QMouseEvent leftMove(QEvent::MouseMove, QPointF(30, 25), QPointF(30, 25), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(picture, &leftMove);
        // The left press at (10,10) and the move to (30,25) move the window by the difference,
        // (20,15).
        QCOMPARE(FForm->pos(), before + QPoint(20, 15));
    }
    // Two pictures, each dragged (20,15), give (40,30) in all.
    QCOMPARE(FForm->pos(), start + QPoint(40, 30));
}

void TfrmMainTest::closeIsRefusedWhileAJobRuns() {
    TfrmMain::ForceTrayIconForTesting = true;
    ShowWindow();
    // A disabled imgScan or imgClean marks a job as running, and the test tries each in turn.
    for (TImageEx* busy : {FForm->imgScan, FForm->imgClean}) {
        busy->setEnabled(false);
        QTest::mouseClick(FForm->imgClose, Qt::LeftButton);
        FData->Exit1->trigger();
        QVERIFY(!FForm->close());
        // Three refusals, one box each: the close picture, the tray menu's exit action and a
        // direct close(). close() also returns false.
        QCOMPARE(FBoxes.size(), size_t{3});
        for (const TRecordedBox& box : FBoxes) {
            QCOMPARE(box.Text, std::string("Application is running, can not out!"));
            QCOMPARE(box.Caption, std::string("Error"));
            QCOMPARE(box.Flags, platform::MB_OK | platform::MB_ICONINFORMATION);
        }
        QVERIFY(FForm->isVisible());
        QVERIFY(FForm->TrayIcon());
        busy->setEnabled(true);
        FBoxes.clear();
    }
    // With both pictures enabled again, the close picture hides the window without a box.
    QTest::mouseClick(FForm->imgClose, Qt::LeftButton);
    QVERIFY(FBoxes.empty());
    QVERIFY(!FForm->isVisible());
    // Destroying the window removes the tray icon.
    FForm.reset();
}

void TfrmMainTest::trayMessages() {
    TfrmMain::ForceTrayIconForTesting = true;
    ShowWindow();
    QVERIFY(FForm->TrayIcon());
    QCOMPARE(FForm->TrayIconData().uCallbackMessage, WM_TRAYICON);
    // The tray data's fixed fields and tip; the tooltip of the Qt tray icon matches the tip.
    QCOMPARE(FForm->TrayIconData().uFlags, 7u);
    QCOMPARE(FForm->TrayIconData().cbSize, 88u);
    QCOMPARE(std::string(FForm->TrayIconData().szTip), std::string("Korvane"));
    QCOMPARE(FForm->TrayIcon()->toolTip(), QStringLiteral("Korvane"));

    // Shown: a double-click does nothing, the right button opens the menu.
    TMessage doubleClick{WM_TRAYICON, 0, WM_LBUTTONDBLCLK, 0};
    FForm->WMTrayIcon(doubleClick);
    QVERIFY(FForm->isVisible() && !FForm->IsApplicationMinimized());
    TMessage rightUp{WM_TRAYICON, 0, WM_RBUTTONUP, 0};
    FForm->WMTrayIcon(rightUp);
    // Polls, because the menu may only show once the event loop has run.
    QTRY_VERIFY(FData->TrayPopMenu->isVisible());
    FData->TrayPopMenu->hide();

    // In the tray: single clicks, other buttons and other messages do nothing.
    QTest::mouseClick(FForm->imgMin, Qt::LeftButton);
    QVERIFY(!FForm->isVisible());
    QVERIFY(FForm->TrayIcon());
    // Only a left double-click and a right button-up act; these other mouse messages must change
    // nothing.
    for (intptr_t ignored : {intptr_t{WM_LBUTTONUP}, intptr_t{WM_LBUTTONDOWN}, intptr_t{WM_MBUTTONUP},
                             intptr_t{WM_MOUSEMOVE}, intptr_t{WM_RBUTTONDOWN}}) {
        TMessage message{WM_TRAYICON, 0, ignored, 0};
        FForm->WMTrayIcon(message);
    }
    // The same double-click under a different message number is not a tray message and is ignored.
    TMessage otherMessage{WM_TRAYICON + 1, 0, WM_LBUTTONDBLCLK, 0};
    FForm->WMTrayIcon(otherMessage);
    QVERIFY(!FForm->isVisible());
    QVERIFY(!FData->TrayPopMenu->isVisible());
    FForm->WMTrayIcon(rightUp);
    QTRY_VERIFY(FData->TrayPopMenu->isVisible());
    FData->TrayPopMenu->hide();
    QVERIFY(!FForm->isVisible());
    // A double-click brings the window back.
    FForm->WMTrayIcon(doubleClick);
    QVERIFY(FForm->isVisible());
    QVERIFY(!FForm->IsApplicationMinimized());
}

void TfrmMainTest::trayMenuItems() {
    TfrmMain::ForceTrayIconForTesting = true;
    ShowWindow();
    // "Korvane" restores only from the tray.
    FData->Rudarorovod1->trigger();
    QVERIFY(FForm->isVisible());
    QTest::mouseClick(FForm->imgMin, Qt::LeftButton);
    QVERIFY(!FForm->isVisible());
    FData->Rudarorovod1->trigger();
    QVERIFY(FForm->isVisible());
    QVERIFY(!FForm->IsApplicationMinimized());

    // "Update Online" is a click on "Online Upgrade", also from the tray.
    QSignalSpy upgrade(FForm->sbtnUpdate, &QToolButton::clicked);
    QTest::mouseClick(FForm->imgMin, Qt::LeftButton);
    FData->UpdateOnline1->trigger();
    QCOMPARE(upgrade.count(), 1);
    QVERIFY(!FForm->isVisible());
    // Without Update.exe beside KV the button only points to the home site.
    QCOMPARE(FBoxes.size(), size_t{1});
    FBoxes.clear();

    // " Exit" closes through the close query, from the tray too.
    FData->Exit1->trigger();
    QVERIFY(FBoxes.empty());
    QVERIFY(!FForm->isVisible());
    FData->Rudarorovod1->trigger();
    QVERIFY(FForm->isVisible());
    FData->Exit1->trigger();
    QVERIFY(!FForm->isVisible());
}

void TfrmMainTest::versionLabelsComeFromTheProgramFile() {
    // Copies a program file whose resources carry a version, then sets its write time to
    // 2026-03-04 05:06:07.
    fs::copy_file(KORVANE_RESOURCE_CARRIER, FMachine->ProgramFile());
    const auto writeTime = fs::file_time_type::clock::from_sys(
        std::chrono::sys_days(std::chrono::year(2026) / 3 / 4) + std::chrono::hours(5) +
        std::chrono::minutes(6) + std::chrono::seconds(7));
    fs::last_write_time(FMachine->ProgramFile(), writeTime);
    ShowWindow();
    QCOMPARE(Caption(FForm->labAppVer), std::string("v1.2"));
    // The write time shows as year.monthday.hourminute.seconds: 2026-03-04 05:06:07 becomes
    // 2026.0304.0506.07.
    QCOMPARE(Caption(FForm->labSoftVersion), std::string("2026.0304.0506.07"));
    QCOMPARE(Caption(FForm->labDataVersion),
             platform::FormatDateTime("yyyy.mmdd.hhnnss", platform::UnixToDateTime(1765357200)));
    // The tray data gets an icon even though this test forces no tray icon.
    QVERIFY(!FForm->TrayIconData().hIcon.isNull());
}

void TfrmMainTest::versionLabelsKeepTheirCaptionsWithoutAVersion() {
    // A program file with no readable version.
    FMachine->WriteHostFile(FMachine->ProgramFile(), "not a program");
    CreateWindow();
    // Captions captured before the show; the show must leave them unchanged.
    const QString version = FForm->labAppVer->text(), date = FForm->labSoftVersion->text();
    FForm->show();
    QCOMPARE(FForm->labAppVer->text(), version);
    QCOMPARE(FForm->labSoftVersion->text(), date);
}

void TfrmMainTest::categoryCountsAndTheSupportedSoftwareList() {
    ShowWindow();
    QCOMPARE(Caption(FForm->labSupportNum), std::string("5 Software"));
    QStringList items;
    for (int i = 0; i < FForm->cmbSupportSoft->count(); ++i)
        items << FForm->cmbSupportSoft->itemText(i);
    // Each count is the number of entries whose category equals that item's index minus one: three
    // entries with 9 give "Games (3)", and the first item totals all five.
    QCOMPARE(items, (QStringList{"All Types(5)", "Networking Software (1)", "System Tools (0)",
                                 "Audio and video (0)", "Graphic Tools (0)", "Application Software (1)",
                                 "Profession (0)", "Educational Software (0)", "Security Tools (0)",
                                 "Games (3)", "Other Tools (0)"}));
    QCOMPARE(FForm->cmbSupportSoft->currentIndex(), 0);
    // The page's list is filled when the page is shown, not by the selection.
    QCOMPARE(FForm->lstvSoftInfo->topLevelItemCount(), 0);
    // Opening the page fills the list with all five entries, matching the "All Types" selection.
    QTest::mouseClick(FForm->labSupportNum, Qt::LeftButton);
    QCOMPARE(FForm->lstvSoftInfo->topLevelItemCount(), 5);

    // setCurrentIndex does not emit activated, which Qt emits only for user choices, so the signal
    // is emitted by hand.
    FForm->cmbSupportSoft->setCurrentIndex(9);
    emit FForm->cmbSupportSoft->activated(9);
    QStringList rows;
    for (int i = 0; i < FForm->lstvSoftInfo->topLevelItemCount(); ++i)
        rows << FForm->lstvSoftInfo->topLevelItem(i)->text(0) + QLatin1Char(' ') +
                    FForm->lstvSoftInfo->topLevelItem(i)->text(1);
    // Rows are numbered from 1 and sorted by name regardless of case. The database added CHESS,
    // GOBAN and ARCADE in that order, yet arcade comes first.
    QCOMPARE(rows, (QStringList{"1 arcade", "2 chess Master", "3 Go Board"}));
    // Showing the page again rebuilds the list from the database.
    FForm->ShowPanel(pmSupportedSoftware);
    // The rebuilt list still holds only the three Games entries, so the chosen category stays in
    // force.
    QCOMPARE(FForm->lstvSoftInfo->topLevelItemCount(), 3);
}

void TfrmMainTest::anEmptyDatabaseCountsNothing() {
    // fs::remove returns false when a file is absent, so both lines are harmless if WriteFiles
    // made only one of them.
    fs::remove(FMachine->ProgramFolder() / "KV.dat");
    fs::remove(FMachine->ProgramFolder() / "soft.dat");
    ShowWindow();
    QCOMPARE(Caption(FForm->labSupportNum), std::string("0 Software"));
    for (int i = 0; i < FForm->cmbSupportSoft->count(); ++i)
        QVERIFY(FForm->cmbSupportSoft->itemText(i).endsWith(QStringLiteral("(0)")));
    FForm->ShowPanel(pmSupportedSoftware);
    QCOMPARE(FForm->lstvSoftInfo->topLevelItemCount(), 0);
    // Showing the window with no database leaves a KV.dat in the program folder.
    QVERIFY(fs::exists(FMachine->ProgramFolder() / "KV.dat"));
}

void TfrmMainTest::helpAndSupportOpenThroughTheShell() {
    ShowWindow();
    // The first click comes before KVHelp.chm exists, so help opens the home site's help page. The
    // second, after the file is written, opens the file.
    QTest::mouseClick(FForm->imgHelp, Qt::LeftButton);
    FMachine->WriteHostFile(FMachine->ProgramFolder() / "KVHelp.chm", "help");
    QTest::mouseClick(FForm->imgHelp, Qt::LeftButton);
    QTest::mouseClick(FForm->sbtnTechnical, Qt::LeftButton);
    QCOMPARE(FOpened.size(), size_t{3});
    QCOMPARE(FOpened[0].File, std::string(HomeSiteAddress) + "/help.php");
    QCOMPARE(FOpened[1].File, FMachine->ProgramFolderWindows() + "KVHelp.chm");
    QCOMPARE(FOpened[2].File, std::string("mailto:") + SupportMailAddress);
    // Every open uses the verb open, the window as owner, no parameters or directory, and a normal
    // show.
    for (const platform::TShellExecuteCall& call : FOpened) {
        QCOMPARE(call.Verb, std::string("open"));
        QCOMPARE(call.Owner, static_cast<const void*>(FForm.get()));
        QVERIFY(call.Parameters.empty() && call.Directory.empty());
        QCOMPARE(call.ShowCommand, platform::SW_SHOWNORMAL);
    }
    QVERIFY(FBoxes.empty());
}

void TfrmMainTest::aDoubleClickIsOneClick() {
    ShowWindow();
    // A double-click through the window system needs a window that is exposed on the screen.
    QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
    // Each double-click counts as one click: one shell open per button.
    DoubleClick(FForm->imgHelp);
    QCOMPARE(FOpened.size(), size_t{1});
    DoubleClick(FForm->sbtnTechnical);
    QCOMPARE(FOpened.size(), size_t{2});
    DoubleClick(FForm->labSupportNum);
    QCOMPARE(FForm->CurrentPanel(), int(pmSupportedSoftware));
    // Back to the welcome page, so the loops below start from a fixed page and a stray click would
    // be seen.
    FForm->ShowPanel(pmWelcome);

    // The second press alone clicks no button of any page, and no link.
    for (TImageEx* button : FForm->findChildren<TImageEx*>()) {
        QSignalSpy clicks(button, &TImageEx::Click);
        SecondPressOfADoubleClick(button);
        QVERIFY2(clicks.isEmpty(), qPrintable(button->objectName()));
    }
    for (QToolButton* button : FForm->findChildren<QToolButton*>()) {
        QSignalSpy clicks(button, &QAbstractButton::clicked);
        SecondPressOfADoubleClick(button);
        QVERIFY2(clicks.isEmpty(), qPrintable(button->objectName()));
    }
    SecondPressOfADoubleClick(FForm->labSupportNum);
    QCOMPARE(FForm->CurrentPanel(), int(pmWelcome));
    QCOMPARE(FOpened.size(), size_t{2});
    QVERIFY(FForm->isVisible());
}

void TfrmMainTest::settingsSaveWritesItsKeysInOrderAndTheRunValue() {
    // Only View Style and Last Time are stored. Saving adds the other six [Settings] keys in
    // order, keeps View Style=2 and Last Time, and adds no Install Day.
    WriteSettings("[Settings]\r\nView Style=2\r\n[Update Information]\r\nLast Time=2020-01-02 03:04:05\r\n");
    ShowWindow();
    FForm->ShowPanel(pmSettings);
    FForm->chkHideTip->setChecked(true);
    FForm->chkUpdateDel->setChecked(false);
    FForm->chkAutoUpdate->setChecked(true);
    FForm->chkWindowStart->setChecked(true);
    FForm->chkStartMin->setChecked(true);
    QTest::mouseClick(FForm->imgSESave, Qt::LeftButton);
    QCOMPARE(ReadHostFile(SettingsPath()),
             std::string(
                 "[Settings]\r\nView Style=2\r\nHidden RightTips=1\r\nHidden Process=0\r\nAuto Update=1\r\n"
                 "Delete Update=0\r\nWindows Startup=1\r\nStartup Minimize=1\r\n[Update Information]\r\n"
                 "Last Time=2020-01-02 03:04:05\r\n"));
    // The Run value is the program folder's Windows path followed by KV.exe.
    QCOMPARE(RunValue(), std::optional<std::string>(FMachine->ProgramFolderWindows() + "KV.exe"));
    QCOMPARE(FBoxes.size(), size_t{1});
    QCOMPARE(FBoxes[0].Text, std::string("Settings have been saved successfully."));
    QCOMPARE(FBoxes[0].Caption, std::string("Save"));
    QCOMPARE(FBoxes[0].Flags, platform::MB_OK | platform::MB_ICONINFORMATION);
    // The tips box and the widths change at once; the timer and the page stay as they were.
    QVERIFY(FForm->pan_Uninstall_RightHint->isHidden());
    // 280 is the wide width of lstvRList column 2, taken on as soon as the tips are hidden.
    QCOMPARE(FForm->lstvRList->header()->sectionSize(2), 280);
    QVERIFY(!FForm->timerUpdate->isActive());
    QCOMPARE(FForm->CurrentPanel(), int(pmSettings));
    QVERIFY(FForm->isVisible());

    // Unchecking the tips box restores them, and a missing file is written with the default text first.
    fs::remove(SettingsPath());
    FForm->chkHideTip->setChecked(false);
    QTest::mouseClick(FForm->imgSESave, Qt::LeftButton);
    QVERIFY(!FForm->pan_Uninstall_RightHint->isHidden());
    // 205 is the normal width again once the tips show.
    QCOMPARE(FForm->lstvRList->header()->sectionSize(2), 205);
    const std::string written = ReadHostFile(SettingsPath());
    QVERIFY(written.starts_with("[Settings]\r\nView Style=2\r\nHidden RightTips=0\r\n"));
    QVERIFY(written.find("Install Day=") != std::string::npos);
}

void TfrmMainTest::settingsSaveWithoutStartupDeletesTheRunValue() {
    ShowWindow();
    FForm->chkWindowStart->setChecked(true);
    QTest::mouseClick(FForm->imgSESave, Qt::LeftButton);
    QVERIFY(RunValue());
    FForm->chkWindowStart->setChecked(false);
    QTest::mouseClick(FForm->imgSESave, Qt::LeftButton);
    QVERIFY(!RunValue());
    // No value to delete is no error.
    QTest::mouseClick(FForm->imgSESave, Qt::LeftButton);
    QCOMPARE(FBoxes.size(), size_t{3});
    for (const TRecordedBox& box : FBoxes)
        QCOMPARE(box.Text, std::string("Settings have been saved successfully."));
    QVERIFY(ReadHostFile(SettingsPath()).find("Windows Startup=0\r\n") != std::string::npos);
}

void TfrmMainTest::settingsSaveFailsWhenTheMachineKeyCannotBeWritten() {
    WriteSettings("[Settings]\r\n");
    ShowWindow();
    const fs::path hive = FMachine->Prefix() / "system.reg";
    // Leaves the hive readable but not writable, so reading it works and writing the Run value
    // fails.
    fs::permissions(hive, fs::perms::owner_read, fs::perm_options::replace);
    FForm->chkHideProcess->setChecked(true);
    FForm->chkWindowStart->setChecked(true);
    FForm->chkStartMin->setChecked(true);
    QTest::mouseClick(FForm->imgSESave, Qt::LeftButton);
    QCOMPARE(FBoxes.size(), size_t{1});
    QCOMPARE(FBoxes[0].Text, std::string("Failed to set data for 'Rudarorovod'"));
    QCOMPARE(FBoxes[0].Caption, std::string("Korvane"));
    // The keys from Hidden RightTips to Windows Startup are written before the Run value. The
    // failure stops the save before Startup Minimize, View Style is never added, and no success
    // box appears.
    QCOMPARE(ReadHostFile(SettingsPath()),
             std::string("[Settings]\r\nHidden RightTips=0\r\nHidden Process=1\r\nAuto "
                         "Update=0\r\nDelete Update=1\r\nWindows Startup=1\r\n"));
    QVERIFY(!RunValue());
    QVERIFY(FForm->isVisible());
}

// The page shows what the file holds whenever it opens; what was changed and not saved is dropped when the
// page is left, so that no cancelled choice (such as hiding the removal's progress) is in force.
void TfrmMainTest::settingsPageShowsWhatIsSaved() {
    // A saved state for the page to reload: Hidden Process and Delete Update set, plus a Last
    // Time.
    WriteSettings("[Settings]\r\nHidden Process=1\r\nDelete Update=1\r\n[Update Information]\r\nLast "
                  "Time=2020-01-02 03:04:05\r\n");
    ShowWindow();
    QTest::mouseClick(FForm->imgSettings, Qt::LeftButton);
    QVERIFY(FForm->chkHideProcess->isChecked());
    FForm->chkHideProcess->setChecked(false);
    FForm->chkUpdateDel->setChecked(false);
    FForm->chkStartMin->setChecked(true);
    // Cancel returns to the welcome page and drops all three unsaved changes.
    QTest::mouseClick(FForm->imgSECancel, Qt::LeftButton);
    QCOMPARE(FForm->CurrentPanel(), int(pmWelcome));
    QVERIFY(FForm->chkHideProcess->isChecked());
    // Another program changed the file meanwhile: the page opens with the file's values.
    WriteSettings("[Settings]\r\nHidden Process=1\r\nAuto Update=1\r\n[Update Information]\r\nLast "
                  "Time=2026-12-10 09:00:00\r\n");
    // Reopening reads the file again, so Auto Update=1 shows and Delete Update, now absent, reads
    // as its default, checked.
    QTest::mouseClick(FForm->imgSettings, Qt::LeftButton);
    QVERIFY(FForm->chkHideProcess->isChecked());
    QVERIFY(FForm->chkUpdateDel->isChecked());
    QVERIFY(FForm->chkAutoUpdate->isChecked());
    QVERIFY(!FForm->chkStartMin->isChecked());
    QCOMPARE(FForm->labLastTime->text(), QStringLiteral("Last Time: 2026-12-10 09:00:00"));
    // Opening it does not act on the file: no timer, no tray.
    QVERIFY(!FForm->timerUpdate->isActive());
    // What is saved stays as saved, also when the page is left by another way.
    FForm->chkHideTip->setChecked(true);
    // Saving gives the one success box. Leaving through Submit and reopening keeps the saved tip
    // choice, and the tips panel stays hidden.
    QTest::mouseClick(FForm->imgSESave, Qt::LeftButton);
    QTest::mouseClick(FForm->sbtnSubmitSoft, Qt::LeftButton);
    QTest::mouseClick(FForm->imgSettings, Qt::LeftButton);
    QVERIFY(FForm->chkHideTip->isChecked());
    QVERIFY(FForm->pan_Uninstall_RightHint->isHidden());
    QCOMPARE(FBoxes.size(), size_t{1});
    QCOMPARE(FBoxes[0].Text, std::string("Settings have been saved successfully."));
}

// The memo takes no Tab: Tab moves on to the e-mail field, as the form's order has it.
void TfrmMainTest::tabLeavesTheOtherInformationMemo() {
    ShowWindow();
    // Keyboard focus needs an active window, so the test waits for activation before setting
    // focus.
    FForm->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(FForm.get()));
    QTest::mouseClick(FForm->sbtnSubmitSoft, Qt::LeftButton);
    FForm->memoOther->setFocus();
    // Polls, because focus arrives through the event loop.
    QTRY_VERIFY(FForm->memoOther->hasFocus());
    QTest::keyClicks(FForm->memoOther, QStringLiteral("line"));
    // Tab goes to whatever holds focus, the memo. Its text stays "line", without a tab, and focus
    // moves on to edtEMail.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(FForm->memoOther->toPlainText(), QStringLiteral("line"));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(FForm->edtEMail));
}

// A tick is drawn in the same dark ink whether its row is selected (white text on blue) or not: the tick
// adds as many dark pixels to the box of a selected row as to that of another row.
void TfrmMainTest::aTickShowsOnASelectedRow() {
    ShowWindow();
    QTreeWidget* list = FForm->lstvRList;
    const struct {
        bool Ticked, Selected;
    } rows[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto& wanted : rows) {
        auto* row = new QTreeWidgetItem(list, {QStringLiteral("1"), QStringLiteral("Foo Tool")});
        // Without the user-checkable flag the row would draw no check box.
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(0, wanted.Ticked ? Qt::Checked : Qt::Unchecked);
        row->setSelected(wanted.Selected);
    }
    const QImage shown = list->viewport()->grab().toImage();
    const auto darkPixelsOfTheBox = [&](int row) {
        // The row's rectangle cut down to the leftmost 24 pixels, where the first column's check
        // box is drawn.
        const QRect box = list->visualItemRect(list->topLevelItem(row)) & QRect(0, 0, 24, shown.height());
        int dark = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                if (qGray(shown.pixel(x, y)) < 80)
                    ++dark;
        return dark;
    };
    // The tick is the extra dark pixels that a ticked row adds over the same row unticked,
    // measured once unselected and once selected.
    const int tick = darkPixelsOfTheBox(1) - darkPixelsOfTheBox(0);
    const int tickOnSelection = darkPixelsOfTheBox(3) - darkPixelsOfTheBox(2);
    QVERIFY2(tick > 8, qPrintable(QString::number(tick)));
    // The tick must be clearly drawn, more than 8 pixels, and on a selected row add at least half
    // as many. For example, a tick of 20 needs 10 on the selected row.
    QVERIFY2(tickOnSelection * 2 >= tick,
             qPrintable(QStringLiteral("%1 of %2").arg(tickOnSelection).arg(tick)));
}

// Unticking the start-up option while the machine's registry cannot be written: the value stays, and the
// save says so as a failed write does, without its box of success.
void TfrmMainTest::settingsSaveFailsWhenTheRunValueCannotBeDeleted_data() {
    QTest::addColumn<bool>("immutable");
    QTest::newRow("read-only system.reg") << false;
    QTest::newRow("immutable system.reg") << true;
}

void TfrmMainTest::settingsSaveFailsWhenTheRunValueCannotBeDeleted() {
    QFETCH(bool, immutable);
    WriteSettings("[Settings]\r\n");
    ShowWindow();
    FForm->chkWindowStart->setChecked(true);
    // The first save creates the Run value, and its success box is then cleared so only the
    // failing save's boxes are counted.
    QTest::mouseClick(FForm->imgSESave, Qt::LeftButton);
    QVERIFY(RunValue());
    FBoxes.clear();
    const fs::path hive = FMachine->Prefix() / "system.reg";
    if (immutable) {
        if (!FMachine->SetImmutable(hive, true))
            QSKIP("the file system cannot lock a file");
    } else {
        // Only owner_read remains on the hive, so writing it fails.
        fs::permissions(hive, fs::perms::owner_read, fs::perm_options::replace);
    }
    FForm->chkWindowStart->setChecked(false);
    FForm->chkStartMin->setChecked(true);
    QTest::mouseClick(FForm->imgSESave, Qt::LeftButton);
    // Unlocked at once, so later failures still let cleanup remove the file.
    if (immutable)
        FMachine->SetImmutable(hive, false);

    QCOMPARE(FBoxes.size(), size_t{1});
    QCOMPARE(FBoxes[0].Text, std::string("Failed to set data for 'Rudarorovod'"));
    QCOMPARE(FBoxes[0].Caption, std::string("Korvane"));
    QCOMPARE(RunValue(), std::optional<std::string>(FMachine->ProgramFolderWindows() + "KV.exe"));
    // The keys before it are written, "Startup Minimize" is not.
    QVERIFY(ReadHostFile(SettingsPath()).find("Windows Startup=0\r\nStartup Minimize=0\r\n") !=
            std::string::npos);
    QVERIFY(FForm->isVisible());
}

QTEST_MAIN(TfrmMainTest)
#include "frmMain2Test.moc"
