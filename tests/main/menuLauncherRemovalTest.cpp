#include "main/dm2.h"
#include "main/frmMain2.h"
#include "main/threadUninstall.h"
#include "platform/dateTime.h"
#include "platform/messageBox.h"
#include "support/hostFiles.h"
#include "support/scopedVariable.h"
#include "support/tempMachine.h"
#include "support/wineShortcuts.h"
#include "tools/databaseWriter.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <QtTest>
#include <set>

namespace fs = std::filesystem;

namespace {

// Saves the shortcuts of two programs as their setups would: Hooli Notes in a group of the programs menu
// and on the desktop, Other Tool directly in the programs menu. Wine's menu builder writes a launcher for
// each.
const char* const ShortcutScript = R"(Set shell = CreateObject("WScript.Shell")
Set files = CreateObject("Scripting.FileSystemObject")
programs = shell.Environment("PROCESS").Item("APPDATA") & "\Microsoft\Windows\Start Menu\Programs"
files.CreateFolder(programs & "\Hooli Notes")
Set link = shell.CreateShortcut(programs & "\Hooli Notes\Hooli Notes.lnk")
link.TargetPath = "C:\windows\notepad.exe"
link.Save
Set link = shell.CreateShortcut(programs & "\Hooli Notes\Uninstall Hooli.lnk")
link.TargetPath = "C:\windows\regedit.exe"
link.Save
Set link = shell.CreateShortcut(shell.SpecialFolders("Desktop") & "\Hooli Desk.lnk")
link.TargetPath = "C:\windows\notepad.exe"
link.Save
Set link = shell.CreateShortcut(programs & "\Other Tool.lnk")
link.TargetPath = "C:\windows\notepad.exe"
link.Save
)";

// Every file below a folder, as paths relative to it.
std::set<std::string> FilesBelow(const fs::path& folder) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (!entry.is_directory())
            files.insert(fs::relative(entry.path(), folder).string());
    return files;
}

QStringList FileColumn(const QTreeWidget* list) {
    QStringList paths;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        paths << list->topLevelItem(i)->text(1);
    return paths;
}

} // namespace

// The launchers that real Wine wrote for a program's shortcuts leave the user's Linux menu and desktop
// with the program, through the window's detail and clean; another program's launchers and those that run
// another prefix stay.
class TMenuLauncherRemovalTest : public QObject {
    Q_OBJECT

private slots:
    void removalTakesTheLaunchersWineMadeAndNothingElse();
};

