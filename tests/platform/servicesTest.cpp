/*
 * Exercises the service layer of a temporary machine: how ServiceImageFile pulls a program path
 * out of an ImagePath value, and how TServiceManager opens, stops and deletes the services in the
 * system hive the fixture writes. Each fixture test writes system.reg before it opens the manager,
 * so the manager sees exactly those keys. Stopping is checked against real child processes started
 * inside the prefix. Deletion is checked through KeyExists, which reads the registry through its
 * own TRegistry.
 */
#include "platform/services.h"

#include "platform/registry.h"
#include "support/childProcess.h"
#include "support/hiveBuilder.h"
#include "support/tempMachine.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

TEST(ServiceImageFile, QuotesArgumentsAndReferencesGo) {
    TTempMachine machine;
    // The file exists so that the unquoted path with a space can resolve to it whole. "other tool"
    // below has no file, so it is cut at its first space.
    machine.WriteFile("C:\\Acme\\my tool", "MZ");
    struct {
        const char* ImagePath;
        const char* File;
    } cases[] = {
        {"\"C:\\Program Files\\Acme\\svc.exe\" -service", "C:\\Program Files\\Acme\\svc.exe"},
        {"C:\\Program Files\\Acme\\svc.exe -service", "C:\\Program Files\\Acme\\svc.exe"},
        {"%ProgramFiles%\\Acme Tool\\svc.EXE", "C:\\Program Files\\Acme Tool\\svc.EXE"},
        {"%SystemRoot%\\system32\\svchost.exe -k netsvcs", "C:\\windows\\system32\\svchost.exe"},
        {"system32\\drivers\\acme.sys", "C:\\windows\\system32\\drivers\\acme.sys"},
        {"\\SystemRoot\\System32\\drivers\\x.sys", "C:\\windows\\System32\\drivers\\x.sys"},
        {"\\??\\C:\\Acme\\drv.sys", "C:\\Acme\\drv.sys"},
        {"\\Acme\\rooted.exe", "C:\\Acme\\rooted.exe"},
        {"C:\\Acme\\my tool", "C:\\Acme\\my tool"},
        {"C:\\Acme\\other tool /x", "C:\\Acme\\other"},
        {"\"C:\\unterminated", "C:\\unterminated"},
        {"  ", ""},
    };
    for (const auto& item : cases)
        EXPECT_EQ(platform::ServiceImageFile(item.ImagePath), item.File) << item.ImagePath;
}

class ServiceManager : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id makes the image name unique to this test run, so only the children
        // started here carry it.
        FImage = "acmesvc-" + std::to_string(getpid()) + ".exe";
        FProgram = FMachine.HostPath("C:\\Program Files\\Acme\\" + FImage);
        // The image's file exists on the host as a copy of the sleep program, so the same file can
        // be started both as a prefix program and as a Linux program.
        TChildProcess::CopySleepProgram(FProgram);
        THiveBuilder hive(THiveBuilder::System);
        // The ImagePath spells the folder "acme" while the file lies in "Acme". The tests can then
        // see that ImageFile keeps the registry's spelling and that the running processes still
        // match it.
        hive.Key(Services + "AcmeSvc")
            .ExpandString("ImagePath", "\"C:\\Program Files\\acme\\" + FImage + "\" -service")
            .Dword("Start", 2);
        hive.Key(Services + "AcmeSvc\\Parameters").String("Mode", "fast");
        // EventLog has a subkey but no ImagePath, so neither it nor its subkey may open as a
        // service.
        hive.Key(Services + "EventLog\\Application").String("File", "x");
        // A DWORD ImagePath still makes a service, but one with no image file.
        hive.Key(Services + "Numbered").Dword("ImagePath", 5);
        // Idle names a program that is never started, for the stop that finds nothing to end.
        hive.Key(Services + "Idle").String("ImagePath", "C:\\Acme\\idle.exe");
        FMachine.WriteRegistryFile("system.reg", hive.Text());
    }

    // Looks the key up under Services in HKEY_LOCAL_MACHINE through a separate read-only
    // TRegistry, not through the manager under test.
    static bool KeyExists(const std::string& path) {
        platform::TRegistry registry(platform::KEY_READ);
        registry.SetRootKey(platform::HKEY_LOCAL_MACHINE);
        return registry.KeyExists(Services + path);
    }

    inline static const std::string Services = "System\\CurrentControlSet\\Services\\";
    TTempMachine FMachine;
    std::string FImage;
    fs::path FProgram;
};

