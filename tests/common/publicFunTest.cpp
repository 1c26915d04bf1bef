/*
 * Tests the shared helper functions against a temporary Wine-style machine: splitting text,
 * looking up special folders, checking and deleting folder trees, finding and ending processes by
 * name, reading file dates and version resources, removing services, and naming the Windows and
 * system folders. Each fixture builds its files and registry in a TTempMachine. Where a helper
 * would pause, show a message box or read the clock, SetUp installs a recording or fixed hook and
 * TearDown removes it, so those effects become values the tests can compare. Process tests start
 * real child processes, and a test expects them ended by reaping them as killed. The
 * RealWineProcesses cases run only where a Wine loader is installed.
 */
#include "common/publicFun.h"

#include "platform/dateTime.h"
#include "platform/fileSystem.h"
#include "platform/messageBox.h"
#include "platform/registry.h"
#include "platform/shellFolders.h"
#include "platform/sysUtils.h"
#include "platform/winePath.h"
#include "support/childProcess.h"
#include "support/hiveBuilder.h"
#include "support/peBuilder.h"
#include "support/scopedVariable.h"
#include "support/tempMachine.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// ---- SplitString ----

struct TSplitCase {
    // Input given to SplitString; Pieces is the exact list of lines it must leave behind.
    const char* Text;
    std::vector<std::string> Pieces;
};

class SplitStringCases : public ::testing::TestWithParam<TSplitCase> {};

// Each parameter runs once, splitting Text at commas into a list that already holds a line.
TEST_P(SplitStringCases, GivesThePieces) {
    // The list starts with a line so the comparison below also shows that SplitString empties its
    // output before adding pieces; if it appended, every expected vector would be one line short.
    platform::TStringList list{"left over"};
    SplitString(GetParam().Text, ',', list);
    EXPECT_EQ(list.Lines(), GetParam().Pieces);
}

// Inner empty pieces and spaces are kept, but a trailing comma adds no final empty piece: "a,,b,"
// gives three pieces, "x,," gives two and "," gives one empty piece. Empty text gives no pieces at
// all.
INSTANTIATE_TEST_SUITE_P(Texts, SplitStringCases,
                         ::testing::Values(TSplitCase{"a,,b,", {"a", "", "b"}}, TSplitCase{",a", {"", "a"}},
                                           TSplitCase{"", {}}, TSplitCase{",", {""}},
                                           TSplitCase{"a, b ,c", {"a", " b ", "c"}},
                                           TSplitCase{"abc", {"abc"}}, TSplitCase{"x,,", {"x", ""}}));

// ---- Special folders ----

TEST(SpecialFolder, IndexSelectsItsFolderAndEveryOtherValueTheHistory) {
    // The expected folder value for each index from 1 to 21, in order, so index n is checked
    // against expected[n - 1].
    const int expected[] = {0x17, 0x0B, 0x16, 0x18, 0x00, 0x02, 0x05, 0x06, 0x07, 0x08, 0x09,
                            0x10, 0x13, 0x14, 0x15, 0x19, 0x1A, 0x1B, 0x1F, 0x20, 0x21};
    for (int index = 1; index <= 21; ++index)
        EXPECT_EQ(SpecialFolderCsidl(index), expected[index - 1]) << index;
    // Every index outside 1..21, including zero, negatives and INT32_MIN, falls back to the
    // history folder rather than failing.
    for (int index : {0, -1, 22, 1000, INT32_MIN})
        EXPECT_EQ(SpecialFolderCsidl(index), platform::CSIDL_HISTORY) << index;

    // The win64 fixture registry supplies the shell folder paths, so GetSpecialFolder resolves
    // them for the profile of the user tester.
    TTempMachine machine;
    machine.UseFixtureRegistry("win64");
    // The output starts with text so each call below shows that it overwrites the string rather
    // than appending to it.
    std::string path = "stale";
    GetSpecialFolder(5, path);
    EXPECT_EQ(path, "C:\\users\\tester\\Desktop");
    GetSpecialFolder(16, path);
    EXPECT_EQ(path, "C:\\users\\Public\\Desktop");
    // Out-of-range indexes resolve through the same history fallback to the profile's history
    // folder.
    for (int index : {0, -1, 22}) {
        GetSpecialFolder(index, path);
        EXPECT_EQ(path, "C:\\users\\tester\\AppData\\Local\\Microsoft\\Windows\\History") << index;
    }
}

// ---- Folders ----

class FolderTree : public ::testing::Test {
protected:
    // Maps a Windows path inside the prefix to the host path the file system calls need.
    fs::path Host(const std::string& windowsPath) const { return FMachine.HostPath(windowsPath); }

    TTempMachine FMachine;
};

