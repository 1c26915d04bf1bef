/*
 * Drives KV's main window offscreen against a loopback server standing in for the update script,
 * covering the timed update check, the Online Upgrade button and software submission. init builds
 * a temporary machine with database files carrying fixed stamps, a program file with a half-second
 * last-write time and a fixed clock. It also installs handlers that record message boxes and
 * shell-executes instead of showing or starting anything. The update check runs apart from the
 * window's event loop, so the recorded lists are guarded by FRecordLock and tests wait with
 * WaitForUpdateChecksForTesting before looking. cleanup waits for any check still running before
 * tearing down the window, data module, handlers and server.
 */
#include "common/publicFun.h"
#include "common/serverProtocol.h"
#include "main/dm2.h"
#include "main/frmMain2.h"
#include "platform/dateTime.h"
#include "platform/iniFile.h"
#include "platform/messageBox.h"
#include "platform/shellExecute.h"
#include "support/loopbackServer.h"
#include "support/scopedVariable.h"
#include "support/tempMachine.h"
#include "tools/databaseWriter.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <QtTest>
#include <QUrl>
#include <sstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The last-write time given to KV's program file (whole seconds; the file is written half a second later,
// which goes to the even neighbour as in the updater), and the database stamps.
constexpr long long ProgramWritten = 1700000000;
// The database stamps are expected back unchanged as DataVer and SoftDataVer in the update
// request.
constexpr int32_t DataStamp = 1234567890;
constexpr int32_t SoftStamp = 1234500000;
// Text form of the clock installed in init; KeyLastTime is expected to hold exactly this after an
// updater start.
const char* const FixedNow = "2026-03-04 05:06:07";
const char* const UpdateReplyHead = "System=Rudarorovod\r\nCommand=Update\r\n\r\n";
const char* const SubmitReplyHead = "System=Rudarorovod\r\nCommand=SubmitSoft\r\n\r\n";
// Bound passed to WaitForUpdateChecksForTesting when a check must finish; a bound of 0 only asks
// whether a check is still running.
constexpr int CheckEndsWithin = 20000;

// One recorded message box call, as the handler receives it.
struct TShownMessage {
    std::string Text;
    std::string Caption;
    uint32_t Flags = 0;
};

// Reads the whole file as bytes so settings can be compared before and after, byte for byte.
std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

} // namespace

// KV's update check, Online Upgrade button and software submission, driven through the real window
// offscreen against a loopback server in the place of the update server.
class TfrmMainServerTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs init before and cleanup after every test slot, so each test gets a fresh
    // machine, server and window.
    void init();
    void cleanup();

    void withAutoUpdateOffNoRequestLeaves();
    void theTimerSendsOneUpdateRequestAndStops();
    void onlyAnUpdateWithTheUpdaterPresentRecordsTheTimeAndStartsIt();
    void errorsInsideTheCheckEndItSilently();
    void theWindowStaysResponsiveWhileTheCheckRuns();
    void onlineUpgradeStartsTheUpdaterWithoutARequest();
    void onlineUpgradeWithoutTheUpdaterPointsToTheHomeSite();
    void onlineUpgradeStopsWhenTheSettingsCannotBeWritten();
    void aSubmissionNeedsANameThatIsNotBlank();
    void aSubmissionSendsTheTrimmedFieldsAndEmptiesThemOnSuccess();
    void aFailedSubmissionKeepsTheFields();

