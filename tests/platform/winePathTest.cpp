/*
 * Tests how Windows paths map to and from Linux paths under a Wine prefix. ResolvePath matches
 * names without regard to case and turns drive-letter paths into host paths, DriveFolder reads the
 * dosdevices links, PrefixFolder follows WINEPREFIX, ToWindowsPath picks the closest drive, and
 * RealLocation follows links. Each test gets a fresh TTempMachine whose prefix, drive_c and
 * dosdevices the library sees, and many tests change links, files or the environment mid-test to
 * prove nothing stale is kept. A second fixture runs once on a 32-bit and once on a 64-bit prefix
 * to check the system32, syswow64 and sysnative view a 32-bit program gets, through writes, reads,
 * listings and names back. A last test checks that view against real Wine.
 */
#include "platform/winePath.h"

#include "platform/fileSystem.h"
#include "platform/lookupScope.h"
#include "support/realWine.h"
#include "support/scopedVariable.h"
#include "support/tempMachine.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using platform::DriveFolder;
using platform::PrefixFolder;
using platform::RealLocation;
using platform::ResolvePath;
using platform::ToWindowsPath;

namespace {

// A prefix with mixed-case names, a folder link, a D: drive outside the prefix and a drive whose link
// leads nowhere.
class WinePathTest : public testing::Test {
protected:
    void SetUp() override {
        // The upper-case extension makes a lower-case request return the stored spelling Tool.EXE
        // rather than the requested one.
        Machine.WriteFile("C:\\Program Files\\AcmeCorp\\Tool.EXE", "x");
        Machine.MakeFolder("C:\\Mixed");
        // Two folders differing only in case: an exact-case request must get its own spelling, and
        // any other case may get either one.
        Machine.MakeFolder("C:\\mixed");
        Machine.WriteFile("C:\\Outside Target\\inner.txt", "x");
        // The link leads to another folder of drive_c, so paths through it keep the link's name,
        // while RealLocation reports the target.
        Machine.MakeLink("C:\\LinkDir", Machine.DriveC() / "Outside Target");
        // D: lies outside the prefix, reached by an absolute link, so drive lookups cannot assume
        // every drive sits below the prefix.
        Machine.WriteHostFile(Machine.Root() / "ddrive" / "Data" / "File.txt", "x");
        fs::create_symlink(Machine.Root() / "ddrive", Machine.Prefix() / "dosdevices" / "d:");
        // This link's target does not exist, so E: has no drive folder and every E: path resolves
        // to nothing.
        fs::create_symlink(Machine.Root() / "nowhere", Machine.Prefix() / "dosdevices" / "e:");
    }

