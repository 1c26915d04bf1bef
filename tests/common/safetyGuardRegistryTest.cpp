/*
 * Tests the guard's registry rules: which key paths may be deleted, and which service names may be
 * removed. Three parameterised suites pass path and expected-result pairs to MayDeleteRegistryKey,
 * each on a different registry. The first uses only a temporary machine's prefix, to cover
 * spelling, root keys and the fixed set of shared keys. The second uses a hand-built 32-bit hive
 * with Wine's class link and program-made link keys. The third uses a 64-bit fixture registry with
 * an appended link. Because the guard judges what a path resolves to, a fixture's hive contents
 * decide the results as much as the path's spelling does. One plain test runs TURegistryOp
 * deletions and reads the registry back afterwards.
 */
#include "common/opUninstallRegistry.h"
#include "common/safetyGuard.h"
#include "platform/registry.h"
#include "support/hiveBuilder.h"
#include "support/tempMachine.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace {

// One parameterised case: a key path and whether the guard must allow deleting it.
struct TKeyCase {
    const char* Path;
    bool Allowed;
};

// Lets GoogleTest print a failing parameter as its key path instead of as raw bytes.
void PrintTo(const TKeyCase& c, std::ostream* out) {
    *out << c.Path;
}

// The guard also looks at what a path resolves to: an empty prefix of the test's own resolves nothing.
class RegistryKeyGuard : public ::testing::TestWithParam<TKeyCase> {
protected:
    TTempMachine FMachine;
};

// Refused: malformed paths, bare roots, keys one level below a root, and the listed shared keys
// however they are spelled. That covers any case, trailing or doubled separators, and reaching
// them through HKEY_USERS by SID, HKEY_CLASSES_ROOT or HKEY_CURRENT_CONFIG. Allowed: keys below
// the shared ones, even one under Uninstall that is named like a shared key. Numbered ControlSet
// keys count as shared, just like CurrentControlSet, while ControlSetX\Services stays deletable.
TEST_P(RegistryKeyGuard, RefusesSharedKeysButNotWhatLiesBelowThem) {
    EXPECT_EQ(safetyGuard::MayDeleteRegistryKey(GetParam().Path), GetParam().Allowed);
}

