/*
 * Emulates the service control manager on the prefix's registry, where a service is a key under
 * ServicesKey that holds an ImagePath value. TServiceManager::Open keeps the rights asked, and
 * checks HKLM's Services key only when they go beyond reading. OpenService reads the ImagePath,
 * turns it into a program file through ServiceImageFile, and gives the TService a writable flag
 * fixed at that moment. Control then ends the processes running that file, and Delete removes the
 * key; both refuse on a service opened read-only.
 */
#include "platform/services.h"

#include "platform/fileSystem.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/shellFolders.h"
#include "platform/systemInfo.h"
#include "platform/sysUtils.h"

#include <exception>

namespace platform {

namespace {

// Relative to HKEY_LOCAL_MACHINE; Delete prefixes a backslash to name it from the root key.
constexpr const char* ServicesKey = "System\\CurrentControlSet\\Services";
constexpr const char* ImagePathValue = "ImagePath";

// Rights the header does not declare; with the header's ones they make up the sets that count as
// read-only.
constexpr uint32_t READ_CONTROL = 0x00020000;
constexpr uint32_t GENERIC_READ = 0x80000000;
constexpr uint32_t SC_MANAGER_QUERY_LOCK_STATUS = 0x0010;
constexpr uint32_t SERVICE_QUERY_STATUS = 0x0004;
constexpr uint32_t SERVICE_ENUMERATE_DEPENDENTS = 0x0008;
constexpr uint32_t SERVICE_INTERROGATE = 0x0080;

// Any bit outside this set makes HasWriteRights report a manager opened for writing.
constexpr uint32_t ManagerReadRights = SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE |
                                       SC_MANAGER_QUERY_LOCK_STATUS | READ_CONTROL | GENERIC_READ;
constexpr uint32_t ServiceReadRights = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                                       SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE | READ_CONTROL |
                                       GENERIC_READ;

// The form in which two Windows paths of one file compare equal: one kind of separator, no doubled ones,
// ASCII letters in capitals.
std::string ComparablePath(const std::string& path) {
    // Example: "c:/Windows//x.exe" becomes "c:\Windows\x.exe", then "C:\WINDOWS\X.EXE".
    std::string result;
    for (char c : path) {
        char separator = c == '/' ? '\\' : c;
        // Only the first separator of a run is kept, so a leading "\\" shrinks to "\" as well.
        if (separator == '\\' && !result.empty() && result.back() == '\\')
            continue;
        result += separator;
    }
    return UpperCase(result);
}

bool StartsWithText(const std::string& text, const std::string& start) {
    return text.size() >= start.size() && SameText(text.substr(0, start.size()), start);
}

bool HasWriteRights(uint32_t access, uint32_t readRights) {
    // Example: SERVICE_QUERY_CONFIG alone gives false; SERVICE_ALL_ACCESS has bits outside
    // ServiceReadRights and gives true.
    return (access & ~readRights) != 0;
}

} // namespace

std::string ServiceImageFile(const std::string& imagePath) {
    // The service manager expands it, in its own environment.
    std::string text = Trim(ExpandNativeEnvironmentStrings(imagePath));
    std::string file;
    // A quoted path ends at the next quote, e.g. "\"C:\Program Files\a.exe\" -k" gives C:\Program
    // Files\a.exe; with no closing quote it runs to the end.
    if (!text.empty() && text[0] == '"') {
        size_t close = text.find('"', 1);
        file = text.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else {
        // Unquoted, a blank may belong to the path or start the arguments: a name ending in ".exe" ends the
        // path, else an existing file named by the whole text, else the first word.
        const std::string upper = UpperCase(text);
        size_t end = std::string::npos;
        // ".EXE" counts only at the end or before a blank: in "C:\a.exe.x\b.exe -r" the first
        // match is followed by "." and is skipped, the second ends the path.
        for (size_t found = upper.find(".EXE"); found != std::string::npos;
             found = upper.find(".EXE", found + 1)) {
            size_t after = found + 4;
            if (after == text.size() || text[after] == ' ' || text[after] == '\t') {
                end = after;
                break;
            }
        }
        if (end == std::string::npos)
            end = FileExists(text) ? text.size() : text.find_first_of(" \t");
        file = text.substr(0, end);
    }
    file = Trim(file);
    if (StartsWithText(file, "\\??\\"))
        file = file.substr(4);
    const std::string windows = GetWindowsDirectory();
    // The prefixes are 12 and 11 characters long; cutting one fewer keeps their last backslash, so
    // "\SystemRoot\system32\x.sys" becomes the Windows directory plus "\system32\x.sys".
    if (StartsWithText(file, "\\SystemRoot\\"))
        file = windows + file.substr(11);
    else if (StartsWithText(file, "SystemRoot\\"))
        file = windows + file.substr(10);
    // An empty result stays empty, which later makes Control refuse; a path with a drive letter is
    // already full.
    if (file.empty() || (file.size() >= 2 && file[1] == ':'))
        return file;
    // A rooted path without a drive takes the Windows directory's drive, e.g. "\x\y.exe" becomes
    // "C:\x\y.exe".
    if (file[0] == '\\' || file[0] == '/')
        return windows.substr(0, 2) + file;
    // Drivers name their files relative to the Windows directory (system32\drivers\x.sys).
    return windows + "\\" + file;
}

std::unique_ptr<TServiceManager> TServiceManager::Open(uint32_t access) {
    // Reading rights never touch the registry; asking for more needs the Services key to open with
    // full access, and the opened key is only a probe, dropped at once.
    if (HasWriteRights(access, ManagerReadRights)) {
        try {
            TRegistry registry(KEY_ALL_ACCESS);
            registry.SetRootKey(HKEY_LOCAL_MACHINE);
            if (!registry.OpenKey(ServicesKey, false))
                return nullptr;
        } catch (const std::exception&) {
            return nullptr;
        }
    }
    return std::make_unique<TServiceManager>(TPrivate{}, access);
}

std::unique_ptr<TService> TServiceManager::OpenService(const std::string& serviceName,
                                                       uint32_t access) const {
    // A backslash would reach another key than a service's own.
    if (serviceName.empty() || serviceName.find('\\') != std::string::npos)
        return nullptr;
    // A service opened for writing needs a manager opened for writing too.
    bool writable = HasWriteRights(access, ServiceReadRights);
    if (writable && !HasWriteRights(FAccess, ManagerReadRights))
        return nullptr;
    try {
        TRegistry registry(KEY_READ);
        registry.SetRootKey(HKEY_LOCAL_MACHINE);
        // A key without ImagePath is not a service, so it gives null like a missing key.
        if (!registry.OpenKeyReadOnly(std::string(ServicesKey) + "\\" + serviceName) ||
            !registry.ValueExists(ImagePathValue))
            return nullptr;
        std::string imageFile;
        try {
            // On failure imageFile stays empty, so Control returns false while Delete still works.
            imageFile = ServiceImageFile(registry.ReadString(ImagePathValue));
        } catch (const ERegistryException&) {
            // An image path that is not text names no program file; the service can still be deleted.
        }
        return std::make_unique<TService>(TService::TPrivate{}, serviceName, imageFile, writable);
    } catch (const std::exception&) {
        return nullptr;
    }
}

bool TService::Control(uint32_t control, const TProcessFilter& mayEnd) {
    // Stopping with an empty image file would match no process path, so it is refused at once.
    if (control != SERVICE_CONTROL_STOP || !FWritable || FImageFile.empty())
        return false;
    const std::string image = ComparablePath(FImageFile);
    bool ended = false;
    const auto isImage = [&image](const std::string& exeFile) { return ComparablePath(exeFile) == image; };
    for (const auto& entry : CreateProcessSnapshot(isImage)) {
        // An empty filter lets every matching process end.
        if (mayEnd && !mayEnd(entry.ProcessId, entry.ExeFile))
            continue;
        // TerminateProcess comes first so that each matching process is tried even after one has
        // ended.
        ended = TerminateProcess(entry) || ended;
    }
    return ended;
}

bool TService::Delete() {
    if (!FWritable)
        return false;
    try {
        TRegistry registry(KEY_ALL_ACCESS);
        registry.SetRootKey(HKEY_LOCAL_MACHINE);
        // FName holds no backslash, as OpenService refuses such names, so only the service's own
        // key is deleted.
        return registry.DeleteKey("\\" + std::string(ServicesKey) + "\\" + FName);
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace platform
