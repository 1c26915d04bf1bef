/*
 * Finds and reads the freedesktop files that Wine's menu builder leaves outside the prefix, and
 * gives their places back as Windows paths. The folder helpers take each XDG base folder from the
 * environment at every call, falling back below the home folder. The listing functions walk those
 * folders and pass each path through ToWindowsPath, dropping any that come back empty.
 * ReadMenuLauncher gets the Exec value through EntryValue, splits it with ExecArguments and
 * compares the prefix it names with PrefixFolder. MenuFileOf and MenuDirectoriesOf lead from a
 * launcher to its .menu file, and from that file to the .directory names.
 */
#include "platform/menuLaunchers.h"

#include "platform/fileSystem.h"
#include "platform/winePath.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace platform {

namespace {

// An XDG base folder: the variable when it holds an absolute path, else the default below the home folder.
fs::path XdgFolder(const char* variable, const char* underHome) {
    const char* value = std::getenv(variable);
    // An unset, empty or relative value such as "share" falls back to the default, because only a
    // leading '/' is accepted.
    if (value != nullptr && value[0] == '/')
        return fs::path(value).lexically_normal();
    return (HomeFolder() / underHome).lexically_normal();
}

fs::path DataHome() {
    return XdgFolder("XDG_DATA_HOME", ".local/share");
}

fs::path ConfigHome() {
    return XdgFolder("XDG_CONFIG_HOME", ".config");
}

fs::path LauncherFolderPath() {
    return DataHome() / "applications" / "wine";
}

fs::path IconFolderPath() {
    return DataHome() / "icons" / "hicolor";
}

// XDG_DESKTOP_DIR of user-dirs.dirs: a quoted path, absolute or beginning with $HOME.
fs::path DesktopFolderPath() {
    // A missing or unreadable file leaves the stream failed, so the loop never runs and the
    // fallback below decides.
    std::ifstream dirs(ConfigHome() / "user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DESKTOP_DIR=\"";
    while (std::getline(dirs, line)) {
        if (line.compare(0, key.size(), key) != 0)
            continue;
        // A value with no closing quote runs to the end of the line. For example,
        // XDG_DESKTOP_DIR="$HOME/Bureau" gives "$HOME/Bureau".
        const size_t end = line.find('"', key.size());
        std::string value =
            line.substr(key.size(), end == std::string::npos ? std::string::npos : end - key.size());
        // "$HOME" is joined as a string, so "$HOME/Bureau" becomes the home folder followed by
        // "/Bureau". A value that is neither this nor absolute is skipped, and a later line may
        // still match.
        if (value.compare(0, 5, "$HOME") == 0)
            return (HomeFolder().string() + value.substr(5));
        if (!value.empty() && value[0] == '/')
            return fs::path(value);
    }
    std::error_code error;
    const fs::path desktop = HomeFolder() / "Desktop";
    // A missing ~/Desktop, or one that cannot be checked, falls back to the home folder itself.
    return fs::is_directory(desktop, error) ? desktop : HomeFolder();
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The .desktop files below a folder (Below) or directly in it; links are no launchers of Wine's.
std::vector<fs::path> DesktopFiles(const fs::path& folder, bool below) {
    std::vector<fs::path> files;
    std::error_code error;
    auto take = [&](const fs::directory_entry& entry) {
        std::error_code statError;
        // is_symlink checks the entry itself, so a link to a regular .desktop file is left out. A
        // stat error makes either test false, which skips the entry.
        if (entry.is_regular_file(statError) && !entry.is_symlink(statError) &&
            EndsWith(entry.path().filename().string(), ".desktop"))
            files.push_back(entry.path());
    };
    if (below) {
        // Permission-denied folders are skipped silently. Any other error from construction or
        // increment ends the walk but keeps the files already taken.
        for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied,
                                                        error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error))
            take(*it);
    } else {
        for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
             it.increment(error))
            take(*it);
    }
    return files;
}

