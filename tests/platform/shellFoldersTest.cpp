/*
 * Checks how special folder paths and environment strings are worked out for a prefix: from a real
 * fixture hive, from no registry at all, from hand-built hives in which each value shows where it
 * was read, and against a real Wine prefix when one is installed. GetSpecialFolderPath maps a
 * CSIDL number to a Windows path. ExpandEnvironmentStrings expands %NAME% the way a 32-bit program
 * sees it, and ExpandNativeEnvironmentStrings the way the 64-bit service manager does. The
 * expected values show that the user comes from USER, that User Shell Folders win over the cached
 * Shell Folders, and that Wine's default layout fills any gap.
 */
#include "platform/shellFolders.h"

#include "platform/fileSystem.h"
#include "support/hiveBuilder.h"
#include "support/realWine.h"
#include "support/tempMachine.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// One expected mapping: Path is the exact string GetSpecialFolderPath must return, and "" means no
// folder.
struct TFolderCase {
    int Csidl;
    const char* Path;
};

// Reports each failure with its CSIDL number, since the expected path alone does not say which
// folder was asked for.
void ExpectFolders(std::initializer_list<TFolderCase> cases) {
    for (const auto& item : cases)
        EXPECT_EQ(platform::GetSpecialFolderPath(item.Csidl), item.Path) << "CSIDL " << item.Csidl;
}

TEST(ShellFolders, RealWin64HivesExpandedForTheCurrentUser) {
    TTempMachine machine;
    machine.UseFixtureRegistry("win64");
    // The fixture's cached "Shell Folders" name the user root; the current user is tester.
    ExpectFolders({
        {platform::CSIDL_DESKTOP, "C:\\users\\tester\\Desktop"},
        {platform::CSIDL_DESKTOPDIRECTORY, "C:\\users\\tester\\Desktop"},
        {platform::CSIDL_PROGRAMS,
         "C:\\users\\tester\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"},
        {platform::CSIDL_STARTUP,
         "C:\\users\\tester\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp"},
        {platform::CSIDL_STARTMENU, "C:\\users\\tester\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu"},
        {platform::CSIDL_PERSONAL, "C:\\users\\tester\\Documents"},
        {platform::CSIDL_LOCAL_APPDATA, "C:\\users\\tester\\AppData\\Local"},
        {platform::CSIDL_INTERNET_CACHE, "C:\\users\\tester\\AppData\\Local\\Microsoft\\Windows\\INetCache"},
        {platform::CSIDL_HISTORY, "C:\\users\\tester\\AppData\\Local\\Microsoft\\Windows\\History"},
        {platform::CSIDL_FONTS, "C:\\windows\\Fonts"},
        {platform::CSIDL_COMMON_DESKTOPDIRECTORY, "C:\\users\\Public\\Desktop"},
        {platform::CSIDL_COMMON_PROGRAMS, "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"},
        {platform::CSIDL_COMMON_STARTUP,
         "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp"},
        {platform::CSIDL_COMMON_FAVORITES, "C:\\users\\tester\\Favorites"},
        {platform::CSIDL_COMMON_APPDATA, "C:\\ProgramData"},
        {platform::CSIDL_WINDOWS, "C:\\windows"},
        {platform::CSIDL_SYSTEM, "C:\\windows\\system32"},
        {platform::CSIDL_SYSTEMX86, "C:\\windows\\syswow64"},
        {platform::CSIDL_PROFILE, "C:\\users\\tester"},
        // A 64-bit prefix, seen as a 32-bit program sees it.
        {platform::CSIDL_PROGRAM_FILES, "C:\\Program Files (x86)"},
        {platform::CSIDL_PROGRAM_FILES_COMMON, "C:\\Program Files (x86)\\Common Files"},
        {platform::CSIDL_PROGRAM_FILESX86, "C:\\Program Files (x86)"},
        {platform::CSIDL_PROGRAM_FILES_COMMONX86, "C:\\Program Files (x86)\\Common Files"},
        // No folder: a virtual one and numbers that name nothing.
        {0x03, ""},
        {0x99, ""},
        {-1, ""},
    });

    // Folders follow USER at each call: with the same hive, changing it moves the desktop and
    // profile to bob. The variable stays set for the rest of the process.
    setenv("USER", "bob", 1);
    ExpectFolders(
        {{platform::CSIDL_DESKTOP, "C:\\users\\bob\\Desktop"}, {platform::CSIDL_PROFILE, "C:\\users\\bob"}});
}