// A folder counts as empty only when it holds no entry of any kind, and a missing folder also
// counts as empty.
TEST_F(FolderTree, EmptyMeansNoEntryAtAllHiddenOnesIncluded) {
    FMachine.MakeFolder("C:\\Empty");
    FMachine.MakeFolder("C:\\OnlyFolder\\sub");
    // A file with the DOS hidden attribute must still make its folder non-empty.
    FMachine.WriteFile("C:\\OnlyHidden\\secret.txt", "x");
    FMachine.SetDosAttributes(Host("C:\\OnlyHidden\\secret.txt"), platform::FILE_ATTRIBUTE_HIDDEN);
    // A Linux dot file must count as well, even though a directory listing usually hides it.
    FMachine.WriteFile("C:\\OnlyDotFile\\.config", "x");
    struct {
        const char* Folder;
        bool Empty;
    } cases[] = {{"C:\\Empty", true},        {"C:\\OnlyFolder", false},  {"C:\\OnlyHidden", false},
                 {"C:\\OnlyDotFile", false}, {"C:\\Never\\There", true}, {"C:\\onlyfolder\\SUB", true}};
    // Each folder is checked with and without a trailing backslash. The last case differs only in
    // case from a real empty folder, so the lookup must ignore case.
    for (const auto& item : cases) {
        EXPECT_EQ(IsFolderEmpty(item.Folder), item.Empty) << item.Folder;
        EXPECT_EQ(IsFolderEmpty(std::string(item.Folder) + "\\"), item.Empty) << item.Folder;
    }
}

// The tree holds read-only, hidden, system and linked entries, and deleting it must remove them
// all, removing links as links and leaving their targets untouched.
TEST_F(FolderTree, DeletesEverythingWhateverItsAttributesButNeverFollowsALink) {
    // Outside the tree: a folder and a file that links inside the tree point to.
    fs::path outside = FMachine.Root() / "outside";
    // These files lie outside the prefix tree and are reached only through the links created
    // below.
    FMachine.WriteHostFile(outside / "keep" / "precious.txt", "mine");
    FMachine.WriteHostFile(outside / "single.txt", "mine too");

    // The loop runs twice; the second pass rebuilds the tree that the first pass deleted, to check
    // that a trailing backslash is handled the same way.
    for (const char* slash : {"", "\\"}) {
        SCOPED_TRACE(*slash ? "with a trailing backslash" : "without");
        FMachine.WriteFile("C:\\Program Files\\Acme\\acme.exe", "MZ");
        FMachine.WriteFile("C:\\Program Files\\Acme\\readonly.txt", "r");
        // A read-only file must still be deleted, so the deletion has to clear that state or work
        // around it.
        fs::permissions(Host("C:\\Program Files\\Acme\\readonly.txt"),
                        fs::perms::owner_read | fs::perms::group_read);
        FMachine.WriteFile("C:\\Program Files\\Acme\\data\\deep\\hidden.dat", "h");
        // The hidden and system attributes together must not stop the deletion.
        FMachine.SetDosAttributes(Host("C:\\Program Files\\Acme\\data\\deep\\hidden.dat"),
                                  platform::FILE_ATTRIBUTE_HIDDEN | platform::FILE_ATTRIBUTE_SYSTEM);
        FMachine.WriteFile("C:\\Program Files\\Acme\\data\\.hidden", "h");
        FMachine.MakeFolder("C:\\Program Files\\Acme\\empty");
        FMachine.SetDosAttributes(Host("C:\\Program Files\\Acme\\empty"), platform::FILE_ATTRIBUTE_SYSTEM);
        // A link to a folder, a link to a file and a dangling link: each must be removed without
        // touching what it points to.
        FMachine.MakeLink("C:\\Program Files\\Acme\\data\\linked", outside / "keep");
        FMachine.MakeLink("C:\\Program Files\\Acme\\single.lnk", outside / "single.txt");
        FMachine.MakeLink("C:\\Program Files\\Acme\\dangling", outside / "nothing");

        EXPECT_TRUE(DeleteFolderTree(std::string("C:\\Program Files\\Acme") + slash));
        // symlink_status is used so that a leftover link, even a dangling one, would still count
        // as existing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(Host("C:\\Program Files\\Acme"))));
        EXPECT_TRUE(fs::is_directory(Host("C:\\Program Files")));
        EXPECT_TRUE(fs::exists(outside / "keep" / "precious.txt"));
        EXPECT_TRUE(fs::exists(outside / "single.txt"));
        // The target of the file link must keep its owner write permission, so clearing the
        // read-only state must not reach through a link.
        EXPECT_EQ(fs::status(outside / "single.txt").permissions() & fs::perms::owner_write,
                  fs::perms::owner_write);
    }
}

