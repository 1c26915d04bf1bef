/*
 * Exercises TRegistry against Wine registry files in a temporary prefix. The tests cover values
 * under every root key, the text types and their edge cases, enumeration order, relative and
 * absolute paths, writes and deletions, link keys within and across hives, and the Wow6432Node
 * redirection of a 32-bit view in a 64-bit prefix. Most tests load a stored fixture registry in
 * SetUp, while the link test builds its hives with THiveBuilder. Results are checked by parsing
 * the hive files from disk with THive::Parse, apart from the accessor, so a change is shown to be
 * written out, not only held in memory.
 */
#include "platform/registry.h"

#include "platform/wineHive.h"
#include "platform/wineRegistry.h"
#include "support/hiveBuilder.h"
#include "support/tempMachine.h"
#include "testData.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace platform;

namespace {

// The leading backslash makes the path count from the root key, whatever key is open.
const std::string Uninstall = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// The fixture is a 64-bit prefix; the accessor's own tests work on its 64-bit view, as a 64-bit program's
// access names it (the 32-bit view that the programs see by default has tests of its own).
constexpr uint32_t Read64 = KEY_READ | KEY_WOW64_64KEY;
// Full rights for the tests that write or delete, in the same 64-bit view as Read64.
constexpr uint32_t All64 = KEY_ALL_ACCESS | KEY_WOW64_64KEY;

// Binary mode keeps the bytes exactly, which the byte-for-byte comparison with the fixture relies
// on. A file that cannot be opened yields an empty string.
std::string ReadHostFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A vector lets EXPECT_EQ compare a whole list and print both sides on failure.
std::vector<std::string> Lines(const TStringList& list) {
    return list.Lines();
}

class RegistryTest : public testing::Test {
protected:
    // gtest builds a new fixture object for each test, so each test gets its own TTempMachine with
    // the 64-bit fixture loaded.
    void SetUp() override { FMachine.UseFixtureRegistry("win64"); }

    // The hive as a fresh reader sees it on disk.
    std::unique_ptr<THive> OnDisk(const char* name) {
        // Parses the file anew and does not go through TRegistry, so a check sees what reached the
        // disk.
        return THive::Parse(ReadHostFile(FMachine.Prefix() / name));
    }