    // The library's PrefixFolder and HomeFolder report this machine's prefix and home, as the
    // tests below check.
    TTempMachine Machine;
};

// One row: the Windows path to resolve and the host path it must give, Base's root joined with
// Expected; an empty Expected means the root itself.
struct TResolveCase {
    const char* WindowsPath;
    const char* Expected; // below the root named by Base; nullptr: no path
    const char* Base;     // "c" drive_c, "d" the D: folder
};

TEST_F(WinePathTest, ResolvesWindowsPaths) {
    const TResolveCase cases[] = {
        {"C:\\", "", "c"},
        {"C:", "", "c"},
        {"c:/program files/acmecorp/tool.exe", "Program Files/AcmeCorp/Tool.EXE", "c"},
        {"C:\\PROGRAM FILES\\AcmeCorp\\", "Program Files/AcmeCorp", "c"},
        {"C:\\Program Files\\Missing\\Sub\\New.txt", "Program Files/Missing/Sub/New.txt", "c"},
        {"C:\\Mixed", "Mixed", "c"},
        {"C:\\mixed", "mixed", "c"},
        {"C:\\Program Files\\..\\..\\..\\Program Files", "Program Files", "c"},
        {"C:\\.\\Program Files\\.\\AcmeCorp\\..", "Program Files", "c"},
        {"C:\\\\Program Files//AcmeCorp", "Program Files/AcmeCorp", "c"},
        {"\\\\?\\C:\\Program Files", "Program Files", "c"},
        {"C:\\LinkDir", "LinkDir", "c"},
        {"C:\\linkdir\\INNER.TXT", "LinkDir/inner.txt", "c"},
        {"C:\\LinkDir\\..\\Program Files", "Program Files", "c"},
        {"d:\\data\\FILE.TXT", "Data/File.txt", "d"},
        {"D:\\", "", "d"},
        {"E:\\x", nullptr, ""},
        {"Q:\\x", nullptr, ""},
        {"\\\\server\\share\\x", nullptr, ""},
        {"Program Files", nullptr, ""},
        {"1:\\x", nullptr, ""},
        {"", nullptr, ""},
    };
    for (const TResolveCase& c : cases) {
        SCOPED_TRACE(c.WindowsPath);
        std::optional<fs::path> resolved = ResolvePath(c.WindowsPath);
        if (c.Expected == nullptr) {
            EXPECT_FALSE(resolved.has_value());
            continue;
        }
        // Any Base other than "c" means the D: host folder; rows without an expected path never
        // get here.
        fs::path base = std::string(c.Base) == "c" ? Machine.DriveC() : Machine.Root() / "ddrive";
        // Joining an empty string would add a trailing separator and fail the comparison, so the
        // root is used as it is.
        fs::path expected = std::string(c.Expected).empty() ? base : base / c.Expected;
        ASSERT_TRUE(resolved.has_value());
        EXPECT_EQ(*resolved, expected);
    }
}

// With both Mixed and mixed present, an upper-case request matches neither exactly, so either
// listed name is accepted rather than depending on listing order.
TEST_F(WinePathTest, CaseInsensitiveMatchTakesOneOfTheListedNames) {
    std::optional<fs::path> resolved = ResolvePath("C:\\MIXED");
    ASSERT_TRUE(resolved.has_value());
    EXPECT_TRUE(*resolved == Machine.DriveC() / "Mixed" || *resolved == Machine.DriveC() / "mixed");
}

TEST_F(WinePathTest, DriveZIsTheRootWithoutALinkAndTheLinkOtherwise) {
    EXPECT_EQ(DriveFolder('z'), fs::path("/"));
    // Machine.Root() lies under "/" and on no other drive, so its Windows name starts with Z:\.
    std::string rootAsWindows = ToWindowsPath(Machine.Root());
    ASSERT_EQ(rootAsWindows.substr(0, 3), "Z:\\");
    // Linux names are matched without regard to case through Z: as well.
    std::optional<fs::path> resolved = ResolvePath(rootAsWindows + "\\PREFIX\\DRIVE_C");
    // The Linux folders prefix and drive_c were asked for in upper case, so a match here shows Z:
    // paths are matched without regard to case too.
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(*resolved, Machine.DriveC());

    // Without a z: link, Z: still falls back to "/", whichever case the letter is given in.
    fs::remove(Machine.Prefix() / "dosdevices" / "z:");
    EXPECT_EQ(DriveFolder('Z'), fs::path("/"));
    // Once z: links elsewhere, that link wins over the fallback for both DriveFolder and
    // ResolvePath.
    fs::create_symlink(Machine.Root() / "ddrive", Machine.Prefix() / "dosdevices" / "z:");
    EXPECT_EQ(DriveFolder('z'), Machine.Root() / "ddrive");
    EXPECT_EQ(ResolvePath("Z:\\Data"), Machine.Root() / "ddrive" / "Data");
}

TEST_F(WinePathTest, DriveLettersIgnoreCaseAndRelativeLinksResolveFromDosdevices) {
    // Letters map the same in either case. A dangling link (e), a missing link (q) and a
    // non-letter (1) all give an empty path rather than an error.
    EXPECT_EQ(DriveFolder('c'), Machine.DriveC());
    EXPECT_EQ(DriveFolder('C'), Machine.DriveC());
    EXPECT_EQ(DriveFolder('d'), Machine.Root() / "ddrive");
    EXPECT_TRUE(DriveFolder('e').empty());
    EXPECT_TRUE(DriveFolder('q').empty());
    EXPECT_TRUE(DriveFolder('1').empty());
}

TEST_F(WinePathTest, PrefixFollowsTheEnvironmentOnEveryCall) {
    EXPECT_EQ(PrefixFolder(), Machine.Prefix());
    {
        // An empty WINEPREFIX counts as unset, and both fall back to .wine in the home folder.
        TScopedVariable prefix("WINEPREFIX", "");
        EXPECT_EQ(PrefixFolder(), Machine.Home() / ".wine");
    }
    {
        TScopedVariable prefix("WINEPREFIX", nullptr);
        EXPECT_EQ(PrefixFolder(), Machine.Home() / ".wine");
    }
    {
        // A prefix folder that does not exist is still reported, but it has no drives, so C: fails
        // while Z: still falls back to "/".
        TScopedVariable prefix("WINEPREFIX", (Machine.Root() / "missing").c_str());
        EXPECT_EQ(PrefixFolder(), Machine.Root() / "missing");
        EXPECT_TRUE(DriveFolder('c').empty());
        EXPECT_FALSE(ResolvePath("C:\\").has_value());
        EXPECT_EQ(DriveFolder('z'), fs::path("/"));
    }
    // Once the variable is restored, C: resolves again, so nothing was kept from the missing
    // prefix.
    EXPECT_EQ(ResolvePath("C:\\"), Machine.DriveC());
}

TEST_F(WinePathTest, ToWindowsPathChoosesTheClosestDrive) {
    EXPECT_EQ(ToWindowsPath(Machine.DriveC()), "C:\\");
    EXPECT_EQ(ToWindowsPath(Machine.DriveC() / "Program Files" / "AcmeCorp"), "C:\\Program Files\\AcmeCorp");
    // A trailing separator is dropped; only a drive root keeps its backslash, as in "C:\\".
    EXPECT_EQ(ToWindowsPath(Machine.DriveC() / "Program Files" / "AcmeCorp" / ""),
              "C:\\Program Files\\AcmeCorp");
    EXPECT_EQ(ToWindowsPath(Machine.DriveC() / "windows" / ".." / "users"), "C:\\users");
    EXPECT_EQ(ToWindowsPath(Machine.Root() / "ddrive" / "Data"), "D:\\Data");
    EXPECT_EQ(ToWindowsPath("/"), "Z:\\");
    // An empty path gives an empty string rather than a drive root.
    EXPECT_EQ(ToWindowsPath(""), "");
    // Host paths outside every drive fall to Z:, with slashes turned into backslashes.
    EXPECT_EQ(ToWindowsPath("/usr/lib"), "Z:\\usr\\lib");
    // A drive inside drive_c holds its own folder more closely than C: does.
    fs::remove(Machine.Prefix() / "dosdevices" / "d:");
    // The relative link target is taken from the dosdevices folder, so D: becomes drive_c/Program
    // Files. For drive_c/Program Files/AcmeCorp, D: leaves one name (D:\AcmeCorp) while C: leaves
    // two, so D: wins.
    fs::create_symlink("../drive_c/Program Files", Machine.Prefix() / "dosdevices" / "d:");
    EXPECT_EQ(ToWindowsPath(Machine.DriveC() / "Program Files" / "AcmeCorp"), "D:\\AcmeCorp");
    // Paths outside D:'s folder still go to C:.
    EXPECT_EQ(ToWindowsPath(Machine.DriveC() / "windows"), "C:\\windows");
}

TEST_F(WinePathTest, ToWindowsPathSeesThroughLinksToADrive) {
    // The alias link is followed before drives are compared; otherwise the path would fall to Z:.
    fs::create_symlink(Machine.DriveC(), Machine.Root() / "alias");
    EXPECT_EQ(ToWindowsPath(Machine.Root() / "alias" / "windows"), "C:\\windows");
}

TEST_F(WinePathTest, ToWindowsPathTakesARelativePathFromTheCurrentFolder) {
    fs::path old = fs::current_path();
    // A relative path is joined to the current folder. The folder is restored before the check, so
    // a failure cannot leave later tests running in drive_c.
    fs::current_path(Machine.DriveC() / "Program Files");
    std::string windows = ToWindowsPath("AcmeCorp/Tool.EXE");
    fs::current_path(old);
    EXPECT_EQ(windows, "C:\\Program Files\\AcmeCorp\\Tool.EXE");
}

TEST_F(WinePathTest, ResolveAndBackAgain) {
    // A round trip gives back the same spelling, including the link name LinkDir and a name that
    // does not exist.
    for (const char* path : {"C:\\Program Files\\AcmeCorp\\Tool.EXE", "C:\\LinkDir", "D:\\Data\\File.txt",
                             "C:\\Program Files\\Not There\\x"}) {
        SCOPED_TRACE(path);
        std::optional<fs::path> resolved = ResolvePath(path);
        ASSERT_TRUE(resolved.has_value());
        EXPECT_EQ(ToWindowsPath(*resolved), path);
    }
}

// Folders that have not changed for a while have their listings (and the prefix its drives) remembered; a
// change must still show at once.
TEST_F(WinePathTest, RememberedListingsFollowChangesOfTheFolder) {
    // The wait lets this folder settle, so the lookups that follow can come from a remembered
    // listing, which the changes below must show through.
    Machine.WriteFile("C:\\Settled\\Alpha.txt", "x");
    Machine.WriteFile("C:\\Settled\\Beta.txt", "x");
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    fs::path folder = Machine.DriveC() / "Settled";
    EXPECT_EQ(ResolvePath("C:\\settled\\ALPHA.TXT"), folder / "Alpha.txt");
    // A missing name keeps the requested spelling.
    EXPECT_EQ(ResolvePath("C:\\settled\\GAMMA.TXT"), folder / "GAMMA.TXT");

    // One file is added and one is renamed after a lookup. The new file must be found, the renamed
    // name must count as missing, and the untouched one must still match.
    Machine.WriteHostFile(folder / "Gamma.txt", "x");
    fs::rename(folder / "Alpha.txt", folder / "Renamed.txt");
    EXPECT_EQ(ResolvePath("C:\\settled\\GAMMA.TXT"), folder / "Gamma.txt");
    EXPECT_EQ(ResolvePath("C:\\settled\\ALPHA.TXT"), folder / "ALPHA.TXT");
    EXPECT_EQ(ResolvePath("C:\\settled\\beta.txt"), folder / "Beta.txt");

    fs::path devices = Machine.Prefix() / "dosdevices";
    // Q: is looked up once before its link exists, so a remembered drive list would miss the new
    // q: link.
    EXPECT_FALSE(ResolvePath("Q:\\x").has_value());
    fs::create_symlink(folder, devices / "q:");
    EXPECT_EQ(ResolvePath("Q:\\beta.txt"), folder / "Beta.txt");
    // Removing c: must make C: paths fail at once.
    fs::remove(devices / "c:");
    EXPECT_FALSE(ResolvePath("C:\\settled").has_value());
}

TEST_F(WinePathTest, RealLocationFollowsEveryLink) {
    // RealLocation follows every link to the canonical target. Unlike ResolvePath, it gives
    // nothing for a missing name or drive.
    EXPECT_EQ(RealLocation("C:\\linkdir\\inner.txt"),
              fs::canonical(Machine.DriveC() / "Outside Target/inner.txt"));
    EXPECT_EQ(RealLocation("C:\\LinkDir"), fs::canonical(Machine.DriveC() / "Outside Target"));
    EXPECT_FALSE(RealLocation("C:\\Missing").has_value());
    EXPECT_FALSE(RealLocation("Q:\\").has_value());
}

TEST_F(WinePathTest, HomeFolderComesFromHomeElseThePasswordEntry) {
    EXPECT_EQ(platform::HomeFolder(), Machine.Home());
    // With HOME unset, the home folder comes from elsewhere; the test only checks that it is
    // non-empty and differs from the machine's home.
    TScopedVariable home("HOME", nullptr);
    EXPECT_FALSE(platform::HomeFolder().empty());
    EXPECT_NE(platform::HomeFolder(), Machine.Home());
}

// ---- A 64-bit prefix seen by a 32-bit program ----

// A prefix of either kind with the folders Wine makes: system32 with the folders that both kinds of program
// share, and on a 64-bit prefix syswow64 beside it. Parameter: whether the prefix is a 64-bit one.
class SystemFolderView : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // The fixture registry sets the prefix kind. The shared folders exist in system32 on both
        // kinds. Only the 64-bit prefix gets syswow64, and it has WindowsPowerShell but no drivers
        // folder.
        Machine.UseFixtureRegistry(GetParam() ? "win64" : "win32");
        for (const char* folder :
             {"windows\\system32\\drivers\\etc", "windows\\system32\\catroot",
              "windows\\system32\\spool\\drivers", "windows\\system32\\WindowsPowerShell", "windows\\temp"})
            Machine.MakeFolder(std::string("C:\\") + folder);
        if (GetParam())
            Machine.MakeFolder("C:\\windows\\syswow64\\WindowsPowerShell");
    }

    // The Z: spelling of a folder of drive_c, which no redirection touches.
    std::string ThroughZ(const std::string& below) const {
        // The host path after "Z:" with backslashes: a drive_c at /r/drive_c and below =
        // "windows/system32" give "Z:\r\drive_c\windows\system32".
        std::string path = "Z:" + (Machine.DriveC() / below).string();
        std::replace(path.begin(), path.end(), '/', '\\');
        return path;
    }

    // Every regular file below drive_c/windows and the Program Files folders, relative to drive_c.
    std::set<std::string> FilesWritten() const {
        // Paths are relative to drive_c with '/' separators, so they compare directly with the
        // landing strings. A write that lands anywhere unexpected shows up as an extra entry.
        std::set<std::string> files;
        for (const char* top : {"windows", "Program Files", "Program Files (x86)"})
            for (const auto& entry : fs::recursive_directory_iterator(Machine.DriveC() / top))
                if (entry.is_regular_file())
                    files.insert(fs::relative(entry.path(), Machine.DriveC()).string());
        return files;
    }

    TTempMachine Machine;
};