// When the folder passed in is itself a link, only the link goes and the folder it points to keeps
// its content.
TEST_F(FolderTree, AFolderThatIsALinkGoesAsALink) {
    fs::path outside = FMachine.Root() / "outside";
    FMachine.WriteHostFile(outside / "precious.txt", "mine");
    FMachine.MakeLink("C:\\Program Files\\Acme", outside);
    EXPECT_TRUE(DeleteFolderTree("C:\\Program Files\\Acme"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(Host("C:\\Program Files\\Acme"))));
    EXPECT_TRUE(fs::exists(outside / "precious.txt"));
}

// An immutable file cannot be deleted, so the call reports failure but still removes everything
// else it can.
TEST_F(FolderTree, ALockedFileStaysWithItsFoldersAndTheRestGoes) {
    FMachine.WriteFile("C:\\Program Files\\Acme\\a.txt", "a");
    FMachine.WriteFile("C:\\Program Files\\Acme\\other\\b.txt", "b");
    FMachine.WriteFile("C:\\Program Files\\Acme\\bin\\locked.dll", "l");
    FMachine.WriteFile("C:\\Program Files\\Acme\\bin\\free.dll", "f");
    // Setting the immutable flag can fail on some file systems or without privileges; in that case
    // the test cannot apply.
    if (!FMachine.SetImmutable(Host("C:\\Program Files\\Acme\\bin\\locked.dll"), true))
        GTEST_SKIP() << "the file system cannot lock files";
    // The failure keeps bin and Acme because they hold the locked file, while the sibling folder
    // other goes completely.
    EXPECT_FALSE(DeleteFolderTree("C:\\Program Files\\Acme"));
    EXPECT_TRUE(fs::exists(Host("C:\\Program Files\\Acme\\bin\\locked.dll")));
    EXPECT_FALSE(fs::exists(Host("C:\\Program Files\\Acme\\bin\\free.dll")));
    EXPECT_FALSE(fs::exists(Host("C:\\Program Files\\Acme\\a.txt")));
    EXPECT_FALSE(fs::exists(Host("C:\\Program Files\\Acme\\other")));
    // The flag is cleared so that the temporary machine can remove the file when it is cleaned up.
    FMachine.SetImmutable(Host("C:\\Program Files\\Acme\\bin\\locked.dll"), false);
}

// A path that does not exist counts as already deleted, with or without a trailing backslash.
TEST_F(FolderTree, APathThatNeverExistedIsGoneAndAGuardedFolderStays) {
    EXPECT_TRUE(DeleteFolderTree("C:\\Program Files\\Never\\There"));
    EXPECT_TRUE(DeleteFolderTree("C:\\Program Files\\Never\\There\\"));

    FMachine.WriteFile("C:\\users\\tester\\AppData\\Roaming\\note.txt", "n");
    FMachine.WriteFile("C:\\Program Files\\Acme\\acme.exe", "MZ");
    // The guard refuses the user's profile, Program Files, the drive root and a ".." spelling that
    // resolves to the profile, and returns false without deleting anything.
    for (const char* guarded :
         {"C:\\users\\tester", "C:\\Program Files", "C:\\", "C:\\users\\tester\\AppData\\.."})
        EXPECT_FALSE(DeleteFolderTree(guarded)) << guarded;
    // The refused calls must leave both the profile's files and the program's files in place.
    EXPECT_TRUE(fs::exists(Host("C:\\users\\tester\\AppData\\Roaming\\note.txt")));
    EXPECT_TRUE(fs::exists(Host("C:\\Program Files\\Acme\\acme.exe")));
}

// ---- Processes ----

class ProcessesByName : public ::testing::Test {
protected:
    // Replaces the helpers' sleep with a recorder, so every pause shows up in FSleeps and no test
    // actually waits.
    void SetUp() override {
        platform::SetSleepForTesting([this](unsigned milliseconds) { FSleeps.push_back(milliseconds); });
    }
    // An empty function puts the real sleep back for the tests that follow.
    void TearDown() override { platform::SetSleepForTesting({}); }

    // Names of this run's own, so that tests running side by side never see each other's processes.
    std::string Unique(const std::string& stem) const {
        // The process id makes each name unique to this test run.
        return stem + "-" + std::to_string(getpid()) + ".exe";
    }
    // A Linux program of that name in the prefix (C:\Program Files\Acme\<name>): no process of the prefix.
    fs::path NativeProgram(const std::string& name) const {
        // The copy is made only once, so later calls for the same name reuse the file.
        fs::path program = FMachine.HostPath("C:\\Program Files\\Acme\\" + name);
        if (!fs::exists(program))
            TChildProcess::CopySleepProgram(program);
        return program;
    }

