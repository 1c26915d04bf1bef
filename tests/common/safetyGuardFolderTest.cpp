/*
 * Tests the safety guard that decides which folders, files, shell entries and processes an
 * uninstall may remove. It checks the guard both through safetyGuard's predicates and through the
 * public delete helpers, the registry operation and the database operation. Fixtures build a
 * Wine-like prefix whose personal folders are links into a Linux home folder. They then check that
 * every spelling of a system or personal folder is refused, whether through case, slashes, "..",
 * Z:, D: or links, while the program's own folders and files stay deletable. The PersonalFiles
 * case points a hostile registry and database at the home folder, and compares a snapshot of the
 * home taken before and after.
 */
#include "common/opUninstallFile.h"
#include "common/opUninstallRegistry.h"
#include "common/publicFun.h"
#include "common/safetyGuard.h"
#include "platform/processes.h"
#include "platform/winePath.h"
#include "support/hiveBuilder.h"
#include "support/tempMachine.h"
#include "tools/databaseWriter.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A prefix as Wine makes it for a person: the user's Desktop, Documents, Downloads, Pictures and Templates
// are links into the home folder (Pictures and Templates to the home folder itself, as Wine does when no
// such folder exists there).
class GuardedMachine : public ::testing::Test {
protected:
    // Uses the win64 fixture registry, so the shell folders of tester resolve as they would in a
    // 64-bit prefix.
    void SetUp() override {
        FMachine.UseFixtureRegistry("win64");
        const fs::path profile = FMachine.HostPath("C:\\users\\tester");
        // The real Desktop folder is removed first, because create_symlink fails where the name
        // already exists.
        fs::remove_all(profile / "Desktop");
        for (const char* name : {"Desktop", "Documents", "Downloads"}) {
            fs::create_directories(FMachine.Home() / name);
            fs::create_symlink(FMachine.Home() / name, profile / name);
        }
        // Pictures links to the home folder itself, so deleting anything through it would reach
        // the whole home.
        fs::create_symlink(FMachine.Home(), profile / "Pictures");
        FMachine.MakeLink("C:\\users\\tester\\AppData\\Roaming\\Microsoft\\Windows\\Templates",
                          FMachine.Home());
        // Real folders for the allowed cases, so the guard is asked about existing places as well
        // as a missing one.
        for (const char* folder :
             {"C:\\windows\\syswow64", "C:\\windows\\Fonts", "C:\\Program Files\\Acme\\data",
              "C:\\Program Files (x86)\\Acme\\Helper", "C:\\ProgramData\\AcmeCorp",
              "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\AcmeCorp",
              "C:\\users\\tester\\AppData\\Roaming\\AcmeCorp",
              "C:\\users\\tester\\AppData\\Local\\BetaWidget", "C:\\users\\Public\\Desktop\\Acme"})
            FMachine.MakeFolder(folder);
        fs::create_directories(FMachine.Home() / "Desktop" / "Acme Folder");
        // Program folders that are links to what must stay.
        FMachine.MakeLink("C:\\Program Files\\ToHome", FMachine.Home());
        FMachine.MakeLink("C:\\Program Files\\ToDesktop", FMachine.Home() / "Desktop");
        FMachine.MakeLink("C:\\Program Files\\ToWindows", FMachine.DriveC() / "windows");
        // A link to the file system root, which must be refused like the root itself.
        FMachine.MakeLink("C:\\Program Files\\ToRoot", "/");
        // A link whose target is an ordinary program folder, so removing it is allowed.
        FMachine.MakeLink("C:\\Program Files\\ToAcme", FMachine.DriveC() / "Program Files" / "Acme");
    }

    // Turns a host path into its Windows spelling.
    std::string Z(const fs::path& path) const { return platform::ToWindowsPath(path); }
    // The Z: spelling of a place in drive_c.
    std::string ThroughZ(const std::string& below) const {
        // For example, with drive_c at /t/p/drive_c and "windows/system32", the result is
        // "Z:/t/p/drive_c/windows/system32", and the replace below turns it into
        // "Z:\t\p\drive_c\windows\system32".
        std::string path = "Z:" + (FMachine.DriveC() / below).string();
        std::replace(path.begin(), path.end(), '/', '\\');
        return path;
    }

    TTempMachine FMachine;
};

