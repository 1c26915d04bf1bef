/*
 * Builds a throwaway Wine prefix and home under a fresh temporary folder and points the process
 * environment and the platform layer's test hooks into it for the object's lifetime. The
 * constructor saves seven environment variables before overwriting them; the destructor restores
 * them, clears the hooks and deletes the tree, first undoing immutable flags and missing
 * permissions that would block removal. C: paths map to host paths under drive_c, and the file,
 * folder and link helpers write through that mapping.
 */
#include "support/tempMachine.h"

#include "platform/ansiCodePage.h"
#include "platform/systemInfo.h"
#include "platform/winePath.h"
#include "testData.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <linux/fs.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Each name here is saved and restored; FSaved has one slot per entry, seven in all.
const char* const SavedNames[] = {"WINEPREFIX", "HOME",          "TMPDIR",         "XDG_RUNTIME_DIR",
                                  "USER",       "XDG_DATA_HOME", "XDG_CONFIG_HOME"};

fs::path MakeTempRoot() {
    const char* base = std::getenv("TMPDIR");
    // Uses the caller's TMPDIR, read before the constructor replaces it, falling back to /tmp when
    // it is unset or empty.
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/korvane-test-XXXXXX";
    // mkdtemp fills in the six X's in place, so pattern becomes the created folder's path.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder");
    return fs::path(pattern);
}

// Makes a tree removable by remove_all: immutable entries cannot be deleted even by root, and
// folders lacking owner write or execute permission block deleting their content. Symbolic links
// are skipped so nothing outside the tree is touched; each pass stops at its first iteration
// error.
void ClearImmutableTree(const fs::path& root) {
    std::error_code error;
    for (auto it =
             fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error)
            break;
        if (!it->is_symlink()) {
            int fd = open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
            if (fd >= 0) {
                int flags = 0;
                if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0) {
                    flags &= ~FS_IMMUTABLE_FL;
                    ioctl(fd, FS_IOC_SETFLAGS, &flags);
                }
                close(fd);
            }
        }
    }
    // Restore write permission everywhere so that the removal below can proceed.
    for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (error)
            break;
        if (!it->is_symlink())
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
}

} // namespace

TTempMachine::TTempMachine() : FRoot(MakeTempRoot()) {
    // Values are captured before any setenv below, so the destructor restores the caller's
    // environment rather than the machine's.
    for (size_t i = 0; i < std::size(SavedNames); ++i) {
        const char* value = std::getenv(SavedNames[i]);
        FSaved[i] = {SavedNames[i], value != nullptr, value != nullptr ? value : ""};
    }
    platform::SetAnsiCodePageForTesting(platform::CodePageWestern);
    fs::create_directories(Prefix() / "dosdevices");
    // A relative target keeps c: resolving inside the prefix wherever the root lies.
    fs::create_symlink("../drive_c", Prefix() / "dosdevices" / "c:");
    fs::create_symlink("/", Prefix() / "dosdevices" / "z:");
    for (const char* folder :
         {"Program Files", "Program Files (x86)", "Program Files/Common Files", "ProgramData",
          "windows/system32", "users/Public/Desktop", "users/tester/Desktop", "users/tester/AppData/Roaming",
          "users/tester/AppData/Local", "users/tester/Temp"})
        fs::create_directories(DriveC() / folder);
    fs::create_directories(Home());
    fs::create_directories(ProgramFolder());
    fs::create_directories(FRoot / "tmp");
    fs::create_directories(FRoot / "run");
    setenv("WINEPREFIX", Prefix().c_str(), 1);
    setenv("HOME", Home().c_str(), 1);
    setenv("TMPDIR", (FRoot / "tmp").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (FRoot / "run").c_str(), 1);
    setenv("USER", UserName, 1);
    // The desktop's menus and launchers, where Wine's menu builder writes and a removal deletes.
    setenv("XDG_DATA_HOME", (Home() / ".local" / "share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (Home() / ".config").c_str(), 1);
    platform::SetModuleFileNameForTesting(ProgramFile());
}

TTempMachine::~TTempMachine() {
    platform::SetModuleFileNameForTesting({});
    platform::SetAnsiCodePageForTesting(0);
    RestoreEnvironment();
    // Runs after the environment is restored and before remove_all, which would otherwise fail on
    // immutable or read-only entries a test left; removal errors are ignored.
    ClearImmutableTree(FRoot);
    std::error_code error;
    fs::remove_all(FRoot, error);
}

void TTempMachine::RestoreEnvironment() {
    for (const auto& saved : FSaved) {
        if (saved.WasSet)
            setenv(saved.Name, saved.Value.c_str(), 1);
        else
            unsetenv(saved.Name);
    }
}

std::string TTempMachine::ProgramFolderWindows() const {
    return platform::ToWindowsPath(ProgramFolder()) + "\\";
}

fs::path TTempMachine::HostPath(const std::string& windowsPath) const {
    // The drive letter is compared after OR-ing with 0x20, so "C:" and "c:" are both accepted.
    if (windowsPath.size() < 2 || windowsPath[1] != ':' || (windowsPath[0] | 0x20) != 'c')
        throw std::invalid_argument("not a C: path: " + windowsPath);
    fs::path path = DriveC();
    std::string rest = windowsPath.substr(2);
    size_t start = 0;
    // Splits on backslash or slash and skips empty parts: "C:\a\\b/c" gives drive_c/a/b/c, and
    // "C:" alone gives drive_c.
    while (start <= rest.size()) {
        size_t end = rest.find_first_of("\\/", start);
        std::string part = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty())
            path /= part;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return path;
}

void TTempMachine::WriteHostFile(const fs::path& path, const std::string& content) const {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

void TTempMachine::WriteFile(const std::string& windowsPath, const std::string& content) const {
    WriteHostFile(HostPath(windowsPath), content);
}

void TTempMachine::MakeFolder(const std::string& windowsPath) const {
    fs::create_directories(HostPath(windowsPath));
}

void TTempMachine::MakeLink(const std::string& windowsPath, const fs::path& target) const {
    fs::path link = HostPath(windowsPath);
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
}

void TTempMachine::SetDosAttributes(const fs::path& path, uint32_t attributes) const {
    // Zero removes the attribute rather than writing "0x0".
    if (attributes == 0) {
        removexattr(path.c_str(), "user.DOSATTRIB");
        return;
    }
    // Only bits 2 and 4 are kept; decimal 2, 4 and 6 read the same in hex, so 7 becomes "0x6".
    std::string value = "0x" + std::to_string(attributes & 0x6);
    setxattr(path.c_str(), "user.DOSATTRIB", value.data(), value.size(), 0);
}

bool TTempMachine::SetImmutable(const fs::path& path, bool immutable) const {
    // False when the path cannot be opened, or when reading or setting the flags is refused, as on
    // file systems without the flag or without the privilege.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return done;
}

void TTempMachine::WriteRegistryFile(const std::string& name, const std::string& text) const {
    WriteHostFile(Prefix() / name, text);
}

void TTempMachine::UseFixtureRegistry(const std::string& fixtureName) const {
    fs::path source = fs::path(KORVANE_TEST_DATA_DIR) / "wine-prefix" / fixtureName;
    for (const char* name : {"system.reg", "user.reg", "userdef.reg"}) {
        fs::copy_file(source / name, Prefix() / name, fs::copy_options::overwrite_existing);
        // Adds owner read and write, since copy_file carries over the fixture's permissions, so
        // the prefix's copies can be rewritten.
        fs::permissions(Prefix() / name, fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::add);
    }
}