TEST(ShellFolders, Win32HivesHaveNo32BitFolders) {
    TTempMachine machine;
    machine.UseFixtureRegistry("win32");
    // On a 32-bit prefix the x86 CSIDLs name the same places as the native ones, and the 32-bit
    // system folder is system32.
    ExpectFolders({
        {platform::CSIDL_PROGRAM_FILESX86, "C:\\Program Files"},
        {platform::CSIDL_PROGRAM_FILES_COMMONX86, "C:\\Program Files\\Common Files"},
        {platform::CSIDL_SYSTEMX86, "C:\\windows\\system32"},
        {platform::CSIDL_COMMON_STARTMENU, "C:\\ProgramData\\Microsoft\\Windows\\Start Menu"},
    });
}

TEST(ShellFolders, CachedShellFoldersThenWinesLayout) {
    TTempMachine machine;
    // Without any registry: Wine's default layout.
    ExpectFolders({
        {platform::CSIDL_DESKTOP, "C:\\users\\tester\\Desktop"},
        {platform::CSIDL_COOKIES, "C:\\users\\tester\\AppData\\Local\\Microsoft\\Windows\\INetCookies"},
        {platform::CSIDL_COMMON_STARTMENU, "C:\\ProgramData\\Microsoft\\Windows\\Start Menu"},
        {platform::CSIDL_COMMON_FAVORITES, "C:\\users\\tester\\Favorites"},
        {platform::CSIDL_PROGRAM_FILES_COMMON, "C:\\Program Files\\Common Files"},
    });

    const std::string explorer = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\";
    THiveBuilder user(THiveBuilder::User);
    // User Shell Folders comes first. Desktop expands %USERPROFILE% and loses its trailing
    // backslash. Personal (an unknown variable), Favorites (a DWORD) and Recent (only blanks) each
    // fall back to their cached Shell Folders value.
    user.Key(explorer + "User Shell Folders")
        .ExpandString("Desktop", "%USERPROFILE%\\My Desk\\")
        .ExpandString("Personal", "%NOSUCHVARIABLE%\\Documents")
        .Dword("Favorites", 7)
        .ExpandString("Recent", "  ");
    // The cached values: Desktop's is never used, because its User Shell Folders entry expands.
    // Recent's is relative, so it is rejected too and the default layout answers.
    user.Key(explorer + "Shell Folders")
        .String("Desktop", "D:\\ignored")
        .String("Personal", "D:\\Cached Documents")
        .String("Favorites", "D:\\Cached Favorites")
        .String("Recent", "relative\\recent");
    machine.WriteRegistryFile("user.reg", user.Text());
    THiveBuilder system(THiveBuilder::System, false);
    // Common folders come from the system hive's Shell Folders, under their own value names such
    // as "Common Desktop"; folders that are absent there, such as Common Documents, keep the
    // default layout.
    system.Key(explorer + "Shell Folders").String("Common Desktop", "E:\\All Desk");
    // With this hive, CSIDL_PROGRAM_FILES comes from ProgramFilesDir in the plain CurrentVersion
    // key.
    system.Key("Software\\Microsoft\\Windows\\CurrentVersion").String("ProgramFilesDir", "D:\\Apps");
    machine.WriteRegistryFile("system.reg", system.Text());
    ExpectFolders({
        {platform::CSIDL_DESKTOP, "C:\\users\\tester\\My Desk"},
        // An unexpandable or non-text value falls back to the cached path.
        {platform::CSIDL_PERSONAL, "D:\\Cached Documents"},
        {platform::CSIDL_FAVORITES, "D:\\Cached Favorites"},
        // A path that is no full path is no folder: the default layout.
        {platform::CSIDL_RECENT, "C:\\users\\tester\\AppData\\Roaming\\Microsoft\\Windows\\Recent"},
        {platform::CSIDL_COMMON_DESKTOPDIRECTORY, "E:\\All Desk"},
        {platform::CSIDL_COMMON_DOCUMENTS, "C:\\users\\Public\\Documents"},
        {platform::CSIDL_PROGRAM_FILES, "D:\\Apps"},
    });
}

