#pragma once

#include <string>
#include <vector>

// The freedesktop files that Wine's menu builder writes outside the prefix when a shortcut is saved in a
// menu folder or on a desktop: a launcher (.desktop) under $XDG_DATA_HOME/applications/wine/, at the
// shortcut's place in the menu, or on the XDG desktop; a .menu file for each menu launcher under
// $XDG_CONFIG_HOME/menus/applications-merged/; a .directory file for each menu folder under
// $XDG_DATA_HOME/desktop-directories/; and the icons it extracted under $XDG_DATA_HOME/icons/hicolor/.
// $XDG_DATA_HOME defaults to ~/.local/share, $XDG_CONFIG_HOME to ~/.config. Every path here is a Windows
// path (through the drive that holds the place, Z: for "/"); empty when no drive holds it.
namespace platform {

// A launcher as its Exec line reads: "env WINEPREFIX="<prefix>" <wine> <path> ...", the path written with
// a desktop entry's escapes (each backslash and blank escaped).
struct TMenuLauncher {
    std::string File;
    // The Exec runs Wine on this prefix: the folder it names is the one WINEPREFIX (else ~/.wine) names.
    bool ThisPrefix = false;
    // The Windows path that the Exec hands to Wine: the shortcut for a menu launcher and for one made of a
    // shortcut of all users' desktop; the shortcut's target for one made of a shortcut of the user's desktop.
    std::string Target;
    // The Icon key (an icon's name, without folder or extension).
    std::string Icon;
};

// Reads a launcher; false when the file is no launcher that Wine wrote for a prefix.
bool ReadMenuLauncher(const std::string& file, TMenuLauncher& launcher);

// The folder of the menu launchers ($XDG_DATA_HOME/applications/wine), the folder of the .menu files, that
// of the .directory files, and the icon theme folder that Wine extracts icons into (.../icons/hicolor).
std::string MenuLauncherFolder();
std::string MenuFileFolder();
std::string MenuDirectoryFolder();
std::string LauncherIconFolder();
// The XDG desktop: XDG_DESKTOP_DIR of $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Desktop when it exists, else
// the home folder, as Wine links the profile's Desktop.
std::string XdgDesktopFolder();

// The .desktop files that may be Wine's launchers: every one below the menu launcher folder and every one
// directly on the XDG desktop.
std::vector<std::string> ListMenuLauncherFiles();
// The Icon keys of every launcher the desktop knows (below $XDG_DATA_HOME/applications and on the XDG
// desktop), Wine's or not.
std::vector<std::string> LauncherIconsInUse();

// The .menu file of a launcher below the menu launcher folder: "wine-" and the launcher's path below it, '-'
// for each separator; empty for a launcher elsewhere.
std::string MenuFileOf(const std::string& launcherFile);
// The names of the .directory files that a .menu file names.
std::vector<std::string> MenuDirectoriesOf(const std::string& menuFile);
// Every .menu file of the menu file folder.
std::vector<std::string> ListMenuFiles();
// The icon files of an icon name: <size>/apps/<name>.png or .xpm in the icon theme folder.
std::vector<std::string> IconFilesOf(const std::string& iconName);

} // namespace platform