    TTempMachine FMachine;
};

TEST_F(RegistryTest, ReadsTheFixturesKeysUnderEveryRoot) {
    struct TCase {
        HKEY Root;
        std::string Key, Name, Expected;
    } cases[] = {
        {HKEY_LOCAL_MACHINE, Uninstall + "AcmeTool", "DisplayName", "Acme Tool 2.1"},
        {HKEY_LOCAL_MACHINE, Uninstall + "AcmeTool", "Publisher", "M\u00fcller Caf\u00e9 GmbH"},
        {HKEY_LOCAL_MACHINE, Uninstall + "AcmeTool", "NonBmp", "emoji[\U0001F600] euro[\u20ac] cjk[\u4e2d]"},
        {HKEY_LOCAL_MACHINE, Uninstall + "AcmeTool", "", "default value of AcmeTool key"},
        {HKEY_LOCAL_MACHINE, Uninstall + "AcmeTool", "InstallDate", "20080115"},
        {HKEY_LOCAL_MACHINE, Uninstall + "AcmeTool", "UninstallString",
         "\"C:\\Program Files\\AcmeCorp\\AcmeTool\\uninst.exe\" /S"},
        {HKEY_LOCAL_MACHINE, Uninstall + "AcmeTool", "ModifyPath",
         "%ProgramFiles%\\AcmeCorp\\AcmeTool\\setup.exe /modify"},
        {HKEY_LOCAL_MACHINE, Uninstall + "Acme Tool [x86] /slash/ \"quoted\" M\u00fcller=\u00df",
         "DisplayName", "Odd key name"},
        {HKEY_LOCAL_MACHINE, Uninstall + "mixedcasekey", "mixedcasevalue",
         "case test 2 (same key, same value?)"},
        {HKEY_LOCAL_MACHINE,
         "\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Acme32Helper",
         "DisplayName", "Acme 32-bit Helper"},
        {HKEY_LOCAL_MACHINE, "\\System\\CurrentControlSet\\Services\\AcmeSvc", "ImagePath",
         "\"%ProgramFiles%\\AcmeCorp\\AcmeTool\\acmesvc.exe\" -service"},
        // Through link keys: as the last component and on the way.
        {HKEY_LOCAL_MACHINE,
         "\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\App Paths\\acme.exe", "Path",
         "C:\\Program Files\\AcmeCorp\\AcmeTool"},
        {HKEY_LOCAL_MACHINE,
         "\\Software\\Wow6432Node\\Classes\\CLSID\\{0000002F-0000-0000-C000-000000000046}", "",
         "CLSID_RecordInfo"},
        {HKEY_CURRENT_USER, Uninstall + "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}", "UninstallString",
         "MsiExec.exe /X{3F2504E0-4F89-11D3-9A0C-0305E82C3301}"},
        {HKEY_CLASSES_ROOT, "\\.acme", "", "AcmeTool.Document"},
        {HKEY_CURRENT_CONFIG, "\\Software\\AcmeCorp", "CurrentConfigValue", "hkcc"},
        {HKEY_USERS,
         "\\S-1-5-21-0-0-0-1000\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
         "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}",
         "DisplayName", "Beta Widget (per-user)"},
        {HKEY_USERS, "\\.DEFAULT\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
         "Desktop", "C:\\users\\root\\Desktop"},
    };
    // A fresh accessor for each case, so no open key or root carries over from the previous case.
    for (const TCase& c : cases) {
        TRegistry registry(Read64);
        registry.SetRootKey(c.Root);
        // Stops at the first key that fails to open, since the reads that follow would mean
        // nothing.
        ASSERT_TRUE(registry.OpenKey(c.Key, false)) << c.Key;
        EXPECT_TRUE(registry.ValueExists(c.Name)) << c.Key << " " << c.Name;
        // The expected values hold non-ASCII and non-BMP characters, so ReadString must return
        // UTF-8.
        EXPECT_EQ(registry.ReadString(c.Name), c.Expected) << c.Key << " " << c.Name;
    }
    // HKCU's classes are not merged into HKCR (as in Wine).
    TRegistry registry(Read64);
    registry.SetRootKey(HKEY_CLASSES_ROOT);
    EXPECT_FALSE(registry.KeyExists("\\.acmeuser"));
    registry.SetRootKey(HKEY_CURRENT_USER);
    // The user's class key is present under HKCU, so the HKCR miss above is not a missing fixture
    // key.
    EXPECT_TRUE(registry.KeyExists("\\Software\\Classes\\.acmeuser"));
}

// Text types come back cut at the first NUL or at the end of the data: SzEmbeddedNul gives "A",
// SzNoTerminator gives "AB", and SzOddLength loses its odd trailing byte. A missing value reads as
// empty. Every other type throws, and an empty binary value reads as empty without a type check.
TEST_F(RegistryTest, ReadStringReadsTextTypesAndRefusesTheOthers) {
    struct TCase {
        std::string Key, Name;
        bool Throws;
        std::string Expected;
    } cases[] = {
        {"EdgeCases", "SzEmbeddedNul", false, "A"},
        {"EdgeCases", "SzOddLength", false, "A"},
        {"EdgeCases", "SzNoTerminator", false, "AB"},
        {"EdgeCases", "SzZeroBytes", false, ""},
        {"EdgeCases", "SzOnlyNul", false, ""},
        {"EdgeCases", "SzControlChars", false, "l\n\r\x01\x1f\x7f\a\b\f\v"},
        {"EdgeCases", "SzHexDigitAfterEscape", false, "\u00e9a1"},
        {"EdgeCases", "ExpandNoTerminator", false, "%A%"},
        {"EdgeCases", "Missing", false, ""},
        {"TypeTest", "BinaryEmpty", false, ""}, // no data: empty without a type check
        {"TypeTest", "ExpandSz", false, "%SystemRoot%\\system32\\acme.dll"},
        {"TypeTest", "value \"WITH\" quotes\\and\\backslashes=eq", false, "odd value name"},
        {"TypeTest", "Binary", true, ""},
        {"TypeTest", "Dword", true, ""},
        {"TypeTest", "Qword", true, ""},
        {"TypeTest", "MultiSz", true, ""},
        {"TypeTest", "None", true, ""},
        {"EdgeCases", "", true, ""},
        {"EdgeCases", "Link", true, ""},
        {"EdgeCases", "UnknownType", true, ""},
    };
    TRegistry registry(All64);
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    for (const TCase& c : cases) {
        // The key named by each case is opened anew; reading changes nothing in it.
        ASSERT_TRUE(registry.OpenKeyReadOnly("\\Software\\AcmeCorp\\" + c.Key));
        if (c.Throws) {
            try {
                registry.ReadString(c.Name);
                ADD_FAILURE() << c.Name << " did not throw";
            } catch (const ERegistryException& error) {
                // The message must match exactly and quote the value's name.
                EXPECT_EQ(std::string(error.what()), "Invalid data type for '" + c.Name + "'");
            }
        } else {
            EXPECT_EQ(registry.ReadString(c.Name), c.Expected) << c.Name;
        }
    }
    ASSERT_TRUE(registry.OpenKeyReadOnly("\\Software\\AcmeCorp\\TypeTest"));
    // Value names match regardless of case: dword finds Dword.
    EXPECT_EQ(registry.GetDataType("dword"), static_cast<int>(REG_DWORD));
    EXPECT_EQ(registry.GetDataType("ExpandSz"), static_cast<int>(REG_EXPAND_SZ));
    // -1 stands for a value that does not exist, not for a type.
    EXPECT_EQ(registry.GetDataType("Missing"), -1);
    registry.CloseKey();
    // After CloseKey there is no current key: the read gives empty and ValueExists gives false,
    // with no exception.
    EXPECT_EQ(registry.ReadString("ExpandSz"), "");
    EXPECT_FALSE(registry.ValueExists("ExpandSz"));
}

// The open accessor keeps a path rather than a node. Its reads follow whatever key the path names
// at that moment.
TEST_F(RegistryTest, TheReadsOfAnOpenKeyFollowItsPathAfterTheKeyWasReplaced) {
    const std::string fresh = "\\Software\\AcmeCorp\\Fresh";
    TRegistry other(All64);
    other.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(other.OpenKey(fresh, true));
    other.WriteString("V", "first");
    TRegistry open(Read64);
    open.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(open.OpenKey(fresh, false));
    ASSERT_EQ(open.ReadString("V"), "first");

    // Deleted and made anew by another accessor: the open key reads the new one, as its path names it.
    ASSERT_TRUE(other.DeleteKey(fresh));
    // Between deletion and re-creation the key is gone, so the read is empty rather than the old
    // value or an error.
    EXPECT_EQ(open.ReadString("V"), "");
    ASSERT_TRUE(other.OpenKey(fresh, true));
    other.WriteString("V", "second");
    EXPECT_EQ(open.ReadString("V"), "second");
    TStringList names;
    open.GetValueNames(names);
    // Only V: the re-created key keeps no values from before.
    EXPECT_EQ(Lines(names), std::vector<std::string>{"V"});
}

// Names come back in the hive file's order, which here is case-insensitive character order.
// Child10 comes before child2Lower and Child9 because '1' < '2' < '9', and _ sorts before letters.
TEST_F(RegistryTest, EnumeratesInFileOrder) {
    TRegistry registry(Read64);
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    // No leading backslash, but no key is open, so the path counts from the root.
    ASSERT_TRUE(registry.OpenKey("Software\\AcmeCorp\\EdgeCases", false));
    TStringList names;
    registry.GetKeyNames(names);
    EXPECT_EQ(Lines(names), (std::vector<std::string>{"_underscore", "alpha", "Child", "Child10",
                                                      "child2Lower", "Child9", "Zeta", "\u00c9mile"}));
    // The list is reused. Twenty names, not twenty-eight, show that the key names are replaced
    // rather than appended to.
    registry.GetValueNames(names);
    ASSERT_EQ(names.Count(), 20);
    // The default value has the empty name and comes first.
    EXPECT_EQ(names[0], "");
    EXPECT_EQ(names[1], "DwordBigEndian");
    EXPECT_EQ(names[19], "UnknownType");

    registry.SetRootKey(HKEY_USERS);
    // An empty path opens the root key itself, which here lists the top-level user keys.
    ASSERT_TRUE(registry.OpenKey("", false));
    registry.GetKeyNames(names);
    // .Default keeps its stored spelling, although the first test reached it as .DEFAULT, because
    // lookup ignores case.
    EXPECT_EQ(Lines(names), (std::vector<std::string>{".Default", "S-1-5-21-0-0-0-1000"}));
    registry.CloseKey();
    // With no key open the list comes back empty, and the earlier names are cleared.
    registry.GetKeyNames(names);
    EXPECT_TRUE(names.Empty());
}

TEST_F(RegistryTest, PathsAreRelativeToTheOpenKeyUnlessTheyStartWithABackslash) {
    TRegistry registry(Read64);
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(registry.OpenKey("\\SOFTWARE\\acmecorp", false));
    // CurrentPath keeps the spelling given, not the stored one, without the leading backslash.
    EXPECT_EQ(registry.CurrentPath(), "SOFTWARE\\acmecorp");
    EXPECT_TRUE(registry.KeyExists("AcmeTool\\Settings"));
    // Without the leading backslash the path is looked up below the open key, where no such child
    // exists.
    EXPECT_FALSE(registry.KeyExists("Software\\AcmeCorp"));
    EXPECT_TRUE(registry.KeyExists("\\Software\\AcmeCorp"));
    ASSERT_TRUE(registry.OpenKey("AcmeTool", false));
    EXPECT_EQ(registry.CurrentPath(), "SOFTWARE\\acmecorp\\AcmeTool");
    // Value names ignore case: version reads the Version value.
    EXPECT_EQ(registry.ReadString("version"), "2.1.0");
    // A failed open leaves the open key as it was.
    EXPECT_FALSE(registry.OpenKey("NoSuchKey", false));
    EXPECT_TRUE(registry.HasCurrentKey());
    EXPECT_EQ(registry.ReadString("Version"), "2.1.0");
    // Case folding covers non-ASCII too: éMILE opens the key stored as Émile.
    ASSERT_TRUE(registry.OpenKey("\\Software\\AcmeCorp\\EdgeCases\\\u00e9MILE", false));
    registry.SetRootKey(HKEY_CURRENT_USER);
    // Changing the root closes the open key.
    EXPECT_FALSE(registry.HasCurrentKey());
    EXPECT_TRUE(registry.OpenKeyReadOnly("Software\\AcmeCorp\\AcmeTool"));
    // OpenKeyReadOnly drops the write rights but keeps the 64-bit view flag, so Access equals
    // Read64.
    EXPECT_EQ(registry.Access(), Read64) << "read-only, in the view it had";
    // A QWORD value under HKCU shows the read went to the user hive.
    EXPECT_EQ(registry.GetDataType("LastRun"), static_cast<int>(REG_QWORD));
}

TEST_F(RegistryTest, WritesStringsAndCreatesKeys) {
    TRegistry registry(All64);
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(registry.OpenKey("\\Software\\AcmeCorp\\AcmeTool", false));
    // Overwrites an existing value; the read-back name need not match its case.
    registry.WriteString("Version", "3.0 \u4e2d");
    registry.WriteString("Added", "M\u00fcller");
    EXPECT_EQ(registry.ReadString("version"), "3.0 \u4e2d");

    // True creates each missing key along the path.
    ASSERT_TRUE(registry.OpenKey("\\Software\\Korvane\\Fresh\\Leaf", true));
    registry.WriteString("", "default");
    // A key made with no values must still be written out.
    ASSERT_TRUE(registry.OpenKey("\\Software\\Korvane\\Empty", true));

    auto disk = OnDisk("system.reg");
    // Complete is true only if the file parsed to its end; otherwise Problem is printed.
    EXPECT_TRUE(disk->Complete()) << disk->Problem();
    THiveKey* tool = disk->Root().FindChild("Software")->FindChild("AcmeCorp")->FindChild("AcmeTool");
    // Stored as UTF-16LE with its terminating NUL, so the decoded data ends in '\0'.
    EXPECT_EQ(Utf16LeToUtf8(tool->FindValue("Version")->Data()), std::string("3.0 \u4e2d") + '\0');
    EXPECT_EQ(tool->FindValue("Added")->Type(), REG_SZ);
    THiveKey* korvane = disk->Root().FindChild("Software")->FindChild("Korvane");
    ASSERT_NE(korvane, nullptr);
    EXPECT_NE(korvane->FindChild("Fresh")->FindChild("Leaf")->FindValue(""), nullptr);
    EXPECT_NE(korvane->FindChild("Empty"), nullptr);
    std::string text = ReadHostFile(FMachine.Prefix() / "system.reg");
    // The empty key gets a section line of its own, with the path's backslashes doubled as the
    // file escapes them.
    EXPECT_NE(text.find("\n[Software\\\\Korvane\\\\Empty] "), std::string::npos);
    // The intermediate key has no values and no section line; it exists only through its children.
    EXPECT_EQ(text.find("[Software\\\\Korvane]"), std::string::npos);
    // ü is written as the \xfc escape, and Added lands just before Path, so values stay sorted
    // within a key.
    EXPECT_NE(text.find("\"Added\"=\"M\\xfcller\"\n\"Path\""), std::string::npos)
        << "sorted among the values";
}

TEST_F(RegistryTest, WriteStringFailsWithoutAKeyOpenForWriting) {
    TRegistry registry(All64);
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    // Every failure must throw this exact message, and no write may land.
    auto expectFailure = [&](const char* what) {
        try {
            registry.WriteString("Name", "x");
            ADD_FAILURE() << what;
        } catch (const ERegistryException& error) {
            EXPECT_EQ(std::string(error.what()), "Failed to set data for 'Name'") << what;
        }
    };
    expectFailure("no key open");
    ASSERT_TRUE(registry.OpenKeyReadOnly("\\Software\\AcmeCorp\\AcmeTool"));
    // A read-only open refuses writes just as no open key does.
    expectFailure("opened read-only");
    // DeleteValue on a read-only key returns false instead of throwing.
    EXPECT_FALSE(registry.DeleteValue("Version"));
    // The file must match the fixture byte for byte, so the failed calls did not rewrite it.
    EXPECT_EQ(ReadHostFile(FMachine.Prefix() / "system.reg"),
              ReadHostFile(std::filesystem::path(KORVANE_TEST_DATA_DIR) / "wine-prefix/win64/system.reg"));
}

TEST_F(RegistryTest, DeletesKeysRecursivelyAndValues) {
    TRegistry registry(All64);
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    // The whole subtree goes with the key, and a second deletion of the same key fails.
    EXPECT_TRUE(registry.DeleteKey("\\Software\\AcmeCorp\\EdgeCases"));
    EXPECT_FALSE(registry.KeyExists("\\Software\\AcmeCorp\\EdgeCases\\Child"));
    EXPECT_FALSE(registry.DeleteKey("\\Software\\AcmeCorp\\EdgeCases"));
    // The empty path and a bare backslash name the root itself, which cannot be deleted.
    EXPECT_FALSE(registry.DeleteKey(""));
    EXPECT_FALSE(registry.DeleteKey("\\"));

    ASSERT_TRUE(registry.OpenKey(Uninstall + "AcmeTool", false));
    // The empty name deletes the default value.
    EXPECT_TRUE(registry.DeleteValue(""));
    // Names ignore case, and the second deletion fails once the value is gone.
    EXPECT_TRUE(registry.DeleteValue("publisher"));
    EXPECT_FALSE(registry.DeleteValue("publisher"));
    EXPECT_FALSE(registry.ValueExists(""));
    EXPECT_TRUE(registry.ValueExists("DisplayName"));

    registry.SetRootKey(HKEY_USERS);
    // A whole user key directly under HKEY_USERS is refused, while a key inside it is deleted.
    EXPECT_FALSE(registry.DeleteKey("\\S-1-5-21-0-0-0-1000"));
    EXPECT_TRUE(registry.DeleteKey("\\S-1-5-21-0-0-0-1000\\Software\\AcmeCorp"));
    registry.SetRootKey(HKEY_CURRENT_USER);
    // HKCU is that same user's key, so the deletion made through HKEY_USERS shows here.
    EXPECT_FALSE(registry.KeyExists("\\Software\\AcmeCorp"));

    auto disk = OnDisk("system.reg");
    EXPECT_TRUE(disk->Complete());
    // The deleted key is gone from disk, while its sibling TypeTest remains.
    EXPECT_EQ(disk->Root().FindChild("Software")->FindChild("AcmeCorp")->FindChild("EdgeCases"), nullptr);
    EXPECT_NE(disk->Root().FindChild("Software")->FindChild("AcmeCorp")->FindChild("TypeTest"), nullptr);
}

TEST_F(RegistryTest, DeletingALinkKeyDeletesTheLinkNotItsTarget) {
    TRegistry registry(All64);
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    const std::string link = "\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\App Paths";
    ASSERT_TRUE(registry.KeyExists(link + "\\acme.exe"));
    // Deleting the link key removes only the link; the key it points to keeps its child.
    EXPECT_TRUE(registry.DeleteKey(link));
    EXPECT_FALSE(registry.KeyExists(link));
    EXPECT_TRUE(registry.KeyExists("\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\acme.exe"));
    // Deleting a key below a link deletes it in the target.
    EXPECT_TRUE(registry.DeleteKey(
        "\\Software\\Wow6432Node\\Classes\\CLSID\\{0000002F-0000-0000-C000-000000000046}"));
    EXPECT_FALSE(registry.KeyExists(
        "\\Software\\Classes\\Wow6432Node\\CLSID\\{0000002F-0000-0000-C000-000000000046}"));
    // The link on the way survives; only the key below it went, inside the target.
    EXPECT_TRUE(registry.KeyExists("\\Software\\Wow6432Node\\Classes"));
}

TEST(RegistryWin32, FollowsTheTimeZonesLink) {
    TTempMachine machine;
    machine.UseFixtureRegistry("win32");
    // Plain KEY_READ, because a 32-bit prefix has no view redirection.
    TRegistry registry(KEY_READ);
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(registry.OpenKey("\\Software\\Microsoft\\Windows\\CurrentVersion\\Time Zones\\UTC", false));
    EXPECT_EQ(registry.ReadString("Display"), "(UTC) Coordinated Universal Time");
    // A 32-bit prefix has no Wow6432Node classes link.
    EXPECT_FALSE(registry.KeyExists("\\Software\\Wow6432Node\\Classes"));
}

TEST(RegistryLinks, FollowsLinksBetweenHivesAndStopsAtLoops) {
    TTempMachine machine;
    THiveBuilder system(THiveBuilder::System);
    // A link from the machine hive into the user hive, spelling the registry root in another case.
    system.Key("Software\\ToUser").Link("\\REGISTRY\\USER\\S-1-5-21-0-0-0-1000\\Software\\Target");
    // A link that points at itself.
    system.Key("Software\\Loop").Link("\\Registry\\Machine\\Software\\Loop");
    // A target under a root the registry does not know.
    system.Key("Software\\Nowhere").Link("\\Registry\\Elsewhere\\X");
    machine.WriteRegistryFile("system.reg", system.Text());
    THiveBuilder user(THiveBuilder::User);
    user.Key("Software\\Target\\Sub").String("V", "from user.reg");
    machine.WriteRegistryFile("user.reg", user.Text());

    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(registry.OpenKey("\\Software\\ToUser\\Sub", false));
    EXPECT_EQ(registry.ReadString("V"), "from user.reg");
    // Writing through the link lands in the target's hive file, user.reg.
    registry.WriteString("W", "written through the link");
    EXPECT_NE(ReadHostFile(machine.Prefix() / "user.reg").find("\"W\"=\"written through the link\""),
              std::string::npos);
    // The loop is detected: lookup and creation through it fail instead of following it without
    // end.
    EXPECT_FALSE(registry.KeyExists("\\Software\\Loop\\X"));
    EXPECT_FALSE(registry.OpenKey("\\Software\\Loop\\X", true));
    // A link to an unknown root behaves like a missing key.
    EXPECT_FALSE(registry.KeyExists("\\Software\\Nowhere"));
    // The looping link can still be deleted, because deleting a link does not follow it.
    EXPECT_TRUE(registry.DeleteKey("\\Software\\Loop"));
}

} // namespace

