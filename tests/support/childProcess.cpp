/*
 * Runs one child process for a test and owns it until it is reaped or destroyed. Start forks, can
 * switch the child to a given user id, and executes a program file opened beforehand. It reports
 * an exec failure back through a close-on-exec pipe, so success means the program really runs.
 * SetVariable records environment changes that the next Start applies. Running reads the /proc
 * state, ReapKilled waits for the child and checks it died by SIGKILL, and the destructor kills
 * and reaps any child still recorded.
 */
#include "support/childProcess.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

TChildProcess::~TChildProcess() {
    // FId is -1 after ReapKilled, so a reaped child is never killed again. The waitpid leaves no
    // zombie behind.
    if (FId > 0) {
        kill(FId, SIGKILL);
        waitpid(FId, nullptr, 0);
    }
}

void TChildProcess::CopySleepProgram(const fs::path& target) {
    fs::create_directories(target.parent_path());
    fs::path source = fs::exists("/bin/sleep") ? fs::path("/bin/sleep") : fs::path("/usr/bin/sleep");
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    // The copy gets mode 0755, so a child running as another user can still execute it.
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
}

bool TChildProcess::Start(const fs::path& program, const std::vector<std::string>& arguments, int userId) {
    // The child reports a failed exec through the pipe; a successful exec closes it (close-on-exec), so the
    // parent's read returns only once the program runs.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return false;
    // Opened before the fork, so that a child that has become another user needs no access to the folders.
    int programFile = open(program.c_str(), O_RDONLY | O_CLOEXEC);
    if (programFile < 0) {
        close(report[0]);
        close(report[1]);
        return false;
    }
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // The environment is made before the fork: a forked child of a program with threads may not allocate.
    std::vector<std::string> variables;
    // Inherited variables named in FVariables are dropped; those with a value are then appended,
    // so a null value unsets the variable.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        const std::string name = variable.substr(0, variable.find('='));
        bool replaced = false;
        for (const auto& change : FVariables)
            replaced = replaced || change.first == name;
        if (!replaced)
            variables.push_back(variable);
    }
    for (const auto& [name, value] : FVariables)
        if (value)
            variables.push_back(name + "=" + *value);
    // envp points into the strings of variables, which must stay unchanged until the exec.
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        setpgid(0, 0);
        if (userId >= 0) {
            // The group id is taken equal to the user id. Groups and gid are changed before uid,
            // because after setuid the process can no longer change them.
            gid_t group = static_cast<gid_t>(userId);
            if (setgroups(1, &group) != 0 || setgid(group) != 0 || setuid(static_cast<uid_t>(userId)) != 0) {
                int error = errno;
                (void)!write(report[1], &error, sizeof error);
                // _exit skips the exit handlers of the forked copy of the parent.
                _exit(127);
            }
        }
        fexecve(programFile, argv.data(), envp.data());
        int error = errno;
        (void)!write(report[1], &error, sizeof error);
        _exit(127);
    }
    close(programFile);
    // The parent closes its write end so that read sees end of file once the child executes or
    // exits.
    close(report[1]);
    if (child < 0) {
        close(report[0]);
        return false;
    }
    int error = 0;
    ssize_t got = 0;
    do {
        got = read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    // A read of zero bytes means exec closed the pipe, which is success. Any bytes are an errno,
    // and the failed child is reaped.
    if (got > 0) {
        waitpid(child, nullptr, 0);
        return false;
    }
    FId = child;
    return true;
}

bool TChildProcess::StartWindowsProgram(const fs::path& folder, const std::string& windowsPath) {
    const fs::path loader = folder / "wine" / "wine64";
    if (!fs::exists(loader))
        CopySleepProgram(loader);
    return Start(loader, {windowsPath, "600"});
}

void TChildProcess::SetVariable(const std::string& name, const char* value) {
    // An earlier change for the same name is removed, so the last call wins; null means unset.
    std::erase_if(FVariables, [&name](const auto& change) { return change.first == name; });
    FVariables.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
}

bool TChildProcess::Running() const {
    if (FId <= 0)
        return false;
    std::ifstream stat("/proc/" + std::to_string(FId) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The state letter follows the last ')' and a space, so rfind copes with a command name
    // containing ')'. A missing file gives empty text and false, and 'Z' (zombie) counts as not
    // running.
    size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

bool TChildProcess::ReapKilled() {
    if (FId <= 0)
        return false;
    int status = 0;
    pid_t reaped = waitpid(FId, &status, 0);
    // The id is forgotten even if waitpid fails, so the destructor does not signal a reused pid.
    // Only death by SIGKILL returns true.
    FId = -1;
    return reaped > 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}
