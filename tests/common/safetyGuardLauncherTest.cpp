/*
 * Tests the safety guard's rules for deleting desktop files that Wine makes: which launcher may be
 * deleted along with a given Windows shortcut, and when a .menu file, a directory file or an
 * extracted icon is no longer used. The fixtures write files into a temporary machine's home and
 * convert each host path to its Windows form before asking the guard, so the guard only ever sees
 * Windows-side paths. Launcher text is built by hand to look like Wine's own output. The last test
 * instead runs real Wine on two prefixes that share one home, and it is skipped when no Wine
 * loader is found. In the unused-file test, files are removed between checks, so later
 * expectations depend on the order of the steps.
 */
#include "common/safetyGuard.h"
#include "platform/winePath.h"
#include "support/scopedVariable.h"
#include "support/tempMachine.h"
#include "support/wineShortcuts.h"

#include <filesystem>
#include <future>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Windows-side Programs folder of the test user's Start Menu; the shortcut cases are built from
// it, including a lower-case spelling that must still match.
const std::string Programs = "C:\\users\\tester\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs";
// Start Menu group folder; the guard allows the group's own launcher for the folder path itself as
// well as for the shortcut inside it.
const std::string Group = Programs + "\\Hooli Notes";

// Every guard call below takes Windows-form paths, so host paths pass through this conversion
// first.
std::string Windows(const fs::path& path) {
    return platform::ToWindowsPath(path);
}

// A launcher whose Exec runs Wine on Prefix with Target, written as Wine escapes it.
std::string Launcher(const fs::path& prefix, const std::string& target, const std::string& icon) {
    // Each backslash in the target becomes four backslash characters and each space becomes two
    // backslashes plus the space; C:\a b turns into C: followed by four backslashes, a, two
    // backslashes, a space and b.
    std::string escaped;
    for (char c : target)
        escaped += c == '\\' ? std::string("\\\\\\\\") : c == ' ' ? std::string("\\\\ ") : std::string(1, c);
    // The prefix goes into the quoted WINEPREFIX unescaped, and the Icon line takes the name
    // exactly as given, which the icon test relies on.
    return "[Desktop Entry]\nName=x\nExec=env WINEPREFIX=\"" + prefix.string() + "\" wine-stable " + escaped +
           "\nType=Application\nIcon=" + icon + "\n";
}

class SafetyGuardLauncher : public ::testing::Test {
protected:
    // The desktop folder exists before any test writes desktop launchers into it.
    void SetUp() override { fs::create_directories(FMachine.Home() / "Desktop"); }

    // Data home under the fake user's home, holding Wine's menu launchers, directory files and
    // extracted icons.
    fs::path Data() const { return FMachine.Home() / ".local/share"; }
    // Folder where per-launcher .menu files are merged; a .menu file placed anywhere else must not
    // be treated as Wine's.
    fs::path Menus() const { return FMachine.Home() / ".config/menus/applications-merged"; }
    // Returns the path it wrote, so each declaration both creates a file and keeps its name for
    // the checks.
    fs::path Write(const fs::path& path, const std::string& text) const {
        FMachine.WriteHostFile(path, text);
        return path;
    }

    TTempMachine FMachine;
};

} // namespace