TEST_F(ServiceManager, FullAccessNeedsAWritableMachine) {
    EXPECT_NE(platform::TServiceManager::Open(platform::SC_MANAGER_ALL_ACCESS), nullptr);
    // With system.reg left readable only by its owner, the hive cannot be written, and a
    // full-access manager can no longer be opened.
    fs::permissions(FMachine.Prefix() / "system.reg", fs::perms::owner_read);
    EXPECT_EQ(platform::TServiceManager::Open(platform::SC_MANAGER_ALL_ACCESS), nullptr);

    // Connecting to read stays possible, and its services open only for reading.
    auto reader = platform::TServiceManager::Open(platform::SC_MANAGER_CONNECT);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->OpenService("AcmeSvc", platform::SERVICE_ALL_ACCESS), nullptr);
    auto service = reader->OpenService("AcmeSvc", platform::SERVICE_QUERY_CONFIG);
    ASSERT_NE(service, nullptr);
    // Query access is not enough to delete, and the key stays in place.
    EXPECT_FALSE(service->Delete());
    EXPECT_TRUE(KeyExists("AcmeSvc"));
}

TEST_F(ServiceManager, OpensOnlyKeysWithAnImagePath) {
    auto manager = platform::TServiceManager::Open(platform::SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    // The lookup ignores case: "acmesvc" opens the "AcmeSvc" key, while ImageFile keeps the
    // ImagePath's own "acme" spelling.
    auto service = manager->OpenService("acmesvc", platform::SERVICE_ALL_ACCESS);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->ImageFile(), "C:\\Program Files\\acme\\" + FImage);
    // Keys without an ImagePath, a missing name, an empty name and a service's subkey all fail to
    // open.
    for (const char* name : {"EventLog", "NoSuchService", "", "AcmeSvc\\Parameters", "EventLog\\Application"})
        EXPECT_EQ(manager->OpenService(name, platform::SERVICE_ALL_ACCESS), nullptr) << name;
    // An image path that is not text: the service is there, with no program file to stop.
    auto numbered = manager->OpenService("Numbered", platform::SERVICE_ALL_ACCESS);
    ASSERT_NE(numbered, nullptr);
    EXPECT_EQ(numbered->ImageFile(), "");
    EXPECT_FALSE(numbered->Control(platform::SERVICE_CONTROL_STOP, {}));
}

TEST_F(ServiceManager, StopEndsTheImagesProcessesThatTheFilterAllows) {
    TChildProcess kept;
    TChildProcess ended;
    TChildProcess bystander;
    const std::string image = "C:\\Program Files\\Acme\\" + FImage;
    ASSERT_TRUE(kept.StartWindowsProgram(FMachine.Root(), image));
    ASSERT_TRUE(ended.StartWindowsProgram(FMachine.Root(), image));
    ASSERT_TRUE(bystander.StartWindowsProgram(FMachine.Root(), "C:\\Program Files\\Acme\\other-" + FImage));
    // The image's file run as a Linux program is no process of the prefix.
    TChildProcess linuxProgram;
    // This process runs the same file, with the image's name among its arguments, but outside the
    // prefix, so the stop must neither offer it to the filter nor end it.
    ASSERT_TRUE(linuxProgram.Start(FProgram, {FImage, "60"}));

    auto manager = platform::TServiceManager::Open(platform::SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    auto service = manager->OpenService("AcmeSvc", platform::SERVICE_ALL_ACCESS);
    ASSERT_NE(service, nullptr);
    EXPECT_FALSE(service->Control(0x2, {})); // a pause is no stop
    std::vector<uint32_t> asked;
    EXPECT_TRUE(
        service->Control(platform::SERVICE_CONTROL_STOP, [&](uint32_t processId, const std::string& exe) {
            asked.push_back(processId);
            EXPECT_EQ(exe, "C:\\Program Files\\Acme\\" + FImage);
            return processId != kept.ProcessId();
        }));
    // ReapKilled shows that the allowed process was ended. Control reports true here with one
    // process ended and false below, where nothing runs.
    EXPECT_TRUE(ended.ReapKilled());
    EXPECT_TRUE(kept.Running());
    EXPECT_TRUE(bystander.Running());
    EXPECT_TRUE(linuxProgram.Running());
    EXPECT_EQ(asked.size(), 2u);

    // Nothing running: the stop ends nothing.
    auto idle = manager->OpenService("Idle", platform::SERVICE_ALL_ACCESS);
    ASSERT_NE(idle, nullptr);
    EXPECT_FALSE(idle->Control(platform::SERVICE_CONTROL_STOP, {}));
}

TEST_F(ServiceManager, DeleteRemovesTheServiceKeyAndNothingElse) {
    auto manager = platform::TServiceManager::Open(platform::SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    auto service = manager->OpenService("AcmeSvc", platform::SERVICE_ALL_ACCESS);
    ASSERT_NE(service, nullptr);
    // Delete takes the service key together with its Parameters subkey and leaves sibling services
    // and EventLog alone. Afterwards the manager can no longer open the service.
    EXPECT_TRUE(service->Delete());
    EXPECT_FALSE(KeyExists("AcmeSvc"));
    EXPECT_FALSE(KeyExists("AcmeSvc\\Parameters"));
    EXPECT_TRUE(KeyExists("Idle"));
    EXPECT_TRUE(KeyExists("EventLog\\Application"));
    EXPECT_EQ(manager->OpenService("AcmeSvc", platform::SERVICE_ALL_ACCESS), nullptr);
}

} // namespace