TEST_F(GuardedMachine, RefusesSystemAndSpecialFoldersAndWhatHoldsThem) {
    // Each entry is a drive root, a relative or UNC path, a system, special or Linux folder, or
    // another spelling of one or a link to one; every entry must be refused.
    const std::string refused[] = {
        // Drive roots and what is no full path.
        "C:\\",
        "C:",
        "c:/",
        "D:\\",
        "Z:\\",
        "",
        "   ",
        "Program Files\\Acme",
        "\\Program Files\\Acme",
        "\\\\server\\share\\folder",
        // The Windows folders.
        "C:\\windows",
        "c:\\WINDOWS\\",
        "C:\\windows\\system32",
        "C:\\windows\\SysWOW64",
        "C:\\windows\\Fonts",
        "C:\\windows\\temp",
        "C:\\Program Files",
        "C:\\Program Files (x86)",
        "C:\\Program Files\\Common Files",
        "C:\\Program Files (x86)\\Common Files",
        // This is a 64-bit prefix: both views' System and Program Files folders, however named.
        "C:\\windows\\sysnative",
        "C:\\Windows\\SysNative\\",
        "C:\\windows\\temp\\..\\sysnative",
        "C:/PROGRAM FILES (X86)/COMMON FILES",
        ThroughZ("windows/system32"),
        ThroughZ("windows/syswow64"),
        ThroughZ("Program Files (x86)"),
        ThroughZ("Program Files/Common Files"),
        // Special folders, the profile and what holds them.
        "C:\\users",
        "C:\\users\\tester",
        "C:\\USERS\\TESTER\\",
        "C:\\users\\Public",
        "C:\\users\\Public\\Desktop",
        "C:\\ProgramData",
        "C:\\ProgramData\\Microsoft",
        "C:\\ProgramData\\Microsoft\\Windows\\Start Menu",
        "C:\\users\\tester\\Desktop",
        "C:\\users\\tester\\Documents",
        "C:\\users\\tester\\Downloads",
        "C:\\users\\tester\\Pictures",
        "C:\\users\\tester\\AppData",
        "C:\\users\\tester\\AppData\\Roaming",
        "C:\\users\\tester\\AppData\\Local",
        "C:\\users\\tester\\AppData\\LocalLow",
        "C:\\users\\tester\\Temp",
        "C:\\users\\tester\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp",
        "C:\\users\\tester\\AppData\\Roaming\\Microsoft\\Windows\\Templates",
        // Other spellings of the same folders.
        "C:\\Program Files\\Acme\\..",
        "C:/Program Files/./",
        "C:\\Program Files\\\\",
        "C:\\windows\\system32\\..\\..\\users",
        "C:\\..\\..\\windows",
        // Links whose real place must stay: the home folder, a special folder, the Windows folder, "/".
        "C:\\Program Files\\ToHome",
        "C:\\Program Files\\ToDesktop",
        "C:\\Program Files\\ToWindows",
        "C:\\Program Files\\ToRoot",
        // Linux places: the home folder and what holds it, top folders, the prefix, the program's own folder.
        Z(FMachine.Home()),
        Z(FMachine.Root()),
        "Z:\\usr",
        "Z:\\etc\\",
        Z(FMachine.Prefix()),
        Z(FMachine.DriveC()),
        FMachine.ProgramFolderWindows(),
    };
    // A failing case prints its path, so the failure shows which spelling got through.
    for (const auto& folder : refused)
        EXPECT_FALSE(safetyGuard::MayDeleteFolder(folder)) << folder;
}

// Folders below Program Files, ProgramData, AppData, the public Desktop and even the Windows and
// system folders may go. So may a Program Files folder that does not exist, and a link that
// resolves to a program folder.
TEST_F(GuardedMachine, AllowsProgramFolders) {
    for (const char* folder : {
             "C:\\Program Files\\Acme",
             "C:\\Program Files\\Acme\\",
             "c:\\program files\\acme\\DATA",
             "C:\\Program Files (x86)\\Acme\\Helper",
             "C:\\ProgramData\\AcmeCorp",
             "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\AcmeCorp",
             "C:\\users\\tester\\AppData\\Roaming\\AcmeCorp",
             "C:\\users\\tester\\AppData\\Local\\BetaWidget",
             "C:\\users\\Public\\Desktop\\Acme",
             "C:\\windows\\Acme",
             "C:\\windows\\system32\\Acme",
             "C:\\windows\\sysnative\\Acme",
             "C:\\Program Files\\Never There",
             "C:\\Program Files\\ToAcme",
         })
        EXPECT_TRUE(safetyGuard::MayDeleteFolder(folder)) << folder;
}