// A launcher goes only with the shortcut it names, of this prefix, in the menu launcher folder or on the
// desktop; the desktop's own launcher of a user's desktop shortcut by its name.
TEST_F(SafetyGuardLauncher, LaunchersOfThisPrefixAndThatShortcutOnly) {
    const fs::path prefix = FMachine.Prefix();
    const fs::path menu = Data() / "applications/wine/Programs";
    const fs::path desktop = FMachine.Home() / "Desktop";
    const std::string notes = Group + "\\Hooli Notes.lnk";
    // The one launcher that qualifies: it sits in the menu launcher folder under the group's name,
    // and its Exec names this prefix and the shortcut.
    const fs::path own =
        Write(menu / "Hooli Notes/Hooli Notes.desktop", Launcher(prefix, notes, "8FC1_notepad.0"));
    // Same shortcut and file name, but its Exec names a different prefix, so the guard must refuse
    // it.
    const fs::path foreign =
        Write(menu / "Elsewhere/Hooli Notes.desktop", Launcher(FMachine.Home() / ".wine", notes, "x"));
    // Correct prefix and shortcut, but it lies outside the wine/Programs launcher tree.
    const fs::path outside = Write(Data() / "applications/wine-Hooli.desktop", Launcher(prefix, notes, "x"));
    const fs::path home = Write(FMachine.Home() / "Hooli Notes.desktop", Launcher(prefix, notes, "x"));
    // A desktop launcher whose Exec targets an executable rather than a .lnk; it is allowed only
    // for the user's desktop shortcut of the same name.
    const fs::path desk =
        Write(desktop / "Hooli Desk.desktop", Launcher(prefix, "C:\\windows\\notepad.exe", "x"));
    const std::string pubLink = "C:\\users\\Public\\Desktop\\Pub Desk.lnk";
    // A launcher whose Exec names a shortcut on the public desktop; only that exact shortcut may
    // take it.
    const fs::path pub = Write(desktop / "Pub Desk.desktop", Launcher(prefix, pubLink, "x"));
    // A launcher that is not Wine's, with no prefix in its Exec, is refused even for a shortcut of
    // matching name.
    const fs::path plain = Write(desktop / "notes.desktop", "[Desktop Entry]\nExec=gedit\n");
    struct TCase {
        fs::path Launcher;
        std::string Shortcut;
        bool Allowed;
    };
    const TCase cases[] = {
        {own, notes, true},
        {own, Group, true},
        {own, "c:\\USERS\\tester\\appdata\\roaming\\microsoft\\windows\\start menu\\programs\\hooli notes",
         true},
        {own, Group + "\\Uninstall Hooli.lnk", false},
        {own, Programs + "\\Hooli", false},
        // Never for a shortcut that is a menu or desktop folder itself, or lies outside them.
        {own, Programs, false},
        {own, "C:\\users\\tester\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu", false},
        {own, "C:\\", false},
        {own, "C:\\users", false},
        {foreign, notes, false},
        {outside, notes, false},
        {home, notes, false},
        {desk, "C:\\users\\tester\\Desktop\\Hooli Desk.lnk", true},
        {desk, "C:\\users\\tester\\Desktop\\Other.lnk", false},
        {desk, "C:\\users\\Public\\Desktop\\Hooli Desk.lnk", false},
        {pub, pubLink, true},
        {pub, "C:\\users\\tester\\Desktop\\Pub Desk.lnk", false},
        {plain, "C:\\users\\tester\\Desktop\\notes.lnk", false},
    };
    // Each case reports its launcher and shortcut on failure, so one mismatch does not hide the
    // others.
    for (const TCase& c : cases)
        EXPECT_EQ(safetyGuard::MayDeleteMenuLauncher(Windows(c.Launcher), c.Shortcut), c.Allowed)
            << c.Launcher << " for " << c.Shortcut;
}

// A .menu file goes with its launcher once that is gone; a directory file and an extracted icon once no
// menu or launcher names them.
TEST_F(SafetyGuardLauncher, MenuDirectoryAndIconFilesOnceUnused) {
    // The launcher shows its icon by the name written in Icon=, and the icon and menu checks below
    // match files against that name.
    const fs::path launcher =
        Write(Data() / "applications/wine/Programs/Hooli Notes/Hooli Notes.desktop",
              Launcher(FMachine.Prefix(), Group + "\\Hooli Notes.lnk", "A384_regedit.0"));
    // The menu names the directory file, which keeps that file from being deleted for as long as
    // the menu exists.
    const fs::path menu = Write(Menus() / "wine-Programs-Hooli Notes-Hooli Notes.menu",
                                "<Menu><Directory>wine-Programs-Hooli Notes.directory</Directory></Menu>");
    const fs::path otherMenu = Write(Menus() / "wine-Programs-Other.menu", "<Menu></Menu>");
    // Same file name as the real menu, but outside the applications-merged folder.
    const fs::path strayMenu =
        Write(FMachine.Home() / ".config/menus/wine-Programs-Hooli Notes-Hooli Notes.menu", "");
    const fs::path directory = Write(Data() / "desktop-directories/wine-Programs-Hooli Notes.directory", "");
    // A directory file without Wine's prefix, so it is never Wine's to delete.
    const fs::path notWine = Write(Data() / "desktop-directories/Games.directory", "");
    const fs::path icon = Write(Data() / "icons/hicolor/48x48/apps/A384_regedit.0.png", "png");
    // The icon's name, but outside an apps folder of the hicolor theme; the two files after it
    // test a different theme and a name that no launcher gives.
    const fs::path notApps = Write(Data() / "icons/hicolor/48x48/A384_regedit.0.png", "png");
    const fs::path otherTheme = Write(Data() / "icons/Adwaita/48x48/apps/A384_regedit.0.png", "png");
    const fs::path themeIcon = Write(Data() / "icons/hicolor/48x48/apps/gimp.png", "png");

    // While the launcher exists, its menu, its directory file and its icon are all refused.
    EXPECT_FALSE(safetyGuard::MayDeleteLauncherMenu(Windows(menu), Windows(launcher)));
    EXPECT_FALSE(safetyGuard::MayDeleteLauncherDirectory(Windows(directory)));
    EXPECT_FALSE(safetyGuard::MayDeleteLauncherIcon(Windows(icon)));
    // Removing the launcher frees its matching menu and its icon; the directory file stays refused
    // because the menu still names it.
    fs::remove(launcher);
    EXPECT_TRUE(safetyGuard::MayDeleteLauncherMenu(Windows(menu), Windows(launcher)));
    EXPECT_FALSE(safetyGuard::MayDeleteLauncherMenu(Windows(otherMenu), Windows(launcher)));
    EXPECT_FALSE(safetyGuard::MayDeleteLauncherMenu(Windows(strayMenu), Windows(launcher)));
    EXPECT_TRUE(safetyGuard::MayDeleteLauncherIcon(Windows(icon)));
    EXPECT_FALSE(safetyGuard::MayDeleteLauncherDirectory(Windows(directory)));
    // With the menu gone, nothing names the directory file, so it may now be deleted.
    fs::remove(menu);
    EXPECT_TRUE(safetyGuard::MayDeleteLauncherDirectory(Windows(directory)));
    EXPECT_FALSE(safetyGuard::MayDeleteLauncherDirectory(Windows(notWine)));
    for (const fs::path& kept : {notApps, otherTheme, themeIcon})
        EXPECT_FALSE(safetyGuard::MayDeleteLauncherIcon(Windows(kept))) << kept;
    // Another program's launcher, Wine's or not, that shows the icon keeps it.
    Write(Data() / "applications/regedit.desktop", "[Desktop Entry]\nExec=x\nIcon=A384_regedit.0\n");
    // A newly written launcher that shows the same icon name makes the icon refused again, whether
    // or not the launcher is Wine's.
    EXPECT_FALSE(safetyGuard::MayDeleteLauncherIcon(Windows(icon)));
}