    TTempMachine FMachine;
    std::vector<unsigned> FSleeps;
};

TEST_F(ProcessesByName, MatchByBareNameInAnyCaseOrByTheWholePath) {
    const std::string victim = Unique("Victim");
    const std::string wineName = Unique("acmeping");
    TChildProcess first;
    // StartWindowsProgram runs the program inside this machine's prefix under the given Windows
    // path.
    ASSERT_TRUE(first.StartWindowsProgram(FMachine.Root(), "C:\\Program Files\\Acme\\" + victim));
    TChildProcess second;
    ASSERT_TRUE(second.StartWindowsProgram(FMachine.Root(), "C:\\Program Files\\AcmeCorp\\" + wineName));

    struct {
        std::string Name;
        bool Running;
    } cases[] = {
        {victim, true},
        {platform::UpperCase(victim), true},
        {platform::LowerCase(victim), true},
        {"C:\\Program Files\\Acme\\" + victim, true},
        {"c:\\program files\\acme\\" + platform::UpperCase(victim), true},
        {"D:\\Acme\\" + victim, false},
        {victim.substr(0, victim.size() - 4), false},
        {wineName, true},
        {"C:\\Program Files\\AcmeCorp\\" + wineName, true},
        {"Acme\\" + wineName, false},
        {"", false},
    };
    // A bare name matches in any case. A full path must match the whole image path, also in any
    // case. Another drive, a name without ".exe", a partial path and an empty name find nothing.
    for (const auto& item : cases)
        EXPECT_EQ(IsProcessRunning(item.Name), item.Running) << item.Name;
    // Checking whether a process runs never pauses.
    EXPECT_TRUE(FSleeps.empty());
}

// Only the prefix's processes: a Linux program and another prefix's Windows program of the same name live on.
TEST_F(ProcessesByName, KillEndsEveryMatchOfThePrefixPausingASecondAfterEach) {
    const std::string victim = Unique("victim");
    TChildProcess first;
    TChildProcess second;
    ASSERT_TRUE(first.StartWindowsProgram(FMachine.Root(), "C:\\Program Files\\Acme\\" + victim));
    // The same file name in another folder of the prefix also matches the bare name, so it is
    // ended as well.
    ASSERT_TRUE(second.StartWindowsProgram(FMachine.Root(), "C:\\windows\\" + victim));
    TChildProcess bystander;
    ASSERT_TRUE(bystander.StartWindowsProgram(FMachine.Root(), "C:\\windows\\" + Unique("bystander")));
    TChildProcess linuxProgram;
    // A native process whose argv[0] has the victim's name, but which is no process of the prefix.
    ASSERT_TRUE(linuxProgram.Start(NativeProgram(victim), {victim, "60"}));
    fs::create_directories(FMachine.Root() / "other-prefix");
    TChildProcess otherPrefix;
    // A WINEPREFIX that points to another folder makes this Windows program belong to a different
    // prefix.
    otherPrefix.SetVariable("WINEPREFIX", (FMachine.Root() / "other-prefix").c_str());
    ASSERT_TRUE(otherPrefix.StartWindowsProgram(FMachine.Root(), "C:\\Program Files\\Acme\\" + victim));

    // The name is given in upper case to show that ending processes matches names in any case,
    // just as finding them does.
    KillProcessByName(platform::UpperCase(victim));
    EXPECT_TRUE(first.ReapKilled());
    EXPECT_TRUE(second.ReapKilled());
    // One pause of 1000 ms follows each ended process: two matches give two pauses.
    EXPECT_EQ(FSleeps, (std::vector<unsigned>{1000, 1000}));
    EXPECT_TRUE(bystander.Running());
    EXPECT_TRUE(linuxProgram.Running());
    EXPECT_TRUE(otherPrefix.Running());
    // Once both are gone, no process of the prefix has the name any more.
    EXPECT_FALSE(IsProcessRunning(victim));
}