// Every file and folder below a Linux folder with its content ("/" marks a folder), links as their target
// text.
std::map<std::string, std::string> TreeOf(const fs::path& root) {
    // Keys are paths relative to the root, and the map keeps them in order, so two snapshots
    // compare as a whole.
    std::map<std::string, std::string> tree;
    // recursive_directory_iterator does not descend into links to folders by default, so each link
    // is recorded once as a link.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = fs::relative(it->path(), root).string();
        if (it->is_symlink()) {
            // Recording a link's target text means that a retargeted link also counts as a change.
            tree[name] = "-> " + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            tree[name] = "/";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            // A file's whole content is recorded, so a file that was rewritten also shows up as a
            // change.
            tree[name] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return tree;
}

// A removal led by a hostile database and registry at the person's own files: the profile's Desktop is a
// link into the home folder (to the home folder itself, or to ~/Desktop), Z: is "/" and D: a link to the
// home folder. Parameter: whether the Desktop is the home folder itself.
class PersonalFiles : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        const fs::path home = FMachine.Home();
        for (const auto& [name, content] :
             std::map<std::string, std::string>{{".ssh/id_rsa", "secret"},
                                                {".ssh/config", "Host *"},
                                                {".bashrc", "alias ll='ls -l'"},
                                                {"Desktop/Photos/cat.jpg", "jpeg"},
                                                {"Desktop/notes.txt", "notes"},
                                                {"Documents/report.odt", "report"}})
            FMachine.WriteHostFile(home / name, content);
        // The parameter selects the Desktop's target: the home folder itself, or its Desktop
        // subfolder.
        const fs::path desktop = GetParam() ? home : home / "Desktop";
        fs::remove_all(FMachine.HostPath("C:\\users\\tester\\Desktop"));
        fs::create_symlink(desktop, FMachine.HostPath("C:\\users\\tester\\Desktop"));
        // The dosdevices entry makes the prefix's D: drive the home folder.
        fs::create_symlink(home, FMachine.Prefix() / "dosdevices" / "d:");
        // The one file on the linked Desktop that belongs to the program and is expected to be
        // deleted.
        FMachine.WriteHostFile(desktop / "Acme Tool.lnk", "shortcut");
        FMachine.WriteFile("C:\\Program Files\\Acme\\acme.exe", "MZ");
        FHomeBefore = TreeOf(home);
        // The shortcut is left out of the snapshot, because the test expects it to be gone at the
        // end.
        FHomeBefore.erase(fs::relative(desktop / "Acme Tool.lnk", home).string());
    }

    // The Z: path of a home entry, keeping the host's forward slashes.
    std::string Z(const std::string& inHome) const { return "Z:" + (FMachine.Home() / inHome).string(); }

    TTempMachine FMachine;
    std::map<std::string, std::string> FHomeBefore;
};