// Path is written as-is; On64 and On32 give where it must land on each prefix kind.
struct TRedirectionCase {
    std::string Path;
    const char* On64; // where a write lands, relative to drive_c; nullptr: the write fails
    const char* On32;
};

TEST_P(SystemFolderView, EveryPathLandsWhereWineRedirectsA32BitProgram) {
    const bool win64 = GetParam();
    const TRedirectionCase cases[] = {
        {"C:\\windows\\system32\\foo.txt", "windows/syswow64/foo.txt", "windows/system32/foo.txt"},
        // Case, slashes, ".." and the long-path form are all redirected.
        {"C:\\WINDOWS\\SYSTEM32\\upper.txt", "windows/syswow64/upper.txt", "windows/system32/upper.txt"},
        {"c:\\Windows\\System32\\mixed.txt", "windows/syswow64/mixed.txt", "windows/system32/mixed.txt"},
        {"C:/windows/system32/slashes.txt", "windows/syswow64/slashes.txt", "windows/system32/slashes.txt"},
        {"C:\\windows\\temp\\..\\system32\\dots.txt", "windows/syswow64/dots.txt",
         "windows/system32/dots.txt"},
        {"\\\\?\\C:\\windows\\system32\\long.txt", "windows/syswow64/long.txt", "windows/system32/long.txt"},
        {"C:\\windows\\system32\\WindowsPowerShell\\deep.txt", "windows/syswow64/WindowsPowerShell/deep.txt",
         "windows/system32/WindowsPowerShell/deep.txt"},
        // The shared folders stay in system32; syswow64 has no drivers folder of its own.
        {"C:\\windows\\system32\\drivers\\etc\\hosts.txt", "windows/system32/drivers/etc/hosts.txt",
         "windows/system32/drivers/etc/hosts.txt"},
        {"C:\\Windows\\System32\\CatRoot\\cat.txt", "windows/system32/catroot/cat.txt",
         "windows/system32/catroot/cat.txt"},
        {"C:\\windows\\system32\\spool\\spool.txt", "windows/system32/spool/spool.txt",
         "windows/system32/spool/spool.txt"},
        {"C:\\windows\\system32\\spool\\drivers\\driver.txt", "windows/system32/spool/drivers/driver.txt",
         "windows/system32/spool/drivers/driver.txt"},
        {"C:\\windows\\system32\\drivers\\x.sys", nullptr, "windows/system32/drivers/x.sys"},
        // sysnative is the real system32, and only a 32-bit program on a 64-bit prefix has one.
        {"C:\\windows\\sysnative\\native.txt", "windows/system32/native.txt", nullptr},
        {"C:\\windows\\SysNative\\drivers\\native.sys", "windows/system32/drivers/native.sys", nullptr},
        {"C:\\windows\\syswow64\\wow.txt", "windows/syswow64/wow.txt", nullptr},
        // Another drive's way to the folder, and Program Files, are never redirected.
        {ThroughZ("windows/system32") + "\\zed.txt", "windows/system32/zed.txt", "windows/system32/zed.txt"},
        {"C:\\Program Files\\pf.txt", "Program Files/pf.txt", "Program Files/pf.txt"},
        {"C:\\Program Files (x86)\\pf86.txt", "Program Files (x86)/pf86.txt", "Program Files (x86)/pf86.txt"},
    };
    std::set<std::string> expected;
    for (const TRedirectionCase& c : cases) {
        SCOPED_TRACE(c.Path);
        const char* landing = win64 ? c.On64 : c.On32;
        // The write must succeed exactly when a landing is given. Each file's content is its own
        // Windows path, so a read can tell which file it reached.
        ASSERT_EQ(platform::WriteWholeFile(c.Path, c.Path), landing != nullptr);
        if (landing == nullptr)
            continue;
        expected.insert(landing);
        // Read back through the same name: in every way a lookup can go, in a lookup scope too.
        for (bool scoped : {false, true}) {
            std::optional<platform::TLookupScope> scope;
            if (scoped)
                scope.emplace();
            EXPECT_EQ(ResolvePath(c.Path), Machine.DriveC() / landing);
            EXPECT_TRUE(platform::FileExists(c.Path));
            std::string content;
            EXPECT_TRUE(platform::ReadWholeFile(c.Path, content));
            EXPECT_EQ(content, c.Path);
        }
    }
    // Every path has a distinct file name, so the set comparison catches a write that landed twice
    // or in the wrong folder.
    EXPECT_EQ(FilesWritten(), expected);
}

