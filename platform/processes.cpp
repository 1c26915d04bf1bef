#include "platform/processes.h"

#include "platform/systemInfo.h"
#include "platform/sysUtils.h"
#include "platform/winePath.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>

namespace platform {

namespace {

constexpr unsigned long KernelThreadFlag = 0x00200000; // PF_KTHREAD in /proc/PID/stat

// A whole file of /proc; nullopt when it cannot be opened (a process that is gone, or whose environment
// the user may not read).
std::optional<std::string> ReadProcFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string ReadSmallFile(const std::string& path) {
    return ReadProcFile(path).value_or(std::string());
}

bool ParseProcessId(const char* name, uint32_t& processId) {
    if (name[0] < '1' || name[0] > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    unsigned long value = std::strtoul(name, &end, 10);
    if (errno != 0 || *end != '\0' || value > UINT32_MAX)
        return false;
    processId = static_cast<uint32_t>(value);
    return true;
}

// The fields of /proc/PID/stat that the snapshot needs. The command name in parentheses may itself hold
// blanks and parentheses, so the fields are counted from the last ")".
struct TStatFields {
    char State = '\0';
    uint32_t ParentProcessId = 0;
    unsigned long Flags = 0;
    uint64_t StartTime = 0;
};

bool ReadStat(const std::string& folder, TStatFields& fields) {
    std::string stat = ReadSmallFile(folder + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream rest(stat.substr(close + 1));
    long parent = 0, group = 0, session = 0, tty = 0, terminalGroup = 0;
    rest >> fields.State >> parent >> group >> session >> tty >> terminalGroup >> fields.Flags;
    if (!rest)
        return false;
    // Fields 10 to 21 (fault counts, times, priority, threads) come before the start time, field 22.
    std::string skipped;
    for (int field = 10; field <= 21 && rest; ++field)
        rest >> skipped;
    if (!(rest >> fields.StartTime))
        fields.StartTime = 0;
    fields.ParentProcessId = parent > 0 ? static_cast<uint32_t>(parent) : 0;
    return true;
}

bool ReadRealUserId(const std::string& folder, uid_t& userId) {
    std::istringstream status(ReadSmallFile(folder + "/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) == 0) {
            std::istringstream fields(line.substr(4));
            unsigned long real = 0;
            if (!(fields >> real))
                return false;
            userId = static_cast<uid_t>(real);
            return true;
        }
    }
    return false;
}

std::string ReadLink(const std::string& path) {
    std::error_code error;
    std::string target = std::filesystem::read_symlink(path, error).string();
    if (error)
        return {};
    // A program file that was replaced or removed since the start still names the process.
    const std::string deleted = " (deleted)";
    if (target.size() > deleted.size() &&
        target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
        target.resize(target.size() - deleted.size());
    return target;
}

bool IsWineLoader(const std::filesystem::path& program) {
    std::string name = program.filename().string();
    if (name == "wine" || name == "wine64" || name == "wine-preloader" || name == "wine64-preloader")
        return true;
    for (const auto& part : program.parent_path())
        if (part == "wine")
            return true;
    return false;
}

// The system's own programs: their native processes run on the prefix they were started on.
bool IsOwnProgram(const std::filesystem::path& program) {
    const std::string name = program.filename().string();
    return SameText(name, "KV.exe") || SameText(name, "Update.exe");
}

// The program-file text of a process: the Windows path that Wine put as argv[0] for a process that a Wine
// loader runs (comm is cut to 15 characters, so it cannot serve), else the program file itself.
std::string ProgramText(const std::string& folder, const std::string& program, bool wine,
                        std::unordered_map<std::string, std::string>& windowsPaths) {
    if (wine) {
        std::string commandLine = ReadSmallFile(folder + "/cmdline");
        std::string first = commandLine.substr(0, commandLine.find('\0'));
        // Wine's own native helpers under its folder (wineserver) keep a Linux path there.
        if (!first.empty() && first[0] != '/')
            return first;
    }
    // Many processes share a program file (shells, helpers); its Windows path is looked up once per walk.
    auto known = windowsPaths.find(program);
    if (known == windowsPaths.end())
        known = windowsPaths.emplace(program, ToWindowsPath(program)).first;
    return known->second;
}

// The value of one variable in the text of /proc/PID/environ (NAME=value entries, each ended by a zero).
std::string EnvironmentValue(const std::string& environment, const std::string& name) {
    const std::string wanted = name + "=";
    for (size_t start = 0; start < environment.size();) {
        size_t end = environment.find('\0', start);
        if (end == std::string::npos)
            end = environment.size();
        if (environment.compare(start, wanted.size(), wanted) == 0)
            return environment.substr(start + wanted.size(), end - start - wanted.size());
        start = end + 1;
    }
    return {};
}

// A folder as its canonical path (links resolved as far as it exists), for telling two names of one folder.
std::string CanonicalFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(folder, error);
    std::string text = (error ? folder : canonical).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// Whether processes run on the prefix that the environment names now. A process's prefix is what Wine makes
// of the process's own environment: WINEPREFIX when set, else .wine in HOME, else in the home folder of the
// password entry (the process is the user's own, so it has the same one); a relative name is taken from
// the process's working folder. It is the same prefix when it is the same folder: the same device and
// inode, or, where either does not exist, the same canonical path. Processes of one prefix share its name,
// so each name is judged once per walk.
class TPrefixMatch {
public:
    TPrefixMatch() : FCanonical(CanonicalFolder(PrefixFolder())) {
        struct stat info {};
        FExists = stat(FCanonical.c_str(), &info) == 0;
        FDevice = info.st_dev;
        FInode = info.st_ino;
    }

    bool Holds(const std::string& processFolder) {
        std::optional<std::string> environment = ReadProcFile(processFolder + "/environ");
        if (!environment)
            return false;
        std::filesystem::path prefix = EnvironmentValue(*environment, "WINEPREFIX");
        if (prefix.empty()) {
            std::filesystem::path home = EnvironmentValue(*environment, "HOME");
            prefix = (home.empty() ? UserAccount().Home : home) / ".wine";
        }
        if (prefix.is_relative()) {
            const std::string workingFolder = ReadLink(processFolder + "/cwd");
            if (workingFolder.empty())
                return false;
            prefix = std::filesystem::path(workingFolder) / prefix;
        }
        auto known = FAnswers.find(prefix.string());
        if (known == FAnswers.end())
            known = FAnswers.emplace(prefix.string(), IsSameFolder(prefix)).first;
        return known->second;
    }

private:
    bool IsSameFolder(const std::filesystem::path& prefix) const {
        struct stat info {};
        if (FExists && stat(prefix.c_str(), &info) == 0)
            return info.st_dev == FDevice && info.st_ino == FInode;
        return CanonicalFolder(prefix) == FCanonical;
    }

    std::string FCanonical;
    bool FExists = false;
    dev_t FDevice = 0;
    ino_t FInode = 0;
    std::unordered_map<std::string, bool> FAnswers;
};

// A user's process that runs (not a zombie), with the fields of its stat.
bool ReadOwnProcess(const std::string& folder, uid_t ownUser, TStatFields& stat) {
    uid_t user = 0;
    if (!ReadStat(folder, stat) || !ReadRealUserId(folder, user) || user != ownUser)
        return false;
    return stat.State != 'Z' && stat.State != 'X' && (stat.Flags & KernelThreadFlag) == 0;
}

} // namespace

std::vector<TProcessEntry> CreateProcessSnapshot(const TProcessNameFilter& wanted) {
    std::vector<TProcessEntry> entries;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    if (!proc)
        return entries;
    const uid_t ownUser = getuid();
    std::unordered_map<std::string, std::string> windowsPaths;
    TPrefixMatch prefix;
    while (const dirent* item = readdir(proc.get())) {
        uint32_t processId = 0;
        if (!ParseProcessId(item->d_name, processId))
            continue;
        const std::string folder = std::string("/proc/") + item->d_name;
        TStatFields stat;
        if (!ReadOwnProcess(folder, ownUser, stat))
            continue;
        std::string program = ReadLink(folder + "/exe");
        if (program.empty())
            continue;
        const bool wine = IsWineLoader(program);
        if (!wine && !IsOwnProgram(program))
            continue;
        std::string exeFile = ProgramText(folder, program, wine, windowsPaths);
        // The name first: the environment is read only for the processes a caller looks for.
        if ((wanted && !wanted(exeFile)) || !prefix.Holds(folder))
            continue;
        entries.push_back({processId, stat.ParentProcessId, std::move(exeFile), stat.StartTime});
    }
    return entries;
}

bool ProcessExists(uint32_t processId) {
    TStatFields stat;
    return processId != 0 && ReadOwnProcess("/proc/" + std::to_string(processId), getuid(), stat);
}

bool TerminateProcess(uint32_t processId) {
    if (processId == 0 || processId > static_cast<uint32_t>(INT_MAX))
        return false;
    return kill(static_cast<pid_t>(processId), SIGKILL) == 0;
}

bool TerminateProcess(const TProcessEntry& entry) {
    if (entry.ProcessId == 0 || entry.ProcessId > static_cast<uint32_t>(INT_MAX) || entry.StartTime == 0)
        return false;
    const auto pid = static_cast<pid_t>(entry.ProcessId);
    const std::string folder = "/proc/" + std::to_string(entry.ProcessId);
    auto isSame = [&] {
        TStatFields stat;
        return ReadStat(folder, stat) && stat.StartTime == entry.StartTime;
    };
    // The handle holds on to the process that has the number now; read after it is open, the start time
    // tells whether that is still the snapshot's.
    const long handle = syscall(SYS_pidfd_open, pid, 0);
    if (handle >= 0) {
        const int fd = static_cast<int>(handle);
        const bool ended = isSame() && syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0;
        close(fd);
        return ended;
    }
    if (errno != ENOSYS)
        return false;
    // A kernel without process handles: the check and the signal follow each other as closely as can be.
    return isSame() && kill(pid, SIGKILL) == 0;
}

uint32_t GetCurrentProcessId() {
    return static_cast<uint32_t>(getpid());
}

uint32_t GetParentProcessId(uint32_t processId) {
    TStatFields stat;
    if (processId == 0 || !ReadStat("/proc/" + std::to_string(processId), stat))
        return 0;
    return stat.ParentProcessId;
}

} // namespace platform