TEST(ShellFolders, ExpandEnvironmentStrings) {
    TTempMachine machine;
    machine.UseFixtureRegistry("win64");
    // Variable names match regardless of case. An unknown name, a lone percent sign and an empty
    // pair stay as written, while the rest of the text still expands, as "%NOPE%\\%USERPROFILE%"
    // shows.
    struct {
        const char* Text;
        const char* Expanded;
    } cases[] = {
        {"%USERPROFILE%\\Desktop", "C:\\users\\tester\\Desktop"},
        {"%userprofile%", "C:\\users\\tester"},
        {"%SystemRoot%\\system32\\svchost.exe -k netsvcs", "C:\\windows\\system32\\svchost.exe -k netsvcs"},
        {"%windir%|%SystemDrive%|%HOMEPATH%|%USERNAME%", "C:\\windows|C:|\\users\\tester|tester"},
        {"%APPDATA%;%LOCALAPPDATA%;%TEMP%",
         "C:\\users\\tester\\AppData\\Roaming;C:\\users\\tester\\AppData\\Local;C:\\users\\tester\\Temp"},
        {"%ProgramData%|%ALLUSERSPROFILE%|%PUBLIC%", "C:\\ProgramData|C:\\ProgramData|C:\\users\\Public"},
        // A 32-bit program's environment on a 64-bit prefix.
        {"%ProgramFiles%|%ProgramFiles(x86)%|%ProgramW6432%",
         "C:\\Program Files (x86)|C:\\Program Files (x86)|C:\\Program Files"},
        {"%CommonProgramFiles%|%CommonProgramFiles(x86)%|%CommonProgramW6432%",
         "C:\\Program Files (x86)\\Common Files|C:\\Program Files (x86)\\Common Files|C:\\Program "
         "Files\\Common Files"},
        {"%NOPE%\\%USERPROFILE%", "%NOPE%\\C:\\users\\tester"},
        {"100% sure", "100% sure"},
        {"%%", "%%"},
        {"", ""},
    };
    for (const auto& item : cases)
        EXPECT_EQ(platform::ExpandEnvironmentStrings(item.Text), item.Expanded) << item.Text;
}

