#include "main/dm2.h"
#include "main/frmMain2.h"
#include "main/threadUninstall.h"
#include "platform/dateTime.h"
#include "platform/messageBox.h"
#include "support/hiveBuilder.h"
#include "support/hostFiles.h"
#include "support/realWine.h"
#include "support/scopedVariable.h"
#include "support/tempMachine.h"
#include "testData.h"
#include "tools/databaseWriter.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <QtTest>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const fs::path Fixture = fs::path(KORVANE_TEST_DATA_DIR) / "wine-prefix" / "win64-wow32";

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool StartsWith(const std::string& text, const std::string& head) {
    return Lower(text).rfind(Lower(head), 0) == 0;
}

// One item of a setup program's own account: what it made, as that program names it.
struct TManifestItem {
    std::string Role, Kind, Path;
};

// The items of each program of the fixture's manifests, by the name of its setup ("hooli", "umbrella",
// "draw", "hooli64").
std::map<std::string, std::vector<TManifestItem>> ReadManifests() {
    std::map<std::string, std::vector<TManifestItem>> programs;
    std::vector<TManifestItem> items;
    std::ifstream in(Fixture / "manifests.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "item") {
            TManifestItem item;
            words >> item.Role >> item.Kind;
            std::getline(words >> std::ws, item.Path);
            items.push_back(item);
        } else if (first == "installed") {
            std::string name;
            words >> name;
            programs[name] = std::move(items);
            items.clear();
        }
    }
    return programs;
}

// The full root name of a manifest's key path ("HKLM\..." -> "HKEY_LOCAL_MACHINE\...").
std::string FullKeyPath(const std::string& path) {
    for (const auto& [abbreviation, root] :
         {std::pair{"HKLM\\", "HKEY_LOCAL_MACHINE\\"}, std::pair{"HKCU\\", "HKEY_CURRENT_USER\\"},
          std::pair{"HKCR\\", "HKEY_CLASSES_ROOT\\"}})
        if (path.rfind(abbreviation, 0) == 0)
            return root + path.substr(std::string(abbreviation).size());
    return path;
}

// Where Wine keeps a 32-bit program's key (the fixture's account of it): the file ("system.reg" or
// "user.reg") and the key path in it, in lower case. HKCU is not redirected; HKCR is the machine's classes,
// where CLSID is the 32-bit one and the rest shared; App Paths is shared; the rest of HKLM\Software lies in
// Wow6432Node, System where it is named.
std::pair<std::string, std::string> StoredKey(const std::string& manifestPath) {
    std::string path = Lower(manifestPath);
    if (path.rfind("hkcu\\", 0) == 0)
        return {"user.reg", path.substr(5)};
    if (path.rfind("hkcr\\", 0) == 0)
        path = "hklm\\software\\classes\\" + path.substr(5);
    path = path.substr(5);
    if (path.rfind("software\\classes\\clsid\\", 0) == 0)
        return {"system.reg", "software\\classes\\wow6432node\\" + path.substr(17)};
    if (path.rfind("software\\classes\\", 0) == 0 ||
        path.rfind("software\\microsoft\\windows\\currentversion\\app paths\\", 0) == 0 ||
        path.rfind("software\\", 0) != 0)
        return {"system.reg", path};
    return {"system.reg", "software\\wow6432node\\" + path.substr(9)};
}