private:
    // Writes default settings with the given AutoUpdate value before the window is made, because
    // the window reads its settings when constructed.
    void CreateWindow(int autoUpdate);
    // Runs the timer's handler and waits until the check has ended.
    void RunCheck();
    fs::path SettingsPath() const { return FMachine->ProgramFolder() / "Settings.ini"; }
    std::string UpdaterWindowsPath() const { return FMachine->ProgramFolderWindows() + "Update.exe"; }
    // Shell-execute calls are recorded rather than run, so the updater file only has to exist.
    void PutUpdater() const { FMachine->WriteHostFile(FMachine->ProgramFolder() / "Update.exe", "MZ"); }
    void AnswerScript(const std::string& reply) { FServer->Answer("/communicate.php", reply); }
    void FillSubmitPage();
    std::vector<TShownMessage> Messages();
    std::vector<platform::TShellExecuteCall> Starts();

    // FMachine, FServer and FServerAddress are built in that order in init and destroyed in
    // reverse in cleanup.
    std::unique_ptr<TTempMachine> FMachine;
    std::unique_ptr<TLoopbackServer> FServer;
    std::unique_ptr<TScopedVariable> FServerAddress;
    std::unique_ptr<TfrmMain> FForm;
    std::unique_ptr<Tdm> FData;
    // Guards FMessages, FStarts and FNameWhenShown, which the handlers may fill from the update
    // check's side while the test reads them.
    std::mutex FRecordLock;
    std::vector<TShownMessage> FMessages;
    std::vector<platform::TShellExecuteCall> FStarts;
    // What a message box sees of the submit page when it is shown.
    std::vector<QString> FNameWhenShown;
};

void TfrmMainServerTest::init() {
    FMachine = std::make_unique<TTempMachine>();
    FServer = std::make_unique<TLoopbackServer>();
    // The script address points at this test's loopback server for the whole test.
    FServerAddress =
        std::make_unique<TScopedVariable>(ServerUrlVariable, FServer->Url("/communicate.php").c_str());
    // One entry and fixed stamps give the database files that the update request reads its DataVer
    // and SoftDataVer from.
    TDatabaseWriter writer;
    writer.DataStamp = DataStamp;
    writer.SoftStamp = SoftStamp;
    writer.Add("FOO", "Foo Tool", 5);
    writer.WriteFiles(FMachine->ProgramFolder());
    FMachine->WriteHostFile(FMachine->ProgramFile(), "KV");
    // Half a second past ProgramWritten rounds to the even neighbour. ProgramWritten is even, so
    // ProgramVer comes out as ProgramWritten itself.
    fs::last_write_time(
        FMachine->ProgramFile(),
        fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{ProgramWritten}} +
                                            std::chrono::milliseconds{500}));
    // A fixed clock makes the LastTime written on an updater start predictable.
    platform::SetClockForTesting([] { return platform::EncodeDateTime(2026, 3, 4, 5, 6, 7); });
    // Each box is recorded and answered with IDOK as if the user closed it. The name field's text
    // at that moment is recorded too, to tell whether the fields are emptied before or after the
    // box.
    platform::SetMessageBoxHandler(
        [this](const std::string& text, const std::string& caption, uint32_t flags) {
            std::lock_guard lock(FRecordLock);
            FMessages.push_back({text, caption, flags});
            // FForm is empty until CreateWindow, so a box shown earlier records no name.
            if (FForm)
                FNameWhenShown.push_back(FForm->edtSoftName->text());
            return platform::IDOK;
        });
    // 42 is above 32, which the Windows ShellExecute convention reads as success.
    platform::SetShellExecuteHandler([this](const platform::TShellExecuteCall& call) -> intptr_t {
        std::lock_guard lock(FRecordLock);
        FStarts.push_back(call);
        return 42;
    });
}

void TfrmMainServerTest::cleanup() {
    // The wait comes first, so no check still running can use the window or handlers after they
    // are reset. Its result is verified only at the end, because a failing QVERIFY returns at once
    // and would skip the teardown.
    const bool checksEnded = WaitForUpdateChecksForTesting(CheckEndsWithin);
    FData.reset();
    FForm.reset();
    platform::SetShellExecuteHandler(nullptr);
    platform::SetMessageBoxHandler(nullptr);
    platform::SetClockForTesting(nullptr);
    SetServerReadTimeoutForTesting(0);
    FServerAddress.reset();
    FServer.reset();
    FMachine.reset();
    FMessages.clear();
    FStarts.clear();
    FNameWhenShown.clear();
    QVERIFY(checksEnded);
}