// On a 64-bit prefix a 32-bit program's folders come from its own CurrentVersion key and its environment
// from the 64-bit key's "(x86)" values, %ProgramW6432% from its plain ones; the service manager, a 64-bit
// program, has the plain ones. Every value differs here, so that each shows where it was read.
TEST(ShellFolders, A64BitPrefixsFoldersAndEnvironmentComeFromTheValuesOfTheirViews) {
    TTempMachine machine;
    const std::string currentVersion = "Software\\Microsoft\\Windows\\CurrentVersion";
    THiveBuilder system(THiveBuilder::System);
    // The 64-bit key holds what the service manager's environment sees in its plain values, and
    // what a 32-bit program's environment sees in its "(x86)" values.
    system.Key(currentVersion)
        .String("ProgramFilesDir", "C:\\Apps64")
        .String("ProgramFilesDir (x86)", "C:\\Env32")
        .String("CommonFilesDir", "C:\\Apps64\\Shared")
        .String("CommonFilesDir (x86)", "C:\\Env32\\Shared");
    // Wow6432Node holds the 32-bit programs' own CurrentVersion key, and GetSpecialFolderPath
    // reads both the plain and the x86 Program Files folders from it.
    system.Key("Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion")
        .String("ProgramFilesDir", "C:\\Apps32")
        .String("ProgramFilesDir (x86)", "C:\\Apps32x")
        .String("CommonFilesDir", "C:\\Apps32\\Shared")
        .String("CommonFilesDir (x86)", "C:\\Apps32x\\Shared");
    machine.WriteRegistryFile("system.reg", system.Text());
    // The system folders come out as system32 and syswow64 under the Windows folder, although the
    // hive names neither.
    ExpectFolders({
        {platform::CSIDL_PROGRAM_FILES, "C:\\Apps32"},
        {platform::CSIDL_PROGRAM_FILESX86, "C:\\Apps32x"},
        {platform::CSIDL_PROGRAM_FILES_COMMON, "C:\\Apps32\\Shared"},
        {platform::CSIDL_PROGRAM_FILES_COMMONX86, "C:\\Apps32x\\Shared"},
        {platform::CSIDL_SYSTEM, "C:\\windows\\system32"},
        {platform::CSIDL_SYSTEMX86, "C:\\windows\\syswow64"},
    });
    const std::string variables = "%ProgramFiles%|%ProgramFiles(x86)%|%ProgramW6432%|%CommonProgramFiles%|"
                                  "%CommonProgramFiles(x86)%|%CommonProgramW6432%";
    // For a 32-bit program, %ProgramFiles% and %ProgramFiles(x86)% both take "ProgramFilesDir
    // (x86)" and %ProgramW6432% takes the plain value. The native expansion differs only in the
    // first and fourth entries, which take the plain values.
    EXPECT_EQ(platform::ExpandEnvironmentStrings(variables),
              "C:\\Env32|C:\\Env32|C:\\Apps64|C:\\Env32\\Shared|C:\\Env32\\Shared|C:\\Apps64\\Shared");
    EXPECT_EQ(platform::ExpandNativeEnvironmentStrings(variables),
              "C:\\Apps64|C:\\Env32|C:\\Apps64|C:\\Apps64\\Shared|C:\\Env32\\Shared|C:\\Apps64\\Shared");

    // Without the values: where Wine puts the folders.
    machine.WriteRegistryFile("system.reg", THiveBuilder(THiveBuilder::System).Text());
    ExpectFolders({
        {platform::CSIDL_PROGRAM_FILES, "C:\\Program Files (x86)"},
        {platform::CSIDL_PROGRAM_FILES_COMMON, "C:\\Program Files (x86)\\Common Files"},
    });
    EXPECT_EQ(platform::ExpandEnvironmentStrings("%ProgramFiles%|%ProgramW6432%"),
              "C:\\Program Files (x86)|C:\\Program Files");

    // A 32-bit prefix has one of each, and no 64-bit variables.
    machine.UseFixtureRegistry("win32");
    // On a 32-bit prefix both expanders give the same result, and the W6432 variables stay
    // unexpanded like unknown names.
    for (auto expand : {platform::ExpandEnvironmentStrings, platform::ExpandNativeEnvironmentStrings})
        EXPECT_EQ(expand("%ProgramFiles%|%CommonProgramFiles%|%ProgramW6432%|%CommonProgramW6432%"),
                  "C:\\Program Files|C:\\Program Files\\Common Files|%ProgramW6432%|%CommonProgramW6432%");
    ExpectFolders({{platform::CSIDL_PROGRAM_FILES, "C:\\Program Files"},
                   {platform::CSIDL_PROGRAM_FILES_COMMON, "C:\\Program Files\\Common Files"}});
}

