/*
 * Tests how Wine's desktop launchers, menu files, menu directories and icons are found and read on
 * the host. Each test builds a TTempMachine, writes host files under its home, and calls the
 * platform functions with paths turned into Windows form by Windows(). The expected results are in
 * the same form. Launcher() writes a desktop entry in the shape Wine's menu builder gives it, so
 * the reading cases differ only in their Exec line.
 */
#include "platform/menuLaunchers.h"

#include "platform/winePath.h"
#include "support/scopedVariable.h"
#include "support/tempMachine.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Host paths are compared in the Windows form that the platform functions take and return, so
// every expected path goes through here.
std::string Windows(const fs::path& path) {
    return platform::ToWindowsPath(path);
}

// A launcher as Wine 8's menu builder writes it (the Exec lines are its own, with the prefix put in).
std::string Launcher(const std::string& exec, const std::string& icon = "8FC1_notepad.0") {
    // Every case in ExecLinesAsWineWritesThem keeps the default icon, which is why that test
    // checks the same Icon value for every launcher.
    return "[Desktop Entry]\nName=Hooli Notes\nExec=" + exec +
           "\nType=Application\nStartupNotify=true\nIcon=" + icon + "\nStartupWMClass=notepad.exe\n";
}

} // namespace

TEST(MenuLaunchers, ExecLinesAsWineWritesThem) {
    TTempMachine machine;
    const std::string prefix = machine.Prefix().string();
    // The shortcut goes through two rounds of unescaping, each halving the backslashes. Four
    // backslashes between folders become one. Two backslashes before a space become a plain space.
    // The result is menuWindows.
    const std::string menuShortcut =
        "C:\\\\\\\\users\\\\\\\\tester\\\\\\\\AppData\\\\\\\\Roaming\\\\\\\\Microsoft"
        "\\\\\\\\Windows\\\\\\\\Start\\\\ Menu\\\\\\\\Programs\\\\\\\\Hooli\\\\ "
        "Notes\\\\\\\\Hooli\\\\ Notes.lnk";
    const std::string menuWindows = "C:\\users\\tester\\AppData\\Roaming\\Microsoft\\Windows\\Start "
                                    "Menu\\Programs\\Hooli Notes\\Hooli Notes.lnk";
    // The prefix through a link to it is the same prefix.
    fs::create_directory_symlink(machine.Prefix(), machine.Root() / "prefix link");
    // IsLauncher is what ReadMenuLauncher should return. ThisPrefix says whether WINEPREFIX
    // resolves to machine.Prefix(), even with a trailing slash or through a link. Target is the
    // Windows path the Exec line runs.
    struct TCase {
        const char* What;
        std::string Text;
        bool IsLauncher;
        bool ThisPrefix;
        std::string Target;
    };
    const TCase cases[] = {
        {"a menu launcher", Launcher("env WINEPREFIX=\"" + prefix + "\" wine-stable " + menuShortcut), true,
         true, menuWindows},
        {"the user's desktop: the target",
         Launcher("env WINEPREFIX=\"" + prefix + "\" wine-stable C:\\\\\\\\windows\\\\\\\\notepad.exe "),
         true, true, "C:\\windows\\notepad.exe"},
        {"the prefix with a trailing slash",
         Launcher("env WINEPREFIX=\"" + prefix + "/\" wine " + menuShortcut), true, true, menuWindows},
        {"the prefix through a link",
         Launcher("env WINEPREFIX=\"" + (machine.Root() / "prefix link").string() + "\" wine64 " +
                  menuShortcut),
         true, true, menuWindows},
        {"another prefix",
         Launcher("env WINEPREFIX=\"" + machine.Home().string() + "/.wine\" wine-stable " + menuShortcut),
         true, false, menuWindows},
        {"a Unix path handed to start",
         Launcher("env WINEPREFIX=\"" + prefix + "\" wine start /unix \"" + machine.DriveC().string() +
                  "/Hooli/notes.exe\""),
         true, true, "C:\\Hooli\\notes.exe"},
        {"no prefix named", Launcher("wine-stable " + menuShortcut), false, false, ""},
        {"no Wine", Launcher("env WINEPREFIX=\"" + prefix + "\" gedit notes.txt"), false, false, ""},
        {"an Exec outside the desktop entry",
         "[Desktop Action x]\nExec=env WINEPREFIX=\"" + prefix + "\" wine " + menuShortcut +
             "\n[Desktop Entry]\nName=x\n",
         false, false, ""},
    };
    for (const TCase& c : cases) {
        // One file is overwritten for every case. The launcher is built fresh each time, so no
        // field carries over between cases.
        machine.WriteHostFile(machine.Home() / "x.desktop", c.Text);
        platform::TMenuLauncher launcher;
        ASSERT_EQ(platform::ReadMenuLauncher(Windows(machine.Home() / "x.desktop"), launcher), c.IsLauncher)
            << c.What;
        // A file that is not a launcher leaves nothing worth checking: no WINEPREFIX, a command
        // other than Wine, or an Exec outside [Desktop Entry].
        if (!c.IsLauncher)
            continue;
        EXPECT_EQ(launcher.ThisPrefix, c.ThisPrefix) << c.What;
        EXPECT_EQ(launcher.Target, c.Target) << c.What;
        EXPECT_EQ(launcher.Icon, "8FC1_notepad.0") << c.What;
    }
}