// Where a 32-bit program's file lies in drive_c: system32 is syswow64 for it.
std::string StoredFile(const std::string& windowsPath) {
    std::string path = windowsPath.substr(3);
    if (StartsWith(path, "windows\\system32\\"))
        path = "windows\\syswow64\\" + path.substr(17);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// Every entry below drive_c: its path and its type (d, f or l).
std::map<std::string, char> DriveListing(const fs::path& driveC) {
    std::map<std::string, char> listing;
    for (auto it = fs::recursive_directory_iterator(driveC); it != fs::recursive_directory_iterator(); ++it) {
        const char type = it->is_symlink() ? 'l' : it->is_directory() ? 'd' : 'f';
        listing[fs::relative(it->path(), driveC).string()] = type;
        if (type == 'l')
            it.disable_recursion_pending();
    }
    return listing;
}

// The key blocks of a registry file with their lines, keys in lower case; blocks without lines are left
// out (a key without values has one or not depending on its subkeys).
std::map<std::string, std::vector<std::string>> Blocks(const fs::path& file) {
    std::map<std::string, std::vector<std::string>> blocks;
    for (auto& [key, lines] : HiveKeyBlocks(ReadHostFile(file))) {
        if (lines.empty())
            continue;
        std::string plain;
        for (size_t i = 0; i < key.size(); ++i) {
            plain += key[i];
            if (key[i] == '\\' && i + 1 < key.size() && key[i + 1] == '\\')
                ++i;
        }
        blocks[Lower(plain)] = lines;
    }
    return blocks;
}

// An item of a manifest that the fixture's database does not name: KV cannot know it as the program's.
bool UnknownToTheDatabase(const TManifestItem& item) {
    return item.Path == "C:\\Program Files (x86)\\Common Files\\Umbrella\\ucore.dll";
}

QStringList Texts(const QTreeWidget* list, int column) {
    QStringList texts;
    for (int row = 0; row < list->topLevelItemCount(); ++row)
        texts << list->topLevelItem(row)->text(column);
    return texts;
}

} // namespace

// KV through its real window, offscreen, on a 64-bit prefix into which real Wine ran 32-bit setup programs
// (Hooli Notes, Umbrella Paint, Hooli Draw) and a 64-bit one (Hooli Notes x64, the same names in the 64-bit
// view), with the fixture's database of the two known 32-bit programs. Where Debian's Wine is installed the
// prefix is one that wineboot made, with the fixture's registry and files put in, and Wine judges the clean.
class TWow64PrefixTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void scanListsThe32BitProgramsOnly();
    void detailListsTheItemsOfTheManifest_data();
    void detailListsTheItemsOfTheManifest();
    void cleanRemovesTheManifestAndNothingElse_data();
    void cleanRemovesTheManifestAndNothingElse();

private:
    template <typename F> void RunCommand(F&& command) {
        command();
        QTRY_COMPARE(TUninstallThread::Pending(), 0);
    }
    void ShowWindowAndScan();
    int InstalledRow(const QString& name) const;

    // A prefix that wineboot made, once for all tests (when Wine is installed); each test works on a copy.
    std::unique_ptr<TTempMachine> FBooted;
    std::unique_ptr<TTempMachine> FMachine;
    std::optional<TScopedVariable> FUser;
    std::unique_ptr<TRealWine> FWine;
    std::unique_ptr<TfrmMain> FForm;
    std::unique_ptr<Tdm> FData;
};

void TWow64PrefixTest::initTestCase() {
    if (!TRealWine::Installed())
        return;
    FBooted = std::make_unique<TTempMachine>();
    // The fixture's profile is root's.
    const TScopedVariable user("USER", "root");
    QVERIFY(TRealWine().Boot());
}

void TWow64PrefixTest::cleanupTestCase() {
    FBooted.reset();
}