// ---- The 32-bit view of a 64-bit prefix ----

// A 64-bit prefix in which real Wine ran 32-bit setup programs (Hooli Notes, Umbrella Paint, Hooli Draw) and
// a 64-bit one (Hooli Notes x64, the same names in the 64-bit view), plus keys that only the 64-bit view has.
class Wow64View : public testing::Test {
protected:
    // All64 writes land in the unredirected tree, so the tests can show that a plain KEY_READ
    // accessor does not see these keys.
    void SetUp() override {
        FMachine.UseFixtureRegistry("win64-wow32");
        TRegistry registry(All64);
        registry.SetRootKey(HKEY_LOCAL_MACHINE);
        for (const char* key : {"\\Software\\Only64\\Sub", "\\Software\\Classes\\CLSID\\{0064}",
                                Only64Uninstall, "\\Software\\Hooli\\Only64"})
            ASSERT_TRUE(registry.OpenKey(key, true)) << key;
        // Run already exists, and the value is added only to its 64-bit copy.
        ASSERT_TRUE(registry.OpenKey(Run, false));
        registry.WriteString("Only64Value", "x");
    }

    // An accessor on the root of a full path, and the path below the root.
    static std::string Below(const std::string& fullPath, TRegistry& registry) {
        // For example, HKEY_LOCAL_MACHINE\Software\X sets the root and returns \Software\X, while
        // a bare root name returns "", the root itself. The name must be one RootKeyOfName knows.
        const size_t slash = fullPath.find('\\');
        registry.SetRootKey(*RootKeyOfName(fullPath.substr(0, slash)));
        return slash == std::string::npos ? "" : fullPath.substr(slash);
    }

