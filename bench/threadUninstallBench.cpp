// The worker's jobs on the main window (offscreen): a scan of a 5,000-program database against a prefix with
// 300 Uninstall entries and about 75,000 item checks, beside the bare cost of the same file-system checks (a
// stat of each Linux path the scan tests) measured in the same run; a program's detail with 200 items; the
// removal of a program with 200 items. The scan runs twice: with USER set, and without it, as a program
// started by a service, cron or some launchers runs (the user name then comes from the password database).
// BM_ScanPrefix runs the same scan on a 32-bit prefix (/32) and on a 64-bit one (/64), where the programs lie
// in the 32-bit view (Wow6432Node keys, the 32-bit Program Files) and every registry lookup walks that view.
//
//     threadUninstallBench     (the scans' counters: floor_s, the bare checks of one scan; ratio, scan /
//     floor)

#include "benchFloor.h"
#include "main/dm2.h"
#include "main/frmMain2.h"
#include "main/threadUninstall.h"
#include "platform/shellFolders.h"
#include "platform/systemInfo.h"
#include "support/hiveBuilder.h"
#include "support/scopedVariable.h"
#include "support/tempMachine.h"
#include "tools/databaseWriter.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <QApplication>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int ProgramCount = 5000;
// One program in this many is installed (300 Uninstall entries) and one in a hundred left a file behind.
constexpr int InstalledEvery = 16;
constexpr int InstalledCount = 300;
constexpr int LeftoverEvery = 100;
constexpr int FilesPerProgram = 6;
constexpr int KeysPerProgram = 3;
// The detail and the removal: one program with 150 files and 50 registry items.
constexpr int BigFiles = 150;
constexpr int BigKeys = 25;
constexpr int BigValues = 25;

std::string Number(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "%05d", i);
    return text;
}

std::string ProgramName(int i) {
    return "Vendor" + Number(i) + " App";
}

bool IsInstalled(int i) {
    return i % InstalledEvery == 0 && i / InstalledEvery < InstalledCount;
}

