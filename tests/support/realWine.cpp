/*
 * Runs Debian's Wine loader and wineserver as children on whatever prefix WINEPREFIX names, each
 * waited for. RunProgram is the only path to a child: it spawns the program, collects its standard
 * output through a pipe and waits for it, and Run, Boot, KeyFound and EndServer build argument
 * lists on top of it.
 */
#include "support/realWine.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

const fs::path Loader = "/usr/lib/wine/wine64";
const fs::path Server = "/usr/lib/wine/wineserver";

// The test's environment with Wine's quiet settings, and without a display.
std::vector<std::string> WineEnvironment() {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        const std::string name = variable.substr(0, variable.find('='));
        if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "WINEDEBUG" &&
            name != "WINEDLLOVERRIDES")
            variables.push_back(variable);
    }
    variables.push_back("WINEDEBUG=-all");
    // An empty value after the DLL names turns those DLLs off, which keeps Wine from offering to
    // install Mono and Gecko.
    variables.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");
    return variables;
}

} // namespace

TRealWine::~TRealWine() {
    EndServer();
}

bool TRealWine::Installed() {
    return access(Loader.c_str(), X_OK) == 0 && access(Server.c_str(), X_OK) == 0;
}

int TRealWine::RunProgram(const fs::path& program, const std::vector<std::string>& arguments,
                          std::string* output) {
    // argv[0] is the program's own path, followed by the caller's arguments.
    std::vector<std::string> argumentTexts = {program.string()};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = WineEnvironment();
    std::vector<char*> argv, envp;
    for (std::string& text : argumentTexts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    for (std::string& text : environment)
        envp.push_back(text.data());
    envp.push_back(nullptr);

    int pipeEnds[2] = {-1, -1};
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the duplicated standard output survives into the child; both pipe ends carry O_CLOEXEC
    // and close at exec.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or the read loop below would never see end of file.
    close(pipeEnds[1]);
    std::string text;
    char buffer[4096];
    ssize_t count = 0;
    // Reads until end of file, retrying reads interrupted by a signal; skipped entirely when the
    // spawn failed.
    while (spawned == 0 &&
           ((count = read(pipeEnds[0], buffer, sizeof buffer)) > 0 || (count < 0 && errno == EINTR)))
        if (count > 0)
            text.append(buffer, static_cast<size_t>(count));
    close(pipeEnds[0]);
    if (spawned != 0)
        return -1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (output != nullptr)
        *output = std::move(text);
    // A child ended by a signal gives -1, like a failed spawn.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int TRealWine::Run(const std::vector<std::string>& arguments, std::string* output) {
    return RunProgram(Loader, arguments, output);
}

bool TRealWine::Boot() {
    const bool booted = Run({"wineboot", "-i"}) == 0;
    EndServer();
    // system.reg is checked only after EndServer, once the server has had the chance to write the
    // registry.
    return booted && fs::exists(fs::path(std::getenv("WINEPREFIX")) / "system.reg");
}

void TRealWine::EndServer() {
    // -k asks the server to end; -w then waits until it has gone.
    RunProgram(Server, {"-k"}, nullptr);
    RunProgram(Server, {"-w"}, nullptr);
}

bool TRealWine::KeyFound(const std::string& key, int bits, const std::string& valueName) {
    std::vector<std::string> arguments = {"reg", "query", key};
    if (!valueName.empty()) {
        arguments.push_back("/v");
        arguments.push_back(valueName);
    }
    // Any bits value other than 32 selects the 64-bit view.
    arguments.push_back(bits == 32 ? "/reg:32" : "/reg:64");
    return Run(arguments) == 0;
}