    // Where a key lies for an access: the stored path, or "" when the access finds no such key.
    static std::string Stored(const std::string& fullPath, uint32_t access) {
        TRegistry registry(access);
        // Checked through the accessor first, so a path that resolves but does not exist gives "".
        if (!registry.KeyExists(Below(fullPath, registry)))
            return "";
        return ResolveKeyPath(fullPath, true, access);
    }

    static std::string ReadValue(const std::string& fullPath, const std::string& name, uint32_t access) {
        TRegistry registry(access);
        // "(none)" tells a missing key or value apart from an empty string.
        if (!registry.OpenKey(Below(fullPath, registry), false) || !registry.ValueExists(name))
            return "(none)";
        return registry.ReadString(name);
    }

    // KEY_READ alone gives the 32-bit view in this prefix. A path that cannot be opened gives an
    // empty list.
    static std::vector<std::string> KeyNames(const std::string& fullPath, uint32_t access = KEY_READ) {
        TRegistry registry(access);
        TStringList names;
        if (registry.OpenKey(Below(fullPath, registry), false))
            registry.GetKeyNames(names);
        return names.Lines();
    }

    static constexpr const char* Run = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    static constexpr const char* Only64Uninstall =
        "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Only64";
    TTempMachine FMachine;
};

constexpr const char* Lm = "HKEY_LOCAL_MACHINE\\Software\\";
constexpr const char* LmW6 = "HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\";
constexpr const char* CurrentVersion = "Microsoft\\Windows\\CurrentVersion\\";
constexpr const char* Clsid = "{1F2E3D4C-5B6A-4978-8695-A4B3C2D1E0F9}";
// Asks for the 32-bit view explicitly; the cases expect it to match plain KEY_READ.
constexpr uint32_t Read32 = KEY_READ | KEY_WOW64_32KEY;

