/*
 * Tests TUFileOp, the reader of the two uninstall database files KV.dat and soft.dat. The tests
 * cover creating missing files with empty headers, stamp texts, the byte layout of every record
 * kind, path template expansion, item existence on disk and in the Wine registry, lookups by
 * display name, ID and category, leftover item lists, and corrupt or oversized counts and offsets.
 * Each database is built with TDatabaseWriter and either written into a temporary machine's
 * program folder and opened by path, or handed over as bytes through FromContents. Tests that set
 * the clock or the ANSI code page through their test hooks set them back before they end.
 */
#include "common/opUninstallFile.h"

#include "platform/ansiCodePage.h"
#include "platform/dateTime.h"
#include "platform/fileSystem.h"
#include "platform/sysUtils.h"
#include "platform/winePath.h"
#include "support/hiveBuilder.h"
#include "support/tempMachine.h"
#include "testData.h"
#include "tools/databaseWriter.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;
using platform::TStringList;

namespace platform {
// Lists show as their lines in a failure message.
void PrintTo(const TStringList& list, std::ostream* out) {
    *out << "{";
    // Each line is quoted and the lines are separated by a comma and a space, so a two-line list
    // prints as {"a", "b"}; only the first line has no comma before it.
    for (int i = 0; i < list.Count(); ++i)
        *out << (i == 0 ? "\"" : ", \"") << list[i] << "\"";
    *out << "}";
}
} // namespace platform