// Two prefixes of one home that save a shortcut at the same path share one launcher file, written by the
// last: real Wine's file serves the prefix it names, and only that prefix's removal may take it.
TEST(SafetyGuardLauncherWine, ALauncherFileSharedByTwoPrefixesServesTheLastOne) {
    // The test needs a real Wine loader.
    if (wineShortcuts::Loader().empty())
        GTEST_SKIP() << "Wine is not installed";
    TTempMachine machine;
    // Script run inside each prefix: it creates the group folder under APPDATA's Programs and
    // saves a shortcut to notepad there.
    const char* const script =
        "Set shell = CreateObject(\"WScript.Shell\")\n"
        "programs = shell.Environment(\"PROCESS\").Item(\"APPDATA\") & \"\\Microsoft\\Windows\\Start "
        "Menu\\Programs\"\n"
        "CreateObject(\"Scripting.FileSystemObject\").CreateFolder(programs & \"\\Hooli Notes\")\n"
        "Set link = shell.CreateShortcut(programs & \"\\Hooli Notes\\Hooli Notes.lnk\")\n"
        "link.TargetPath = \"C:\\windows\\notepad.exe\"\n"
        "link.Save\n";
    const fs::path first = machine.Root() / "first";
    const fs::path last = machine.Root() / "last";
    // The prefixes are made side by side; the shortcuts are saved one after the other.
    auto made = std::async(std::launch::async, [&first] { return wineShortcuts::MakePrefix(first); });
    // Both prefixes must be created successfully before any script runs; the first is made on a
    // second thread while the second is made here.
    ASSERT_TRUE(wineShortcuts::MakePrefix(last));
    ASSERT_TRUE(made.get());
    // Order matters: the second prefix saves last, so the shared launcher file ends up naming that
    // prefix.
    ASSERT_TRUE(wineShortcuts::RunScript(first, script));
    ASSERT_TRUE(wineShortcuts::RunScript(last, script));
    // Both prefixes live under one home, so this single launcher path is the file they share.
    const std::string launcher =
        Windows(machine.Home() / ".local/share/applications/wine/Programs/Hooli Notes/Hooli Notes.desktop");
    for (const auto& [prefix, serves] : {std::pair{first, false}, std::pair{last, true}}) {
        // WINEPREFIX set for this loop pass tells the guard which prefix is asking; the variable
        // lasts only for that pass.
        TScopedVariable variable("WINEPREFIX", prefix.c_str());
        // Only the last prefix may delete the launcher, whether the shortcut is given as the group
        // folder or as the .lnk file.
        EXPECT_EQ(safetyGuard::MayDeleteMenuLauncher(launcher, Group), serves) << prefix;
        EXPECT_EQ(safetyGuard::MayDeleteMenuLauncher(launcher, Group + "\\Hooli Notes.lnk"), serves)
            << prefix;
    }
}