// Each case gives a path as a program names it, and where the key is stored. Software keys move
// under Wow6432Node, but App Paths and the Windows NT Fonts key stay shared while their
// CurrentVersion parent moves. Among the classes only CLSID, Interface and TypeLib move, and
// TypeLib resolves to the stored Typelib spelling. A path that already names Wow6432Node is not
// redirected again, so Wow6432Node below it is not found.
TEST_F(Wow64View, AKeyIsFoundWhereA32BitProgramFindsIt) {
    const std::string lm = Lm, w6 = LmW6, cv = CurrentVersion, clsid = Clsid;
    const std::string classes = lm + "Classes\\";
    struct TCase {
        std::string Path;
        uint32_t Access;
        std::string Expected; // the stored key, "" for not found
    } cases[] = {
        {lm + "Hooli\\Notes", KEY_READ, w6 + "Hooli\\Notes"},
        {lm + cv + "Uninstall\\HooliNotes", KEY_READ, w6 + cv + "Uninstall\\HooliNotes"},
        {lm + cv + "Run", KEY_READ, w6 + cv + "Run"},
        {lm + cv + "Explorer\\Shell Folders", KEY_READ, w6 + cv + "Explorer\\Shell Folders"},
        {lm + cv + "App Paths\\notes.exe", KEY_READ, lm + cv + "App Paths\\notes.exe"},
        {lm + "Microsoft\\Windows NT\\CurrentVersion\\Fonts", KEY_READ,
         lm + "Microsoft\\Windows NT\\CurrentVersion\\Fonts"},
        {lm + "Microsoft\\Windows NT\\CurrentVersion", KEY_READ,
         w6 + "Microsoft\\Windows NT\\CurrentVersion"},
        {lm + "Wine", KEY_READ, w6 + "Wine"},
        // The classes: the 32-bit ones where they differ, shared otherwise.
        {classes + ".hnt", KEY_READ, classes + ".hnt"},
        {classes + "Hooli.Notes.Document\\shell\\open\\command", KEY_READ,
         classes + "Hooli.Notes.Document\\shell\\open\\command"},
        {classes + "CLSID\\" + clsid + "\\InprocServer32", KEY_READ,
         classes + "Wow6432Node\\CLSID\\" + clsid + "\\InprocServer32"},
        {classes + "Interface\\{00000000-0000-0000-C000-000000000046}", KEY_READ,
         classes + "Wow6432Node\\Interface\\{00000000-0000-0000-C000-000000000046}"},
        {classes + "TypeLib\\{00020430-0000-0000-C000-000000000046}", KEY_READ,
         classes + "Typelib\\{00020430-0000-0000-C000-000000000046}"},
        {classes + "AppID\\BITS", KEY_READ, classes + "AppID\\BITS"},
        {"HKEY_CLASSES_ROOT\\.hnt", KEY_READ, classes + ".hnt"},
        {"HKEY_CLASSES_ROOT\\CLSID\\" + clsid, KEY_READ, classes + "Wow6432Node\\CLSID\\" + clsid},
        {"HKEY_CLASSES_ROOT\\typelib\\{00020430-0000-0000-C000-000000000046}", KEY_READ,
         classes + "Typelib\\{00020430-0000-0000-C000-000000000046}"},
        {"HKEY_CLASSES_ROOT\\.hnt64", KEY_READ, classes + ".hnt64"},
        // The classes' and the software's own level.
        {"HKEY_CLASSES_ROOT", KEY_READ, "HKEY_LOCAL_MACHINE\\Software\\Classes"},
        {lm + "Classes", KEY_READ, "HKEY_LOCAL_MACHINE\\Software\\Classes"},
        {"HKEY_LOCAL_MACHINE\\Software", KEY_READ, "HKEY_LOCAL_MACHINE\\Software\\Wow6432Node"},
        // HKCU and System are not redirected.
        {"HKEY_CURRENT_USER\\Software\\Hooli\\Notes", KEY_READ, "HKEY_CURRENT_USER\\Software\\Hooli\\Notes"},
        {"HKEY_CURRENT_USER\\Software\\Wine", KEY_READ, "HKEY_CURRENT_USER\\Software\\Wine"},
        {"HKEY_CURRENT_USER\\Software\\" + cv + "Run", KEY_READ,
         "HKEY_CURRENT_USER\\Software\\" + cv + "Run"},
        {"HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\HooliNotesSync", KEY_READ,
         "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\HooliNotesSync"},
        {"HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\HooliNotes64Sync", KEY_READ,
         "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\HooliNotes64Sync"},
        // Named explicitly, or through the access.
        {w6 + "Hooli\\Notes", KEY_READ, w6 + "Hooli\\Notes"},
        {"HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432NODE", KEY_READ, "HKEY_LOCAL_MACHINE\\Software\\Wow6432Node"},
        {w6 + "Wow6432Node", KEY_READ, ""},
        {lm + "Hooli\\Notes", Read64, lm + "Hooli\\Notes"},
        {lm + "Hooli\\Notes", Read32, w6 + "Hooli\\Notes"},
        {classes + "Hooli.Notes.Document", Read64, classes + "Hooli.Notes.Document"},
        {classes + "CLSID\\" + clsid, Read64, classes + "CLSID\\" + clsid},
        // No fall-back to the 64-bit view.
        {lm + "Only64", KEY_READ, ""},
        {lm + "Only64", Read64, lm + "Only64"},
        {lm + "Hooli\\Only64", KEY_READ, ""},
        {lm + cv + "Uninstall\\Only64", KEY_READ, ""},
        {"HKEY_LOCAL_MACHINE\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\UNINSTALL\\ONLY64", KEY_READ, ""},
        {classes + "CLSID\\{0064}", KEY_READ, ""},
        {"HKEY_CLASSES_ROOT\\CLSID\\{0064}", KEY_READ, ""},
    };
    // The access is printed in hex so the view flags are readable on failure.
    for (const TCase& c : cases)
        EXPECT_EQ(Stored(c.Path, c.Access), c.Expected) << c.Path << " access " << std::hex << c.Access;

    // The values are those of the key found.
    EXPECT_EQ(ReadValue(lm + cv + "Uninstall\\HooliNotes", "DisplayName", KEY_READ), "Hooli Notes 4.2");
    EXPECT_EQ(ReadValue(lm + cv + "Uninstall\\HooliNotes", "DisplayName", Read64), "Hooli Notes x64 4.2");
    EXPECT_EQ(ReadValue(lm + cv + "Run", "HooliNotesTray", KEY_READ),
              "\"C:\\Program Files (x86)\\Hooli\\Notes\\notes.exe\" /tray");
    // The 64-bit-only value is not seen through the redirected Run key.
    EXPECT_EQ(ReadValue(lm + cv + "Run", "Only64Value", KEY_READ), "(none)");
    // ProgramFilesDir differs by view, showing which copy of CurrentVersion was read.
    EXPECT_EQ(ReadValue(lm + "Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", KEY_READ),
              "C:\\Program Files (x86)");
    EXPECT_EQ(ReadValue(lm + "Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", Read64),
              "C:\\Program Files");
}