void TfrmMainServerTest::CreateWindow(int autoUpdate) {
    const std::string settingsFile = FMachine->ProgramFolderWindows() + "Settings.ini";
    WriteDefaultSettings(settingsFile);
    // AutoUpdate is written over the defaults so the window sees the value under test when it
    // starts.
    platform::TIniFile(settingsFile).WriteInteger(SectionSettings, KeyAutoUpdate, autoUpdate);
    FForm = std::make_unique<TfrmMain>();
    // The globals frmMain and dm point at the test-owned objects, which cleanup destroys.
    frmMain = FForm.get();
    FData = std::make_unique<Tdm>();
    dm = FData.get();
    FForm->show();
}

void TfrmMainServerTest::RunCheck() {
    // The handler is called directly with the timer as sender, then the check is awaited. A failed
    // wait ends only this helper, not the test slot.
    FForm->timerUpdateTimer(FForm->timerUpdate);
    QVERIFY(WaitForUpdateChecksForTesting(CheckEndsWithin));
}

std::vector<TShownMessage> TfrmMainServerTest::Messages() {
    std::lock_guard lock(FRecordLock);
    return FMessages;
}

std::vector<platform::TShellExecuteCall> TfrmMainServerTest::Starts() {
    std::lock_guard lock(FRecordLock);
    return FStarts;
}

// With AutoUpdate 0 the timer never starts, so even a positive reply and a present updater lead to
// no request and no start.
void TfrmMainServerTest::withAutoUpdateOffNoRequestLeaves() {
    AnswerScript(std::string(UpdateReplyHead) + "Result=1");
    PutUpdater();
    CreateWindow(0);
    QVERIFY(!FForm->timerUpdate->isActive());
    QVERIFY(WaitForUpdateChecksForTesting(0));
    QCOMPARE(FServer->RequestCount(), size_t(0));
    QVERIFY(Starts().empty());
}

void TfrmMainServerTest::theTimerSendsOneUpdateRequestAndStops() {
    AnswerScript(std::string(UpdateReplyHead) + "Result=0");
    CreateWindow(1);
    // With AutoUpdate 1 the timer runs at the 30000 interval shown.
    QVERIFY(FForm->timerUpdate->isActive());
    QCOMPARE(FForm->timerUpdate->interval(), 30000);
    const std::string settingsBefore = ReadFile(SettingsPath());

    // The timer's own signal, as if 30 seconds had passed.
    QVERIFY(QMetaObject::invokeMethod(FForm->timerUpdate, "timeout"));
    // The handler stops the timer, so a check happens once per start.
    QVERIFY(!FForm->timerUpdate->isActive());
    QVERIFY(WaitForUpdateChecksForTesting(CheckEndsWithin));
    // Lets work queued for the window by the check's end run before settings and records are
    // looked at.
    QCoreApplication::processEvents();

    const auto requests = FServer->Requests();
    QCOMPARE(requests.size(), size_t(1));
    // ProgramVer equals ProgramWritten because of the rounding set up in init.
    QCOMPARE(requests[0].Body,
             "System=Rudarorovod&Command=Update&ProgramVer=" + std::to_string(ProgramWritten) +
                 "&DataVer=" + std::to_string(DataStamp) + "&SoftDataVer=" + std::to_string(SoftStamp));
    // Result=0 leaves the settings file byte for byte as it was.
    QCOMPARE(ReadFile(SettingsPath()), settingsBefore);
    QVERIFY(Messages().empty());
    QVERIFY(Starts().empty());
}