namespace {

// Reads the whole host file as raw bytes. A missing file gives an empty string, because the stream
// iterator then yields nothing.
std::string ReadHostFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A field of a packed record, copied out: a reference to it could be misaligned.
template <typename T> T Copy(T value) {
    // Taking the parameter by value copies the packed field into a properly aligned temporary
    // before EXPECT_EQ binds its arguments by reference.
    return value;
}

// Copies the four bytes of Value into Bytes at Offset, with no bounds check, so the caller must
// size Bytes first.
void PutInt32(std::string& bytes, int64_t offset, int32_t value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// A temporary machine with a fixed clock and the program folder as the place of the database files.
class DatabaseTest : public ::testing::Test {
protected:
    // Every stamp and creation time that the database writes comes from this clock, so new files
    // carry FNow.
    void SetUp() override {
        platform::SetClockForTesting([this] { return FNow; });
    }
    // Clears the clock hook that SetUp installed, so later tests do not see the fixed time.
    void TearDown() override { platform::SetClockForTesting({}); }

    // Blank paths make TUFileOp open KV.dat and soft.dat in the program folder, which is where the
    // writer has just put them.
    TUFileOp OpenWritten(const TDatabaseWriter& writer) {
        writer.WriteFiles(FMachine.ProgramFolder());
        return TUFileOp("", "");
    }

    TTempMachine FMachine;
    platform::TDateTime FNow = platform::EncodeDateTime(2024, 5, 6, 7, 8, 9);
};

// ---- Files, headers and records ----

TEST_F(DatabaseTest, MissingFilesAreCreatedWithExactEmptyHeaders) {
    TUFileOp database("", "");
    // With both paths empty, the files are KV.dat and soft.dat in the program folder, spelt as a
    // Windows path.
    EXPECT_EQ(database.DataFile(), FMachine.ProgramFolderWindows() + "KV.dat");
    EXPECT_EQ(database.SoftFile(), FMachine.ProgramFolderWindows() + "soft.dat");

    const int32_t stamp = 1714979289; // 2024-05-06 07:08:09 counted from 1970 on the same clock
    // KV.dat's empty header is 28 bytes: the stamp at offset 0, FNow's eight bytes at 4, zeros,
    // and the int 28 (the header's size) at offset 24.
    std::string expectedData(28, '\0');
    PutInt32(expectedData, 0, stamp);
    std::memcpy(expectedData.data() + 4, &FNow, 8);
    PutInt32(expectedData, 24, 28);
    // soft.dat's empty header is 16 bytes: the stamp, FNow, and four zero bytes at the end.
    std::string expectedSoft(16, '\0');
    PutInt32(expectedSoft, 0, stamp);
    std::memcpy(expectedSoft.data() + 4, &FNow, 8);
    EXPECT_EQ(ReadHostFile(FMachine.ProgramFolder() / "KV.dat"), expectedData);
    EXPECT_EQ(ReadHostFile(FMachine.ProgramFolder() / "soft.dat"), expectedSoft);

    // Format 1 gives the stamp as a decimal number, and format 0 gives the same moment as
    // yyyy.mmdd.hhnnss on the fixed clock.
    EXPECT_EQ(database.GetDataVersion(1), std::to_string(stamp));
    EXPECT_EQ(database.GetDataVersion(0), "2024.0506.070809");
    EXPECT_EQ(database.GetSoftDataVersion(1), std::to_string(stamp));
}

TEST_F(DatabaseTest, PathsAreTrimmedAndBlankPathsMeanTheProgramFolder) {
    // The folder must exist before the files given for it can be created there.
    FMachine.MakeFolder("C:\\db");
    // Blanks and tabs around each path are trimmed, and the missing files are then created at the
    // trimmed paths.
    TUFileOp given(" \tC:\\db\\main.dat ", "  C:\\db\\software.dat\t");
    EXPECT_EQ(given.DataFile(), "C:\\db\\main.dat");
    EXPECT_EQ(given.SoftFile(), "C:\\db\\software.dat");
    EXPECT_TRUE(fs::exists(FMachine.HostPath("C:\\db\\main.dat")));
    EXPECT_TRUE(fs::exists(FMachine.HostPath("C:\\db\\software.dat")));

    // A path made only of blanks trims to empty, so it falls back to the program folder just as an
    // empty path does.
    TUFileOp blank("   ", "\t");
    EXPECT_EQ(blank.DataFile(), FMachine.ProgramFolderWindows() + "KV.dat");
    EXPECT_EQ(blank.SoftFile(), FMachine.ProgramFolderWindows() + "soft.dat");
}

TEST_F(DatabaseTest, ExistingFilesAreLoadedNotRewritten) {
    TDatabaseWriter writer;
    writer.DataStamp = 1234567890;
    writer.SoftStamp = -5;
    writer.Add("A", "Alpha", 1);
    // The writer's bytes must come back unchanged: opening an existing file loads it and writes no
    // new header over it.
    TUFileOp database = OpenWritten(writer);
    EXPECT_EQ(ReadHostFile(FMachine.ProgramFolder() / "KV.dat"), writer.DataFileContent());
    EXPECT_EQ(database.GetDataVersion(1), "1234567890");
    // 1234567890 seconds after 1970 is 2009-02-13 23:31:30, which format 0 writes as
    // 2009.0213.233130.
    EXPECT_EQ(database.GetDataVersion(0), "2009.0213.233130");
    EXPECT_EQ(database.GetSoftDataVersion(1), "-5");
    // The object keeps what it loaded: a file replaced later is not seen.
    TDatabaseWriter other;
    // Both files are overwritten with an empty database, yet the object already open still counts
    // its one program.
    other.WriteFiles(FMachine.ProgramFolder());
    EXPECT_EQ(database.CountSoftwareByCategory(0), 1);
}

TEST(DatabaseVersionTest, VersionTexts) {
    struct TCase {
        int32_t Stamp;
        uint16_t Format;
        const char* Text;
    } cases[] = {
        {1234567890, 1, "1234567890"},       {1234567890, 0, "2009.0213.233130"},
        {1234567890, 7, "2009.0213.233130"}, {0, 1, "0"},
        {0, 0, "1970.0101.000000"},          {-1, 1, "-1"},
        {-2147483647 - 1, 1, "-2147483648"},
    };
    // Any format other than 1 gives the date text, as format 7 shows. Stamp 0 is the epoch, and
    // the most negative int32 is still printed in full.
    for (const TCase& c : cases) {
        TDatabaseWriter writer;
        writer.DataStamp = c.Stamp;
        writer.SoftStamp = c.Stamp;
        // FromContents takes the bytes from memory, so no file is read or created.
        TUFileOp database = TUFileOp::FromContents(writer.DataFileContent(), writer.SoftFileContent());
        EXPECT_EQ(database.GetDataVersion(c.Format), c.Text) << c.Stamp << " format " << c.Format;
        EXPECT_EQ(database.GetSoftDataVersion(c.Format), c.Text) << c.Stamp << " format " << c.Format;
    }
    // A file too short for its header has no stamp.
    TUFileOp shortFiles = TUFileOp::FromContents(std::string(27, '\x7f'), std::string(15, '\x7f'));
    // The 27-byte KV.dat and the 15-byte soft.dat are each one byte short of their 28- and 16-byte
    // headers, so the stamp reads as 0 and the date as the epoch.
    EXPECT_EQ(shortFiles.GetDataVersion(1), "0");
    EXPECT_EQ(shortFiles.GetSoftDataVersion(0), "1970.0101.000000");
}

// The message of the creation error that opening the program folder's database raises, or "" without one.
std::string CreationError() {
    // The object is built only for what its constructor does: create the missing files or throw.
    try {
        TUFileOp database("", "");
    } catch (const EFCreateError& error) {
        return error.what();
    }
    return {};
}

TEST_F(DatabaseTest, ConstructionFailuresNameThePath) {
    // A folder in the way of KV.dat is no file, and no file can be made there.
    fs::create_directories(FMachine.ProgramFolder() / "KV.dat");
    // A directory named KV.dat stands where the file should be, so the file cannot be created
    // there.
    EXPECT_EQ(CreationError(), "Cannot create file " + FMachine.ProgramFolderWindows() + "KV.dat");
    fs::remove(FMachine.ProgramFolder() / "KV.dat");

    // KV.dat is there, soft.dat is missing in a folder that cannot be written.
    TDatabaseWriter().WriteDataFile(FMachine.ProgramFolder() / "KV.dat");
    // The immutable flag forbids creating entries in the folder even for root, which permission
    // bits alone would not do.
    ASSERT_TRUE(FMachine.SetImmutable(FMachine.ProgramFolder(), true))
        << "no immutable flag on this file system";
    // KV.dat exists and loads, so soft.dat is the first file that needs creating, and the error
    // names it.
    EXPECT_EQ(CreationError(), "Cannot create file " + FMachine.ProgramFolderWindows() + "soft.dat");
    // The flag is cleared so that the following steps, and the temporary machine's cleanup, can
    // change the folder again.
    FMachine.SetImmutable(FMachine.ProgramFolder(), false);

    // Both missing in a read-only folder: KV.dat is the first to fail.
    fs::remove(FMachine.ProgramFolder() / "KV.dat");
    ASSERT_TRUE(FMachine.SetImmutable(FMachine.ProgramFolder(), true));
    // With both files missing, KV.dat is tried first, so its path is the one in the message.
    EXPECT_EQ(CreationError(), "Cannot create file " + FMachine.ProgramFolderWindows() + "KV.dat");
    FMachine.SetImmutable(FMachine.ProgramFolder(), false);
    // No soft.dat appears after the failure on KV.dat.
    EXPECT_FALSE(fs::exists(FMachine.ProgramFolder() / "soft.dat"));
}

TEST(DatabaseLayoutTest, WrittenRecordsReadBackFieldByField) {
    // Every header field gets a distinct value, so that each read can be matched to the field it
    // came from.
    TDatabaseWriter writer;
    writer.DataStamp = 111;
    writer.DataCreated = 45000.25;
    writer.SoftStamp = 222;
    writer.SoftCreated = 45001.5;
    writer.DataReserved1 = 7;
    writer.DataReserved2 = 8;
    writer.DataReserved3 = 99;
    // Texts end at their length byte and not at a zero byte, so a non-zero filler behind them must
    // never show up in a text.
    writer.SlotFiller = '\xAA'; // bytes behind a text mean nothing
    TDatabaseProgram& first = writer.Add("ID1", "First Program", 3);
    first.Services = "SvcA,SvcB";
    first.Processes = "a.exe,b.exe";
    first.Spare = "spare";
    first.InstallFolder = "1\\Vendor";
    first.DesktopEntries = "Desk";
    first.ProgramsEntries = "Progs";
    first.StartupEntries = "Start";
    first.StartMenuEntries = "Menu";
    first.File(1, "{pf}\\Vendor\\a.exe")
        .Registry(2, "HKLM{sw}\\Vendor")
        .Registry(3, "HKCU{sw}\\Vendor\\Path");
    first.Probe("HKLM{sw}\\Vendor", "InstallDir").Probe("HKCU{sw}\\Vendor", "(default)");
    // The second program has long texts: a 40-byte name that fills its slot, a 100-byte template
    // and a 30-byte value name.
    writer.Add("ID2", std::string(40, 'n'), 4)
        .File(1, std::string(100, 't'))
        .Probe("k", std::string(30, 'v'));

    TUFileOp database = TUFileOp::FromContents(writer.DataFileContent(), writer.SoftFileContent());
    // The header structs are packed, which is why their fields are read through Copy.
    TDataHeader header;
    ASSERT_TRUE(database.ReadDataHeader(header));
    EXPECT_EQ(Copy(header.Stamp), 111);
    EXPECT_EQ(Copy(header.Created), 45000.25);
    EXPECT_EQ(Copy(header.Count), 2);
    EXPECT_EQ(Copy(header.Reserved1), 7);
    EXPECT_EQ(Copy(header.Reserved2), 8);
    EXPECT_EQ(Copy(header.Reserved3), 99);

    TDataIndexRec index;
    // The index starts right after the 28-byte header and holds one 27-byte record per program.
    ASSERT_TRUE(database.ReadDataIndex(28, index));
    EXPECT_EQ(index.ID.Text(), "ID1");
    // The items follow the two index records, so the first program's items start at 28 + 2 * 27 =
    // 82.
    EXPECT_EQ(Copy(index.ItemOffset), 28 + 2 * 27);
    EXPECT_EQ(Copy(index.FileCount), 1);
    EXPECT_EQ(Copy(index.RegCount), 2);
    ASSERT_TRUE(database.ReadDataIndex(28 + 27, index));
    EXPECT_EQ(index.ID.Text(), "ID2");
    // The first program has three 105-byte items (one file and two registry items), so the second
    // program's items start at 82 + 3 * 105 = 397.
    EXPECT_EQ(Copy(index.ItemOffset), 28 + 2 * 27 + 3 * 105);
    // The file ends at 28 + 54 + 4 * 105 = 502. A 27-byte record at 476 would end at 503, one byte
    // past the end, so the read fails and clears the ID.
    EXPECT_FALSE(database.ReadDataIndex(28 + 2 * 27 + 4 * 105 - 26, index)) << "runs past the end";
    EXPECT_EQ(index.ID.Text(), "");

    TDataItemRec item;
    // The item at 82 + 2 * 105 is the first program's second registry item, because its file item
    // comes first.
    ASSERT_TRUE(database.ReadDataItem(28 + 2 * 27 + 2 * 105, item));
    EXPECT_EQ(Copy(item.Kind), 3);
    EXPECT_EQ(item.Template.Text(), "HKCU{sw}\\Vendor\\Path");
    ASSERT_TRUE(database.ReadDataItem(28 + 2 * 27 + 3 * 105, item));
    // The fourth item is the second program's file, and its 100-byte template is read whole.
    EXPECT_EQ(item.Template.Text(), std::string(100, 't'));

    TSoftDataHeader softHeader;
    ASSERT_TRUE(database.ReadSoftDataHeader(softHeader));
    EXPECT_EQ(Copy(softHeader.Stamp), 222);
    EXPECT_EQ(Copy(softHeader.Created), 45001.5);
    EXPECT_EQ(Copy(softHeader.Count), 2);

    TSoftRec record;
    // soft.dat's software records start after its 16-byte header and take 1114 bytes each.
    ASSERT_TRUE(database.ReadSoftRecord(16, record));
    EXPECT_EQ(record.ID.Text(), "ID1");
    EXPECT_EQ(record.Name.Text(), "First Program");
    EXPECT_EQ(Copy(record.Category), 3);
    EXPECT_EQ(record.Services.Text(), "SvcA,SvcB");
    EXPECT_EQ(record.Processes.Text(), "a.exe,b.exe");
    EXPECT_EQ(record.Spare.Text(), "spare");
    EXPECT_EQ(record.InstallFolder.Text(), "1\\Vendor");
    EXPECT_EQ(record.DesktopEntries.Text(), "Desk");
    EXPECT_EQ(record.ProgramsEntries.Text(), "Progs");
    EXPECT_EQ(record.StartupEntries.Text(), "Start");
    EXPECT_EQ(record.StartMenuEntries.Text(), "Menu");
    // The probes follow both software records, starting at 16 + 2 * 1114 = 2244.
    EXPECT_EQ(Copy(record.ProbeOffset), 16 + 2 * 1114);
    EXPECT_EQ(Copy(record.ProbeCount), 2);
    ASSERT_TRUE(database.ReadSoftRecord(16 + 1114, record));
    EXPECT_EQ(record.Name.Text(), std::string(40, 'n'));

    TSoftProbeRec probe;
    // Each probe takes 132 bytes, so the first program's second probe is at 2244 + 132.
    ASSERT_TRUE(database.ReadSoftProbe(16 + 2 * 1114 + 132, probe));
    EXPECT_EQ(probe.KeyTemplate.Text(), "HKCU{sw}\\Vendor");
    EXPECT_EQ(probe.ValueName.Text(), "(default)");
    // The probe at 2244 + 264 is the third and last one, the second program's only probe.
    ASSERT_TRUE(database.ReadSoftProbe(16 + 2 * 1114 + 2 * 132, probe));
    EXPECT_EQ(probe.ValueName.Text(), std::string(30, 'v'));
    // The file ends at 2244 + 3 * 132 = 2640. A probe one byte later would end at 2641, past the
    // end, so it is refused, and so is a negative offset.
    EXPECT_FALSE(database.ReadSoftProbe(16 + 2 * 1114 + 2 * 132 + 1, probe));
    EXPECT_FALSE(database.ReadSoftProbe(-1, probe));

    // Reserved3 is not where the index begins: the index is at 28 whatever the header says.
    TStringList names;
    EXPECT_EQ(database.ListSoftwareByCategory(names, 0), 2);
    EXPECT_EQ(names[0], "First Program");
}

TEST(DatabaseWriterTest, TextDescriptionMatchesTheStructs) {
    // The text form has a [database] section for the stamps and one [program] section per program.
    // Lines are key = value, quotes keep surrounding blanks, and probes, files and registry items
    // are pairs split at "|". The 0x10 is read as hexadecimal, which matches the 16 set below.
    TDatabaseWriter parsed = TDatabaseWriter::Parse(R"(
# a demonstration database
[database]
data stamp = 1234567890
soft stamp = 0x10

[program]
id = FOO
name = Foo Tool
category = 5
services = FooSvc
processes = foo.exe,footray.exe
spare = "  kept  "
folder = 1\Foo
desktop = Foo Tool
programs = Foo
startup = Foo Tray
startmenu = Foo Menu
probe = HKLM{sw}\Foo | " InstallDir "
file = 1 | {pf}\Foo\foo.exe
registry = 3 | HKCU{sw}\Foo\Path

[program]
id = GHOST
name = Ghost
soft = no
)");
    // The same database is built through the writer's API, and both routes must produce identical
    // bytes.
    TDatabaseWriter built;
    built.DataStamp = 1234567890;
    built.SoftStamp = 16;
    TDatabaseProgram& foo = built.Add("FOO", "Foo Tool", 5);
    foo.Services = "FooSvc";
    foo.Processes = "foo.exe,footray.exe";
    foo.Spare = "  kept  ";
    foo.InstallFolder = "1\\Foo";
    foo.DesktopEntries = "Foo Tool";
    foo.ProgramsEntries = "Foo";
    foo.StartupEntries = "Foo Tray";
    foo.StartMenuEntries = "Foo Menu";
    foo.Probe("HKLM{sw}\\Foo", " InstallDir ")
        .File(1, "{pf}\\Foo\\foo.exe")
        .Registry(3, "HKCU{sw}\\Foo\\Path");
    // "soft = no" clears InSoft, and a program given no category gets 0.
    built.Add("GHOST", "Ghost", 0).InSoft = false;
    EXPECT_EQ(parsed.DataFileContent(), built.DataFileContent());
    EXPECT_EQ(parsed.SoftFileContent(), built.SoftFileContent());

    // Parse refuses a category that is not a number, an unknown key, and a key outside any
    // section.
    EXPECT_THROW(TDatabaseWriter::Parse("[program]\ncategory = five\n"), std::invalid_argument);
    EXPECT_THROW(TDatabaseWriter::Parse("[program]\ncolour = red\n"), std::invalid_argument);
    EXPECT_THROW(TDatabaseWriter::Parse("id = x\n"), std::invalid_argument);
    // An eleven-character ID parses, but building soft.dat throws, because the ID slot holds only
    // ten bytes.
    EXPECT_THROW(TDatabaseWriter::Parse("[program]\nid = ELEVENCHARS\n").SoftFileContent(),
                 std::invalid_argument);
}

TEST_F(DatabaseTest, AFileThatCannotBeReadRaisesCannotOpenFile) {
    // A FIFO in the place of a database file has no content to load: the reader must not wait on it.
    TDatabaseWriter().WriteFiles(FMachine.ProgramFolder());
    // Each file in turn is replaced by a FIFO, while the other file stays a regular file.
    for (const char* name : {"KV.dat", "soft.dat"}) {
        const fs::path file = FMachine.ProgramFolder() / name;
        fs::remove(file);
        // The FIFO has no writer, so a plain blocking open for reading would never return.
        ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
        std::string message;
        try {
            TUFileOp database("", "");
        } catch (const EFOpenError& error) {
            message = error.what();
        }
        EXPECT_EQ(message, "Cannot open file " + FMachine.ProgramFolderWindows() + name);
        // Both files are written afresh, so the next round finds only its own file replaced.
        fs::remove(file);
        TDatabaseWriter().WriteFiles(FMachine.ProgramFolder());
    }
}

// ---- Path templates ----

struct TExpandCase {
    const char* Template;
    uint16_t Kind;
    const char* Path;
};

class ExpandPathTemplateTest : public ::testing::TestWithParam<TExpandCase> {
protected:
    TTempMachine FMachine; // user "tester", Windows directory C:\windows
};

TEST_P(ExpandPathTemplateTest, Expands) {
    // Empty contents are enough here, because expansion reads the temporary machine and not the
    // database.
    TUFileOp database = TUFileOp::FromContents({}, {});
    EXPECT_EQ(database.ExpandPathTemplate(GetParam().Template, GetParam().Kind), GetParam().Path);
}

// File templates (kind 1) with no drive get C: in front, so \Temp\Foo becomes C:\Temp\Foo and
// {PF}\x becomes C:{PF}\x. Kinds 0, 2 and 3 expand as registry paths, whose abbreviated heads
// become full root names.
INSTANTIATE_TEST_SUITE_P(
    Templates, ExpandPathTemplateTest,
    ::testing::Values(
        TExpandCase{"{das}{cur}{ad}\\Opera", 1,
                    "C:\\Documents and Settings\\tester\\Application Data\\Opera"},
        TExpandCase{"{pf}{cf}\\Vendor", 1, "C:\\Program Files\\Common Files\\Vendor"},
        TExpandCase{"{w}{s32}\\x.dll", 1, "C:\\windows\\system32\\x.dll"},
        TExpandCase{"D:\\Games\\Foo", 1, "D:\\Games\\Foo"}, TExpandCase{"\\Temp\\Foo", 1, "C:\\Temp\\Foo"},
        TExpandCase{"HKLM{sw}\\Vendor", 2, "HKEY_LOCAL_MACHINE\\Software\\Vendor"},
        TExpandCase{"hkcu{sw}{ms}{win}{cv}\\Run\\Foo", 3,
                    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Foo"},
        // Empty and blank templates.
        TExpandCase{"", 1, ""}, TExpandCase{"   ", 1, ""}, TExpandCase{" \t ", 2, ""}, TExpandCase{"", 3, ""},
        // {w} counts only at the very start; a template with a drive loses every {w}.
        TExpandCase{"\\a{w}b", 1, "C:\\a{w}b"}, TExpandCase{"D:\\{w}x{w}", 1, "D:\\x"},
        TExpandCase{"{w}", 1, "C:\\windows"},
        // Placeholders are case-sensitive, applied in table order, {sf} before {sf2} and {s32} before {s}.
        TExpandCase{"{PF}\\x", 1, "C:{PF}\\x"},
        TExpandCase{"{w}{s}{s32}", 1, "C:\\windows\\system\\system32"},
        TExpandCase{"HKCU{sw}{sf}{sf2}{usf}", 2,
                    "HKEY_CURRENT_USER\\Software\\Shell Folder\\ShellFolder\\User Shell Folders"},
        TExpandCase{"HKU{cur}{sw}", 2, "HKEY_USERS\\tester\\Software"},
        // A key stands where its braces are: an unclosed or unknown brace is text, a known key right after it
        // is still replaced, and the replaced text brings no new key.
        TExpandCase{"{a{pf}}", 1, "C:{a\\Program Files}"},
        TExpandCase{"{{pf}}{cv", 2, "HKEY_CURRENT_CONFIG\\Program Files}{cv"},
        TExpandCase{"\\x{pf", 1, "C:\\x{pf"}, TExpandCase{"{}{cur}{", 1, "C:{}\\tester{"},
        // Registry heads ignore case; full root names and anything else become HKEY_CURRENT_CONFIG.
        TExpandCase{"HkLm\\x", 2, "HKEY_LOCAL_MACHINE\\x"},
        TExpandCase{"hkcr\\.txt", 3, "HKEY_CLASSES_ROOT\\.txt"},
        TExpandCase{"HKEY_LOCAL_MACHINE\\Software", 2, "HKEY_CURRENT_CONFIG\\Software"},
        TExpandCase{"\\Software\\x", 2, "HKEY_CURRENT_CONFIG\\Software\\x"},
        TExpandCase{"Foo", 2, "HKEY_CURRENT_CONFIGFoo"}, TExpandCase{"Foo", 0, "HKEY_CURRENT_CONFIGFoo"},
        // {w} and {x} mean nothing in a registry path.
        TExpandCase{"{w}\\x", 2, "HKEY_CURRENT_CONFIG\\x"},
        TExpandCase{"HKLM\\{x}", 2, "HKEY_LOCAL_MACHINE\\{x}"}));

// Every placeholder of the table, alone and in a registry path, so that a typo in any row of
// it shows.
INSTANTIATE_TEST_SUITE_P(
    Placeholders, ExpandPathTemplateTest,
    ::testing::Values(
        TExpandCase{"{das}", 1, "C:\\Documents and Settings"}, TExpandCase{"{ls}", 1, "C:\\Local Settings"},
        TExpandCase{"{md}", 1, "C:\\My Documents"}, TExpandCase{"{ad}", 1, "C:\\Application Data"},
        TExpandCase{"{is}", 1, "C:\\Internet Settings"}, TExpandCase{"{usf}", 1, "C:\\User Shell Folders"},
        TExpandCase{"{sf}", 1, "C:\\Shell Folder"}, TExpandCase{"{sf2}", 1, "C:\\ShellFolder"},
        TExpandCase{"{pf}", 1, "C:\\Program Files"}, TExpandCase{"{cf}", 1, "C:\\Common Files"},
        TExpandCase{"{cm}", 1, "C:\\Config.Msi"}, TExpandCase{"{s32}", 1, "C:\\system32"},
        TExpandCase{"{s}", 1, "C:\\system"}, TExpandCase{"{c}", 1, "C:\\config"},
        TExpandCase{"{i}", 1, "C:\\Installer"}, TExpandCase{"{as}", 1, "C:\\All Users"},
        TExpandCase{"{a}", 1, "C:\\Administrator"}, TExpandCase{"{df}", 1, "C:\\Default User"},
        TExpandCase{"{lse}", 1, "C:\\LocalService"}, TExpandCase{"{nse}", 1, "C:\\NetworkService"},
        TExpandCase{"{sw}", 1, "C:\\Software"}, TExpandCase{"{ms}", 1, "C:\\Microsoft"},
        TExpandCase{"{win}", 1, "C:\\Windows"}, TExpandCase{"{cv}", 1, "C:\\CurrentVersion"},
        TExpandCase{"{cur}", 1, "C:\\tester"}, TExpandCase{"{w}", 1, "C:\\windows"},
        TExpandCase{"HKLM{das}{ls}{md}{ad}{is}{usf}{sf}{sf2}{pf}{cf}{cm}{s32}", 2,
                    "HKEY_LOCAL_MACHINE\\Documents and Settings\\Local Settings\\My Documents\\Application "
                    "Data\\Internet Settings\\User Shell Folders\\Shell Folder\\ShellFolder\\Program "
                    "Files\\Common Files\\Config.Msi\\system32"},
        TExpandCase{
            "HKCU{s}{c}{i}{as}{a}{df}{lse}{nse}{sw}{ms}{win}{cv}{cur}", 3,
            "HKEY_CURRENT_USER\\system\\config\\Installer\\All Users\\Administrator\\Default "
            "User\\LocalService\\NetworkService\\Software\\Microsoft\\Windows\\CurrentVersion\\tester"}));

// {x} is replaced by the first visible .default entry of its folder, and the rest of the template
// after it is dropped. When there is no such entry, the result is the folder followed by a
// backslash.
TEST(ProfileFolderTest, FirstVisibleDefaultEntryEndsThePath) {
    TTempMachine machine;
    TUFileOp database = TUFileOp::FromContents({}, {});
    const std::string profiles = "C:\\users\\tester\\AppData\\Roaming\\Mozilla\\Firefox\\Profiles";
    const std::string templateText = "\\users{cur}\\AppData\\Roaming\\Mozilla\\Firefox\\Profiles\\{x}\\Cache";

    // No folder at all, then an empty folder: the folder that was to hold the profile.
    EXPECT_EQ(database.ExpandPathTemplate(templateText, 1), profiles + "\\");
    machine.MakeFolder(profiles);
    machine.MakeFolder(profiles + "\\other.release");
    // Neither a missing Profiles folder nor one holding only other.release has a .default entry,
    // so both give the folder and a backslash, and \Cache is dropped.
    EXPECT_EQ(database.ExpandPathTemplate(templateText, 1), profiles + "\\");

    // Hidden and system entries are passed over; a dot name is hidden too.
    machine.MakeFolder(profiles + "\\hidden.default");
    machine.MakeFolder(profiles + "\\system.default");
    machine.MakeFolder(profiles + "\\.dot.default");
    // Attribute 2 is the hidden bit and 4 the system bit, as in the DOS file attributes.
    machine.SetDosAttributes(machine.HostPath(profiles + "\\hidden.default"), 2);
    machine.SetDosAttributes(machine.HostPath(profiles + "\\system.default"), 4);
    // The DOS attributes are kept in extended attributes. Where the file system has none, the
    // hidden entry would count as visible and the checks below would not hold.
    if ((platform::GetFileAttributes(profiles + "\\hidden.default") & platform::FILE_ATTRIBUTE_HIDDEN) == 0)
        GTEST_SKIP() << "no extended attributes on this file system";
    // The hidden, system and dot-named .default entries are all passed over, so the result is
    // still just the folder.
    EXPECT_EQ(database.ExpandPathTemplate(templateText, 1), profiles + "\\");

    machine.MakeFolder(profiles + "\\ab12cd34.default");
    EXPECT_EQ(database.ExpandPathTemplate(templateText, 1), profiles + "\\ab12cd34.default");
    // Only the first {x} is resolved: the path ends at the profile, and the second {x} and \more
    // are dropped.
    EXPECT_EQ(database.ResolveProfileFolder(profiles + "\\{x}{x}\\more"), profiles + "\\ab12cd34.default");
}

TEST(ProfileFolderTest, AFileMatchesAsWellAsAFolder) {
    TTempMachine machine;
    TUFileOp database = TUFileOp::FromContents({}, {});
    machine.WriteFile("C:\\p\\x.default", "");
    // A plain file named x.default is accepted as the profile entry, not only a directory.
    EXPECT_EQ(database.ExpandPathTemplate("\\p\\{x}", 1), "C:\\p\\x.default");
}

// On a 64-bit prefix a file template names what a 32-bit program finds there: its program files in the
// "(x86)" folder; its system files by the System folder's name, which holds them in syswow64.
TEST(Wow64TemplateTest, FileTemplatesNameThe32BitProgramsPlaces) {
    TTempMachine machine;
    // The win64 fixture registry makes the prefix 64-bit, so this TUFileOp expands templates for a
    // 32-bit program.
    machine.UseFixtureRegistry("win64");
    TUFileOp database = TUFileOp::FromContents({}, {});
    const TExpandCase cases[] = {
        {"{pf}\\Vendor\\app.exe", 1, "C:\\Program Files (x86)\\Vendor\\app.exe"},
        {"{pf}{cf}\\Vendor", 1, "C:\\Program Files (x86)\\Common Files\\Vendor"},
        {"{w}{s32}\\x.dll", 1, "C:\\windows\\system32\\x.dll"},
        {"D:\\Games{pf}", 1, "D:\\Games\\Program Files (x86)"},
        // A registry key keeps its name: only where it is stored changes.
        {"HKLM{sw}{pf}", 2, "HKEY_LOCAL_MACHINE\\Software\\Program Files"},
    };
    // {pf} becomes Program Files (x86) wherever it stands, even after another drive, while {s32}
    // keeps the name system32.
    for (const TExpandCase& c : cases)
        EXPECT_EQ(database.ExpandPathTemplate(c.Template, c.Kind), c.Path) << c.Template;

    machine.WriteFile("C:\\windows\\syswow64\\wow32.dll", "");
    machine.WriteFile("C:\\windows\\system32\\only64.dll", "");
    // ItemExists looks for a system32 file in syswow64: wow32.dll is found there, and only64.dll
    // in the real system32 is not seen.
    EXPECT_TRUE(database.ItemExists("C:\\windows\\system32\\wow32.dll", 1));
    EXPECT_FALSE(database.ItemExists("C:\\windows\\system32\\only64.dll", 1));

    // After switching to the win32 fixture, a new TUFileOp sees plain Program Files and the real
    // system32.
    machine.UseFixtureRegistry("win32");
    TUFileOp on32 = TUFileOp::FromContents({}, {});
    EXPECT_EQ(on32.ExpandPathTemplate("{pf}{cf}\\Vendor", 1), "C:\\Program Files\\Common Files\\Vendor");
    EXPECT_TRUE(on32.ItemExists("C:\\windows\\system32\\only64.dll", 1));
}

// A copy of a prefix where real Wine ran the 32-bit and the 64-bit setup programs of the same program: the
// files that the database names are the 32-bit program's ("(x86)" and syswow64), never the 64-bit twin's.
TEST(Wow64TemplateTest, TheItemsOfA32BitProgramAreItsOwnBesideA64BitTwin) {
    TTempMachine machine;
    // The fixture's registry is the one real Wine left after both setup programs ran.
    machine.UseFixtureRegistry("win64-wow32");
    const fs::path fixture = fs::path(KORVANE_TEST_DATA_DIR) / "wine-prefix" / "win64-wow32";
    std::ifstream listing(fixture / "drive_c.txt");
    // drive_c.txt lists the drive's entries, "d " for a directory and "f " for a file, each
    // followed by its path below drive C; files are recreated empty.
    for (std::string line; std::getline(listing, line);) {
        if (line.rfind("d ", 0) == 0)
            fs::create_directories(machine.DriveC() / line.substr(2));
        else if (line.rfind("f ", 0) == 0)
            machine.WriteHostFile(machine.DriveC() / line.substr(2), "");
    }
    std::ifstream description(fixture / "database.txt");
    // database.txt is in the text form that Parse reads, and its files go to the program folder,
    // where TUFileOp("", "") finds them.
    TDatabaseWriter::Parse(std::string(std::istreambuf_iterator<char>(description), {}))
        .WriteFiles(machine.ProgramFolder());

    TUFileOp database("", "");
    TStringList items;
    // Kind 1 with the existence check keeps the files that are present, and there are four.
    ASSERT_EQ(database.GetLeftoverItems("Hooli Notes", 1, items, 1), 4);
    std::vector<fs::path> places;
    for (const std::string& item : items)
        places.push_back(platform::ResolvePath(item.substr(1)).value_or(""));
    const fs::path driveC = machine.DriveC();
    EXPECT_EQ(places, (std::vector<fs::path>{driveC / "Program Files (x86)/Hooli/Notes/notes.exe",
                                             driveC / "Program Files (x86)/Hooli/Notes/notes.chm",
                                             driveC / "Program Files (x86)/Common Files/Hooli/hoolirt.dll",
                                             driveC / "windows/syswow64/hnotes32.dll"}))
        << items.Text();
    // The line itself keeps the system32 name; only the host path it resolves to lies in syswow64.
    EXPECT_EQ(items[3], "1C:\\windows\\system32\\hnotes32.dll");
}

// ---- Item existence ----

class ItemExistsTest : public ::testing::Test {
protected:
    // system.reg gets a key with a named value and a default value; user.reg gets a key with a
    // DWORD.
    void SetUp() override {
        THiveBuilder system(THiveBuilder::System);
        system.Key("Software\\Vendor").String("Path", "C:\\Vendor").String("", "default");
        FMachine.WriteRegistryFile("system.reg", system.Text());
        THiveBuilder user(THiveBuilder::User);
        user.Key("Software\\Vendor").Dword("Count", 1);
        // A value directly under the root: a block for the root key itself, ahead of the others.
        std::string userText = user.Text();
        // The root block is placed just before the first key block, found as the first line that
        // starts with "[".
        userText.insert(userText.find("\n[") + 1, "[] 1796892324\n\"Foo\"=\"at the root\"\n\n");
        FMachine.WriteRegistryFile("user.reg", userText);
        // This is the only file on disk; the Vendor folder exists only because the file is in it.
        FMachine.WriteFile("C:\\Program Files\\Vendor\\x.dll", "x");
    }

    TTempMachine FMachine;
    TUFileOp FDatabase = TUFileOp::FromContents({}, {});
};

// Kind 1 asks for a file, 2 for a key and 3 for a value named by the last part of the path; every
// other kind finds nothing.
TEST_F(ItemExistsTest, EveryKind) {
    struct TCase {
        const char* Path;
        uint16_t Kind;
        bool Exists;
    } cases[] = {
        {"C:\\Program Files\\Vendor\\x.dll", 1, true},
        {"C:\\Program Files\\Vendor", 1, false}, // a folder is no file
        {"C:\\Program Files\\Vendor\\gone.dll", 1, false},
        {"HKEY_LOCAL_MACHINE\\Software\\Vendor", 2, true},
        {"HKEY_LOCAL_MACHINE\\Software\\Gone", 2, false},
        {"HKEY_CURRENT_USER\\Software\\Vendor", 2, true},
        {"hklm\\Software\\Vendor", 2, false}, // expanded paths carry full root names only
        {"HKEY_LOCAL_MACHINE\\Software\\Vendor\\Path", 3, true},
        {"HKEY_LOCAL_MACHINE\\Software\\Vendor\\", 3, true}, // the default value
        {"HKEY_LOCAL_MACHINE\\Software\\Vendor\\Gone", 3, false},
        {"HKEY_LOCAL_MACHINE\\Software\\Gone\\Path", 3, false},
        {"HKEY_CURRENT_USER\\Foo", 3, true}, // a value directly under the root
        {"HKEY_CURRENT_USER\\Bar", 3, false},
        {"HKEY_CURRENT_CONFIGFoo", 3, false}, // no backslash: no value is named
        {"HKEY_LOCAL_MACHINE\\Software\\Vendor", 0, false},
        {"HKEY_LOCAL_MACHINE\\Software\\Vendor", 4, false},
        {"C:\\Program Files\\Vendor\\x.dll", 0, false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(FDatabase.ItemExists(c.Path, c.Kind), c.Exists) << c.Path << " kind " << c.Kind;
}

TEST_F(ItemExistsTest, ValueUnderAHiveThatCannotBeWrittenIsAbsent) {
    // A hive file without write permission is read-only to the platform, root or not.
    fs::permissions(FMachine.Prefix() / "system.reg", fs::perms::all, fs::perm_options::remove);
    // All permission bits are removed and owner read alone is added back, so system.reg has no
    // write bit at all.
    fs::permissions(FMachine.Prefix() / "system.reg", fs::perms::owner_read, fs::perm_options::add);
    EXPECT_TRUE(FDatabase.ItemExists("HKEY_LOCAL_MACHINE\\Software\\Vendor", 2));
    // The key is still found but its value is not, while user.reg, which kept its write bit, still
    // reports its value.
    EXPECT_FALSE(FDatabase.ItemExists("HKEY_LOCAL_MACHINE\\Software\\Vendor\\Path", 3));
    EXPECT_TRUE(FDatabase.ItemExists("HKEY_CURRENT_USER\\Software\\Vendor\\Count", 3));
}

// ---- Queries ----

// A database whose order and spelling show which record wins each lookup.
class QueryTest : public DatabaseTest {
protected:
    void SetUp() override {
        // The base SetUp runs first so that the written files carry the fixed clock's time.
        DatabaseTest::SetUp();
        TDatabaseWriter writer;
        // Tool precedes VENDOR TOOL, so display-name lookups show that the first record in the
        // file wins, not the longest name.
        writer.Add("tool", "Tool", 2);
        writer.Add("VT", "  VENDOR TOOL  ", 5);
        TDatabaseProgram& foo = writer.Add("foo", "Foo", 9);
        foo.File(1, " {pf}\\Foo\\foo.exe ")
            .File(1, "{pf}\\Foo")
            .File(1, "{pf}\\Foo\\gone.dll")
            .File(2, "HKLM{sw}\\Foo")
            .Registry(2, "HKLM{sw}\\Foo")
            .Registry(3, "HKLM{sw}\\Foo\\Path")
            .Registry(3, "HKLM{sw}\\Foo\\Gone")
            .Registry(1, "{pf}\\Foo\\readme.txt");
        foo.Services = "  FooSvc  ";
        foo.Processes = "foo.exe,footray.exe";
        foo.Spare = " s ";
        foo.InstallFolder = " 1\\Foo ";
        foo.DesktopEntries = "Foo";
        foo.ProgramsEntries = "Foo Group";
        foo.StartupEntries = "Foo Tray";
        foo.StartMenuEntries = "Foo Menu";
        foo.Probe("HKLM{sw}\\Foo", "InstallDir")
            .Probe("  hkcu{sw}\\Foo", "(default)")
            .Probe("HKU\\x", " spaced ");
        writer.Add("FOOM", "Foo Mail", 1).File(1, "{pf}\\FooMail\\mail.exe");
        TDatabaseProgram& alpha = writer.Add("  abc ", "Alpha Beta", 11);
        // The index spells the ID ABC while soft.dat keeps "  abc ", so joining them needs
        // trimming and case folding.
        alpha.IndexId = "ABC";
        alpha.File(1, "{pf}\\Alpha\\alpha.exe");
        // A name made only of blanks, which no display name may match.
        writer.Add("blank", "   ", 3);
        // dup and DUP differ only in case, so an index ID that names either one finds the first of
        // them.
        writer.Add("dup", "Dup One", 4);
        writer.Add("DUP", "Dup Two", 6);
        // An index record with no software record behind it.
        writer.Add("ghost", "Ghost", 0).InSoft = false;
        // A software record with no index record, so lists and item lookups never reach it.
        writer.Add("unindexed", "Unindexed", 7).InIndex = false;
        // A second index record for foo, with items of its own that are never used.
        TDatabaseProgram& again = writer.Add("FOO", "", 0);
        again.InSoft = false;
        again.File(1, "{pf}\\Other\\other.exe");
        writer.WriteFiles(FMachine.ProgramFolder());

        // Only Software\Foo with its Path value exists, so the key item and the Path item exist
        // and Gone does not.
        THiveBuilder system(THiveBuilder::System, false);
        system.Key("Software\\Foo").String("Path", "C:\\Program Files\\Foo");
        FMachine.WriteRegistryFile("system.reg", system.Text());
        // foo.exe and readme.txt exist and gone.dll does not; {pf}\Foo exists only as a folder,
        // which is no file.
        for (const char* file :
             {"C:\\Program Files\\Foo\\foo.exe", "C:\\Program Files\\Foo\\readme.txt",
              "C:\\Program Files\\Alpha\\alpha.exe", "C:\\Program Files\\Other\\other.exe"})
            FMachine.WriteFile(file, "x");
        // The database is opened by path after the files are written, and blank paths mean the
        // program folder.
        FDatabase = std::make_unique<TUFileOp>("", "");
    }

    std::unique_ptr<TUFileOp> FDatabase;
};

TEST_F(QueryTest, DisplayNameToIdTakesTheFirstRecordWhoseNameOccurs) {
    // A display name maps to the ID of the first software record whose trimmed name occurs in it,
    // ignoring case; the ID is returned as stored.
    struct TCase {
        const char* DisplayName;
        const char* Id;
    } cases[] = {
        {"Vendor Tool 9.0", "tool"}, // Tool comes first in the file
        {"Foo Mail 1.0", "foo"},     // the first record, not the longest name
        {"FOO MAIL", "foo"},
        {"My Alpha Beta", "  abc "}, // the ID as stored
        {"Dup Two", "DUP"},
        {"Mail", ""},
        {"", ""},
        {"     ", ""}, // a blank name occurs in nothing
    };
    for (const TCase& c : cases)
        EXPECT_EQ(FDatabase->FindIdByDisplayName(c.DisplayName), c.Id) << c.DisplayName;
}

TEST(DisplayNameTest, TheNameMatchesIgnoringCaseWhenNoEarlierNameOccurs) {
    // With Tool first, its name occurs in "Vendor Tool 9.0" and wins; without it, VENDOR TOOL
    // matches ignoring case.
    for (bool toolFirst : {false, true}) {
        TDatabaseWriter writer;
        if (toolFirst)
            writer.Add("T", "Tool", 1);
        writer.Add("VT", "VENDOR TOOL", 1);
        writer.Add("T", "Tool", 1);
        TUFileOp database = TUFileOp::FromContents(writer.DataFileContent(), writer.SoftFileContent());
        EXPECT_EQ(database.FindIdByDisplayName("Vendor Tool 9.0"), toolFirst ? "T" : "VT");
    }
}

TEST_F(QueryTest, IdAndNameLookups) {
    // Stored IDs are compared trimmed and ignoring case, while the asked ID is used exactly as
    // given.
    EXPECT_EQ(FDatabase->GetNameById("VT"), "VENDOR TOOL");
    EXPECT_EQ(FDatabase->GetNameById("vt"), "VENDOR TOOL");
    EXPECT_EQ(FDatabase->GetNameById("abc"), "Alpha Beta");
    EXPECT_EQ(FDatabase->GetNameById(" abc"), ""); // the asked ID is not trimmed
    // DUP finds dup first, so the name returned is Dup One's.
    EXPECT_EQ(FDatabase->GetNameById("DUP"), "Dup One");
    // ghost has no software record, so it has no name.
    EXPECT_EQ(FDatabase->GetNameById("ghost"), "");

    EXPECT_EQ(FDatabase->GetCategoryById("FOO"), 9);
    EXPECT_EQ(FDatabase->GetCategoryById("abc"), 11);
    EXPECT_EQ(FDatabase->GetCategoryById("nothing"), 0);

    // Stored names are trimmed and compared ignoring case, but the asked name is not trimmed, so "
    // Foo" finds nothing.
    EXPECT_EQ(FDatabase->GetCategoryTextByName("vendor tool"), "Application Software");
    EXPECT_EQ(FDatabase->GetCategoryTextByName("Foo Mail"), "Networking Software");
    EXPECT_EQ(FDatabase->GetCategoryTextByName("Foo"), "Games");
    EXPECT_EQ(FDatabase->GetCategoryTextByName(" Foo"), "");
    EXPECT_EQ(FDatabase->GetCategoryTextByName("Alpha Beta"), ""); // category 11
    EXPECT_EQ(FDatabase->GetCategoryTextByName("nothing"), "");
}

TEST(SoftCategoryTest, Texts) {
    // Categories 1 to 10 have texts; 0, 11 and negative values give an empty text.
    const char* texts[] = {"",
                           "Networking Software",
                           "System Tools",
                           "Audio and video",
                           "Graphic Tools",
                           "Application Software",
                           "Profession",
                           "Educational Software",
                           "Security Tools",
                           "Games",
                           "Other Tools",
                           ""};
    for (int32_t category = 0; category <= 11; ++category)
        EXPECT_EQ(SoftCategoryText(category), texts[category]) << category;
    EXPECT_EQ(SoftCategoryText(-1), "");
}

TEST_F(QueryTest, ListsAndCountsFollowTheIndex) {
    TStringList list{"stale"};
    // The list follows the ten index records: tool, VT, foo, FOOM, ABC, blank, dup, DUP, ghost and
    // FOO. blank gives an empty trimmed name, DUP finds Dup One, ghost gives an empty name, and
    // FOO finds Foo. The stale line is gone, because the list is replaced.
    EXPECT_EQ(FDatabase->ListSoftwareByCategory(list, 0), 10);
    EXPECT_EQ(list, (TStringList{"Tool", "VENDOR TOOL", "Foo", "Foo Mail", "Alpha Beta", "", "Dup One",
                                 "Dup One", "", "Foo"}));
    // foo and FOO both find foo's record, which has category 9.
    EXPECT_EQ(FDatabase->ListSoftwareByCategory(list, 9), 2);
    EXPECT_EQ(list, (TStringList{"Foo", "Foo"}));
    EXPECT_EQ(FDatabase->ListSoftwareByCategory(list, 11), 1);
    EXPECT_EQ(FDatabase->ListSoftwareByCategory(list, 7), 0); // in soft.dat, not in the index
    // A call that finds nothing leaves the list empty instead of holding the previous result.
    EXPECT_TRUE(list.Empty());

    EXPECT_EQ(FDatabase->CountSoftwareByCategory(0), 10);
    EXPECT_EQ(FDatabase->CountSoftwareByCategory(9), 2);
    EXPECT_EQ(FDatabase->CountSoftwareByCategory(4), 2); // dup and DUP both find "dup"
    // DUP's own record, with category 6, is never reached, because its ID finds dup first.
    EXPECT_EQ(FDatabase->CountSoftwareByCategory(6), 0);
    EXPECT_EQ(FDatabase->CountSoftwareByCategory(7), 0);
}

// The counts fold each ID of the index and of soft.dat where it lies, a word at a time: they must find
// exactly the records that GetCategoryById finds, in every byte of the ten a slot holds.
TEST(CategoryCountTest, CountsFindTheRecordsThatTheIdLookupFinds) {
    using namespace std::string_literals;
    struct TCase {
        std::string SoftId;
        std::string IndexId;
        bool Found;
    } cases[] = {
        {"ABCDEFGHIJ", "abcdefghij", true}, // the last two bytes fold too
        {"abcdefghiJ", "ABCDEFGHIj", true},
        {"ABCDEFGH", "abcdefgh", true},
        {"AZ", "az", true},
        {"A@Z[", "a`z{", false}, // the neighbours of A and Z are not letters
        {"@[", "@[", true},
        {" \tPad  ", "pad", true}, // blanks trimmed on both sides
        {"pad", " PAD ", true},
        {"ab\0"s, "AB", true},             // a zero byte is trimmed as a blank
        {"\xC3\x84x", "\xC3\xA4X", false}, // only ASCII letters fold: \xC4 and \xE4 in the file
        {"\xC3\x84x", "\xC3\x84X", true},
        {"ab", "abc", false},
        {"abcdefghij", "abcdefghi", false},
    };
    // The Western code page reads each high byte as one character, so the non-ASCII cases compare
    // the bytes as they are stored.
    platform::SetAnsiCodePageForTesting(platform::CodePageWestern);
    for (const TCase& c : cases) {
        TDatabaseWriter writer;
        writer.Add(c.SoftId, "Program", 5).IndexId = c.IndexId;
        TUFileOp database = TUFileOp::FromContents(writer.DataFileContent(), writer.SoftFileContent());
        // The lookup gets the trimmed ID, so it asks for the same record the count looks up.
        const std::string trimmed = platform::Trim(c.IndexId);
        EXPECT_EQ(database.GetCategoryById(trimmed), c.Found ? 5 : 0) << c.IndexId;
        EXPECT_EQ(database.CountSoftwareByCategory(5), c.Found ? 1 : 0) << c.IndexId;
        // Category 0 counts every index record, whether or not its ID finds a software record.
        EXPECT_EQ(database.CountSoftwareByCategory(0), 1) << c.IndexId;
    }
    // Sets the code page hook back to 0, so later tests do not read texts as Western.
    platform::SetAnsiCodePageForTesting(0);
}

TEST_F(QueryTest, LeftoverItemsByKindAndExistence) {
    // Each line is the item's kind as a number followed by its expanded path. The result is the
    // number of lines, -1 when the display name finds no program, and -3 for a kind above 3.
    struct TCase {
        const char* DisplayName;
        // Kind 1 takes the file item records and kinds 2 and 3 take the registry item records,
        // each keeping items of that kind. Kind 0 takes both runs and checks each item by its own
        // kind, so the key among the file records and readme.txt among the registry records appear
        // only with kind 0.
        uint16_t Kind;
        // A nonzero value keeps only items that exist as a file, key or value; zero lists them
        // all.
        uint16_t OnlyExisting;
        int32_t Result;
        TStringList Lines;
    } cases[] = {
        {"Foo 2.0", 1, 1, 1, {"1C:\\Program Files\\Foo\\foo.exe"}},
        {"Foo 2.0",
         1,
         0,
         3,
         {"1C:\\Program Files\\Foo\\foo.exe", "1C:\\Program Files\\Foo",
          "1C:\\Program Files\\Foo\\gone.dll"}},
        {"Foo 2.0", 2, 1, 1, {"2HKEY_LOCAL_MACHINE\\Software\\Foo"}},
        {"Foo 2.0", 3, 1, 1, {"3HKEY_LOCAL_MACHINE\\Software\\Foo\\Path"}},
        {"Foo 2.0",
         3,
         0,
         2,
         {"3HKEY_LOCAL_MACHINE\\Software\\Foo\\Path", "3HKEY_LOCAL_MACHINE\\Software\\Foo\\Gone"}},
        {"Foo 2.0",
         0,
         1,
         5,
         {"1C:\\Program Files\\Foo\\foo.exe", "2HKEY_LOCAL_MACHINE\\Software\\Foo",
          "2HKEY_LOCAL_MACHINE\\Software\\Foo", "3HKEY_LOCAL_MACHINE\\Software\\Foo\\Path",
          "1C:\\Program Files\\Foo\\readme.txt"}},
        {"  Alpha Beta  ",
         1,
         1,
         1,
         {"1C:\\Program Files\\Alpha\\alpha.exe"}}, // abc in soft.dat, ABC in the index
        {"Unindexed", 0, 1, 0, {}},
        {"Foo 2.0", 4, 1, -3, {}},
        {"Foo 2.0", 65535, 1, -3, {}},
        {"Nothing known", 5, 1, -1, {}}, // -1 before -3
        {"", 1, 1, -1, {}},
    };
    for (const TCase& c : cases) {
        // The stale line shows that every call replaces the list, failed calls included.
        TStringList list{"stale"};
        EXPECT_EQ(FDatabase->GetLeftoverItems(c.DisplayName, c.Kind, list, c.OnlyExisting), c.Result)
            << c.DisplayName << " kind " << c.Kind;
        EXPECT_EQ(list, c.Lines) << c.DisplayName << " kind " << c.Kind;
    }
}

TEST_F(DatabaseTest, ItemKindsBeyondSixteenBitsNameNothing) {
    // 65537 and 65538 have the low bits of a file and a key: they must not pass for either.
    TDatabaseWriter writer;
    // Kinds 65537 and 65538 are stored in full; cut to sixteen bits they would be 1 and 2.
    writer.Add("wide", "Wide", 1).File(65537, "{pf}\\Wide\\wide.exe").Registry(65538, "HKLM{sw}\\Wide");
    writer.WriteFiles(FMachine.ProgramFolder());
    THiveBuilder system(THiveBuilder::System);
    system.Key("Software\\Wide").String("x", "y");
    FMachine.WriteRegistryFile("system.reg", system.Text());
    FMachine.WriteFile("C:\\Program Files\\Wide\\wide.exe", "x");
    TUFileOp database("", "");
    for (uint16_t kind : {uint16_t{0}, uint16_t{1}, uint16_t{2}, uint16_t{3}}) {
        TStringList list;
        // None of the kind filters 0 to 3 counts either item as an existing item.
        EXPECT_EQ(database.GetLeftoverItems("Wide", kind, list, 1), 0) << "kind " << kind;
        EXPECT_EQ(list, TStringList{}) << "kind " << kind;
    }
    TStringList all;
    // Without the existence check, both lines are listed, each headed by its full kind number.
    EXPECT_EQ(database.GetLeftoverItems("Wide", 0, all, 0), 2);
    ASSERT_EQ(all.Count(), 2);
    EXPECT_EQ(all[0].rfind("65537", 0), 0u);
    EXPECT_EQ(all[1].rfind("65538", 0), 0u);
}

TEST_F(QueryTest, SoftwareInformationAndProbes) {
    TStringList info{"stale"}, keys{"stale"}, values{"stale"};
    // The display name is trimmed before the lookup. info holds eleven fields, the ID, name,
    // category and eight texts, each trimmed.
    EXPECT_EQ(FDatabase->GetSoftInfo("  Foo 2.0 ", info, keys, values), 11);
    EXPECT_EQ(info, (TStringList{"foo", "Foo", "9", "FooSvc", "foo.exe,footray.exe", "s", "1\\Foo", "Foo",
                                 "Foo Group", "Foo Tray", "Foo Menu"}));
    // Probe keys are trimmed and expanded as registry paths, while value names keep their blanks.
    EXPECT_EQ(keys, (TStringList{"HKEY_LOCAL_MACHINE\\Software\\Foo", "HKEY_CURRENT_USER\\Software\\Foo",
                                 "HKEY_USERS\\x"}));
    EXPECT_EQ(values, (TStringList{"InstallDir", "(default)", " spaced "}));

    // The exact-case ID finds the record the display name named, not the first one differing in case.
    EXPECT_EQ(FDatabase->GetSoftInfo("Dup Two", info, keys, values), 11);
    EXPECT_EQ(info[1], "Dup Two");
    // DUP has no probes, and the lists from the previous call were replaced, not appended to.
    EXPECT_TRUE(keys.Empty());

    EXPECT_EQ(FDatabase->GetSoftInfo("nothing", info, keys, values), -1);
    // An unknown name returns -1 and leaves all three lists empty.
    EXPECT_TRUE(info.Empty() && keys.Empty() && values.Empty());
}

// The files come from the Windows side in its ANSI code page: every text reads as UTF-8, every lookup is
// asked in UTF-8, and the bytes of a single-byte code page all read back as they were stored.
TEST_F(DatabaseTest, TextsAreReadFromTheAnsiCodePage) {
    const std::string cafe = "Caf\xC3\xA9 Tool";    // Café Tool, "Caf\xE9 Tool" in the file
    const std::string odd = "\xC2\x81\xC2\x8D Odd"; // bytes 0x81 and 0x8D, which 1252 leaves undefined
    // The writer stores these UTF-8 texts converted to the ANSI code page.
    TDatabaseWriter writer;
    TDatabaseProgram& program = writer.Add("C\xC3\xA9", cafe, 3);
    program.File(1, "{pf}\\Caf\xC3\xA9\\\xE2\x82\xACuro.dll").Registry(2, "HKCU{sw}\\Caf\xC3\xA9");
    program.Services = "Caf\xC3\xA9Svc";
    program.Processes = "caf\xC3\xA9.exe";
    program.InstallFolder = "1Caf\xC3\xA9";
    program.DesktopEntries = "Caf\xC3\xA9 Tool.lnk";
    program.Probe("HKLM{sw}\\Caf\xC3\xA9", "D\xC3\xA9p\xC3\xB4t");
    writer.Add("TOOL", "Tool", 4).File(1, "{pf}\\Tool\\tool.dll");
    writer.Add("ODD", odd, 5);
    writer.WriteFiles(FMachine.ProgramFolder());
    const std::string soft = ReadHostFile(FMachine.ProgramFolder() / "soft.dat");
    // Length byte 9 with a single byte for é shows the name was stored converted, not as UTF-8.
    EXPECT_NE(soft.find(std::string("\x09"
                                    "Caf\xE9 Tool")),
              std::string::npos); // one byte for the é
    // Length 6: each of the two undefined bytes is stored as a single byte.
    EXPECT_NE(soft.find(std::string("\x06\x81\x8D Odd")), std::string::npos);
    FMachine.WriteFile("C:\\Program Files\\Caf\xC3\xA9\\\xE2\x82\xACuro.dll", "x");
    FMachine.WriteFile("C:\\Program Files\\Tool\\tool.dll", "x");

    TUFileOp database("", "");
    TStringList list;
    EXPECT_EQ(database.ListSoftwareByCategory(list, 0), 3);
    EXPECT_EQ(list, (TStringList{cafe, "Tool", odd}));
    // The display name matches ignoring ASCII case; é is the same byte sequence in both.
    EXPECT_EQ(database.FindIdByDisplayName("CAF\xC3\xA9 TOOL 2.0"), "C\xC3\xA9");
    EXPECT_EQ(database.FindIdByDisplayName("My " + odd), "ODD");
    EXPECT_EQ(database.GetNameById("c\xC3\xA9"), cafe);
    EXPECT_EQ(database.GetCategoryById("C\xC3\xA9"), 3);
    EXPECT_EQ(database.GetCategoryTextByName(cafe), "Audio and video");
    EXPECT_EQ(database.GetCategoryTextByName(odd), "Application Software");
    // The café's own items, not those of Tool, whose name also occurs in "Café Tool".
    EXPECT_EQ(database.GetLeftoverItems(cafe, 0, list, 0), 2);
    // Kind 0 without the existence check gives the café's file and key, converted back to UTF-8.
    EXPECT_EQ(list, (TStringList{"1C:\\Program Files\\Caf\xC3\xA9\\\xE2\x82\xACuro.dll",
                                 "2HKEY_CURRENT_USER\\Software\\Caf\xC3\xA9"}));
    // With the existence check, only the file is kept, since it was written to disk.
    EXPECT_EQ(database.GetLeftoverItems(cafe, 1, list, 1), 1);
    TStringList info, keys, values;
    EXPECT_EQ(database.GetSoftInfo(cafe, info, keys, values), 11);
    // Fields the program left empty stay empty strings, so info still has eleven entries.
    EXPECT_EQ(info, (TStringList{"C\xC3\xA9", cafe, "3", "Caf\xC3\xA9Svc", "caf\xC3\xA9.exe", "",
                                 "1Caf\xC3\xA9", "Caf\xC3\xA9 Tool.lnk", "", "", ""}));
    EXPECT_EQ(keys, (TStringList{"HKEY_LOCAL_MACHINE\\Software\\Caf\xC3\xA9"}));
    EXPECT_EQ(values, (TStringList{"D\xC3\xA9p\xC3\xB4t"}));
}

// In a multi-byte code page a name whose slot ends inside a character reads without that character.
TEST_F(DatabaseTest, ACharacterCutByItsSlotIsLeftOut) {
    platform::SetAnsiCodePageForTesting(932);
    TDatabaseWriter writer;
    writer.Add("JP", "\xE6\x97\xA5\xE6\x9C\xAC Tool", 1); // 日本 Tool: 93 FA 96 7B, " Tool"
    std::string soft = writer.SoftFileContent();
    // Offset 11 into the first software record is the Name slot's length byte.
    const size_t name = TDatabaseWriter::SoftRecordOffset(0) + 11;
    ASSERT_EQ(soft.substr(name, 10), std::string("\x09\x93\xFA\x96\x7B Tool"));
    // A length of 3 keeps both bytes of the first character and only the lead byte of the second.
    soft[name] = 3; // the slot now ends after the first byte of 本
    TUFileOp database = TUFileOp::FromContents(writer.DataFileContent(), soft);
    TStringList list;
    database.ListSoftwareByCategory(list, 0);
    // The lone lead byte is dropped, leaving only the first character.
    EXPECT_EQ(list, (TStringList{"\xE6\x97\xA5"}));
    // The shortened name is also what a display-name lookup matches against.
    EXPECT_EQ(database.FindIdByDisplayName("\xE6\x97\xA5 2.0"), "JP");
}

TEST_F(DatabaseTest, EmptyDatabaseFindsNothing) {
    // Freshly created files with empty headers hold no programs.
    TUFileOp database("", "");
    TStringList list, info, keys, values;
    EXPECT_EQ(database.FindIdByDisplayName("Anything"), "");
    // Even kind 0 gives -1, because no program is found for the name.
    EXPECT_EQ(database.GetLeftoverItems("Anything", 0, list, 1), -1);
    EXPECT_EQ(database.GetSoftInfo("Anything", info, keys, values), -1);
    EXPECT_EQ(database.GetNameById(""), "");
    EXPECT_EQ(database.GetCategoryTextByName(""), "");
    // Every category from 0 to 10 lists and counts nothing.
    for (uint16_t category = 0; category <= 10; ++category) {
        EXPECT_EQ(database.ListSoftwareByCategory(list, category), 0);
        EXPECT_EQ(database.CountSoftwareByCategory(category), 0);
    }
}

TEST(CountTest, CountIsSixteenBits) {
    TDatabaseWriter writer;
    // 70000 index records with IDs 0 to 69999, none of them in soft.dat.
    for (int i = 0; i < 70000; ++i)
        writer.Add(std::to_string(i), "", 0).InSoft = false;
    // The only software record, ID 5, is in soft.dat but not in the index.
    writer.Add("5", "Five", 3);
    writer.Programs.back().InIndex = false;
    TUFileOp database = TUFileOp::FromContents(writer.DataFileContent(), writer.SoftFileContent());
    // The count is read as sixteen bits, so 70000 - 65536 = 4464 index records are counted.
    EXPECT_EQ(database.CountSoftwareByCategory(0), 4464);
    // Index ID 5 is among those first 4464 records, so it finds the category 3 record.
    EXPECT_EQ(database.CountSoftwareByCategory(3), 1);
    TStringList list;
    // The list walks all 70000 index records, unlike the count.
    EXPECT_EQ(database.ListSoftwareByCategory(list, 0), 70000);
}

// ---- Corrupt files ----

TEST(CorruptDatabaseTest, CountsAndOffsetsOutsideTheFileNameAbsentRecords) {
    // A count of two billion on a bare header.
    TDatabaseWriter bare;
    // Only the 28- and 16-byte headers are there, so a count of two billion finds no records to
    // read.
    bare.DataCount = 2000000000;
    bare.SoftCount = 2000000000;
    TUFileOp empty = TUFileOp::FromContents(bare.DataFileContent(), bare.SoftFileContent());
    TStringList list;
    EXPECT_EQ(empty.ListSoftwareByCategory(list, 0), 0);
    EXPECT_EQ(empty.CountSoftwareByCategory(0), 0);
    EXPECT_EQ(empty.CountSoftwareByCategory(1), 0);
    EXPECT_EQ(empty.FindIdByDisplayName("x"), "");

    // A count above the records there: only those that are there.
    TDatabaseWriter two;
    two.Add("A", "Alpha", 1);
    two.Add("B", "Beta", 1);
    // A count of three over two records in each file: only the two that are present are counted.
    two.DataCount = 3;
    two.SoftCount = 3;
    TUFileOp over = TUFileOp::FromContents(two.DataFileContent(), two.SoftFileContent());
    EXPECT_EQ(over.CountSoftwareByCategory(0), 2);
    EXPECT_EQ(over.CountSoftwareByCategory(1), 2);
    EXPECT_EQ(over.ListSoftwareByCategory(list, 1), 2);
    // The count is cut to 16 bits before the records are counted: 65537 names the first record only.
    two.DataCount = 65537;
    // 65537 cut to sixteen bits is 1, so only the first record is counted.
    over = TUFileOp::FromContents(two.DataFileContent(), two.SoftFileContent());
    EXPECT_EQ(over.CountSoftwareByCategory(0), 1);
    EXPECT_EQ(over.CountSoftwareByCategory(1), 1);

    TDatabaseWriter writer;
    // A negative soft.dat count means no software records are read.
    writer.SoftCount = -7;
    // A negative item offset points before the start of the file, so Alpha gets no items.
    writer.Add("A", "Alpha", 1).File(1, "{pf}\\a").Registry(2, "HKLM\\a").ItemOffset = -105;
    TDatabaseProgram& beta = writer.Add("B", "Beta", 1);
    beta.File(1, "{pf}\\b1").File(1, "{pf}\\b2");
    // The counts are far above the two file items there; reading stops at the end of the file.
    beta.FileCount = 2000000000;
    beta.RegCount = 2000000000;
    TUFileOp database = TUFileOp::FromContents(writer.DataFileContent(), writer.SoftFileContent());
    EXPECT_EQ(database.CountSoftwareByCategory(0), 2);
    EXPECT_EQ(database.ListSoftwareByCategory(list, 0), 2);
    EXPECT_EQ(list, (TStringList{"", ""})); // a negative soft.dat count holds no records

    writer.SoftCount = 2000000000;
    // An offset of 2^30 is far past the end, so Beta has no probes.
    writer.Programs[1].ProbeOffset = 1 << 30;
    writer.Programs[1].ProbeCount = 5;
    // Alpha's probes start at Beta's software record, so those 1114 bytes are read as probes.
    writer.Programs[0].ProbeOffset = static_cast<int32_t>(TDatabaseWriter::SoftRecordOffset(1));
    writer.Programs[0].ProbeCount = 2000000000; // the probes read the next software record's bytes
    database = TUFileOp::FromContents(writer.DataFileContent(), writer.SoftFileContent());
    // Alpha's negative item offset still gives no items.
    EXPECT_EQ(database.GetLeftoverItems("Alpha", 0, list, 0), 0);
    // Beta's two file items are read, and the rest of its huge file count runs past the end.
    EXPECT_EQ(database.GetLeftoverItems("Beta", 1, list, 0), 2);
    EXPECT_EQ(list, (TStringList{"1C:\\Program Files\\b1", "1C:\\Program Files\\b2"}));
    // Beta's registry items would follow its file items, but the file ends there.
    EXPECT_EQ(database.GetLeftoverItems("Beta", 2, list, 0), 0);
    TStringList info, keys, values;
    EXPECT_EQ(database.GetSoftInfo("Beta", info, keys, values), 11);
    EXPECT_TRUE(keys.Empty());
    EXPECT_EQ(database.GetSoftInfo("Alpha", info, keys, values), 11);
    // Eight probes take 8 * 132 = 1056 bytes, which fits in 1114; a ninth would need 1188.
    EXPECT_EQ(keys.Count(), 8); // 1114 bytes of a software record hold eight whole probes
}

TEST(CorruptDatabaseTest, LengthByteAboveTheSlotIsClamped) {
    TDatabaseWriter writer;
    // A z filler makes the bytes behind each text visible once a length is clamped.
    writer.SlotFiller = 'z';
    writer.Add("ID", "Name", 1).File(1, "{pf}\\x");
    std::string soft = writer.SoftFileContent();
    std::string data = writer.DataFileContent();
    soft[TDatabaseWriter::SoftRecordOffset(0) + 11] = static_cast<char>(200); // Name, 40 bytes
    data[TDatabaseWriter::DataIndexOffset(0) + 4] = static_cast<char>(255);   // ID, 10 bytes
    data[TDatabaseWriter::DataIndexOffset(1) + 4] = static_cast<char>(101);   // the item's template
    TUFileOp database = TUFileOp::FromContents(data, soft);
    // The Name slot's 40 bytes are read whole: "Name" followed by 36 filler bytes.
    EXPECT_EQ(database.GetNameById("ID"), "Name" + std::string(36, 'z'));
    TDataIndexRec index;
    ASSERT_TRUE(database.ReadDataIndex(28, index));
    // 255 is clamped to the ten-byte ID slot: "ID" followed by 8 filler bytes.
    EXPECT_EQ(index.ID.Text(), "ID" + std::string(8, 'z'));
    TDataItemRec item;
    ASSERT_TRUE(database.ReadDataItem(index.ItemOffset, item));
    // 101 is clamped to the 100-byte template slot: the 6 bytes of the template followed by 94
    // filler bytes.
    EXPECT_EQ(item.Template.Text(), "{pf}\\x" + std::string(94, 'z'));
}

} // namespace