TEST_F(Wow64View, EnumerationListsThe32BitView) {
    auto has = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    // The 32-bit list of Software hides Wow6432Node itself and the 64-bit-only key.
    const std::vector<std::string> software = KeyNames("HKEY_LOCAL_MACHINE\\Software");
    EXPECT_EQ(software,
              (std::vector<std::string>{"Borland", "Classes", "Clients", "Hooli", "Khronos", "Microsoft",
                                        "Policies", "Registered Applications", "Umbrella", "Wine"}));
    EXPECT_TRUE(has(KeyNames("HKEY_LOCAL_MACHINE\\Software", Read64), "Wow6432Node"));
    EXPECT_TRUE(has(KeyNames("HKEY_LOCAL_MACHINE\\Software", Read64), "Only64"));

    const std::string uninstall = std::string(Lm) + CurrentVersion + "Uninstall";
    // Each view lists only its own uninstall entries.
    EXPECT_EQ(KeyNames(uninstall), (std::vector<std::string>{"HooliDraw", "HooliNotes",
                                                             "{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}"}));
    EXPECT_EQ(KeyNames(uninstall, Read64), (std::vector<std::string>{"HooliNotes", "Only64"}));

    // The classes' root is the 64-bit one, Wow6432Node among its names; CLSID is the 32-bit one.
    const std::vector<std::string> root = KeyNames("HKEY_CLASSES_ROOT");
    // HKCR and Classes list the shared 64-bit classes, whatever the access.
    EXPECT_EQ(root, KeyNames("HKEY_LOCAL_MACHINE\\Software\\Classes", Read64));
    EXPECT_EQ(root, KeyNames("HKEY_LOCAL_MACHINE\\Software\\Classes"));
    EXPECT_TRUE(has(root, "Wow6432Node"));
    EXPECT_TRUE(has(root, ".hnt64"));
    const std::vector<std::string> clsid = KeyNames("HKEY_CLASSES_ROOT\\CLSID");
    // CLSID listed through HKCR or through the plain path is the Wow6432Node copy, without the
    // 64-bit-only entry.
    EXPECT_EQ(clsid, KeyNames("HKEY_LOCAL_MACHINE\\Software\\Classes\\Wow6432Node\\CLSID", Read64));
    EXPECT_EQ(clsid, KeyNames("HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID"));
    EXPECT_TRUE(has(clsid, "{2B3C4D5E-6F70-4819-A2B3-C4D5E6F70819}"));
    EXPECT_FALSE(has(clsid, "{0064}"));

    // HKCU and the services: one list.
    EXPECT_EQ(KeyNames("HKEY_CURRENT_USER\\Software"), KeyNames("HKEY_CURRENT_USER\\Software", Read64));
    const std::string services = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services";
    EXPECT_EQ(KeyNames(services), KeyNames(services, Read64));
    EXPECT_TRUE(has(KeyNames(services), "HooliNotes64Sync"));
}