void TMenuLauncherRemovalTest::removalTakesTheLaunchersWineMadeAndNothingElse() {
    if (wineShortcuts::Loader().empty())
        QSKIP("Wine is not installed");
    TTempMachine machine;
    const fs::path home = machine.Home();
    fs::create_directories(home / "Desktop");
    const fs::path prefix = machine.Root() / "wine";
    TScopedVariable prefixVariable("WINEPREFIX", prefix.c_str());
    QVERIFY(wineShortcuts::RunScript(prefix, ShortcutScript));

    const fs::path data = home / ".local" / "share";
    const fs::path launchers = data / "applications" / "wine" / "Programs";
    const fs::path menus = home / ".config" / "menus" / "applications-merged";
    QVERIFY(fs::exists(launchers / "Hooli Notes" / "Hooli Notes.desktop"));
    QVERIFY(fs::exists(menus / "wine-Programs-Hooli Notes-Hooli Notes.menu"));
    QVERIFY(fs::exists(data / "desktop-directories" / "wine-Programs-Hooli Notes.directory"));
    QVERIFY(fs::exists(home / "Desktop" / "Hooli Desk.desktop"));
    // A launcher of another prefix for the same shortcut path, as a second prefix of this home writes it,
    // and a launcher of the person's own on the desktop.
    std::string foreign = ReadHostFile(launchers / "Hooli Notes" / "Hooli Notes.desktop");
    const std::string named = "WINEPREFIX=\"" + prefix.string() + "\"";
    QVERIFY(foreign.find(named) != std::string::npos);
    foreign.replace(foreign.find(named), named.size(), "WINEPREFIX=\"" + home.string() + "/.wine\"");
    machine.WriteHostFile(launchers / "Elsewhere" / "Hooli Notes.desktop", foreign);
    machine.WriteHostFile(home / "Desktop" / "notes.desktop",
                          "[Desktop Entry]\nName=Notes\nExec=gedit notes.txt\nType=Application\n");
    const std::set<std::string> before = FilesBelow(home);

    TDatabaseWriter database;
    database.Add("HOOLI", "Hooli Notes", 5);
    database.Programs.back().ProgramsEntries = "Hooli Notes";
    database.Programs.back().DesktopEntries = "Hooli Desk.lnk";
    database.WriteFiles(machine.ProgramFolder());
    std::vector<std::string> boxes;
    platform::SetMessageBoxHandler([&boxes](const std::string& text, const std::string&, uint32_t flags) {
        boxes.push_back(text);
        return (flags & platform::MB_YESNO) ? platform::IDYES : platform::IDOK;
    });
    platform::SetSleepForTesting([](unsigned) {});
    auto form = std::make_unique<TfrmMain>();
    frmMain = form.get();
    auto data2 = std::make_unique<Tdm>();
    dm = data2.get();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QTest::mouseClick(form->imgScan, Qt::LeftButton);
    QTRY_COMPARE(TUninstallThread::Pending(), 0);
    QCOMPARE(form->lstvRList->topLevelItemCount(), 1);

    // The detail lists each shortcut with the launchers Wine made of it.
    const std::string launcherFolder = "Z:" + launchers.string();
    auto windows = [](std::string path) {
        std::replace(path.begin(), path.end(), '/', '\\');
        return QString::fromStdString(path);
    };
    form->lstvRList->topLevelItem(0)->setSelected(true);
    form->lstvRListDblClick(form->lstvRList);
    QTRY_COMPARE(TUninstallThread::Pending(), 0);
    const QStringList detail = FileColumn(form->lstvUS2File);
    QCOMPARE(detail.size(), 5);
    QCOMPARE(
        detail.mid(0, 3),
        (QStringList{"C:\\users\\tester\\Desktop\\Hooli Desk.lnk",
                     windows("Z:" + (home / "Desktop" / "Hooli Desk.desktop").string()),
                     "C:\\users\\tester\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Hooli "
                     "Notes"}));
    QStringList groupLaunchers = detail.mid(3);
    groupLaunchers.sort();
    QCOMPARE(groupLaunchers, (QStringList{windows(launcherFolder + "/Hooli Notes/Hooli Notes.desktop"),
                                          windows(launcherFolder + "/Hooli Notes/Uninstall Hooli.desktop")}));

    form->ShowPanel(pmScanResults);
    form->lstvRList->topLevelItem(0)->setCheckState(0, Qt::Checked);
    QTest::mouseClick(form->imgClean, Qt::LeftButton);
    QTRY_COMPARE(TUninstallThread::Pending(), 0);
    QCOMPARE(boxes.back(), std::string("Cleaning completed."));
    QCOMPARE(form->lstvRList->topLevelItemCount(), 0);

    // Outside the prefix exactly the program's launchers, their menus, its group's directory file and the
    // icon no other launcher uses went; Wine's shared directory files and the notepad icon that Other Tool
    // still shows stay, as do the launcher of the other prefix and the person's own.
    std::set<std::string> gone;
    for (const std::string& file : before)
        if (!fs::exists(home / file))
            gone.insert(file);
    std::set<std::string> expected = {
        ".local/share/applications/wine/Programs/Hooli Notes/Hooli Notes.desktop",
        ".local/share/applications/wine/Programs/Hooli Notes/Uninstall Hooli.desktop",
        ".config/menus/applications-merged/wine-Programs-Hooli Notes-Hooli Notes.menu",
        ".config/menus/applications-merged/wine-Programs-Hooli Notes-Uninstall Hooli.menu",
        ".local/share/desktop-directories/wine-Programs-Hooli Notes.directory",
        "Desktop/Hooli Desk.desktop",
        "Desktop/Hooli Desk.lnk"};
    for (const std::string& file : before)
        if (file.find("/apps/") != std::string::npos && file.find("_regedit.0.png") != std::string::npos)
            expected.insert(file);
    QCOMPARE(expected.size(), size_t(7 + 4));
    QCOMPARE(gone, expected);
    QCOMPARE(FilesBelow(home).size(), before.size() - expected.size());
    QVERIFY(fs::exists(launchers / "Other Tool.desktop"));
    QVERIFY(fs::exists(launchers / "Elsewhere" / "Hooli Notes.desktop"));
    QVERIFY(fs::exists(data / "desktop-directories" / "wine-Programs.directory"));

    data2.reset();
    form.reset();
    platform::SetMessageBoxHandler({});
    platform::SetSleepForTesting({});
}

QTEST_MAIN(TMenuLauncherRemovalTest)
#include "menuLauncherRemovalTest.moc"