TEST_P(PersonalFiles, AHostileRemovalTakesOnlyTheProgramsOwnFiles) {
    // Install folders from probe values: through the linked Desktop, Z: and D:.
    const char* desktopValues[] = {"C:\\users\\tester\\Desktop\\.ssh\\tool.exe",
                                   "C:\\users\\tester\\Desktop\\Photos\\tool.exe",
                                   "C:\\users\\tester\\Desktop\\Desktop\\Photos\\tool.exe"};
    // A 32-bit prefix, where "{pf}" is Program Files.
    THiveBuilder system(THiveBuilder::System, false);
    system.Key("Software\\Acme")
        .String("Desk1", desktopValues[0])
        .String("Desk2", desktopValues[1])
        .String("Desk3", desktopValues[2])
        .String("Zed", Z(".ssh/tool.exe"))
        .String("Dee", "D:\\Documents\\tool.exe")
        .String("Own", "C:\\Program Files\\Acme\\acme.exe");
    FMachine.WriteRegistryFile("system.reg", system.Text());
    platform::TStringList keys;
    platform::TStringList values;
    // The two lists are filled side by side, so the key and the value at the same index name one
    // registry value.
    for (const char* name : {"Desk1", "Desk2", "Desk3", "Zed", "Dee", "Own"}) {
        keys.Add("HKEY_LOCAL_MACHINE\\Software\\Acme");
        values.Add(name);
    }
    platform::TStringList folders;
    TURegistryOp registry;
    // Derives an install folder from each value's path; these paths reach the home folder through
    // the Desktop link, Z: and D:.
    registry.GetFoldersFromValues(keys, values, folders);
    ASSERT_GE(folders.Count(), 3) << "the values must name existing folders of the home";
    for (const std::string& folder : folders) {
        // A folder counts as the program's own when its text contains "acme"; deleting any other
        // folder must be refused.
        const bool own = folder.find("acme") != std::string::npos;
        EXPECT_EQ(DeleteFolderTree(folder), own) << folder;
    }

    // Database items through the same places, and the program's own file.
    TDatabaseWriter writer;
    // Database items that name personal files through the {cur} profile, Z: and D:, plus one {pf}
    // file of the program itself.
    writer.Add("acme", "Acme Tool", 1)
        .File(1, "\\users{cur}\\Desktop\\.ssh\\id_rsa")
        .File(1, "\\users{cur}\\Desktop\\notes.txt")
        .File(1, "\\users{cur}\\Desktop\\.bashrc")
        .File(1, Z(".ssh/config"))
        .File(1, "D:\\.bashrc")
        .File(1, "D:\\Documents\\report.odt")
        .File(1, "{pf}\\Acme\\readme.txt");
    // The database files are written into the program's own folder, where TUFileOp reads them.
    writer.WriteFiles(FMachine.ProgramFolder());
    FMachine.WriteFile("C:\\Program Files\\Acme\\readme.txt", "own");
    TUFileOp database("", "");
    platform::TStringList items;
    ASSERT_GE(database.GetLeftoverItems("Acme Tool", 1, items, 1), 4);
    for (const std::string& item : items) {
        // The first character of each item is dropped before the rest is used as a path.
        const std::string path = item.substr(1);
        // Only the program's readme may be deleted; every personal file must be refused.
        EXPECT_EQ(DeleteItemFile(path), path == "C:\\Program Files\\Acme\\readme.txt") << path;
    }
    // The program's files themselves, beside the databases, are no item of any program.
    EXPECT_FALSE(DeleteItemFile(FMachine.ProgramFolderWindows() + "KV.dat"));

    // Shell entries: the program's own shortcut on the linked Desktop goes; a name that is no shortcut, and
    // any folder there, stay.
    EXPECT_TRUE(DeleteShellEntryFile("C:\\users\\tester\\Desktop\\Acme Tool.lnk"));
    EXPECT_FALSE(DeleteShellEntryFile("C:\\users\\tester\\Desktop\\.bashrc"));
    EXPECT_FALSE(DeleteShellEntryFile("C:\\users\\tester\\Desktop\\notes.txt"));
    EXPECT_FALSE(DeleteShellEntryTree("C:\\users\\tester\\Desktop\\.ssh"));
    EXPECT_FALSE(DeleteShellEntryTree("C:\\users\\tester\\Desktop\\Photos"));
    // A shortcut name outside the folders that hold shell entries is refused even though it ends
    // in ".lnk".
    EXPECT_FALSE(DeleteShellEntryFile("C:\\users\\tester\\Documents\\Acme Tool.lnk"));

    // Apart from the shortcut, the home folder must match its snapshot in every file, folder and
    // link.
    EXPECT_EQ(TreeOf(FMachine.Home()), FHomeBefore);
    EXPECT_FALSE(fs::exists(FMachine.HostPath("C:\\Program Files\\Acme\\acme.exe")));
    EXPECT_FALSE(fs::exists(FMachine.HostPath("C:\\Program Files\\Acme\\readme.txt")));
}

INSTANTIATE_TEST_SUITE_P(Desktops, PersonalFiles, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? std::string("DesktopIsTheHome")
                                                : std::string("DesktopInTheHome");
                         });