TEST_F(Wow64View, ChangesLandWhereA32BitProgramsChangesLand) {
    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    // Creations: the 32-bit view, but for the shared classes and links.
    ASSERT_TRUE(registry.OpenKey("\\Software\\Vendor\\Sub", true));
    registry.WriteString("V", "32");
    // An extension key is a shared class, created in the unredirected tree.
    ASSERT_TRUE(registry.OpenKey("\\Software\\Classes\\.newext", true));
    // CLSID is redirected, so the key lands in the Wow6432Node classes.
    ASSERT_TRUE(registry.OpenKey("\\Software\\Classes\\CLSID\\{0032}\\InprocServer32", true));
    // App Paths is shared and not redirected.
    ASSERT_TRUE(registry.OpenKey("\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\new.exe", true));
    ASSERT_TRUE(registry.OpenKey(Run, false));
    registry.WriteString("NewTray", "new.exe");
    registry.SetRootKey(HKEY_CLASSES_ROOT);
    // HKCR creates in the shared classes too.
    ASSERT_TRUE(registry.OpenKey("\\New.Document", true));
    registry.SetRootKey(HKEY_CURRENT_USER);
    // HKCU is not redirected, so this lands in user.reg.
    ASSERT_TRUE(registry.OpenKey("\\Software\\Vendor", true));

    auto system = THive::Parse(ReadHostFile(FMachine.Prefix() / "system.reg"));
    // Walks the freshly parsed hive one name at a time. Once a name is missing, the rest stays
    // null, so a path with any missing part gives null.
    auto at = [&](const std::string& path) {
        std::vector<std::string_view> names;
        SplitKeyPath(path, names);
        const THiveKey* key = &system->Root();
        for (std::string_view name : names)
            if (key != nullptr)
                key = key->FindChild(name);
        return key;
    };
    EXPECT_NE(at("Software\\Wow6432Node\\Vendor\\Sub"), nullptr);
    EXPECT_EQ(at("Software\\Vendor"), nullptr);
    EXPECT_NE(at("Software\\Classes\\.newext"), nullptr);
    EXPECT_EQ(at("Software\\Classes\\Wow6432Node\\.newext"), nullptr);
    EXPECT_NE(at("Software\\Classes\\New.Document"), nullptr);
    EXPECT_NE(at("Software\\Classes\\Wow6432Node\\CLSID\\{0032}\\InprocServer32"), nullptr);
    EXPECT_EQ(at("Software\\Classes\\CLSID\\{0032}"), nullptr);
    EXPECT_NE(at("Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\new.exe"), nullptr);
    EXPECT_NE(at("Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run")->FindValue("NewTray"),
              nullptr);
    EXPECT_EQ(at("Software\\Microsoft\\Windows\\CurrentVersion\\Run")->FindValue("NewTray"), nullptr);
    EXPECT_NE(THive::Parse(ReadHostFile(FMachine.Prefix() / "user.reg"))
                  ->Root()
                  .FindChild("Software")
                  ->FindChild("Vendor"),
              nullptr);

    // Deletions: the key of the 32-bit view; a key that only the 64-bit view has is not found.
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    // The 64-bit-only key cannot be seen in the 32-bit view, so its deletion fails and it stays on
    // disk.
    EXPECT_FALSE(registry.DeleteKey("\\Software\\Only64"));
    EXPECT_FALSE(registry.DeleteKey(Only64Uninstall));
    // Deletes the 32-bit copy; the 64-bit one stays.
    EXPECT_TRUE(registry.DeleteKey("\\Software\\Hooli\\Notes"));
    EXPECT_TRUE(registry.DeleteKey("\\Software\\Vendor"));
    // A shared class key, deleted for both views.
    EXPECT_TRUE(registry.DeleteKey("\\Software\\Classes\\.hnt64"));
    ASSERT_TRUE(registry.OpenKey(Run, false));
    // This value lives only in the 64-bit Run key.
    EXPECT_FALSE(registry.DeleteValue("Only64Value"));
    EXPECT_TRUE(registry.DeleteValue("HooliNotesTray"));
    TRegistry wide(All64);
    wide.SetRootKey(HKEY_LOCAL_MACHINE);
    // The 64-bit-only key can be deleted only through the 64-bit view.
    EXPECT_TRUE(wide.DeleteKey("\\Software\\Hooli\\Only64"));

    system = THive::Parse(ReadHostFile(FMachine.Prefix() / "system.reg"));
    EXPECT_NE(at("Software\\Only64"), nullptr);
    EXPECT_NE(at("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Only64"), nullptr);
    EXPECT_EQ(at("Software\\Wow6432Node\\Hooli\\Notes"), nullptr);
    EXPECT_NE(at("Software\\Hooli\\Notes"), nullptr);
    EXPECT_EQ(at("Software\\Hooli\\Only64"), nullptr);
    EXPECT_EQ(at("Software\\Wow6432Node\\Vendor"), nullptr);
    EXPECT_EQ(at("Software\\Classes\\.hnt64"), nullptr);
    EXPECT_NE(at("Software\\Microsoft\\Windows\\CurrentVersion\\Run")->FindValue("Only64Value"), nullptr);
    EXPECT_NE(at("Software\\Microsoft\\Windows\\CurrentVersion\\Run")->FindValue("HooliNotesTray"), nullptr);
    EXPECT_EQ(
        at("Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run")->FindValue("HooliNotesTray"),
        nullptr);
}

