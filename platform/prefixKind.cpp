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

// The header is a few short lines; no more of the file is read.
constexpr size_t HeaderBytes = 4096;

} // namespace

// The header lines come before the first key: "WINE REGISTRY Version 2", comments, "#arch=...".
bool RegistryHeaderSaysWin64(std::string_view text) {
    size_t start = 0;
    for (int count = 0; count < 16 && start < text.size(); ++count) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty() && line.front() == '[')
            break;
        if (line.substr(0, 6) == "#arch=")
            return line.substr(6) == "win64";
    }
    return false;
}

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
        std::ifstream file(path, std::ios::binary);
        std::string head(HeaderBytes, '\0');
        file.read(head.data(), static_cast<std::streamsize>(head.size()));
        head.resize(static_cast<size_t>(file.gcount()));
        keptAnswer = RegistryHeaderSaysWin64(head);
        keptPrefix = prefix;
        keptIdentity = identity;
    }
    return keptAnswer;
}

} // namespace platform