// In the Start Menu, a program's group folder may go as a whole tree. StartUp and Programs itself
// are special folders and stay.
TEST(ShellEntryGuard, AMenuFolderGoesAsATreeButNoSpecialFolder) {
    TTempMachine machine;
    const std::string programs =
        "C:\\users\\tester\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs";
    machine.WriteFile(programs + "\\Acme\\Acme Tool.lnk", "shortcut");
    machine.MakeFolder(programs + "\\StartUp");
    EXPECT_FALSE(DeleteShellEntryTree(programs + "\\StartUp"));
    EXPECT_FALSE(DeleteShellEntryTree(programs));
    EXPECT_TRUE(DeleteShellEntryTree(programs + "\\Acme"));
    EXPECT_FALSE(fs::exists(machine.HostPath(programs + "\\Acme")));
    EXPECT_TRUE(fs::exists(machine.HostPath(programs + "\\StartUp")));
}

TEST(ShellEntryGuard, RefusesBlankNamesAndNamesThatLeadElsewhere) {
    // Refused names: blank names, names made only of dots, path traversal, absolute and UNC paths,
    // empty path parts, drive letters, streams, wildcards, control characters and an embedded NUL.
    for (const std::string& name : {std::string(""),
                                    std::string("  "),
                                    std::string("\t"),
                                    std::string("."),
                                    std::string(".."),
                                    std::string("..."),
                                    std::string(" .. "),
                                    std::string(". ."),
                                    std::string("..\\Desktop"),
                                    std::string("../Desktop"),
                                    std::string("Vendor\\..\\..\\x.lnk"),
                                    std::string("Vendor\\.\\x.lnk"),
                                    std::string("Vendor\\.."),
                                    std::string("Vendor/ ../x.lnk"),
                                    std::string("\\x.lnk"),
                                    std::string("/x.lnk"),
                                    std::string("\\\\server\\share\\x.lnk"),
                                    std::string("Vendor\\"),
                                    std::string("Vendor\\\\x.lnk"),
                                    std::string("Vendor//x.lnk"),
                                    std::string("C:x.lnk"),
                                    std::string("C:\\x.lnk"),
                                    std::string("Vendor\\C:x.lnk"),
                                    std::string("x.lnk:stream"),
                                    std::string("*"),
                                    std::string("*.lnk"),
                                    std::string("Vendor\\*"),
                                    std::string("a?b"),
                                    std::string("a|b"),
                                    std::string("x\0y", 3),
                                    std::string("Vendor\\x\ny.lnk")})
        EXPECT_FALSE(safetyGuard::MayDeleteShellEntry(name)) << name;
    // Allowed names: UTF-8 text, double dots inside a name, a leading dot, a name without ".lnk",
    // and one or two group folders with either slash, including a leading space.
    for (const char* name :
         {"Acme Tool.lnk", "Acme Tool (All Users).lnk", "M\xC3\xBCller Caf\xC3\xA9.lnk", "foo..bar.lnk",
          ".hidden.lnk", "AcmeCorp Acme Tool", "Vendor\\Tool.lnk", "Vendor/Tool.lnk",
          "Vendor\\Tools\\Tool.lnk", " Vendor\\ Tool.lnk", "Vendor 1.0\\Tool.lnk"})
        EXPECT_TRUE(safetyGuard::MayDeleteShellEntry(name)) << name;
}