TEST_F(ProcessesByName, NoMatchReturnsAtOnceAndOthersProcessesAndWinesOwnLive) {
    // With no match the call returns at once, and no pause is recorded.
    KillProcessByName(Unique("nobody-runs-this"));
    EXPECT_TRUE(FSleeps.empty());

    // Another user's process is not in the user's snapshot.
    const std::string foreign = Unique("foreign");
    // A copy of the sleep program placed where it looks like a Wine loader inside the machine's
    // folder.
    TChildProcess::CopySleepProgram(FMachine.Root() / "wine" / "wine64");
    TChildProcess other;
    // The last argument starts the child under another user's id, so the process is outside the
    // current user's snapshot.
    ASSERT_TRUE(other.Start(FMachine.Root() / "wine" / "wine64", {"C:\\" + foreign, "60"}, 65534));
    EXPECT_FALSE(IsProcessRunning(foreign));
    KillProcessByName(foreign);
    EXPECT_TRUE(FSleeps.empty());
    EXPECT_TRUE(other.Running());

    // The runner is an ordinary Linux program: no process of the prefix.
    const std::string self = platform::ToWindowsPath(fs::read_symlink("/proc/self/exe"));
    EXPECT_FALSE(IsProcessRunning(self));

    // Wine's own process of the prefix matches, and the guard keeps it alive; the pause still follows.
    TChildProcess services;
    // Wine's own services.exe, running in this prefix.
    ASSERT_TRUE(services.StartWindowsProgram(FMachine.Root(), "C:\\windows\\system32\\services.exe"));
    ASSERT_TRUE(IsProcessRunning("services.exe"));
    // The guard spares the matched process, but the call still records its single 1000 ms pause.
    KillProcessByName("C:\\windows\\system32\\services.exe");
    EXPECT_EQ(FSleeps, std::vector<unsigned>{1000});
    EXPECT_TRUE(services.Running());
}

// Real Wine: one Windows program, mediacat.exe, runs in two prefixes (each made by wineboot in the test's
// folder, one named by WINEPREFIX, the other as .wine of HOME), and a Linux program of that name runs on
// the first one's environment. Only the first prefix's is the machine's.
class RealWineProcesses : public ::testing::Test {
protected:
    // Without an executable Wine loader the test is skipped. FStarted stays false then, so
    // TearDown, which gtest still calls after a skip in SetUp, does nothing.
    void SetUp() override {
        if (access(Loader, X_OK) != 0)
            GTEST_SKIP() << "Wine is not installed";
        platform::SetSleepForTesting([this](unsigned milliseconds) { FSleeps.push_back(milliseconds); });
        // The native program that is given the same name as the Windows program run under Wine.
        TChildProcess::CopySleepProgram(FMachine.Root() / "bin" / "mediacat.exe");
        FStarted = true;
    }
    void TearDown() override {
        if (!FStarted)
            return;
        platform::SetSleepForTesting({});
        // The servers stay a while after their last program; ended now, they leave nothing behind.
        for (const char* prefix : Prefixes)
            for (const char* step : {"-k", "-w"}) {
                TChildProcess server;
                WineEnvironment(server, prefix);
                // Debian's wineserver is a script, which the child's exec of an open file cannot run.
                if (server.Start("/bin/sh", {"sh", "/usr/lib/wine/wineserver", step}))
                    server.ReapKilled();
            }
    }

    // The environment of a program of prefix wine-a (Prefix), or of home-b's .wine (nullptr).
    void WineEnvironment(TChildProcess& child, const char* prefix) const {
        // A null value unsets WINEPREFIX, so Wine falls back to the .wine folder under HOME, which
        // is set to home-b.
        child.SetVariable("WINEPREFIX", prefix != nullptr ? (FMachine.Root() / prefix).c_str() : nullptr);
        if (prefix == nullptr)
            child.SetVariable("HOME", (FMachine.Root() / "home-b").c_str());
        // Turns off Wine's debug output, and the empty override disables the mscoree and mshtml
        // libraries for the prefix.
        child.SetVariable("WINEDEBUG", "-all");
        child.SetVariable("WINEDLLOVERRIDES", "mscoree,mshtml=");
    }
    // Returns the same folder that WineEnvironment selects: the named prefix, or home-b/.wine for
    // nullptr.
    fs::path PrefixFolder(const char* prefix) const {
        return prefix != nullptr ? FMachine.Root() / prefix : FMachine.Root() / "home-b" / ".wine";
    }