// Only a positive Result that passes the checks, with Update.exe present, writes LastTime and
// starts the updater. Result=yes reads as 0. In the last case the Result sits at position 2, where
// it is not read, so the updater's default of 0 applies.
void TfrmMainServerTest::onlyAnUpdateWithTheUpdaterPresentRecordsTheTimeAndStartsIt() {
    CreateWindow(0);
    const struct {
        const char* Name;
        std::string Reply;
        bool Updater;
        bool Starts;
    } cases[] = {
        {"an update", std::string(UpdateReplyHead) + "Result=1", true, true},
        {"an update of every file", std::string(UpdateReplyHead) + "Result=7\r\n", true, true},
        {"an update without the updater", std::string(UpdateReplyHead) + "Result=1", false, false},
        {"no update", std::string(UpdateReplyHead) + "Result=0", true, false},
        {"a refusal", std::string(UpdateReplyHead) + "Result=-6", true, false},
        {"not an integer", std::string(UpdateReplyHead) + "Result=yes", true, false},
        {"another server", "System=Other\r\nCommand=Update\r\n\r\nResult=1", true, false},
        {"another command", "System=Rudarorovod\r\nCommand=SubmitSoft\r\n\r\nResult=1", true, false},
        {"no Result line", "System=Rudarorovod\r\nCommand=Update\r\nResult=1", true, false},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so Starts shows only that case's start.
        FStarts.clear();
        fs::remove(FMachine->ProgramFolder() / "Update.exe");
        if (c.Updater)
            PutUpdater();
        // Fresh default settings for each case give a known file to compare against when nothing
        // should be written.
        WriteDefaultSettings(FMachine->ProgramFolderWindows() + "Settings.ini");
        const std::string settingsBefore = ReadFile(SettingsPath());
        AnswerScript(c.Reply);
        RunCheck();
        const std::string lastTime =
            platform::TIniFile(FForm->SettingsFile()).ReadString(SectionUpdateInformation, KeyLastTime, "");
        const auto starts = Starts();
        if (c.Starts) {
            QVERIFY2(lastTime == FixedNow, c.Name);
            QVERIFY2(starts.size() == 1, c.Name);
            QCOMPARE(starts[0].Verb, std::string("open"));
            QCOMPARE(starts[0].File, UpdaterWindowsPath());
            QCOMPARE(starts[0].Parameters, std::string());
            QCOMPARE(starts[0].Directory, std::string());
            QCOMPARE(starts[0].ShowCommand, platform::SW_SHOWNORMAL);
            QVERIFY(starts[0].Owner == nullptr);
        } else {
            QVERIFY2(ReadFile(SettingsPath()) == settingsBefore, c.Name);
            QVERIFY2(starts.empty(), c.Name);
        }
    }
    // Every case sends exactly one request, whatever its outcome.
    QCOMPARE(FServer->RequestCount(), std::size(cases));

    // A missing settings file gets the default text before the time.
    PutUpdater();
    AnswerScript(std::string(UpdateReplyHead) + "Result=1");
    fs::remove(SettingsPath());
    RunCheck();
    const platform::TIniFile ini(FForm->SettingsFile());
    QCOMPARE(ini.ReadString(SectionUpdateInformation, KeyLastTime, ""), std::string(FixedNow));
    QCOMPARE(ini.ReadString(SectionSettings, KeyDeleteUpdate, ""), std::string("1"));
    QVERIFY(Messages().empty());
}

void TfrmMainServerTest::errorsInsideTheCheckEndItSilently() {
    CreateWindow(0);
    PutUpdater();

    // The server closes the connection in the middle of its reply.
    FServer->CutShort("/communicate.php", std::string(UpdateReplyHead) + "Result=1", 40);
    RunCheck();
    QVERIFY(Starts().empty());

    // The settings file cannot be written: the error ends the check before the updater starts.
    if (!FMachine->SetImmutable(SettingsPath(), true))
        QSKIP("the file system cannot make a file immutable");
    AnswerScript(std::string(UpdateReplyHead) + "Result=1");
    RunCheck();
    QVERIFY(Starts().empty());

    // The database files can be neither found nor made.
    fs::remove(FMachine->ProgramFolder() / "KV.dat");
    QVERIFY(FMachine->SetImmutable(FMachine->ProgramFolder(), true));
    RunCheck();
    QCOMPARE(FServer->RequestCount(), size_t(2));

    // KV's own file cannot be opened for its time: today's date goes, and no message shows on the thread.
    QVERIFY(FMachine->SetImmutable(FMachine->ProgramFolder(), false));
    TDatabaseWriter().WriteFiles(FMachine->ProgramFolder());
    fs::remove(FMachine->ProgramFile());
    RunCheck();
    const auto requests = FServer->Requests();
    QCOMPARE(requests.size(), size_t(3));
    const std::string today = std::to_string(platform::DateTimeToUnix(platform::Date()));
    // The '&' on both sides makes the match cover the whole ProgramVer value, which falls back to
    // today's date in Unix seconds.
    QVERIFY(requests[2].Body.find("&ProgramVer=" + today + "&") != std::string::npos);

    // KV runs on, and its window still answers.
    QVERIFY(Messages().empty());
    // A button still switches panels after the failed checks.
    FForm->sbtnSubmitSoft->click();
    QCOMPARE(FForm->CurrentPanel(), int(pmSubmit));
}