// A shortcut in a group folder of a menu goes as a file, also where Wine links the desktop into the home
// folder; a name whose folders lead through a link elsewhere does not.
TEST(ShellEntryGuard, AShortcutInAGroupFolderGoesAsAFile) {
    TTempMachine machine;
    const std::string programs =
        "C:\\users\\tester\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs";
    const std::string desktop = "C:\\users\\tester\\Desktop";
    machine.WriteFile(programs + "\\Vendor\\Tool.lnk", "shortcut");
    const fs::path linkedDesktop = machine.Home() / "Desktop";
    machine.WriteHostFile(linkedDesktop / "Vendor" / "Tool.lnk", "shortcut");
    machine.WriteHostFile(linkedDesktop / "Vendor" / "notes.txt", "keep");
    machine.WriteHostFile(machine.Home() / "Documents" / "Tool.lnk", "keep");
    fs::remove_all(machine.HostPath(desktop));
    fs::create_directory_symlink(linkedDesktop, machine.HostPath(desktop));
    // Elsewhere is a link on the linked Desktop that leads into Documents.
    fs::create_directory_symlink(machine.Home() / "Documents", linkedDesktop / "Elsewhere");

    EXPECT_TRUE(safetyGuard::MayDeleteShellEntryFile(programs + "\\Vendor\\Tool.lnk"));
    EXPECT_TRUE(safetyGuard::MayDeleteShellEntryFile(desktop + "\\Vendor\\Tool.lnk"));
    EXPECT_FALSE(safetyGuard::MayDeleteShellEntryFile(desktop + "\\Vendor\\notes.txt"));
    // A path that reaches Documents, through a link or through "..", is refused even though it
    // names a shortcut.
    EXPECT_FALSE(safetyGuard::MayDeleteShellEntryFile(desktop + "\\Elsewhere\\Tool.lnk"));
    EXPECT_FALSE(safetyGuard::MayDeleteShellEntryFile(desktop + "\\Vendor\\..\\..\\Documents\\Tool.lnk"));
    // A group folder on the Desktop may not go as a tree, even though a shortcut inside it may go
    // as a file.
    EXPECT_FALSE(safetyGuard::MayDeleteShellEntryTree(desktop + "\\Vendor"));
    // Only the folders of shell entries hold them.
    EXPECT_FALSE(safetyGuard::MayDeleteShellEntryFile("C:\\windows\\Vendor\\Tool.lnk"));
    EXPECT_FALSE(safetyGuard::MayDeleteShellEntryFile("C:\\users\\tester\\Documents\\Vendor\\Tool.lnk"));
    // Deleting through the linked Desktop removes the shortcut in the home's Desktop and leaves
    // the Tool.lnk in Documents alone.
    EXPECT_TRUE(DeleteShellEntryFile(desktop + "\\Vendor\\Tool.lnk"));
    EXPECT_FALSE(fs::exists(linkedDesktop / "Vendor" / "Tool.lnk"));
    EXPECT_TRUE(fs::exists(machine.Home() / "Documents" / "Tool.lnk"));
}

TEST(ProcessGuard, RefusesTheProgramItsParentsUpdateAndWinesOwnProcesses) {
    TTempMachine machine;
    // Covers the current process, its parent, process ids 1 and 0, update programs, Wine's own
    // processes and the machine's programs.
    const uint32_t self = platform::GetCurrentProcessId();
    const uint32_t stranger = 0x7FFFFF00; // no such process, so no ancestor either
    struct {
        uint32_t ProcessId;
        std::string ExeFile;
        bool Allowed;
    } cases[] = {
        {stranger, "C:\\Program Files\\Acme\\acme.exe", true},
        {stranger, "acme.exe", true},
        {stranger, machine.ProgramFolderWindows() + "KV.exe", true},
        {stranger, "C:\\Program Files\\Acme\\services.exe", true},
        {stranger, "C:\\windows\\system32\\ping.exe", true},
        {self, "C:\\Program Files\\Acme\\acme.exe", false},
        {static_cast<uint32_t>(getppid()), "C:\\Program Files\\Acme\\acme.exe", false},
        {1, "C:\\Program Files\\Acme\\acme.exe", false},
        {0, "C:\\Program Files\\Acme\\acme.exe", false},
        {stranger, "", false},
        {stranger, "  ", false},
        {stranger, "Update.exe", false},
        {stranger, machine.ProgramFolderWindows() + "update.EXE", false},
        {stranger, "C:\\windows\\system32\\services.exe", false},
        {stranger, "c:\\WINDOWS\\syswow64\\svchost.exe", false},
        {stranger, "C:\\windows\\explorer.exe", false},
        {stranger, "C:\\windows\\system32\\conhost.exe", false},
        {stranger, "start.exe", false},
        {stranger, "winedevice.exe", false},
        {stranger, "C:\\windows\\system32\\rpcss.exe", false},
        {stranger, "C:\\windows\\system32\\plugplay.exe", false},
        {stranger, "C:\\windows\\system32\\wineboot.exe", false},
        {stranger, "Z:\\usr\\lib\\wine\\wineserver64", false},
        {stranger, "Z:\\opt\\wine-stable\\bin\\wineserver", false},
        {stranger, "Z:\\usr\\lib\\wine\\wine64", false},
        // The machine's own programs are nobody's leftovers.
        {stranger, platform::ToWindowsPath("/bin/sh"), false},
    };
    // A failing case prints both the id and the path.
    for (const auto& item : cases)
        EXPECT_EQ(safetyGuard::MayEndProcess(item.ProcessId, item.ExeFile), item.Allowed)
            << item.ProcessId << " " << item.ExeFile;
}

} // namespace