void TWow64PrefixTest::init() {
    FMachine = std::make_unique<TTempMachine>();
    FUser.emplace("USER", "root");
    if (FBooted) {
        fs::remove_all(FMachine->Prefix());
        fs::copy(FBooted->Prefix(), FMachine->Prefix(),
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        FWine = std::make_unique<TRealWine>();
    }
    FMachine->UseFixtureRegistry("win64-wow32");
    // The fixture's files, where wineboot did not make them already; the profile's Desktop is a real folder.
    std::ifstream listing(Fixture / "drive_c.txt");
    std::string line;
    while (std::getline(listing, line)) {
        if (line.size() < 3 || line[0] == 'l')
            continue;
        const fs::path path = FMachine->DriveC() / line.substr(2);
        if (line[0] == 'd') {
            if (fs::is_symlink(path))
                fs::remove(path);
            fs::create_directories(path);
        } else if (!fs::exists(path)) {
            FMachine->WriteHostFile(path, "x");
        }
    }
    std::ifstream database(Fixture / "database.txt");
    std::stringstream text;
    text << database.rdbuf();
    TDatabaseWriter::Parse(text.str()).WriteFiles(FMachine->ProgramFolder());
    fs::copy_file(KORVANE_RESOURCE_CARRIER, FMachine->ProgramFile(), fs::copy_options::overwrite_existing);
    platform::SetMessageBoxHandler([](const std::string&, const std::string&, uint32_t flags) {
        return (flags & platform::MB_YESNO) ? platform::IDYES : platform::IDOK;
    });
    platform::SetSleepForTesting([](unsigned) {});
}

void TWow64PrefixTest::cleanup() {
    QTRY_COMPARE(TUninstallThread::Pending(), 0);
    FData.reset();
    FForm.reset();
    platform::SetMessageBoxHandler({});
    platform::SetSleepForTesting({});
    FWine.reset();
    FUser.reset();
    FMachine.reset();
}

void TWow64PrefixTest::ShowWindowAndScan() {
    FForm = std::make_unique<TfrmMain>();
    frmMain = FForm.get();
    FData = std::make_unique<Tdm>();
    dm = FData.get();
    FForm->show();
    QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
    RunCommand([this] { QTest::mouseClick(FForm->imgScan, Qt::LeftButton); });
}

int TWow64PrefixTest::InstalledRow(const QString& name) const {
    return static_cast<int>(Texts(FForm->lstvNList, 1).indexOf(name));
}

void TWow64PrefixTest::scanListsThe32BitProgramsOnly() {
    ShowWindowAndScan();
    QStringList installed = Texts(FForm->lstvNList, 1);
    installed.sort();
    QCOMPARE(installed, (QStringList{"Hooli Notes 4.2", "Umbrella Paint 7.0"}));
    QCOMPARE(FForm->lstvRList->topLevelItemCount(), 0);
}

void TWow64PrefixTest::detailListsTheItemsOfTheManifest_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("setup");
    QTest::newRow("Hooli Notes") << "Hooli Notes 4.2"
                                 << "hooli";
    QTest::newRow("Umbrella Paint") << "Umbrella Paint 7.0"
                                    << "umbrella";
}

// The detail names every item that the program's setup made and a clean removes, as the program names it.
void TWow64PrefixTest::detailListsTheItemsOfTheManifest() {
    QFETCH(QString, name);
    QFETCH(QString, setup);
    ShowWindowAndScan();
    const int row = InstalledRow(name);
    QVERIFY(row >= 0);
    FForm->lstvNList->topLevelItem(row)->setSelected(true);
    RunCommand([this] { FForm->lstvNListDblClick(FForm->lstvNList); });
    QCOMPARE(FForm->CurrentPanel(), int(pmDetail));
    std::set<std::string> shown;
    for (const QTreeWidget* list : {FForm->lstvUS2File, FForm->lstvUS2Registry})
        for (const QString& text : Texts(list, 1))
            shown.insert(Lower(text.toStdString()));
    const auto manifests = ReadManifests();
    for (const TManifestItem& item : manifests.at(setup.toStdString())) {
        if (item.Role != "show" || UnknownToTheDatabase(item))
            continue;
        std::string path = item.Kind == "file" || item.Kind == "dir" ? item.Path : FullKeyPath(item.Path);
        std::replace(path.begin(), path.end(), '|', '\\');
        const bool exists = item.Kind == "file" || item.Kind == "dir"
                                ? fs::exists(FMachine->DriveC() / StoredFile(item.Path))
                                : true;
        if (!exists)
            continue; // the setup's account names it; the fixture's files do not have it
        const std::string what = item.Kind + " " + path;
        QVERIFY2(shown.count(Lower(path)) == 1, what.c_str());
    }
}

void TWow64PrefixTest::cleanRemovesTheManifestAndNothingElse_data() {
    detailListsTheItemsOfTheManifest_data();
}