void TfrmMainServerTest::theWindowStaysResponsiveWhileTheCheckRuns() {
    // A 5000 timeout bounds the silent request so the check ends well within CheckEndsWithin.
    SetServerReadTimeoutForTesting(5000);
    FServer->StaySilent("/communicate.php");
    CreateWindow(1);
    QVERIFY(QMetaObject::invokeMethod(FForm->timerUpdate, "timeout"));
    // Waiting until the server has the request makes sure the check is under way before the window
    // is exercised.
    QVERIFY(FServer->WaitForRequests(1, 10s));

    // The request is under way and the window handles its events.
    QVERIFY(!WaitForUpdateChecksForTesting(0));
    bool ran = false;
    // The single-shot callback runs only if the window's event loop turns while the check waits,
    // and QTRY_VERIFY spins that loop until it does.
    QTimer::singleShot(0, [&ran] { ran = true; });
    QTRY_VERIFY(ran);
    FForm->sbtnSubmitSoft->click();
    QCOMPARE(FForm->CurrentPanel(), int(pmSubmit));
    QVERIFY(!WaitForUpdateChecksForTesting(0));

    // The server's silence ends the check after the read time-out, quietly.
    QVERIFY(WaitForUpdateChecksForTesting(CheckEndsWithin));
    QVERIFY(Messages().empty());
    QVERIFY(Starts().empty());
}

void TfrmMainServerTest::onlineUpgradeStartsTheUpdaterWithoutARequest() {
    PutUpdater();
    CreateWindow(0);
    // The button writes LastTime and starts the updater at once; the server sees no request and
    // the panel stays on welcome.
    FForm->sbtnUpdate->click();
    QCOMPARE(platform::TIniFile(FForm->SettingsFile()).ReadString(SectionUpdateInformation, KeyLastTime, ""),
             std::string(FixedNow));
    const auto starts = Starts();
    QCOMPARE(starts.size(), size_t(1));
    QCOMPARE(starts[0].File, UpdaterWindowsPath());
    QCOMPARE(starts[0].Verb, std::string("open"));
    QCOMPARE(FServer->RequestCount(), size_t(0));
    QVERIFY(Messages().empty());
    QCOMPARE(FForm->CurrentPanel(), int(pmWelcome));

    // The tray menu's Update Online clicks the same button.
    FData->UpdateOnline1->trigger();
    QCOMPARE(Starts().size(), size_t(2));
    QCOMPARE(FServer->RequestCount(), size_t(0));
}

void TfrmMainServerTest::onlineUpgradeWithoutTheUpdaterPointsToTheHomeSite() {
    CreateWindow(0);
    const std::string settingsBefore = ReadFile(SettingsPath());
    // Without Update.exe, one information box is the only effect: the settings file is unchanged
    // and nothing starts.
    FForm->sbtnUpdate->click();
    const auto messages = Messages();
    QCOMPARE(messages.size(), size_t(1));
    QCOMPARE(messages[0].Text, std::string("Please visit https://korvane.example.org download updates!"));
    QCOMPARE(messages[0].Caption, std::string("Update"));
    QCOMPARE(messages[0].Flags, platform::MB_OK | platform::MB_ICONINFORMATION);
    QCOMPARE(ReadFile(SettingsPath()), settingsBefore);
    QVERIFY(Starts().empty());
}

