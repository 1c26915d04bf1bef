// Update on a real display under a window manager (Xvfb and openbox): the run's last box opens just after
// the run has started KV again, and it must stay in front of KV's window, which the manager maps (and
// focuses) after the box. Skipped where Xvfb, openbox or xprop is not installed.
#include "support/childProcess.h"
#include "support/loopbackServer.h"
#include "support/scopedVariable.h"
#include "support/tempMachine.h"
#include "support/updateFiles.h"
#include "tools/databaseWriter.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The program's full path from PATH, or empty.
std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "";
    size_t start = 0;
    while (start <= folders.size()) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const fs::path candidate = fs::path(folders.substr(start, end - start)) / name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        start = end + 1;
    }
    return {};
}

// The standard output of a shell command.
std::string Output(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, got);
        pclose(pipe);
    }
    return text;
}

// A virtual display of its own (Xvfb picks a free number and tells it), ended with the object.
class TVirtualDisplay {
public:
    explicit TVirtualDisplay(const std::string& server) {
        int fds[2] = {-1, -1};
        if (pipe(fds) != 0)
            return;
        FId = fork();
        if (FId == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execl(server.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
                  "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd ready{fds[0], POLLIN, 0};
        char c = 0;
        while (poll(&ready, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (!number.empty())
            FName = ":" + number;
    }
    ~TVirtualDisplay() {
        if (FId > 0) {
            kill(FId, SIGTERM);
            waitpid(FId, nullptr, 0);
        }
    }
    TVirtualDisplay(const TVirtualDisplay&) = delete;
    TVirtualDisplay& operator=(const TVirtualDisplay&) = delete;

    // ":<number>", or empty when the server did not come up.
    const std::string& Name() const { return FName; }

private:
    pid_t FId = -1;
    std::string FName;
};

struct TWindow {
    std::string Id;
    std::string Name;
    bool Dialog = false;
    // The process that made it (window ids are reused once their program has gone).
    long Process = 0;
};

// The managed windows of the display in the manager's stacking order, bottom first.
std::vector<TWindow> Stacking() {
    std::vector<TWindow> windows;
    const std::string list = Output("xprop -root _NET_CLIENT_LIST_STACKING 2>/dev/null");
    const size_t hash = list.find('#');
    if (hash == std::string::npos)
        return windows;
    std::string ids = list.substr(hash + 1);
    size_t start = 0;
    while ((start = ids.find("0x", start)) != std::string::npos) {
        const size_t end = ids.find_first_of(", \n", start);
        TWindow window;
        window.Id = ids.substr(start, end - start);
        const std::string properties =
            Output("xprop -id " + window.Id + " WM_NAME _NET_WM_WINDOW_TYPE _NET_WM_PID 2>/dev/null");
        const size_t quote = properties.find('"');
        if (quote != std::string::npos)
            window.Name = properties.substr(quote + 1, properties.find('"', quote + 1) - quote - 1);
        window.Dialog = properties.find("_NET_WM_WINDOW_TYPE_DIALOG") != std::string::npos;
        const size_t pid = properties.find("_NET_WM_PID(CARDINAL) = ");
        if (pid != std::string::npos)
            window.Process = std::strtol(properties.c_str() + pid + 24, nullptr, 10);
        windows.push_back(window);
        start = end == std::string::npos ? ids.size() : end;
    }
    return windows;
}

// Checks Condition every 50 ms for at most Timeout.
template <typename TCondition> bool WaitFor(TCondition condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

TEST(UpdateUnderAWindowManager, TheLastBoxStaysInFrontOfTheKVStartedAgain) {
    const std::string server = FindProgram("Xvfb");
    const std::string manager = FindProgram("openbox");
    if (server.empty() || manager.empty() || FindProgram("xprop").empty())
        GTEST_SKIP() << "Xvfb, openbox and xprop are needed";

    TTempMachine machine;
    fs::copy_file(KORVANE_KV_PROGRAM, machine.ProgramFile(), fs::copy_options::overwrite_existing);
    TDatabaseWriter database;
    database.DataStamp = 1600000000;
    database.WriteFiles(machine.ProgramFolder());
    TDatabaseWriter newer;
    newer.DataStamp = 1700000500;
    const std::string newData = newer.DataFileContent();
    TLoopbackServer updateServer;
    updateServer.Answer("/files/d.dat", Packed(newData));
    updateServer.Answer("/communicate.php",
                        "System=Rudarorovod\r\nCommand=Update\r\n\r\nResult=1\r\n\r\n\r\n\r\n" +
                            updateServer.Url("/files/d.dat") + "\r\n\r\n\r\n" + Md5Text(newData) + "\r\n");
    TScopedVariable address("KORVANE_SERVER_URL", updateServer.Url("/communicate.php").c_str());

    TVirtualDisplay display(server);
    ASSERT_FALSE(display.Name().empty());
    TScopedVariable displayVariable("DISPLAY", display.Name().c_str());
    TScopedVariable platformVariable("QT_QPA_PLATFORM", "xcb");
    TChildProcess windowManager;
    ASSERT_TRUE(windowManager.Start(manager, {"openbox"}));
    ASSERT_TRUE(WaitFor(
        [] {
            return Output("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") !=
                   std::string::npos;
        },
        10s));

    // KV runs; then Update runs, installs the new database, ends KV and starts it again.
    TChildProcess kv;
    ASSERT_TRUE(kv.Start(machine.ProgramFile(), {"KV.exe"}));
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const TWindow& window : Stacking())
                if (window.Name == "Korvane" && window.Process == kv.Id())
                    return true;
            return false;
        },
        30s));
    TChildProcess update;
    ASSERT_TRUE(
        update.Start(KORVANE_UPDATE_ON_DISPLAY, {"updateOnDisplay", machine.ProgramFolder().string()}));

    // Once the new KV's window and the last box are both managed, the box is above KV's window.
    std::vector<TWindow> windows;
    int box = -1;
    int newKV = -1;
    const bool both = WaitFor(
        [&] {
            windows = Stacking();
            box = newKV = -1;
            for (size_t i = 0; i < windows.size(); ++i) {
                if (windows[i].Dialog && windows[i].Name == "Update")
                    box = static_cast<int>(i);
                if (windows[i].Name == "Korvane" && windows[i].Process != kv.Id())
                    newKV = static_cast<int>(i);
            }
            return box >= 0 && newKV >= 0;
        },
        30s);
    // The manager focuses (and raises) a new window once it has mapped it: only then is the order settled.
    if (both) {
        const std::string kvWindow = windows[static_cast<size_t>(newKV)].Id;
        WaitFor(
            [&] {
                return Output("xprop -root _NET_ACTIVE_WINDOW 2>/dev/null").find(kvWindow) !=
                       std::string::npos;
            },
            5s);
        windows = Stacking();
        box = newKV = -1;
        for (size_t i = 0; i < windows.size(); ++i) {
            if (windows[i].Dialog && windows[i].Name == "Update")
                box = static_cast<int>(i);
            if (windows[i].Id == kvWindow)
                newKV = static_cast<int>(i);
        }
    }
    std::string order;
    for (const TWindow& window : windows)
        order += window.Name + (window.Dialog ? " (box)" : "") + "; ";
    ASSERT_TRUE(both) << order;
    EXPECT_GT(box, newKV) << "bottom to top: " << order;
    EXPECT_TRUE(kv.ReapKilled());
}

} // namespace