// The value of a key of the [Desktop Entry] group, its escapes (\s \n \t \r \\) undone.
std::string EntryValue(const std::string& text, const std::string& key) {
    bool inEntry = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Any group header switches the search on or off, so keys under groups such as [Desktop
        // Action ...] are never matched.
        if (!line.empty() && line[0] == '[') {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        // Only an exact "key=" at the line's start matches, so "Exec =" with a blank is not found.
        // The first match in the group is the one returned.
        if (!inEntry || line.compare(0, key.size() + 1, key + "=") != 0)
            continue;
        std::string value;
        for (size_t i = key.size() + 1; i < line.size(); ++i) {
            // A lone backslash at the end of the line is kept as it is.
            if (line[i] != '\\' || i + 1 == line.size()) {
                value += line[i];
                continue;
            }
            const char next = line[++i];
            // An unknown escape gives the bare character: "\;" becomes ";", and "a\sb" becomes "a
            // b".
            value += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
        }
        return value;
    }
    return {};
}

// The arguments of an Exec value: blanks separate; a double-quoted argument takes \" \` \$ \\ as escapes,
// and outside quotes a backslash takes the next character as it is (Wine writes "\ " and "\\" so).
std::vector<std::string> ExecArguments(const std::string& exec) {
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '"')
                quoted = false;
            else if (c == '\\' && i + 1 < exec.size() &&
                     std::string("\"`$\\").find(exec[i + 1]) != std::string::npos)
                current += exec[++i];
            else
                current += c;
        } else if (c == ' ' || c == '\t') {
            if (inArgument)
                arguments.push_back(current);
            current.clear();
            inArgument = false;
        } else {
            // The flag is set even by an opening quote, so "" still yields an empty argument.
            inArgument = true;
            if (c == '"')
                quoted = true;
            else if (c == '\\' && i + 1 < exec.size())
                current += exec[++i];
            else
                current += c;
        }
    }
    if (inArgument)
        arguments.push_back(current);
    return arguments;
}

// Whether a prefix folder as a launcher names it is the one this program works on.
bool IsThisPrefix(const std::string& named) {
    // A relative or empty name never counts, so an env line with an empty WINEPREFIX= is not this
    // prefix.
    if (named.empty() || named[0] != '/')
        return false;
    const fs::path prefix = PrefixFolder();
    std::error_code error;
    // equivalent fails with an error when either folder is missing. The lexical comparison below
    // then decides.
    if (fs::equivalent(fs::path(named), prefix, error) && !error)
        return true;
    fs::path a = fs::path(named).lexically_normal();
    fs::path b = prefix.lexically_normal();
    // A trailing separator leaves an empty filename, so "/h/.wine/" is trimmed here to equal
    // "/h/.wine".
    if (a.filename().empty())
        a = a.parent_path();
    if (b.filename().empty())
        b = b.parent_path();
    return a == b;
}

bool ReadText(const std::string& windowsPath, std::string& text) {
    // An empty path is what ToWindowsPath gives for a place no drive holds; it is refused without
    // touching the disk.
    return !windowsPath.empty() && ReadWholeFile(windowsPath, text);
}

std::string DecodeXmlText(const std::string& text) {
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        bool replaced = false;
        for (const auto& [entity, character] :
             {std::pair{"&amp;", '&'}, std::pair{"&lt;", '<'}, std::pair{"&gt;", '>'},
              std::pair{"&quot;", '"'}, std::pair{"&apos;", '\''}}) {
            const std::string name = entity;
            // After a match the index skips past the entity, so "&amp;lt;" decodes once to "&lt;".
            // Entities outside these five, such as "&#38;", stay as written.
            if (text.compare(i, name.size(), name) == 0) {
                result += character;
                i += name.size() - 1;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            result += text[i];
    }
    return result;
}

} // namespace

bool ReadMenuLauncher(const std::string& file, TMenuLauncher& launcher) {
    std::string text;
    if (!ReadText(file, text))
        return false;
    const std::vector<std::string> arguments = ExecArguments(EntryValue(text, "Exec"));
    if (arguments.empty() || arguments[0] != "env")
        return false;
    size_t i = 1;
    std::string prefix;
    bool prefixNamed = false;
    // Every leading NAME=VALUE argument after env is a variable. When WINEPREFIX appears twice,
    // the last one wins.
    for (; i < arguments.size() && arguments[i].find('=') != std::string::npos; ++i) {
        if (arguments[i].compare(0, 11, "WINEPREFIX=") == 0) {
            prefix = arguments[i].substr(11);
            prefixNamed = true;
        }
    }
    // The loader, then what it is to open.
    if (!prefixNamed || i + 1 >= arguments.size() ||
        fs::path(arguments[i]).filename().string().compare(0, 4, "wine") != 0)
        return false;
    std::string target = arguments[i + 1];
    // The "start /unix <path>" form names a Unix path, which is converted here. A place no drive
    // holds gives an empty target, which is rejected just below.
    if (target == "start" && i + 3 < arguments.size() && arguments[i + 2] == "/unix")
        target = ToWindowsPath(fs::path(arguments[i + 3]));
    if (target.empty())
        return false;
    launcher.File = file;
    // The result is recorded rather than enforced, so launchers for other prefixes still read
    // successfully.
    launcher.ThisPrefix = IsThisPrefix(prefix);
    launcher.Target = target;
    launcher.Icon = EntryValue(text, "Icon");
    return true;
}