void TfrmMainServerTest::onlineUpgradeStopsWhenTheSettingsCannotBeWritten() {
    PutUpdater();
    CreateWindow(0);
    // An unwritable settings file stops the upgrade with an error box before the updater would
    // start.
    if (!FMachine->SetImmutable(SettingsPath(), true))
        QSKIP("the file system cannot make a file immutable");
    FForm->sbtnUpdate->click();
    QVERIFY(Starts().empty());
    const auto messages = Messages();
    QCOMPARE(messages.size(), size_t(1));
    QVERIFY(messages[0].Text.starts_with("Unable to write to "));
    QCOMPARE(messages[0].Flags, platform::MB_OK | platform::MB_ICONERROR);
}

// Values carry surrounding spaces and tabs to test trimming. The memo has leading and trailing
// empty lines and LF breaks, and its '=', '%' and 'ü' test encoding.
void TfrmMainServerTest::FillSubmitPage() {
    FForm->sbtnSubmitSoft->click();
    FForm->edtSoftName->setText(QStringLiteral("  Foo & Bar  "));
    FForm->edtSoftVer->setText(QStringLiteral("\t2.0 "));
    FForm->cmbSoftType->setCurrentIndex(3);
    FForm->cmbOS->setCurrentIndex(FForm->cmbOS->findText(QStringLiteral("VISTA")));
    FForm->edtDownLink->setText(QStringLiteral(" http://example.org/foo?a=1&b=2 "));
    FForm->memoOther->setPlainText(QStringLiteral("\nFirst line = 100%\nZweite Zeile: Müller\n\n"));
    FForm->edtEMail->setText(QStringLiteral(" me+you@example.org "));
}

// A name of only whitespace counts as blank: an information box shows, no request goes out and the
// other fields are kept.
void TfrmMainServerTest::aSubmissionNeedsANameThatIsNotBlank() {
    CreateWindow(0);
    FForm->sbtnSubmitSoft->click();
    FForm->edtSoftName->setText(QStringLiteral(" \t "));
    FForm->edtEMail->setText(QStringLiteral("me@example.org"));
    FForm->imgSubmitClick(FForm->imgSubmit);
    const auto messages = Messages();
    QCOMPARE(messages.size(), size_t(1));
    QCOMPARE(messages[0].Text, std::string("You do not enter the name of the software!"));
    QCOMPARE(messages[0].Caption, std::string("Submit Software"));
    QCOMPARE(messages[0].Flags, platform::MB_OK | platform::MB_ICONINFORMATION);
    QCOMPARE(FServer->RequestCount(), size_t(0));
    QCOMPARE(FForm->edtEMail->text(), QStringLiteral("me@example.org"));
}