// clang-format off
const TKeyCase KeyCases[] = {
    // Malformed paths and roots.
    {"", false}, {"\\", false}, {"Software\\Acme\\Tool", false}, {"\\Software\\Acme", false},
    {"HKEY_LOCAL_MACHINE", false}, {"HKEY_LOCAL_MACHINE\\", false}, {"HKEY_CURRENT_USER\\\\", false},
    {"HKEY_USERS", false}, {"HKEY_CLASSES_ROOT", false}, {"HKEY_CURRENT_CONFIG", false}, {"HKLM", false},
    {"HKEY_LOCAL_MACHINE\\Software\\Acme\\..", false}, {"HKEY_LOCAL_MACHINE\\Software\\.\\Acme", false},
    // One level below a root.
    {"HKEY_LOCAL_MACHINE\\SOFTWARE", false}, {"HKEY_LOCAL_MACHINE\\System", false},
    {"HKEY_CURRENT_USER\\Software", false}, {"HKEY_CURRENT_USER\\Environment", false},
    {"HKEY_CURRENT_USER\\Control Panel\\", false}, {"HKEY_CLASSES_ROOT\\CLSID", false},
    {"HKEY_CLASSES_ROOT\\.txt", false}, {"HKEY_USERS\\S-1-5-21-0-0-0-1000", false},
    {"HKEY_USERS\\.Default", false}, {"HKEY_CURRENT_CONFIG\\Software", false},
    // Shared keys, with separators and case of every kind.
    {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes", false}, {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft", false},
    {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\", false}, {"hkey_local_machine\\software\\MICROSOFT", false},
    {"HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\Microsoft\\\\Windows", false},
    {"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion", false},
    {"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", false},
    {"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\", false},
    {"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", false},
    {"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths", false},
    {"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App Management", false},
    {"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App Management\\ARPCache", false},
    {"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer", false},
    {"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", false},
    {"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", false},
    {"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion", false},
    {"HKEY_LOCAL_MACHINE\\Software\\Wine", false}, {"HKEY_CURRENT_USER\\Software\\Wine", false},
    {"HKEY_LOCAL_MACHINE\\Software\\Policies", false}, {"HKEY_LOCAL_MACHINE\\Software\\Clients", false},
    {"HKEY_LOCAL_MACHINE\\Software\\Wow6432Node", false},
    {"HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Classes", false},
    {"HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall", false},
    {"HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\App Paths", false},
    {"HKEY_LOCAL_MACHINE\\System\\CurrentControlSet", false}, {"HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001", false},
    {"HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet002\\Services", false},
    {"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\", false},
    {"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control", false},
    // The same keys through the other roots and aliases.
    {"HKEY_USERS\\S-1-5-21-0-0-0-1000\\Software", false},
    {"HKEY_USERS\\S-1-5-21-0-0-0-1000\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", false},
    {"HKEY_USERS\\.Default\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", false},
    {"HKEY_CLASSES_ROOT\\Software\\Microsoft", false},
    {"HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID", false},
    {"HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Classes\\CLSID", false},
    {"HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Hardware Profiles\\Current", false},
    {"HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Hardware Profiles\\Current\\Software", false},
    {"HKEY_CURRENT_CONFIG\\Software\\Microsoft", false},
    // A program's own keys, also below the shared ones.
    {"HKEY_LOCAL_MACHINE\\Software\\AcmeCorp", true}, {"HKEY_CURRENT_USER\\Software\\AcmeCorp\\AcmeTool", true},
    {"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\AcmeTool", true},
    {"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\acme.exe", true},
    {"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App Management\\ARPCache\\AcmeTool",
     true},
    {"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Microsoft", true},
    {"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Acme", true}, {"HKEY_LOCAL_MACHINE\\Software\\Wine\\Acme", true},
    {"HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\AcmeCorp", true},
    {"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\AcmeSvc", true},
    {"HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\AcmeSvc", true},
    {"HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSetX\\Services", true},
    {"HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\{3F2504E0-4F89-11D3-9A0C-0305E82C3301}", true},
    {"HKEY_CLASSES_ROOT\\AcmeTool.Document\\shell", true},
    {"HKEY_USERS\\S-1-5-21-0-0-0-1000\\Software\\AcmeCorp", true},
    {"HKEY_CURRENT_CONFIG\\Software\\AcmeCorp", true},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Keys, RegistryKeyGuard, ::testing::ValuesIn(KeyCases));

// A registry with the 32-bit classes, Wine's link of the 32-bit view to them, and links that a hostile
// program made to shared keys, in a prefix of one view (32-bit), where every key lies where it is named.
class ResolvedKeyGuard : public ::testing::TestWithParam<TKeyCase> {
protected:
    // The hive puts 32-bit class registrations under Classes\Wow6432Node. It then adds Wine's link
    // from Software\Wow6432Node\Classes to them, so both spellings reach the same keys.
    void SetUp() override {
        THiveBuilder system(THiveBuilder::System, false);
        system.Key("Software\\Classes\\Wow6432Node\\CLSID\\{0000031A-0000-0000-C000-000000000046}")
            .String("", "ClassMoniker");
        system.Key("Software\\Classes\\Wow6432Node\\Interface\\{00000000}").String("", "IUnknown");
        system.Key("Software\\Classes\\CLSID\\{AC0E}").String("", "Acme");
        system.Key("Software\\Microsoft\\Windows\\CurrentVersion\\Run").String("Acme", "acme.exe");
        // The link means a path through Software\Wow6432Node\Classes resolves to the 32-bit
        // classes and must be judged as those.
        system.Key("Software\\Wow6432Node\\Classes")
            .Link("\\Registry\\Machine\\Software\\Classes\\Wow6432Node");
        system.Key("Software\\AcmeCorp\\Tool").String("x", "y");
        // Program-owned keys that link to shared keys: CurrentVersion, the machine classes and a
        // user's Software key. A path through them must be judged by where it leads.
        system.Key("Software\\AcmeCorp\\ToVersion")
            .Link("\\Registry\\Machine\\Software\\Microsoft\\Windows\\CurrentVersion");
        system.Key("Software\\AcmeCorp\\ToClasses").Link("\\Registry\\Machine\\Software\\Classes");
        system.Key("Software\\AcmeCorp\\ToUsers").Link("\\Registry\\User\\S-1-5-21-0-0-0-1000\\Software");
        // The built hive replaces the prefix's machine registry file, so the guard reads these
        // keys.
        FMachine.WriteRegistryFile("system.reg", system.Text());
        // The user hive gives the SID path under HKEY_USERS a Run key and a program key, which the
        // HKEY_USERS cases and the ToUsers link resolve into.
        THiveBuilder user(THiveBuilder::User);
        user.Key("Software\\Microsoft\\Windows\\CurrentVersion\\Run").String("Acme", "acme.exe");
        user.Key("Software\\AcmeCorp").String("x", "y");
        FMachine.WriteRegistryFile("user.reg", user.Text());
    }
    TTempMachine FMachine;
};

// The 32-bit class roots are refused in every spelling, including the short hkcr root and a
// doubled Wow6432Node. A path through a program's link key is judged by its target: ToVersion and
// ToVersion\Run are refused, while a program's own key reached through the same link, or a
// registration below the class roots, stays allowed.
TEST_P(ResolvedKeyGuard, JudgesTheKeyThatAPathNames) {
    EXPECT_EQ(safetyGuard::MayDeleteRegistryKey(GetParam().Path), GetParam().Allowed);
}

// clang-format off
const TKeyCase ResolvedCases[] = {
    // Every 32-bit class registration, in each spelling.
    {"HKEY_CLASSES_ROOT\\Wow6432Node\\CLSID", false}, {"hkcr\\WOW6432NODE\\clsid\\", false},
    {"HKEY_LOCAL_MACHINE\\Software\\Classes\\Wow6432Node\\CLSID", false},
    {"HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Classes\\CLSID", false},
    {"HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Classes\\Interface", false},
    {"HKEY_CLASSES_ROOT\\Wow6432Node", false},
    {"HKEY_CLASSES_ROOT\\Wow6432Node\\Wow6432Node\\CLSID", false},
    // Shared keys behind a program's link keys.
    {"HKEY_LOCAL_MACHINE\\Software\\AcmeCorp\\ToVersion", false},
    {"HKEY_LOCAL_MACHINE\\Software\\AcmeCorp\\ToVersion\\Run", false},
    {"HKEY_LOCAL_MACHINE\\Software\\AcmeCorp\\ToVersion\\Uninstall", false},
    {"HKEY_LOCAL_MACHINE\\Software\\AcmeCorp\\ToClasses\\CLSID", false},
    {"HKEY_LOCAL_MACHINE\\Software\\AcmeCorp\\ToUsers\\Microsoft", false},
    {"HKEY_USERS\\S-1-5-21-0-0-0-1000\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", false},
    // The programs' own keys stay deletable however they are spelled.
    {"HKEY_CLASSES_ROOT\\Wow6432Node\\CLSID\\{0000031A-0000-0000-C000-000000000046}", true},
    {"HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Classes\\CLSID\\{0000031A-0000-0000-C000-000000000046}", true},
    {"HKEY_CLASSES_ROOT\\CLSID\\{AC0E}", true},
    {"HKEY_LOCAL_MACHINE\\Software\\AcmeCorp\\Tool", true},
    {"HKEY_LOCAL_MACHINE\\Software\\AcmeCorp\\ToVersion\\AcmeTool", true},
    {"HKEY_LOCAL_MACHINE\\Software\\AcmeCorp\\ToUsers\\AcmeCorp", true},
    {"HKEY_USERS\\S-1-5-21-0-0-0-1000\\Software\\AcmeCorp", true},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Keys, ResolvedKeyGuard, ::testing::ValuesIn(ResolvedCases));

// Uses the same hive as the parameterised cases above and checks that refusals also stop real
// deletions made through TURegistryOp.
TEST_F(ResolvedKeyGuard, ARemovalLeavesThe32BitClassesAndTheSharedKeysBehindLinks) {
    TURegistryOp registry;
    // DeleteRegItem reports failure for paths the guard refuses.
    EXPECT_FALSE(registry.DeleteRegItem("HKEY_CLASSES_ROOT\\Wow6432Node\\CLSID", 2));
    EXPECT_FALSE(registry.DeleteRegItem("HKEY_LOCAL_MACHINE\\Software\\AcmeCorp\\ToVersion\\Run", 2));
    // A read-only view of the machine root, used to confirm what survived.
    platform::TRegistry check(platform::KEY_READ);
    check.SetRootKey(platform::HKEY_LOCAL_MACHINE);
    // A registration below the refused class root still exists, so the refused call removed
    // nothing beneath it.
    EXPECT_TRUE(
        check.KeyExists("\\Software\\Classes\\Wow6432Node\\CLSID\\{0000031A-0000-0000-C000-000000000046}"));
    // The Run key reached through the program's link is still in place.
    EXPECT_TRUE(check.KeyExists("\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"));
    // A program's own key is deleted, which shows the refusals above came from the guard and not
    // from a failing registry operation.
    EXPECT_TRUE(registry.DeleteRegItem("HKEY_LOCAL_MACHINE\\Software\\AcmeCorp\\Tool", 2));
    EXPECT_FALSE(check.KeyExists("\\Software\\AcmeCorp\\Tool"));
}

// A 64-bit prefix, where a program's path names the key of the 32-bit view: the guard judges the key where
// it lies, so a shared key stays shared in whichever view a path names it. A hostile 32-bit program linked
// a key of its own to the 64-bit CurrentVersion.
class Wow64KeyGuard : public ::testing::TestWithParam<TKeyCase> {
protected:
    // The fixture registry is 64-bit with a 32-bit view. A program's path without Wow6432Node
    // names a key in that 32-bit view.
    void SetUp() override {
        FMachine.UseFixtureRegistry("win64-wow32");
        // A 32-bit program's own key that links to the 64-bit CurrentVersion.
        THiveBuilder link(THiveBuilder::System);
        link.Key("Software\\Wow6432Node\\Hooli\\Notes\\ToVersion")
            .Link("\\Registry\\Machine\\Software\\Microsoft\\Windows\\CurrentVersion");
        const std::string block = link.Text();
        std::ifstream in(FMachine.Prefix() / "system.reg", std::ios::binary);
        std::stringstream system;
        // Everything before the builder's first '[' is dropped, so only key sections are appended
        // after the fixture's existing contents.
        system << in.rdbuf() << "\n" << block.substr(block.find('['));
        // Writes the merged text back as the prefix's machine registry file.
        FMachine.WriteRegistryFile("system.reg", system.str());
    }
    TTempMachine FMachine;
};

// Paths are resolved through the 32-bit view before judging. Software\Hooli\Notes\ToVersion
// reaches the link made under Wow6432Node, so its Run and Uninstall are refused while
// Software\Hooli\Notes itself stays allowed. Shared keys are refused in either view, and programs'
// own keys below them are allowed.
TEST_P(Wow64KeyGuard, JudgesTheKeyWhereItLies) {
    EXPECT_EQ(safetyGuard::MayDeleteRegistryKey(GetParam().Path), GetParam().Allowed);
}

// clang-format off
const TKeyCase Wow64Cases[] = {
    {"HKEY_LOCAL_MACHINE\\Software", false}, {"HKEY_LOCAL_MACHINE\\Software\\Wow6432Node", false},
    {"HKEY_LOCAL_MACHINE\\Software\\Microsoft", false}, {"HKEY_LOCAL_MACHINE\\Software\\Classes", false},
    {"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", false},
    {"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", false},
    {"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths", false},
    {"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", false},
    {"HKEY_CLASSES_ROOT\\CLSID", false}, {"HKEY_LOCAL_MACHINE\\Software\\Classes\\Interface", false},
    {"HKEY_CLASSES_ROOT\\Wow6432Node", false},
    {"HKEY_LOCAL_MACHINE\\Software\\Hooli\\Notes\\ToVersion\\Run", false},
    {"HKEY_LOCAL_MACHINE\\Software\\Hooli\\Notes\\ToVersion\\Uninstall", false},
    {"HKEY_LOCAL_MACHINE\\Software\\Hooli\\Notes", true},
    {"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\HooliNotes", true},
    {"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\notes.exe", true},
    {"HKEY_CLASSES_ROOT\\CLSID\\{1F2E3D4C-5B6A-4978-8695-A4B3C2D1E0F9}", true},
    {"HKEY_CURRENT_USER\\Software\\Hooli\\Notes", true},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Keys, Wow64KeyGuard, ::testing::ValuesIn(Wow64Cases));

// Service names that are empty, only whitespace, contain a path separator, or are . or .. are
// refused. Plain names are allowed, including ones with spaces, dots or braces.
TEST(ServiceGuard, RefusesNamesThatAreNoServiceKeyOfTheirOwn) {
    for (const char* name : {"", " ", "\t", "\\", "Acme\\Svc", "..\\Services", "Acme/Svc", ".", ".."})
        EXPECT_FALSE(safetyGuard::MayRemoveService(name)) << "'" << name << "'";
    for (const char* name : {"AcmeSvc", "Acme Service", "acme.svc", "{3F2504E0}"})
        EXPECT_TRUE(safetyGuard::MayRemoveService(name)) << name;
}

} // namespace