    // Whether a process's argv[0] has become Text, as Wine sets it once the program runs (bounded wait).
    static bool WaitForName(const TChildProcess& process, const std::string& text) {
        // Polls every 10 ms for up to 3000 rounds, about 30 seconds, and gives up early if the
        // process has exited.
        for (int i = 0; i < 3000; ++i) {
            std::ifstream in("/proc/" + std::to_string(process.Id()) + "/cmdline", std::ios::binary);
            std::string first;
            // The first NUL-terminated field of /proc/<pid>/cmdline is argv[0].
            std::getline(in, first, '\0');
            if (first == text)
                return true;
            if (!process.Running())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    static constexpr const char* Loader = "/usr/lib/wine/wine64";
    // Index 0 is prefix wine-a, named by WINEPREFIX; index 1 is nullptr, meaning home-b's .wine.
    static constexpr const char* Prefixes[] = {"wine-a", nullptr};
    TTempMachine FMachine;
    std::vector<unsigned> FSleeps;
    // Set only once SetUp gets past the skip, and used by TearDown to know whether there is
    // anything to clean up.
    bool FStarted = false;
};

TEST_F(RealWineProcesses, OnlyThePrefixsOwnProgramIsFoundAndEnded) {
    fs::create_directories(FMachine.Root() / "home-b");
    TChildProcess boots[2];
    // Both wineboot runs are started before either one is reaped, so the two prefixes are set up
    // in parallel.
    for (int i = 0; i < 2; ++i) {
        WineEnvironment(boots[i], Prefixes[i]);
        ASSERT_TRUE(boots[i].Start(Loader, {"wine64", "wineboot", "-i"}));
    }
    TChildProcess programs[2];
    for (int i = 0; i < 2; ++i) {
        // Waits for the prefix's wineboot to finish before its system32 folder is used.
        boots[i].ReapKilled();
        const fs::path system32 = PrefixFolder(Prefixes[i]) / "drive_c" / "windows" / "system32";
        ASSERT_TRUE(fs::exists(system32 / "ping.exe"));
        // A builtin that stays alive without a display: pinging for ten minutes.
        fs::copy_file(system32 / "ping.exe", PrefixFolder(Prefixes[i]) / "drive_c" / "mediacat.exe");
        WineEnvironment(programs[i], Prefixes[i]);
        // A ping count of 600 keeps the program alive long enough for the checks.
        ASSERT_TRUE(programs[i].Start(Loader, {"wine64", "C:\\mediacat.exe", "-n", "600", "127.0.0.1"}));
    }
    // Matching by name needs the argv[0] that Wine sets, so each program must reach that state
    // before the checks.
    for (const TChildProcess& program : programs)
        ASSERT_TRUE(WaitForName(program, "C:\\mediacat.exe"));
    TChildProcess linuxProgram;
    // The native program gets wine-a's environment, yet it is still not a process of the prefix.
    WineEnvironment(linuxProgram, "wine-a");
    ASSERT_TRUE(linuxProgram.Start(FMachine.Root() / "bin" / "mediacat.exe", {"mediacat.exe", "600"}));

    // The machine is wine-a, named through a link: the same folder.
    fs::create_directory_symlink(FMachine.Root() / "wine-a", FMachine.Root() / "link-a");
    TScopedVariable machinePrefix("WINEPREFIX", (FMachine.Root() / "link-a").c_str());
    EXPECT_TRUE(IsProcessRunning("mediacat.exe"));
    // Only wine-a's program ends, which gives exactly one pause; home-b's program and the native
    // program keep running.
    KillProcessByName("MEDIACAT.EXE");
    EXPECT_TRUE(programs[0].ReapKilled());
    EXPECT_EQ(FSleeps, std::vector<unsigned>{1000});
    EXPECT_TRUE(programs[1].Running());
    EXPECT_TRUE(linuxProgram.Running());
    EXPECT_FALSE(IsProcessRunning("mediacat.exe"));

    // Seen from the other prefix, its own program is the one running.
    TScopedVariable otherPrefix("WINEPREFIX", nullptr);
    TScopedVariable otherHome("HOME", (FMachine.Root() / "home-b").c_str());
    EXPECT_TRUE(IsProcessRunning("C:\\mediacat.exe"));
}

// ---- File times and versions ----

class FileFacts : public ::testing::Test {
protected:
    void SetUp() override {
        // A fixed clock makes "today" a known value for the fallback cases. The recording handler
        // answers IDOK to every message box instead of showing it.
        platform::SetClockForTesting([] { return platform::EncodeDateTime(2026, 12, 10, 14, 30, 15); });
        FPrevious = platform::SetMessageBoxHandler(
            [this](const std::string& text, const std::string& caption, uint32_t flags) {
                // Each box is stored as text, caption and flags joined with "|", so one comparison
                // checks all three.
                FMessages.push_back(text + "|" + caption + "|" + std::to_string(flags));
                return platform::IDOK;
            });
    }
    void TearDown() override {
        platform::SetClockForTesting({});
        // Puts back whichever handler was installed before this fixture replaced it.
        platform::SetMessageBoxHandler(FPrevious);
    }

    TTempMachine FMachine;
    platform::TMessageBoxHandler FPrevious;
    std::vector<std::string> FMessages;
};

TEST_F(FileFacts, FileTimeToDateTimeKeepsUtcUnlessAskedForLocal) {
    platform::TFileTime epoch = platform::UnixTimeToFileTime(0, 0);
    // An epoch file time converts to UnixDateDelta, the TDateTime value of the Unix epoch.
    EXPECT_DOUBLE_EQ(FileTimeToDateTime(epoch, 0), platform::UnixDateDelta);
    // The 250000000 nanoseconds must come back as 250 milliseconds, so the conversion keeps parts
    // of a second.
    platform::TFileTime moment = platform::UnixTimeToFileTime(1700000000, 250000000);
    EXPECT_DOUBLE_EQ(FileTimeToDateTime(moment, 0), platform::EncodeDateTime(2023, 11, 14, 22, 13, 20, 250));
    // An all-ones file time converts to 0.0 rather than to some out-of-range date.
    EXPECT_DOUBLE_EQ(FileTimeToDateTime(0xFFFFFFFFFFFFFFFFULL, 0), 0.0);

    const char* saved = std::getenv("TZ");
    std::string savedValue = saved != nullptr ? saved : "";
    // EST5 is five hours behind UTC with no daylight saving time, so local mode 1 turns 22:13:20
    // into 17:13:20. tzset makes the C library read the new TZ.
    setenv("TZ", "EST5", 1);
    tzset();
    EXPECT_DOUBLE_EQ(FileTimeToDateTime(moment, 1), platform::EncodeDateTime(2023, 11, 14, 17, 13, 20, 250));
    // Mode 2 gives the same result as mode 0, so only mode 1 converts to local time.
    EXPECT_DOUBLE_EQ(FileTimeToDateTime(moment, 2), FileTimeToDateTime(moment, 0));
    // TZ is restored exactly as it was, or removed if it was unset, so that later tests keep their
    // time zone.
    if (saved != nullptr)
        setenv("TZ", savedValue.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(FileFacts, GetFileDateByWhich) {
    FMachine.WriteFile("C:\\Acme\\acme.exe", "MZ");
    fs::path host = FMachine.HostPath("C:\\Acme\\acme.exe");
    // utimensat takes the access time first and the modification time second.
    timespec times[2] = {{1600000000, 0}, {1700000000, 500000000}}; // access, write
    ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), times, 0), 0);
    platform::TFileTimes stored;
    // The creation time cannot be set here, so its expected value is read back from the file.
    ASSERT_TRUE(platform::GetFileTimes("C:\\Acme\\acme.exe", stored));
    const platform::TDateTime today = platform::EncodeDateTime(2026, 12, 10);

    // Mode 1 gives the creation time, 2 the write time and 3 the access time, and the path is
    // looked up in any case. Any other mode gives today's date from the fixed clock.
    EXPECT_DOUBLE_EQ(GetFileDate("C:\\Acme\\acme.exe", 1), FileTimeToDateTime(stored.Creation, 0));
    EXPECT_DOUBLE_EQ(GetFileDate("C:\\Acme\\acme.exe", 2),
                     platform::EncodeDateTime(2023, 11, 14, 22, 13, 20, 500));
    EXPECT_DOUBLE_EQ(GetFileDate("c:\\ACME\\Acme.EXE", 3), platform::EncodeDateTime(2020, 9, 13, 12, 26, 40));
    for (int which : {0, 4, -1})
        EXPECT_DOUBLE_EQ(GetFileDate("C:\\Acme\\acme.exe", which), today) << which;
    EXPECT_TRUE(FMessages.empty());

    // A missing file shows the error box once and also returns today's date.
    EXPECT_DOUBLE_EQ(GetFileDate("C:\\Acme\\missing.exe", 2), today);
    EXPECT_EQ(FMessages, std::vector<std::string>{"Can not open file!|Error|0"});
}

// The version string comes from the file's first translation, whatever its language. A program
// without a version resource, a non-program file and a missing file all give an empty string, and
// none of them shows a box.
TEST_F(FileFacts, GetFileVersionOfTheFirstTranslation) {
    fs::create_directories(FMachine.HostPath("C:\\Acme"));
    TPeBuilder english;
    english.SetVersion("1.2.3.4");
    english.Write(FMachine.HostPath("C:\\Acme\\english.exe"));
    // A PE32+ image whose only translation uses a language and code page other than the builder's
    // default.
    TPeBuilder german(TPeBuilder::TFormat::Pe32Plus);
    german.SetVersion("10.0.19041.1", 0x0407, 0x04E4);
    german.Write(FMachine.HostPath("C:\\Acme\\german.dll"));
    TPeBuilder plain;
    // This image has an icon resource but no version resource.
    plain.AddIconGroup(1, {TIconSpec{16, 0xFF0000FF}});
    plain.Write(FMachine.HostPath("C:\\Acme\\plain.exe"));
    FMachine.WriteFile("C:\\Acme\\readme.txt", "not a program");

    struct {
        const char* File;
        const char* Version;
    } cases[] = {{"C:\\Acme\\english.exe", "1.2.3.4"},
                 {"C:\\Acme\\german.dll", "10.0.19041.1"},
                 {"C:\\Acme\\plain.exe", ""},
                 {"C:\\Acme\\readme.txt", ""},
                 {"C:\\Acme\\missing.exe", ""}};
    for (const auto& item : cases) {
        // The output starts with text so each case shows that the old value is cleared.
        std::string version = "stale";
        GetFileVersion(item.File, version);
        EXPECT_EQ(version, item.Version) << item.File;
    }
    EXPECT_TRUE(FMessages.empty());
}

TEST_F(FileFacts, GetFileVersionOfABuiltNativeProgram) {
    std::string version;
    // A native program built with a version resource; its host path is turned into a Windows path
    // first.
    GetFileVersion(platform::ToWindowsPath(KORVANE_RESOURCE_CARRIER), version);
    EXPECT_EQ(version, "1.2.3.4");
}

// ---- Services ----

class ServiceRemoval : public ProcessesByName {
protected:
    // Writes a system hive with two services: AcmeSvc, whose ImagePath is quoted, uses
    // %ProgramFiles% and adds an argument, has a Parameters subkey; and an unrelated service
    // called Other.
    void WriteServices(const std::string& imageName) const {
        THiveBuilder hive(THiveBuilder::System);
        hive.Key("System\\CurrentControlSet\\Services\\AcmeSvc")
            .ExpandString("ImagePath", "\"%ProgramFiles%\\Acme\\" + imageName + "\" -service")
            .Dword("Start", 2)
            .Dword("Type", 0x10);
        hive.Key("System\\CurrentControlSet\\Services\\AcmeSvc\\Parameters").String("Mode", "fast");
        hive.Key("System\\CurrentControlSet\\Services\\Other").ExpandString("ImagePath", "C:\\other.exe");
        FMachine.WriteRegistryFile("system.reg", hive.Text());
    }
    static bool ServiceKeyExists(const std::string& name) {
        // Opens the registry read-only, so the check cannot change anything itself.
        platform::TRegistry registry(platform::KEY_READ);
        registry.SetRootKey(platform::HKEY_LOCAL_MACHINE);
        return registry.KeyExists("System\\CurrentControlSet\\Services\\" + name);
    }
};

TEST_F(ServiceRemoval, EndsTheImagesProcessesAndDeletesTheKey) {
    const std::string image = Unique("acmesvc");
    WriteServices(image);
    TChildProcess service;
    ASSERT_TRUE(service.StartWindowsProgram(FMachine.Root(), "C:\\Program Files\\Acme\\" + image));
    // A Linux program of the image's file is no process of the prefix.
    TChildProcess linuxProgram;
    ASSERT_TRUE(linuxProgram.Start(NativeProgram(image), {image, "60"}));

    // A result of 1 means the service's image process was ended and its key deleted; the other
    // service's key stays.
    EXPECT_EQ(RemoveService("AcmeSvc"), 1);
    EXPECT_TRUE(service.ReapKilled());
    EXPECT_TRUE(linuxProgram.Running());
    EXPECT_FALSE(ServiceKeyExists("AcmeSvc"));
    EXPECT_TRUE(ServiceKeyExists("Other"));
    // A stop does not wait.
    EXPECT_TRUE(FSleeps.empty());
    // Once gone, it is an unknown name.
    EXPECT_EQ(RemoveService("AcmeSvc"), -2);
}

TEST_F(ServiceRemoval, UnknownOrRefusedNamesAndNoWritableMachine) {
    WriteServices(Unique("acmesvc"));
    // Names containing a backslash or "..", and the empty name, give -2 just like an unknown
    // service, and the subkey a path would reach survives.
    for (const char* name : {"NoSuchService", "", "AcmeSvc\\Parameters", "..\\..\\..\\Software"})
        EXPECT_EQ(RemoveService(name), -2) << name;
    EXPECT_TRUE(ServiceKeyExists("AcmeSvc\\Parameters"));

    // A registry file without write permission is a machine without administrative rights.
    fs::permissions(FMachine.Prefix() / "system.reg", fs::perms::owner_read | fs::perms::group_read);
    EXPECT_EQ(RemoveService("AcmeSvc"), -1);
    EXPECT_TRUE(ServiceKeyExists("AcmeSvc"));

    // No prefix at all.
    setenv("WINEPREFIX", (FMachine.Root() / "no-prefix").c_str(), 1);
    EXPECT_EQ(RemoveService("AcmeSvc"), -1);
}

// Both folders are fixed names rather than values read from the machine.
TEST(SystemFolders, WindowsAndSystemDirectories) {
    EXPECT_EQ(GetWindowsDir(), "C:\\windows");
    EXPECT_EQ(GetSystemDir(), "C:\\windows\\system32");
}

} // namespace
