#include "support/wineShortcuts.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace wineShortcuts {

namespace {

// Runs a program with the prefix in its environment and waits for it, for two minutes at most.
bool Run(const fs::path& prefix, std::vector<std::string> arguments) {
    // Everything the child needs is made before the fork: the test may run threads.
    std::vector<std::string> environment = {"WINEPREFIX=" + prefix.string(), "WINEDEBUG=-all",
                                            "WINEDLLOVERRIDES=mscoree,mshtml="};
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string text = *variable;
        const std::string name = text.substr(0, text.find('='));
        if (name != "WINEPREFIX" && name != "WINEDEBUG" && name != "WINEDLLOVERRIDES")
            environment.push_back(text);
    }
    std::vector<char*> argv, envp;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t child = fork();
    if (child == 0) {
        // Wine's messages are not the test's output.
        if (quiet >= 0) {
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (quiet >= 0)
        close(quiet);
    if (child < 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

fs::path Loader() {
    const fs::path debian = "/usr/lib/wine/wine64";
    return access(debian.c_str(), X_OK) == 0 ? debian : fs::path();
}

bool MakePrefix(const fs::path& prefix) {
    const fs::path loader = Loader();
    return !loader.empty() && Run(prefix, {loader.string(), "wineboot", "-i"});
}

bool RunScript(const fs::path& prefix, const std::string& script) {
    const fs::path loader = Loader();
    if (loader.empty() || (!fs::exists(prefix / "system.reg") && !MakePrefix(prefix)))
        return false;
    {
        std::ofstream out(prefix / "drive_c" / "shortcuts.vbs", std::ios::binary);
        out << script;
        if (!out)
            return false;
    }
    const bool ran = Run(prefix, {loader.string(), "cscript", "//nologo", "C:\\shortcuts.vbs"});
    // The menu builder runs as the shortcuts are saved; the server ends once it is done.
    const bool ended = Run(prefix, {(loader.parent_path() / "wineserver").string(), "-w"});
    return ran && ended;
}

} // namespace wineShortcuts