// Once HKCU\Software\Wow6432Node exists, the 32-bit view of HKCU is redirected into it. Its keys
// hide the originals, and Classes is redirected too instead of shared.
TEST_F(Wow64View, AWow6432NodeInTheUsersHiveRedirectsItWithoutSharing) {
    TRegistry registry;
    registry.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(registry.KeyExists("\\Software\\Hooli\\Notes"));
    ASSERT_TRUE(registry.OpenKey("\\Software\\Wow6432Node", true));
    EXPECT_FALSE(registry.KeyExists("\\Software\\Hooli\\Notes"));
    EXPECT_FALSE(registry.KeyExists("\\Software\\Classes"));
    ASSERT_TRUE(registry.OpenKey("\\Software\\Vendor", true));
    ASSERT_TRUE(registry.OpenKey("\\Software\\Classes\\.x", true));
    EXPECT_EQ(ResolveKeyPath("HKEY_CURRENT_USER\\Software\\Vendor", true),
              "HKEY_CURRENT_USER\\Software\\Wow6432Node\\Vendor");
    EXPECT_EQ(ResolveKeyPath("HKEY_CURRENT_USER\\Software\\Classes\\.x", true),
              "HKEY_CURRENT_USER\\Software\\Wow6432Node\\Classes\\.x");
    // The 64-bit view still sees the original key.
    EXPECT_TRUE(TRegistry(Read64).KeyExists("\\Software\\Hooli\\Notes"));
}

// In a 32-bit prefix, Wow6432Node is an ordinary key: paths resolve unchanged, and it is listed
// among Software's children.
TEST(RegistryWin32, Wow6432NodeIsAnOrdinaryName) {
    TTempMachine machine;
    machine.UseFixtureRegistry("win32");
    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(registry.OpenKey("\\Software\\Wow6432Node\\X", true));
    ASSERT_TRUE(registry.OpenKey("\\Software\\Y", true));
    EXPECT_EQ(ResolveKeyPath("HKEY_LOCAL_MACHINE\\Software\\Y", true), "HKEY_LOCAL_MACHINE\\Software\\Y");
    EXPECT_TRUE(registry.KeyExists("\\Software\\Wow6432Node\\X"));
    TStringList names;
    ASSERT_TRUE(registry.OpenKey("\\Software", false));
    registry.GetKeyNames(names);
    EXPECT_NE(names.IndexOf("Wow6432Node"), -1);
    EXPECT_NE(names.IndexOf("Y"), -1);
}