TEST(MenuLaunchers, FoldersFollowTheXdgVariables) {
    TTempMachine machine;
    const fs::path home = machine.Home();
    EXPECT_EQ(platform::MenuLauncherFolder(), Windows(home / ".local/share/applications/wine"));
    EXPECT_EQ(platform::MenuFileFolder(), Windows(home / ".config/menus/applications-merged"));
    EXPECT_EQ(platform::MenuDirectoryFolder(), Windows(home / ".local/share/desktop-directories"));
    EXPECT_EQ(platform::LauncherIconFolder(), Windows(home / ".local/share/icons/hicolor"));
    {
        // An unset XDG_DATA_HOME and a relative XDG_CONFIG_HOME both fall back to the folders
        // under home.
        TScopedVariable data("XDG_DATA_HOME", nullptr);
        TScopedVariable relative("XDG_CONFIG_HOME", "relative/config");
        EXPECT_EQ(platform::MenuLauncherFolder(), Windows(home / ".local/share/applications/wine"));
        EXPECT_EQ(platform::MenuFileFolder(), Windows(home / ".config/menus/applications-merged"));
    }
    // The desktop: the home folder without a Desktop, ~/Desktop, then what user-dirs.dirs names.
    EXPECT_EQ(platform::XdgDesktopFolder(), Windows(home));
    // Once ~/Desktop exists it takes over from the home folder.
    fs::create_directories(home / "Desktop");
    EXPECT_EQ(platform::XdgDesktopFolder(), Windows(home / "Desktop"));
    // The $HOME in the file is expanded, so "$HOME/Bureau" resolves to home/Bureau.
    machine.WriteHostFile(home / ".config/user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                                           "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
    EXPECT_EQ(platform::XdgDesktopFolder(), Windows(home / "Bureau"));
}

TEST(MenuLaunchers, MenuFilesDirectoriesAndIcons) {
    TTempMachine machine;
    const fs::path data = machine.Home() / ".local/share";
    const fs::path menus = machine.Home() / ".config/menus/applications-merged";
    const fs::path launcher = data / "applications/wine/Programs/Hooli Notes/Hooli Notes.desktop";
    machine.WriteHostFile(launcher, Launcher("env WINEPREFIX=\"x\" wine x"));
    machine.WriteHostFile(machine.Home() / "Hooli Desk.desktop", Launcher("env WINEPREFIX=\"x\" wine y"));
    machine.WriteHostFile(machine.Home() / "notes.txt", "x");
    // The parts of the launcher's path below applications are joined with "-" and given the .menu
    // suffix. For example, wine/Programs/Hooli Notes/Hooli Notes.desktop gives wine-Programs-Hooli
    // Notes-Hooli Notes.menu. A launcher outside that folder has no menu file and gives "".
    EXPECT_EQ(platform::MenuFileOf(Windows(launcher)),
              Windows(menus / "wine-Programs-Hooli Notes-Hooli Notes.menu"));
    EXPECT_EQ(platform::MenuFileOf(Windows(machine.Home() / "Hooli Desk.desktop")), "");

    // The launchers: below the menu folder and directly on the desktop.
    std::vector<std::string> files = platform::ListMenuLauncherFiles();
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files,
              (std::vector<std::string>{Windows(launcher), Windows(machine.Home() / "Hooli Desk.desktop")}));

    // A .menu file as Wine writes it, a group name with an ampersand as XML writes it.
    machine.WriteHostFile(menus / "wine-Programs-A & B-Tool.menu",
                          "<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\"\n"
                          "\"http://www.freedesktop.org/standards/menu-spec/menu-1.0.dtd\">\n<Menu>\n"
                          "  <Name>Applications</Name>\n  <Menu>\n    <Name>wine-wine</Name>\n"
                          "    <Directory>wine-wine.directory</Directory>\n  <Menu>\n"
                          "    <Name>wine-Programs-A &amp; B</Name>\n"
                          "    <Directory>wine-Programs-A &amp; B.directory</Directory>\n    <Include>\n"
                          "      <Filename>wine-Programs-A &amp; B-Tool.desktop</Filename>\n    </Include>\n"
                          "  </Menu>\n  </Menu>\n</Menu>\n");
    EXPECT_EQ(platform::ListMenuFiles(),
              (std::vector<std::string>{Windows(menus / "wine-Programs-A & B-Tool.menu")}));
    // The directories come back in document order, with &amp; decoded to "&".
    EXPECT_EQ(platform::MenuDirectoriesOf(Windows(menus / "wine-Programs-A & B-Tool.menu")),
              (std::vector<std::string>{"wine-wine.directory", "wine-Programs-A & B.directory"}));

    const fs::path icons = data / "icons/hicolor";
    machine.WriteHostFile(icons / "16x16/apps/8FC1_notepad.0.png", "png");
    machine.WriteHostFile(icons / "48x48/apps/8FC1_notepad.0.png", "png");
    machine.WriteHostFile(icons / "48x48/apps/A384_regedit.0.png", "png");
    // An icon's files are gathered from every size folder. A384_regedit.0 has a different name and
    // is not included.
    files = platform::IconFilesOf("8FC1_notepad.0");
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{Windows(icons / "16x16/apps/8FC1_notepad.0.png"),
                                               Windows(icons / "48x48/apps/8FC1_notepad.0.png")}));
    // A name that climbs out of the icon folder finds nothing.
    EXPECT_TRUE(platform::IconFilesOf("../apps/8FC1_notepad.0").empty());
    // Every launcher's icon counts, Wine's or not.
    machine.WriteHostFile(data / "applications/gimp.desktop", "[Desktop Entry]\nExec=gimp\nIcon=gimp\n");
    // Duplicates are kept. The menu launcher and Hooli Desk.desktop both use the default icon,
    // which gives two entries, and gimp.desktop adds a third even though it is not Wine's.
    std::vector<std::string> used = platform::LauncherIconsInUse();
    std::sort(used.begin(), used.end());
    EXPECT_EQ(used, (std::vector<std::string>{"8FC1_notepad.0", "8FC1_notepad.0", "gimp"}));
}