// The machine, the window and the paths a scan stats, built once for each kind of prefix.
class TBenchMachine {
public:
    explicit TBenchMachine(bool win64) : FWin64(win64), FSystem(THiveBuilder::System, win64) {
        // A 64-bit prefix keeps the 32-bit programs' machine keys in the 32-bit view, its classes' link and
        // 32-bit classes, and 64-bit programs of its own.
        const std::string software = win64 ? "Software\\Wow6432Node\\" : "Software\\";
        if (win64) {
            FSystem.Key("Software\\Wow6432Node\\Classes")
                .Link("\\Registry\\Machine\\Software\\Classes\\Wow6432Node");
            FSystem.Key("Software\\Classes\\Wow6432Node\\CLSID\\{00000000-0000-0000-0000-000000000032}")
                .String("", "x");
            for (int i = 0; i < 50; ++i)
                FSystem.Key("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Native" + Number(i))
                    .String("DisplayName", "Native " + Number(i))
                    .String("UninstallString", "C:\\Program Files\\Native\\unins000.exe");
        }
        // The programs' folder as the programs see it (found once the registry file is written).
        FSystem.Key(software + "Microsoft\\Windows\\CurrentVersion")
            .String("ProgramFilesDir", win64 ? "C:\\Program Files (x86)" : "C:\\Program Files")
            .String("CommonFilesDir",
                    win64 ? "C:\\Program Files (x86)\\Common Files" : "C:\\Program Files\\Common Files");
        FMachine.WriteRegistryFile("system.reg", FSystem.Text());
        const std::string programFiles = platform::GetSpecialFolderPath(platform::CSIDL_PROGRAM_FILES) + "\\";
        TDatabaseWriter writer;
        for (int i = 0; i < ProgramCount; ++i) {
            const std::string vendor = "Vendor" + Number(i);
            TDatabaseProgram& program = writer.Add("P" + std::to_string(i), ProgramName(i), 1 + i % 10);
            for (int file = 0; file < FilesPerProgram; ++file)
                program.File(1, "{pf}\\" + vendor + "\\file" + std::to_string(file) + ".dat");
            for (int key = 0; key < KeysPerProgram; ++key)
                program.Registry(2, "HKLM{sw}\\" + vendor + "\\Key" + std::to_string(key));
            program.DesktopEntries = vendor + ".lnk";
            program.ProgramsEntries = vendor;
            program.StartupEntries = vendor + " Tray.lnk";
            if (IsInstalled(i)) {
                FSystem.Key(software + "Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + vendor)
                    .String("DisplayName", ProgramName(i) + " 1.0")
                    .String("UninstallString", programFiles + vendor + "\\unins000.exe")
                    .String("Publisher", vendor)
                    .String("InstallDate", "20250101");
                continue;
            }
            if (i % LeftoverEvery == 1)
                FMachine.WriteFile(programFiles + vendor + "\\file0.dat", "x");
            // What the scan stats for a program it does not find installed: the file items up to the first
            // one that exists, and, for a program without any, both folders of each kind of shell entry.
            for (int file = 0; file < FilesPerProgram; ++file) {
                FScanPaths.push_back(
                    FMachine.HostPath(programFiles + vendor + "\\file" + std::to_string(file) + ".dat"));
                if (i % LeftoverEvery == 1)
                    break;
            }
            if (i % LeftoverEvery == 1)
                continue;
            const std::string user = "C:\\users\\tester\\";
            const std::string userMenu =
                user + "AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\";
            const std::string commonMenu = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\";
            for (const std::string& entry :
                 {user + "Desktop\\" + vendor + ".lnk", "C:\\users\\Public\\Desktop\\" + vendor + ".lnk",
                  userMenu + vendor, commonMenu + vendor, commonMenu + "StartUp\\" + vendor + " Tray.lnk",
                  userMenu + "StartUp\\" + vendor + " Tray.lnk"})
                FScanPaths.push_back(FMachine.HostPath(entry));
        }
        TDatabaseProgram& big = writer.Add("BIG", "Bigware", 5);
        for (int file = 0; file < BigFiles; ++file)
            big.File(1, "{pf}\\Bigware\\file" + std::to_string(file) + ".dat");
        for (int key = 0; key < BigKeys; ++key)
            big.Registry(2, "HKCU{sw}\\Bigware\\Key" + std::to_string(key));
        for (int value = 0; value < BigValues; ++value)
            big.Registry(3, "HKCU{sw}\\Bigware\\Value" + std::to_string(value));
        big.InstallFolder = "1Bigware";
        writer.WriteFiles(FMachine.ProgramFolder());
        FMachine.WriteRegistryFile("system.reg", FSystem.Text());
        MakeBigware(programFiles);
        benchFloor::WaitUntilSettled();

        FForm = std::make_unique<TfrmMain>();
        frmMain = FForm.get();
        FData = std::make_unique<Tdm>();
        dm = FData.get();
    }

    // The big program's files and registry items, made again for each removal.
    void MakeBigware(const std::string& programFiles) {
        THiveBuilder user(THiveBuilder::User);
        for (int key = 0; key < BigKeys; ++key)
            user.Key("Software\\Bigware\\Key" + std::to_string(key)).String("Data", "x");
        for (int value = 0; value < BigValues; ++value)
            user.Key("Software\\Bigware").String("Value" + std::to_string(value), "x");
        FMachine.WriteRegistryFile("user.reg", user.Text());
        for (int file = 0; file < BigFiles; ++file)
            FMachine.WriteFile(programFiles + "Bigware\\file" + std::to_string(file) + ".dat", "x");
    }

    bool Win64() const { return FWin64; }
    const std::vector<fs::path>& ScanPaths() const { return FScanPaths; }
    TfrmMain& Form() { return *FForm; }

    // The paths a scan stats when the user is User: the profile of the test's user gives way to User's,
    // which gets the same folders, so that both scans find the same.
    std::vector<fs::path> ScanPathsOfUser(const std::string& user) {
        const fs::path users = FMachine.DriveC() / "users";
        if (user != TTempMachine::UserName && !fs::exists(users / user)) {
            fs::copy(users / TTempMachine::UserName, users / user,
                     fs::copy_options::recursive | fs::copy_options::directories_only);
            benchFloor::WaitUntilSettled();
        }
        const std::string from = (users / TTempMachine::UserName).string() + "/";
        const std::string to = (users / user).string() + "/";
        std::vector<fs::path> paths;
        for (const fs::path& path : FScanPaths) {
            std::string text = path.string();
            if (text.compare(0, from.size(), from) == 0)
                text = to + text.substr(from.size());
            paths.emplace_back(std::move(text));
        }
        return paths;
    }

private:
    bool FWin64;
    TTempMachine FMachine;
    THiveBuilder FSystem;
    std::vector<fs::path> FScanPaths;
    std::unique_ptr<TfrmMain> FForm;
    std::unique_ptr<Tdm> FData;
};

// Made on first use (again for another kind of prefix) and freed before the application object goes.
std::unique_ptr<TBenchMachine> TheMachine;

TBenchMachine& Machine(bool win64 = false) {
    if (!TheMachine || TheMachine->Win64() != win64) {
        TheMachine.reset();
        TheMachine = std::make_unique<TBenchMachine>(win64);
    }
    return *TheMachine;
}

void Scan(benchmark::State& state, TBenchMachine& machine, const std::vector<fs::path>& paths) {
    TUninstallThread worker(umScan);
    const double floor = benchFloor::MeanSeconds([&] { benchFloor::StatEach(paths); });
    benchFloor::TLoopTimer timer;
    for (auto _ : state)
        worker.ScanSoftware();
    benchFloor::ReportBesideFloor(state, timer.SecondsPerIteration(state), floor);
    state.counters["rows"] =
        machine.Form().lstvRList->topLevelItemCount() + machine.Form().lstvNList->topLevelItemCount();
    state.counters["stats"] = static_cast<double>(paths.size());
}

void BM_Scan(benchmark::State& state) {
    Scan(state, Machine(), Machine().ScanPaths());
}
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ScanWithoutUser(benchmark::State& state) {
    TBenchMachine& machine = Machine();
    const TScopedVariable user("USER", nullptr);
    Scan(state, machine, machine.ScanPathsOfUser(platform::GetUserName()));
}
BENCHMARK(BM_ScanWithoutUser)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Detail(benchmark::State& state) {
    TBenchMachine& machine = Machine();
    TUninstallThread worker(umDetail);
    SetCaption(machine.Form().labUS1Soft, "Bigware");
    for (auto _ : state)
        worker.ShowSoftwareDetail();
    state.counters["rows"] =
        machine.Form().lstvUS2File->topLevelItemCount() + machine.Form().lstvUS2Registry->topLevelItemCount();
}
BENCHMARK(BM_Detail)->Unit(benchmark::kMillisecond);

void BM_Removal(benchmark::State& state) {
    TBenchMachine& machine = Machine();
    TUninstallThread worker(umClean);
    for (auto _ : state) {
        state.PauseTiming();
        machine.MakeBigware(platform::GetSpecialFolderPath(platform::CSIDL_PROGRAM_FILES) + "\\");
        state.ResumeTiming();
        benchmark::DoNotOptimize(worker.RemoveSoftware("Bigware", 1));
    }
}
BENCHMARK(BM_Removal)->Unit(benchmark::kMillisecond)->Iterations(10);

// The scan on a 32-bit prefix (0) and on a 64-bit one (1), each beside its floor.
void BM_ScanPrefix(benchmark::State& state) {
    TBenchMachine& machine = Machine(state.range(0) == 1);
    Scan(state, machine, machine.ScanPaths());
    state.SetLabel(machine.Win64() ? "64-bit prefix" : "32-bit prefix");
}
BENCHMARK(BM_ScanPrefix)->Arg(0)->Arg(1)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    TheMachine.reset();
    return 0;
}