// A clean of a program takes every item of its manifest where it really lies, and nothing else: not Hooli
// Draw's, which shares Hooli's folders and key, nor Hooli Notes x64's, which has the same names in the
// 64-bit view, nor the other program's. Real Wine then agrees.
void TWow64PrefixTest::cleanRemovesTheManifestAndNothingElse() {
    QFETCH(QString, name);
    QFETCH(QString, setup);
    const auto manifests = ReadManifests();
    std::vector<TManifestItem> own = manifests.at(setup.toStdString());
    std::erase_if(own, UnknownToTheDatabase);
    const std::map<std::string, char> filesBefore = DriveListing(FMachine->DriveC());
    std::map<std::string, std::map<std::string, std::vector<std::string>>> blocksBefore;
    for (const char* file : {"system.reg", "user.reg"})
        blocksBefore[file] = Blocks(FMachine->Prefix() / file);

    ShowWindowAndScan();
    const int row = InstalledRow(name);
    QVERIFY(row >= 0);
    FForm->lstvNList->topLevelItem(row)->setCheckState(0, Qt::Checked);
    RunCommand([this] { QTest::mouseClick(FForm->imgClean, Qt::LeftButton); });
    QCOMPARE(InstalledRow(name), -1);

    // The files: exactly the manifest's, with what lies below its folders.
    std::map<std::string, char> filesExpected = filesBefore;
    for (const TManifestItem& item : own) {
        if (item.Kind != "file" && item.Kind != "dir")
            continue;
        const std::string stored = StoredFile(item.Path);
        std::erase_if(filesExpected, [&](const auto& entry) {
            return entry.first == stored || entry.first.rfind(stored + "/", 0) == 0;
        });
    }
    const std::map<std::string, char> filesAfter = DriveListing(FMachine->DriveC());
    for (const auto& [path, type] : filesExpected)
        QVERIFY2(filesAfter.count(path) == 1, ("removed: " + path).c_str());
    for (const auto& [path, type] : filesAfter)
        QVERIFY2(filesExpected.count(path) == 1, ("left: " + path).c_str());

    // The registry: exactly the manifest's keys with their subkeys, and its values.
    auto blocksExpected = blocksBefore;
    for (const TManifestItem& item : own) {
        if (item.Kind == "key") {
            const auto [file, key] = StoredKey(item.Path);
            std::erase_if(blocksExpected[file], [&](const auto& block) {
                return block.first == key || block.first.rfind(key + "\\", 0) == 0;
            });
        } else if (item.Kind == "value") {
            const size_t bar = item.Path.find('|');
            const auto [file, key] = StoredKey(item.Path.substr(0, bar));
            std::vector<std::string>& lines = blocksExpected[file].at(key);
            std::erase_if(lines, [&](const std::string& line) {
                return line.rfind("\"" + item.Path.substr(bar + 1) + "\"=", 0) == 0;
            });
            if (lines.empty())
                blocksExpected[file].erase(key);
        }
    }
    for (const char* file : {"system.reg", "user.reg"}) {
        const auto after = Blocks(FMachine->Prefix() / file);
        for (const auto& [key, lines] : blocksExpected[file])
            QVERIFY2(after.count(key) == 1 && after.at(key) == lines,
                     (std::string(file) + " changed: " + key).c_str());
        for (const auto& [key, lines] : after)
            QVERIFY2(blocksExpected[file].count(key) == 1, (std::string(file) + " left: " + key).c_str());
    }

    if (!FWine)
        QSKIP("Debian's Wine is not installed: its judgement is left out");
    // reg is a 64-bit program: its /reg:32 has no sharing of the classes, which it finds in the 64-bit view.
    for (const TManifestItem& item : own) {
        if (item.Kind != "key" && item.Kind != "value")
            continue;
        const size_t bar = item.Path.find('|');
        const std::string key = item.Path.substr(0, bar);
        const std::string value = bar == std::string::npos ? "" : item.Path.substr(bar + 1);
        const bool sharedClass = item.Role == "class";
        QVERIFY2(!FWine->KeyFound(key, sharedClass ? 64 : 32, value), item.Path.c_str());
    }
    for (const TManifestItem& item : manifests.at("hooli64")) {
        if (item.Kind != "key" && item.Kind != "value")
            continue;
        const size_t bar = item.Path.find('|');
        QVERIFY2(FWine->KeyFound(item.Path.substr(0, bar), 64,
                                 bar == std::string::npos ? "" : item.Path.substr(bar + 1)),
                 item.Path.c_str());
    }
    std::string list;
    QCOMPARE(FWine->Run({"uninstaller", "--list"}, &list), 0);
    // One line an entry: "KeyName|||DisplayName".
    std::set<QString> listed;
    for (const QString& entry : QString::fromStdString(list).split('\n'))
        listed.insert(entry.trimmed().section("|||", 1));
    for (const char* program :
         {"Hooli Notes 4.2", "Hooli Notes x64 4.2", "Hooli Draw 1.1", "Umbrella Paint 7.0"})
        QVERIFY2(listed.count(program) == (name == program ? 0 : 1), list.c_str());
}

QTEST_MAIN(TWow64PrefixTest)
#include "wow64PrefixTest.moc"