void TfrmMainServerTest::aSubmissionSendsTheTrimmedFieldsAndEmptiesThemOnSuccess() {
    CreateWindow(0);
    // Result 1 and Result 0 both count as a successful submission.
    for (const char* result : {"1", "0"}) {
        AnswerScript(std::string(SubmitReplyHead) + "Result=" + result);
        FMessages.clear();
        FNameWhenShown.clear();
        FillSubmitPage();
        const QString softType = FForm->cmbSoftType->currentText();
        FForm->imgSubmitClick(FForm->imgSubmit);

        const auto messages = Messages();
        QCOMPARE(messages.size(), size_t(1));
        QCOMPARE(messages[0].Text, std::string("Software information has been submitted!"));
        QCOMPARE(messages[0].Caption, std::string("Submit Software"));
        QCOMPARE(messages[0].Flags, platform::MB_OK | platform::MB_ICONINFORMATION);
        // The fields are emptied once the message has been closed.
        QCOMPARE(FNameWhenShown.at(0), QStringLiteral("  Foo & Bar  "));
        for (QLineEdit* edit : {FForm->edtSoftName, FForm->edtSoftVer, FForm->edtDownLink, FForm->edtEMail})
            QVERIFY2(edit->text().isEmpty(), qPrintable(edit->objectName()));
        QVERIFY(FForm->memoOther->toPlainText().isEmpty());
        // The combo boxes keep their selections; only the edits and the memo are emptied.
        QCOMPARE(FForm->cmbSoftType->currentText(), softType);
        QCOMPARE(FForm->cmbOS->currentText(), QStringLiteral("VISTA"));
    }
    const auto requests = FServer->Requests();
    QCOMPARE(requests.size(), size_t(2));
    // The type's text comes from the combo's items, so its encoded form is taken from the combo
    // instead of being written out.
    const std::string softType = QUrl::toPercentEncoding(FForm->cmbSoftType->currentText()).toStdString();
    // Values arrive trimmed, the memo's empty edge lines are dropped, its LF breaks go as CR LF
    // (%0D%0A), and 'ü' goes as its code page 1252 byte (%FC).
    QCOMPARE(requests[0].Body,
             "System=Rudarorovod&Command=SubmitSoft&SoftName=Foo%20%26%20Bar&SoftVer=2.0"
             "&SoftType=" +
                 softType +
                 "&Os=VISTA"
                 "&DownloadLink=http%3A%2F%2Fexample.org%2Ffoo%3Fa%3D1%26b%3D2"
                 "&Other=First%20line%20%3D%20100%25%0D%0AZweite%20Zeile%3A%20M%FCller" // in code page 1252
                 "&Email=me%2Byou%40example.org");
    QCOMPARE(requests[0].Header("Content-Type"), std::string("application/x-www-form-urlencoded"));
}

// A Result of 2, a reply for the other command and a refused connection all show the same failure
// box, and leave every field exactly as typed.
void TfrmMainServerTest::aFailedSubmissionKeepsTheFields() {
    CreateWindow(0);
    TRefusingPort refusing;
    const struct {
        const char* Name;
        std::string Address;
        std::string Reply;
    } cases[] = {
        {"Result 2", FServer->Url("/communicate.php"), std::string(SubmitReplyHead) + "Result=2"},
        {"another command", FServer->Url("/communicate.php"), std::string(UpdateReplyHead) + "Result=1"},
        {"no server", refusing.Url("/communicate.php"), ""},
    };
    for (const auto& c : cases) {
        // Each case's address lasts only for its own iteration.
        TScopedVariable address(ServerUrlVariable, c.Address.c_str());
        AnswerScript(c.Reply);
        FMessages.clear();
        FillSubmitPage();
        FForm->imgSubmitClick(FForm->imgSubmit);
        const auto messages = Messages();
        QVERIFY2(messages.size() == 1, c.Name);
        QCOMPARE(messages[0].Text, std::string("Sorry,The software failed to submit information!"));
        QCOMPARE(messages[0].Caption, std::string("Submit Software"));
        QCOMPARE(FForm->edtSoftName->text(), QStringLiteral("  Foo & Bar  "));
        QCOMPARE(FForm->memoOther->toPlainText(),
                 QStringLiteral("\nFirst line = 100%\nZweite Zeile: Müller\n\n"));
        QCOMPARE(FForm->edtEMail->text(), QStringLiteral(" me+you@example.org "));
    }

    // A moved script is followed for the submission.
    FServer->Redirect("/communicate.php", FServer->Url("/new/communicate.php"), 301);
    FServer->Answer("/new/communicate.php", std::string(SubmitReplyHead) + "Result=1");
    FMessages.clear();
    FillSubmitPage();
    FForm->imgSubmitClick(FForm->imgSubmit);
    QCOMPARE(Messages().at(0).Text, std::string("Software information has been submitted!"));
}

QTEST_MAIN(TfrmMainServerTest)
#include "frmMain2ServerTest.moc"
