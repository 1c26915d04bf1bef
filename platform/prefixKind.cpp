#include "platform/prefixKind.h"

#include "platform/winePath.h"

#include <fstream>
#include <mutex>
#include <string>
#include <sys/stat.h>

namespace platform {
namespace {

// The identity of a registry file: a file replaced or rewritten is read anew.
struct TFileIdentity {
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    timespec Modified{};

    bool operator==(const TFileIdentity& other) const {
        return Device == other.Device && Inode == other.Inode && Size == other.Size &&
               Modified.tv_sec == other.Modified.tv_sec && Modified.tv_nsec == other.Modified.tv_nsec;
    }
};

// The header lines come before the first key: "WINE REGISTRY Version 2", comments, "#arch=...".
bool HeaderSaysWin64(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    for (int count = 0; count < 16 && std::getline(file, line); ++count) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.front() == '[')
            break;
        if (line.rfind("#arch=", 0) == 0)
            return line.substr(6) == "win64";
    }
    return false;
}

} // namespace

bool IsWow64Prefix() {
    static std::mutex lock;
    static uint64_t keptPrefix = 0;
    static TFileIdentity keptIdentity;
    static bool keptAnswer = false;

    const uint64_t prefix = CurrentPrefixNumber();
    const std::string path = (PrefixFolder() / "system.reg").string();
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return false;
    const TFileIdentity identity{info.st_dev, info.st_ino, info.st_size, info.st_mtim};

    std::lock_guard<std::mutex> guard(lock);
    if (keptPrefix != prefix || !(keptIdentity == identity)) {
        keptAnswer = HeaderSaysWin64(path);
        keptPrefix = prefix;
        keptIdentity = identity;
    }
    return keptAnswer;
}

} // namespace platform