TEST_P(SystemFolderView, ListingsAndNamesBackFollowTheSameView) {
    const bool win64 = GetParam();
    Machine.WriteFile("C:\\windows\\system32\\real64.dll", "");
    Machine.WriteFile("C:\\windows\\system32\\drivers\\etc\\hosts", "");
    if (win64)
        Machine.WriteFile("C:\\windows\\syswow64\\wow32.dll", "");

    std::vector<std::string> listed;
    for (const platform::TFindData& entry : platform::FindFiles("C:\\windows\\system32\\*.dll"))
        listed.push_back(entry.Name);
    // On a 64-bit prefix, listing system32 shows syswow64's files and hides those of the real
    // system32.
    EXPECT_EQ(listed, std::vector<std::string>{win64 ? "wow32.dll" : "real64.dll"});
    EXPECT_EQ(platform::FileExists("C:\\windows\\sysnative\\real64.dll"), win64);
    // On 64-bit, system32\drivers leads into syswow64, which has no drivers folder; on 32-bit
    // there is no sysnative.
    EXPECT_FALSE(
        platform::DirectoryExists(win64 ? "C:\\windows\\system32\\drivers" : "C:\\windows\\sysnative"));
    // sysnative can be reached on a 64-bit prefix but is never listed in the windows folder.
    for (const platform::TFindData& entry : platform::FindFiles("C:\\windows\\*"))
        EXPECT_NE(entry.Name, "sysnative");

    // The name of a Linux path leads back to it.
    const struct {
        const char* Below; // below drive_c
        const char* On64;
        const char* On32;
    } names[] = {
        {"windows/syswow64/wow32.dll", "C:\\windows\\syswow64\\wow32.dll",
         "C:\\windows\\syswow64\\wow32.dll"},
        {"windows/system32/real64.dll", "C:\\windows\\sysnative\\real64.dll",
         "C:\\windows\\system32\\real64.dll"},
        {"windows/system32", "C:\\windows\\sysnative", "C:\\windows\\system32"},
        {"windows/system32/drivers/etc/hosts", "C:\\windows\\system32\\drivers\\etc\\hosts",
         "C:\\windows\\system32\\drivers\\etc\\hosts"},
        {"windows/system32/drivers", "C:\\windows\\sysnative\\drivers", "C:\\windows\\system32\\drivers"},
        {"windows", "C:\\windows", "C:\\windows"},
    };
    // On 64-bit, the real system32 gets sysnative names, except the shared drivers\etc. syswow64
    // keeps its own name. Each name must resolve back to the same host path.
    for (const auto& name : names) {
        SCOPED_TRACE(name.Below);
        const std::string windowsPath = ToWindowsPath(Machine.DriveC() / name.Below);
        EXPECT_EQ(windowsPath, win64 ? name.On64 : name.On32);
        EXPECT_EQ(ResolvePath(windowsPath), Machine.DriveC() / name.Below);
    }
}