// Real Wine makes a 64-bit prefix: its 64-bit cmd shows the variables that both kinds of program share and
// its own (the service manager's), and its registry the 32-bit programs' folders.
TEST(RealWine64, FoldersAndEnvironmentAreThoseWineGivesTheViews) {
    // The test needs a real Wine; without one it is skipped rather than failed.
    if (!TRealWine::Installed())
        GTEST_SKIP() << "Debian's Wine is not installed";
    TTempMachine machine;
    TRealWine wine;
    ASSERT_TRUE(wine.Boot());
    // Echoes one variable through Wine's cmd and strips the trailing CR and LF characters, so the
    // output can be compared with the expansion directly.
    auto shown = [&wine](const std::string& variable) {
        std::string output;
        wine.Run({"cmd", "/c", "echo", variable}, &output);
        while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
            output.pop_back();
        return output;
    };
    // These variables are the same for 32-bit and 64-bit programs, so the 64-bit cmd serves as a
    // reference for the 32-bit expansion.
    for (const char* shared :
         {"%ProgramW6432%", "%CommonProgramW6432%", "%ProgramFiles(x86)%", "%CommonProgramFiles(x86)%"})
        EXPECT_EQ(platform::ExpandEnvironmentStrings(shared), shown(shared)) << shared;
    // ProgramFiles and CommonProgramFiles differ between the two kinds of program. cmd shows the
    // 64-bit ones, which the native expansion must match.
    for (const char* native : {"%ProgramFiles%", "%CommonProgramFiles%"})
        EXPECT_EQ(platform::ExpandNativeEnvironmentStrings(native), shown(native)) << native;
    // A 32-bit program's ProgramFiles and CommonProgramFiles are the (x86) values that cmd shows.
    EXPECT_EQ(platform::ExpandEnvironmentStrings("%ProgramFiles%|%CommonProgramFiles%"),
              shown("%ProgramFiles(x86)%") + "|" + shown("%CommonProgramFiles(x86)%"));

    // The 32-bit programs' own record of their folders, or where Wine's 32-bit half (not installed
    // everywhere) has not made it, the 64-bit key's record of the 32-bit places.
    const struct {
        int Csidl;
        const char* ValueName;
        const char* ValueOf64BitKey;
    } recorded[] = {{platform::CSIDL_PROGRAM_FILES, "ProgramFilesDir", "ProgramFilesDir (x86)"},
                    {platform::CSIDL_PROGRAM_FILES_COMMON, "CommonFilesDir", "CommonFilesDir (x86)"},
                    {platform::CSIDL_PROGRAM_FILESX86, "ProgramFilesDir (x86)", "ProgramFilesDir (x86)"}};
    for (const auto& folder : recorded) {
        const std::string key = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion";
        std::string output;
        // If the 32-bit view lacks the value, the query fails and the test reads the 64-bit key's
        // (x86) value instead, which must then exist.
        if (wine.Run({"reg", "query", key, "/v", folder.ValueName, "/reg:32"}, &output) != 0) {
            ASSERT_EQ(wine.Run({"reg", "query", key, "/v", folder.ValueOf64BitKey, "/reg:64"}, &output), 0);
        }
        const std::string path = platform::GetSpecialFolderPath(folder.Csidl);
        // The match uses reg's line layout (REG_SZ, four spaces, the data, then CRLF), so the path
        // must equal the recorded data exactly.
        EXPECT_NE(output.find("REG_SZ    " + path + "\r\n"), std::string::npos) << output;
        // The folder must also exist in the booted prefix.
        EXPECT_TRUE(platform::DirectoryExists(path)) << path;
    }
    // For 32-bit programs on this 64-bit prefix, Program Files is the (x86) folder.
    EXPECT_EQ(platform::GetSpecialFolderPath(platform::CSIDL_PROGRAM_FILES), "C:\\Program Files (x86)");
}

TEST(ShellFolders, AllSpecialFoldersHoldTheKnownFoldersAndTheProfile) {
    TTempMachine machine;
    machine.UseFixtureRegistry("win64");
    // Only membership is checked, so the list may hold other paths in any order. It must include
    // the users root, both profiles, ProgramData and known folders such as Downloads and LocalLow.
    auto all = platform::AllSpecialFolderPaths();
    for (const char* expected :
         {"C:\\users", "C:\\users\\tester", "C:\\users\\Public", "C:\\ProgramData",
          "C:\\users\\tester\\Downloads", "C:\\users\\tester\\AppData\\LocalLow", "C:\\users\\tester\\Links",
          "C:\\users\\tester\\Music", "C:\\windows\\syswow64", "C:\\Program Files\\Common Files",
          "C:\\users\\Public\\Videos"})
        EXPECT_NE(std::find(all.begin(), all.end(), expected), all.end()) << expected;
}

} // namespace