std::string MenuLauncherFolder() {
    return ToWindowsPath(LauncherFolderPath());
}

std::string MenuFileFolder() {
    return ToWindowsPath(ConfigHome() / "menus" / "applications-merged");
}

std::string MenuDirectoryFolder() {
    return ToWindowsPath(DataHome() / "desktop-directories");
}

std::string LauncherIconFolder() {
    return ToWindowsPath(IconFolderPath());
}

std::string XdgDesktopFolder() {
    return ToWindowsPath(DesktopFolderPath());
}

std::vector<std::string> ListMenuLauncherFiles() {
    std::vector<std::string> files;
    // Menu launchers are searched in subfolders at any depth, matching the menu tree. The desktop
    // is searched only at its top level.
    for (bool menu : {true, false})
        for (const fs::path& file : DesktopFiles(menu ? LauncherFolderPath() : DesktopFolderPath(), menu))
            if (std::string path = ToWindowsPath(file); !path.empty())
                files.push_back(std::move(path));
    return files;
}

std::vector<std::string> LauncherIconsInUse() {
    std::vector<std::string> icons;
    for (bool applications : {true, false}) {
        // Every launcher under applications counts, not only Wine's subfolder. A file with no
        // drive, or one that cannot be read, adds nothing.
        for (const fs::path& file :
             DesktopFiles(applications ? DataHome() / "applications" : DesktopFolderPath(), applications)) {
            std::string text;
            if (ReadText(ToWindowsPath(file), text))
                if (std::string icon = EntryValue(text, "Icon"); !icon.empty())
                    icons.push_back(std::move(icon));
        }
    }
    return icons;
}

std::string MenuFileOf(const std::string& launcherFile) {
    // A path that resolves to no place has no menu file.
    const std::optional<fs::path> place = ResolvePath(launcherFile);
    if (!place)
        return {};
    // A launcher outside the folder gives a path starting with "..", and one that cannot be
    // related gives an empty path. Both return empty.
    const fs::path relative = place->lexically_normal().lexically_relative(LauncherFolderPath());
    const std::string text = relative.string();
    if (relative.empty() || text.compare(0, 2, "..") == 0 || !EndsWith(text, ".desktop"))
        return {};
    std::string name = "wine-";
    // The eight characters of ".desktop" are dropped. For example, Programs/Foo/bar.desktop gives
    // "wine-Programs-Foo-bar".
    for (char c : text.substr(0, text.size() - 8))
        name += c == '/' ? '-' : c;
    return ToWindowsPath(ConfigHome() / "menus" / "applications-merged" / (name + ".menu"));
}

std::vector<std::string> MenuDirectoriesOf(const std::string& menuFile) {
    std::vector<std::string> names;
    std::string text;
    if (!ReadText(menuFile, text))
        return names;
    const std::string open = "<Directory>";
    const std::string close = "</Directory>";
    // Each search starts after the last closing tag. An opening tag with no closing tag ends the
    // scan and keeps the names found so far.
    for (size_t start = text.find(open); start != std::string::npos; start = text.find(open, start)) {
        start += open.size();
        const size_t end = text.find(close, start);
        if (end == std::string::npos)
            break;
        names.push_back(DecodeXmlText(text.substr(start, end - start)));
        start = end + close.size();
    }
    return names;
}

std::vector<std::string> ListMenuFiles() {
    std::vector<std::string> files;
    std::error_code error;
    const fs::path folder = ConfigHome() / "menus" / "applications-merged";
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
         it.increment(error))
        if (EndsWith(it->path().filename().string(), ".menu"))
            if (std::string path = ToWindowsPath(it->path()); !path.empty())
                files.push_back(std::move(path));
    return files;
}

std::vector<std::string> IconFilesOf(const std::string& iconName) {
    std::vector<std::string> files;
    // Names with '/' and the names "." and ".." are refused, so the built path always stays inside
    // an apps folder.
    if (iconName.empty() || iconName.find('/') != std::string::npos || iconName == "." || iconName == "..")
        return files;
    std::error_code error;
    // Each entry of the theme folder is tried as a size folder. A plain file there simply yields
    // no match.
    for (auto it = fs::directory_iterator(IconFolderPath(), error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        for (const char* extension : {".png", ".xpm"}) {
            const fs::path icon = it->path() / "apps" / (iconName + extension);
            std::error_code statError;
            // symlink_status does not follow links, so only a regular file counts, never a link to
            // one.
            if (fs::is_regular_file(fs::symlink_status(icon, statError)))
                if (std::string path = ToWindowsPath(icon); !path.empty())
                    files.push_back(std::move(path));
        }
    }
    return files;
}

} // namespace platform
