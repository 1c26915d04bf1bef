/*
 * Builds and reads the settings file and provides the machine services that both programs share.
 * WriteDefaultSettings writes the defaults and stores "Install Day" through EncodeSettingText,
 * which XOR-scrambles the text and then hex-encodes it; DecodeSettingText undoes these two steps
 * in reverse order. Every deletion of a folder, file, shell entry or menu launcher, every process
 * end and every service removal first asks the safetyGuard rule that fits it. The remaining
 * helpers look up special folders, match process names, convert file times, read version resources
 * and split strings.
 */
#include "common/publicFun.h"

#include "common/safetyGuard.h"
#include "platform/dateTime.h"
#include "platform/fileSystem.h"
#include "platform/folderTree.h"
#include "platform/menuLaunchers.h"
#include "platform/messageBox.h"
#include "platform/peResources.h"
#include "platform/prefixKind.h"
#include "platform/processes.h"
#include "platform/services.h"
#include "platform/shellFolders.h"
#include "platform/systemInfo.h"
#include "platform/sysUtils.h"
#include "platform/winePath.h"

#include <array>
#include <iterator>
#include <vector>

namespace {

// Key bytes that XorScramble uses in turn, one after another, repeating every five characters.
constexpr std::array<unsigned char, 5> InstallDayKey = {0x05, 0x02, 0x09, 0x03, 0x06};

// Returns 0 to 15 for a hex digit of either case and -1 for any other character, which lets
// HexToStr skip separators.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

// ---- Settings file ----

void WriteDefaultSettings(const std::string& fileName) {
    // One clock reading feeds both "Last Time" and "Install Day", so the two entries always agree.
    platform::TDateTime now = platform::Now();
    const std::string lines[] = {
        "[Settings]",
        "View Style=2",
        "Hidden RightTips=0",
        "Hidden Process=0",
        "Auto Update=0",
        "Delete Update=1",
        "Windows Startup=0",
        "Startup Minimize=0",
        "[Update Information]",
        "Last Time=" + platform::FormatDateTime(LastTimeFormat, now),
        "Install Day=" + EncodeSettingText(platform::FormatDateTime(InstallDayFormat, now)),
    };
    // CR LF follows every line, the last one included.
    std::string text;
    for (const auto& line : lines)
        text += line + "\r\n";
    // A failed write throws rather than returning, so OpenSettingsFile never goes on to open a
    // file that was not written.
    if (!platform::WriteWholeFile(fileName, text))
        throw platform::EInOutError("Cannot write the file " + fileName);
}

platform::TIniFile OpenSettingsFile(const std::string& fileName) {
    // Only a missing file is created; an existing file that lacks some keys is left as it is, and
    // its readers fall back to the header defaults.
    if (!platform::FileExists(fileName))
        WriteDefaultSettings(fileName);
    return platform::TIniFile(fileName);
}

std::string XorScramble(const std::string& s) {
    std::string result = s;
    for (size_t i = 0; i < result.size(); ++i) {
        // Character positions count from 1, key positions from 0.
        auto key = InstallDayKey[(i + 1) % InstallDayKey.size()];
        result[i] = static_cast<char>(static_cast<unsigned char>(result[i]) ^ key);
    }
    return result;
}

std::string StrToHex(const std::string& s) {
    std::string hex;
    hex.reserve(s.size() * 2);
    for (char c : s)
        hex += platform::IntToHex(static_cast<unsigned char>(c), 2);
    return hex;
}

std::string HexToStr(const std::string& hex) {
    std::string s;
    size_t p = 0;
    // Trace for "4a-7": the pair "4a" gives 0x4A and p becomes 2; "-" is skipped; the lone "7"
    // gives character 7; p then passes the end.
    while (p < hex.size()) {
        while (p < hex.size() && HexDigitValue(hex[p]) < 0)
            ++p;
        if (p >= hex.size())
            break;
        int value = HexDigitValue(hex[p]);
        if (p + 1 < hex.size() && HexDigitValue(hex[p + 1]) >= 0)
            value = value * 16 + HexDigitValue(hex[p + 1]);
        s += static_cast<char>(value);
        // After a lone digit, the extra step skips only a non-hex character or the end of the
        // string, so no digit is ever lost.
        p += 2;
    }
    return s;
}

// Hex output keeps the scrambled bytes printable inside the INI file, even where the XOR produces
// control characters.
std::string EncodeSettingText(const std::string& s) {
    return StrToHex(XorScramble(s));
}

std::string DecodeSettingText(const std::string& s) {
    return XorScramble(HexToStr(s));
}

// ---- System services ----

namespace {

// Entry k-1 belongs to SpecialFolderIndex k, so this order must match the enum in the header.
constexpr int SpecialFolderCsidls[] = {
    platform::CSIDL_COMMON_PROGRAMS,  platform::CSIDL_STARTMENU,
    platform::CSIDL_COMMON_STARTMENU, platform::CSIDL_COMMON_STARTUP,
    platform::CSIDL_DESKTOP,          platform::CSIDL_PROGRAMS,
    platform::CSIDL_PERSONAL,         platform::CSIDL_FAVORITES,
    platform::CSIDL_STARTUP,          platform::CSIDL_RECENT,
    platform::CSIDL_SENDTO,           platform::CSIDL_DESKTOPDIRECTORY,
    platform::CSIDL_NETHOOD,          platform::CSIDL_FONTS,
    platform::CSIDL_TEMPLATES,        platform::CSIDL_COMMON_DESKTOPDIRECTORY,
    platform::CSIDL_APPDATA,          platform::CSIDL_PRINTHOOD,
    platform::CSIDL_COMMON_FAVORITES, platform::CSIDL_INTERNET_CACHE,
    platform::CSIDL_COOKIES,
};

bool IsDotEntry(const platform::TFindData& entry) {
    return (entry.Attributes & platform::FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (entry.Name == "." || entry.Name == "..");
}

} // namespace

int SpecialFolderCsidl(int index) {
    // Any index outside 1 to 21, such as 0 or 22, selects the History folder.
    if (index < 1 || index > static_cast<int>(std::size(SpecialFolderCsidls)))
        return platform::CSIDL_HISTORY;
    return SpecialFolderCsidls[index - 1];
}

void GetSpecialFolder(int index, std::string& path) {
    path = platform::GetSpecialFolderPath(SpecialFolderCsidl(index));
}

bool IsFolderEmpty(const std::string& folder) {
    // Returns false at the first entry that is neither "." nor "..", so only the first real entry
    // is ever looked at.
    for (const auto& entry : platform::FindFiles(platform::IncludeTrailingBackslash(folder) + "*.*"))
        if (!IsDotEntry(entry))
            return false;
    return true;
}

bool DeleteFolderTree(const std::string& folder) {
    if (!safetyGuard::MayDeleteFolder(folder))
        return false;
    return platform::DeleteTree(folder);
}

bool DeleteItemFile(const std::string& file) {
    if (!safetyGuard::MayDeleteFile(file))
        return false;
    // The attributes are cleared first so that a read-only file can still be deleted.
    platform::SetFileAttributes(file, platform::FILE_ATTRIBUTE_NORMAL);
    return platform::DeleteFile(file);
}

bool DeleteShellEntryFile(const std::string& entry) {
    return safetyGuard::MayDeleteShellEntryFile(entry) && platform::DeleteFile(entry);
}

bool DeleteShellEntryTree(const std::string& entry) {
    if (!safetyGuard::MayDeleteShellEntryTree(entry))
        return false;
    return platform::DeleteTree(entry);
}

int FindMenuLaunchers(const std::string& shortcut, platform::TStringList& launchers) {
    // The list is cleared first, so the count returned covers only this call's matches.
    launchers.Clear();
    for (const std::string& file : platform::ListMenuLauncherFiles())
        if (safetyGuard::MayDeleteMenuLauncher(file, shortcut))
            launchers.Add(file);
    return launchers.Count();
}

bool DeleteMenuLaunchers(const std::string& shortcut) {
    platform::TStringList launchers;
    // When no launcher exists, nothing can stay behind, so the result is true.
    if (FindMenuLaunchers(shortcut, launchers) == 0)
        return true;
    bool complete = true;
    // A deletion the guard let go counts when its file stays.
    auto remove = [&complete](const std::string& file, bool allowed) {
        if (allowed && !platform::DeleteFile(file) &&
            platform::EntryKindAt(file) != platform::TEntryKind::Missing)
            complete = false;
    };
    // Icon and directory names are read from each launcher and its menu before they are deleted,
    // because afterwards nothing would be left to read.
    std::vector<std::string> icons, directories;
    for (const std::string& launcher : launchers) {
        platform::TMenuLauncher read;
        if (platform::ReadMenuLauncher(launcher, read) && !read.Icon.empty())
            icons.push_back(read.Icon);
        const std::string menu = platform::MenuFileOf(launcher);
        for (const std::string& directory : platform::MenuDirectoriesOf(menu))
            directories.push_back(directory);
        // The launcher must go before its menu, because MayDeleteLauncherMenu allows a menu only
        // once its launcher is missing.
        remove(launcher, safetyGuard::MayDeleteMenuLauncher(launcher, shortcut));
        // The menu may be empty, or already removed for an earlier launcher that shared it.
        if (!menu.empty() && platform::EntryKindAt(menu) != platform::TEntryKind::Missing)
            remove(menu, safetyGuard::MayDeleteLauncherMenu(menu, launcher));
    }
    const std::string directoryFolder = platform::MenuDirectoryFolder();
    // Directories are handled only after all menus are gone, since the guard keeps any name that a
    // remaining menu file still lists.
    for (const std::string& name : directories) {
        const std::string directory = directoryFolder + "\\" + name;
        // A name that contains a separator is skipped, so it cannot reach outside the directory
        // folder.
        if (name.find_first_of("\\/") == std::string::npos &&
            platform::EntryKindAt(directory) != platform::TEntryKind::Missing)
            remove(directory, safetyGuard::MayDeleteLauncherDirectory(directory));
    }
    // Icons come last, after every launcher is deleted, so they no longer appear among the icons
    // in use.
    for (const std::string& icon : icons)
        for (const std::string& file : platform::IconFilesOf(icon))
            remove(file, safetyGuard::MayDeleteLauncherIcon(file));
    return complete;
}

bool ProcessMatches(const std::string& exeFile, const std::string& exeName) {
    // For example, "C:\Apps\Tool.exe" against "tool.exe" compares "TOOL.EXE" with "TOOL.EXE" and
    // matches; "C:Tool.exe" splits at the ':'.
    const size_t separator = exeFile.find_last_of("\\:");
    const std::string fileName = separator == std::string::npos ? exeFile : exeFile.substr(separator + 1);
    const std::string wanted = platform::UpperCase(exeName);
    return platform::UpperCase(fileName) == wanted || platform::UpperCase(exeFile) == wanted;
}

namespace {

// The prefix's processes that match ExeName.
std::vector<platform::TProcessEntry> ProcessesNamed(const std::string& exeName) {
    return platform::CreateProcessSnapshot(
        [&exeName](const std::string& exeFile) { return ProcessMatches(exeFile, exeName); });
}

} // namespace

bool IsProcessRunning(const std::string& exeName) {
    return !ProcessesNamed(exeName).empty();
}

void KillProcessByName(const std::string& exeName) {
    // Processes are listed once, before any is ended; each match is tried in turn.
    for (const auto& entry : ProcessesNamed(exeName)) {
        if (safetyGuard::MayEndProcess(entry.ProcessId, entry.ExeFile))
            platform::TerminateProcess(entry);
        // The pause gives an ended process time to let go of its files; it follows every match, ended or
        // not, as a failed end does not tell whether the process is still going.
        platform::Sleep(1000);
    }
}

int RemoveService(const std::string& serviceName) {
    // A manager failure (-1) is checked before the name guard, and a refused name returns -2, the
    // same as a service that cannot be opened.
    auto manager = platform::TServiceManager::Open(platform::SC_MANAGER_ALL_ACCESS);
    if (!manager)
        return -1;
    if (!safetyGuard::MayRemoveService(serviceName))
        return -2;
    auto service = manager->OpenService(serviceName, platform::SERVICE_ALL_ACCESS);
    if (!service)
        return -2;
    // The stop's outcome is not checked; Delete is asked for in any case, and the result is 1 once
    // the service was opened.
    service->Control(platform::SERVICE_CONTROL_STOP, safetyGuard::MayEndProcess);
    service->Delete();
    return 1;
}

platform::TDateTime FileTimeToDateTime(platform::TFileTime fileTime, uint16_t toLocal) {
    // Only the value 1 converts to local time; every other value keeps the time as stored.
    if (toLocal == 1)
        fileTime = platform::FileTimeToLocalFileTime(fileTime);
    platform::TSystemTime time;
    platform::TDateTime datePart = 0;
    platform::TDateTime timePart = 0;
    // If any step fails, the result is 0 instead of a partial value.
    if (!platform::FileTimeToSystemTime(fileTime, time) ||
        !platform::TryEncodeDate(time.Year, time.Month, time.Day, datePart) ||
        !platform::TryEncodeTime(time.Hour, time.Minute, time.Second, time.Milliseconds, timePart))
        return 0;
    // A negative date part subtracts the time, so the fraction moves away from zero: date -1 with
    // time 0.25 gives -1.25.
    return datePart >= 0 ? datePart + timePart : datePart - timePart;
}

platform::TDateTime GetFileDate(const std::string& fileName, int which) {
    platform::TDateTime result = platform::Date();
    if (!platform::CanOpenForReading(fileName)) {
        // An unreadable file shows a message box and still returns today's date.
        platform::MessageBox("Can not open file!", "Error", platform::MB_OK);
        return result;
    }
    platform::TFileTimes times;
    if (!platform::GetFileTimes(fileName, times))
        return result;
    switch (which) {
    case 1:
        // Passing 0 keeps the stored UTC times, as the header promises.
        return FileTimeToDateTime(times.Creation, 0);
    case 2:
        return FileTimeToDateTime(times.LastWrite, 0);
    case 3:
        return FileTimeToDateTime(times.LastAccess, 0);
    default:
        return result;
    }
}

void GetFileVersion(const std::string& fileName, std::string& version) {
    version.clear();
    if (platform::GetFileVersionInfoSize(fileName) == 0)
        return;
    std::vector<uint8_t> block;
    if (!platform::GetFileVersionInfo(fileName, block))
        return;
    std::string translation;
    std::vector<uint8_t> value;
    // Each field is read low byte first: the bytes 09 04 B0 04 give language 0409 and code page
    // 04B0, so the path uses "040904B0".
    if (platform::VerQueryValue(block, "\\VarFileInfo\\Translation", value) && value.size() >= 4) {
        unsigned language = value[0] | (value[1] << 8);
        unsigned codePage = value[2] | (value[3] << 8);
        translation = platform::IntToHex(language, 4) + platform::IntToHex(codePage, 4);
    }
    // Without a Translation value, the key path has an empty translation part; if that query finds
    // nothing, the version stays empty.
    if (!platform::VerQueryValue(block, "\\StringFileInfo\\" + translation + "\\FileVersion", value))
        return;
    version.assign(value.begin(), value.end());
    // The text is cut at the first zero byte, which drops the terminator the resource stores.
    version.resize(version.find('\0') == std::string::npos ? version.size() : version.find('\0'));
}

std::string GetWindowsDir() {
    return platform::GetWindowsDirectory();
}

std::string GetSystemDir() {
    return platform::GetSystemDirectory();
}

std::string GetProgramFilesPath() {
    if (!platform::IsWow64Prefix())
        return "\\Program Files";
    const std::string folder = platform::GetSpecialFolderPath(platform::CSIDL_PROGRAM_FILES);
    // "C:\Program Files (x86)" passes the drive check and becomes "\Program Files (x86)"; an empty
    // or driveless path falls back to that same literal.
    return folder.size() > 3 && folder.compare(1, 2, ":\\") == 0 ? folder.substr(2) : "\\Program Files (x86)";
}

void SplitString(const std::string& s, char delimiter, platform::TStringList& list) {
    list.Clear();
    size_t start = 0;
    // "a,,b," gives "a", "", "b": the empty piece between the commas stays, and the empty one
    // after the last comma is dropped; an empty S gives an empty list.
    for (size_t found = s.find(delimiter); found != std::string::npos; found = s.find(delimiter, start)) {
        list.Add(s.substr(start, found - start));
        start = found + 1;
    }
    if (start < s.size())
        list.Add(s.substr(start));
}