TEST_P(SystemFolderView, APrefixOfTheOtherKindIsSeenAtOnce) {
    const bool win64 = GetParam();
    const fs::path system32 = Machine.DriveC() / "windows" / "system32" / "x.dll";
    const fs::path syswow64 = Machine.DriveC() / "windows" / "syswow64" / "x.dll";
    EXPECT_EQ(ResolvePath("C:\\windows\\system32\\x.dll"), win64 ? syswow64 : system32);
    // Swapping the registry switches the prefix kind mid-test, and the next lookup, scoped or not,
    // must follow the new kind.
    Machine.UseFixtureRegistry(win64 ? "win32" : "win64");
    EXPECT_EQ(ResolvePath("C:\\windows\\system32\\x.dll"), win64 ? system32 : syswow64);
    {
        platform::TLookupScope scope;
        EXPECT_EQ(ResolvePath("C:\\windows\\system32\\x.dll"), win64 ? system32 : syswow64);
    }
}

// Real Wine makes a 64-bit prefix. Its 64-bit programs (cmd) name every place as it lies, so they judge where
// the names of the 32-bit view lead.
TEST(RealWine64, TheSystemFolderOfThe32BitViewIsWinesSyswow64) {
    if (!TRealWine::Installed())
        GTEST_SKIP() << "Debian's Wine is not installed";
    TTempMachine machine;
    TRealWine wine;
    ASSERT_TRUE(wine.Boot());

    // Without its 32-bit half (not installed everywhere) Wine makes no syswow64; that half's first step.
    fs::create_directories(machine.DriveC() / "windows" / "syswow64");
    // A write through the 32-bit view's system32 lands in syswow64. cmd, a 64-bit program, finds
    // it there and not in its own system32.
    ASSERT_TRUE(platform::WriteWholeFile("C:\\windows\\system32\\korvane-ours.txt", "ours"));
    EXPECT_TRUE(fs::exists(machine.DriveC() / "windows" / "syswow64" / "korvane-ours.txt"));
    std::string shown;
    EXPECT_EQ(wine.Run({"cmd", "/c", "type", "C:\\windows\\syswow64\\korvane-ours.txt"}, &shown), 0);
    EXPECT_EQ(shown, "ours");
    EXPECT_NE(wine.Run({"cmd", "/c", "type", "C:\\windows\\system32\\korvane-ours.txt"}), 0);

    // A file cmd writes in the real system32 is reached through sysnative, ending with the "\r\n"
    // echo adds, and is hidden from the 32-bit system32.
    ASSERT_EQ(wine.Run({"cmd", "/c", "echo", "theirs>C:\\windows\\system32\\korvane-theirs.txt"}), 0);
    std::string content;
    EXPECT_TRUE(platform::ReadWholeFile("C:\\windows\\sysnative\\korvane-theirs.txt", content));
    EXPECT_EQ(content, "theirs\r\n");
    EXPECT_FALSE(platform::FileExists("C:\\windows\\system32\\korvane-theirs.txt"));
    // Wine's own hosts file lies in the shared drivers\etc of the real system32.
    EXPECT_EQ(wine.Run({"cmd", "/c", "type", "C:\\windows\\system32\\drivers\\etc\\hosts"}, &shown), 0);
    EXPECT_TRUE(platform::ReadWholeFile("C:\\windows\\system32\\drivers\\etc\\hosts", content));
    EXPECT_EQ(content, shown);

    // The 32-bit view's system32 lists what Wine lists in syswow64.
    ASSERT_EQ(wine.Run({"cmd", "/c", "dir", "/b", "C:\\windows\\syswow64"}, &shown), 0);
    std::set<std::string> wines;
    // Splits cmd's output into lines, dropping a trailing '\r' and blank lines. With no '\n' left,
    // end becomes the size, so the last line is taken and start passes the end, ending the loop.
    for (size_t start = 0, end = 0; start < shown.size(); start = end + 1) {
        end = std::min(shown.find('\n', start), shown.size());
        std::string name = shown.substr(start, end - start);
        if (!name.empty() && name.back() == '\r')
            name.pop_back();
        if (!name.empty())
            wines.insert(name);
    }
    std::set<std::string> ours;
    // "." and ".." are skipped because dir /b does not list them.
    for (const platform::TFindData& entry : platform::FindFiles("C:\\windows\\system32\\*"))
        if (entry.Name != "." && entry.Name != "..")
            ours.insert(entry.Name);
    EXPECT_EQ(ours, wines);
}

// The parameter becomes Win64 or Win32 in the test names.
INSTANTIATE_TEST_SUITE_P(Prefixes, SystemFolderView, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                             return param.param ? "Win64" : "Win32";
                         });

} // namespace
