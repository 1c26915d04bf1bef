/*
 * Builds the byte images of KV.dat and soft.dat from a list of TDatabaseProgram records, and
 * parses the text description that fills that list. TByteWriter appends little-endian integers,
 * 8-byte doubles and fixed-size text slots to one string. Each content method writes a header,
 * then one fixed record per selected program holding the offset of its variable part, then those
 * parts in the same order. An optional override is written in place of a computed value without
 * moving the offsets that follow it.
 */
#include "tools/databaseWriter.h"

#include "platform/ansiCodePage.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// Appends to a string it does not own, so that string must outlive the writer. Every slot's unused
// bytes take FFiller.
class TByteWriter {
public:
    TByteWriter(std::string& bytes, char filler) : FBytes(bytes), FFiller(filler) {}

    // Writes the two's-complement bits low byte first, whatever the host order: 1 gives 01 00 00
    // 00, and -1 gives FF FF FF FF.
    void Int32(int32_t value) {
        auto bits = static_cast<uint32_t>(value);
        for (int i = 0; i < 4; ++i)
            FBytes.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
    }

    // Copies the double's 8 raw bytes into an integer and writes them low byte first, like Int32.
    void Double(double value) {
        uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        for (int i = 0; i < 8; ++i)
            FBytes.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
    }

    // text(Capacity): a length byte, the characters in the ANSI code page, the rest of the slot filled.
    void Text(const std::string& utf8, size_t capacity) {
        // Capacity is checked against the converted bytes, since a character can take a different
        // number of bytes in UTF-8 and in the ANSI code page.
        const std::string text = platform::Utf8ToAnsi(utf8);
        if (text.size() > capacity)
            throw std::invalid_argument("text too long for a slot of " + std::to_string(capacity) + ": " +
                                        utf8);
        // A slot is always 1 + capacity bytes. For example, "FOO" in a slot of 10 gives 03, F, O,
        // O and seven filler bytes, 11 in all.
        FBytes.push_back(static_cast<char>(text.size()));
        FBytes += text;
        FBytes.append(capacity - text.size(), FFiller);
    }

private:
    std::string& FBytes;
    char FFiller;
};

// Stamp seconds become days plus 25569: 0 gives 25569.0, 86400 gives 25570.0, and 1600000000 gives
// about 44087.52.
double DateTimeOfStamp(int32_t stamp) {
    return stamp / 86400.0 + 25569.0;
}

void WriteBytes(const std::filesystem::path& file, const std::string& bytes) {
    // trunc replaces any earlier file. A failed open also leaves the stream failed, so the check
    // after the write covers both cases.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

// Carriage returns are trimmed too, so CRLF descriptions read like LF ones. An all-blank string
// gives an empty one.
std::string TrimBlanks(const std::string& s) {
    size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    size_t last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// A trimmed value, or the text between double quotes exactly.
std::string ValueText(const std::string& raw) {
    std::string value = TrimBlanks(raw);
    // Quotes are stripped only when both ends of the trimmed value carry one. A lone '"' stays as
    // it is, and blanks inside the quotes are kept.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        return value.substr(1, value.size() - 2);
    return value;
}

} // namespace

// Items are appended in call order, which is the order they are written. Returning *this allows
// chaining.
TDatabaseProgram& TDatabaseProgram::File(int32_t kind, const std::string& templateText) {
    FileItems.push_back({kind, templateText});
    return *this;
}

TDatabaseProgram& TDatabaseProgram::Registry(int32_t kind, const std::string& templateText) {
    RegistryItems.push_back({kind, templateText});
    return *this;
}

TDatabaseProgram& TDatabaseProgram::Probe(const std::string& keyTemplate, const std::string& valueName) {
    Probes.push_back({keyTemplate, valueName});
    return *this;
}

// The reference points into Programs, which a later Add may move when the vector grows, so chain
// on it before adding the next program.
TDatabaseProgram& TDatabaseWriter::Add(const std::string& id, const std::string& name, int32_t category) {
    TDatabaseProgram& program = Programs.emplace_back();
    program.Id = id;
    program.Name = name;
    program.Category = category;
    return program;
}

std::string TDatabaseWriter::DataFileContent() const {
    // Programs with InIndex false are left out of the index, its count and the item blocks, but
    // soft.dat still gets them.
    std::vector<const TDatabaseProgram*> indexed;
    for (const TDatabaseProgram& program : Programs)
        if (program.InIndex)
            indexed.push_back(&program);

    std::string bytes;
    TByteWriter out(bytes, SlotFiller);
    // The header is the stamp, the date-time, the count and three reserved integers: 4 + 8 + 4 +
    // 12 = 28 bytes, which is DataHeaderSize.
    out.Int32(DataStamp);
    out.Double(DataCreated.value_or(DateTimeOfStamp(DataStamp)));
    out.Int32(DataCount.value_or(static_cast<int32_t>(indexed.size())));
    out.Int32(DataReserved1);
    out.Int32(DataReserved2);
    out.Int32(DataReserved3);

    // Items follow the index, program by program, each program's file block before its registry block.
    int64_t itemOffset = DataIndexOffset(static_cast<int64_t>(indexed.size()));
    for (const TDatabaseProgram* program : indexed) {
        // An index record is this zero, an 11-byte ID slot and three integers: 4 + 11 + 12 = 27
        // bytes, DataIndexSize.
        out.Int32(0);
        out.Text(program->IndexId.value_or(program->Id), 10);
        // An override changes only the written value. The running offset still advances by the
        // true item count.
        out.Int32(program->ItemOffset.value_or(static_cast<int32_t>(itemOffset)));
        out.Int32(program->FileCount.value_or(static_cast<int32_t>(program->FileItems.size())));
        out.Int32(program->RegCount.value_or(static_cast<int32_t>(program->RegistryItems.size())));
        itemOffset +=
            DataItemSize * static_cast<int64_t>(program->FileItems.size() + program->RegistryItems.size());
    }
    // This pass must visit programs and blocks in the same order as the offset pass, or the index
    // offsets would point at the wrong items.
    for (const TDatabaseProgram* program : indexed) {
        for (const auto* block : {&program->FileItems, &program->RegistryItems}) {
            for (const TDatabaseItem& item : *block) {
                out.Int32(item.Kind);
                out.Text(item.Template, 100);
            }
        }
    }
    return bytes;
}

std::string TDatabaseWriter::SoftFileContent() const {
    std::vector<const TDatabaseProgram*> records;
    for (const TDatabaseProgram& program : Programs)
        if (program.InSoft)
            records.push_back(&program);

    std::string bytes;
    TByteWriter out(bytes, SlotFiller);
    // The header is the stamp, the date-time and the count: 16 bytes, SoftHeaderSize.
    out.Int32(SoftStamp);
    out.Double(SoftCreated.value_or(DateTimeOfStamp(SoftStamp)));
    out.Int32(SoftCount.value_or(static_cast<int32_t>(records.size())));

    // Probes start after all records. With one record they start at 16 + 1114 = 1130, and a record
    // with two probes moves the next offset by 2 × 132 = 264.
    int64_t probeOffset = SoftRecordOffset(static_cast<int64_t>(records.size()));
    for (const TDatabaseProgram* program : records) {
        // A record's slots and integers add up to 11 + 41 + 4 + 256 + 256 + 33 + 5 × 101 + 8 =
        // 1114 bytes, SoftRecordSize.
        out.Text(program->Id, 10);
        out.Text(program->Name, 40);
        out.Int32(program->Category);
        out.Text(program->Services, 255);
        out.Text(program->Processes, 255);
        out.Text(program->Spare, 32);
        out.Text(program->InstallFolder, 100);
        out.Text(program->DesktopEntries, 100);
        out.Text(program->ProgramsEntries, 100);
        out.Text(program->StartupEntries, 100);
        out.Text(program->StartMenuEntries, 100);
        out.Int32(program->ProbeOffset.value_or(static_cast<int32_t>(probeOffset)));
        out.Int32(program->ProbeCount.value_or(static_cast<int32_t>(program->Probes.size())));
        probeOffset += SoftProbeSize * static_cast<int64_t>(program->Probes.size());
    }
    for (const TDatabaseProgram* program : records) {
        for (const TDatabaseProbe& probe : program->Probes) {
            // Each probe is a 101-byte slot plus a 31-byte slot, 132 bytes, written in the same
            // order as the offset pass.
            out.Text(probe.KeyTemplate, 100);
            out.Text(probe.ValueName, 30);
        }
    }
    return bytes;
}

void TDatabaseWriter::WriteFiles(const std::filesystem::path& folder) const {
    WriteDataFile(folder / "KV.dat");
    WriteSoftFile(folder / "soft.dat");
}

void TDatabaseWriter::WriteDataFile(const std::filesystem::path& file) const {
    WriteBytes(file, DataFileContent());
}

void TDatabaseWriter::WriteSoftFile(const std::filesystem::path& file) const {
    WriteBytes(file, SoftFileContent());
}

TDatabaseWriter TDatabaseWriter::Parse(const std::string& description) {
    TDatabaseWriter writer;
    std::istringstream in(description);
    std::string line;
    // Counts every line read, blank and comment lines included, so errors name the line as it
    // stands in the text.
    int number = 0;
    enum { None, Database, Program } section = None;
    auto fail = [&](const std::string& what) {
        throw std::invalid_argument("line " + std::to_string(number) + ": " + what);
    };
    auto toInt = [&](const std::string& text) {
        try {
            size_t used = 0;
            // Base 0 reads "0x1C" as 28 and "010" as 8. Trailing text such as "12abc" makes the
            // used check fail.
            long long value = std::stoll(text, &used, 0);
            if (used != text.size() || value < INT32_MIN || value > INT32_MAX)
                fail("not a 32-bit number: " + text);
            return static_cast<int32_t>(value);
        } catch (const std::logic_error&) {
            fail("not a number: " + text);
        }
        return 0;
    };
    auto toDouble = [&](const std::string& text) {
        try {
            return std::stod(text);
        } catch (const std::logic_error&) {
            fail("not a number: " + text);
        }
        return 0.0;
    };
    auto toBool = [&](const std::string& text) {
        // Only the exact lowercase words are accepted, so "Yes" or "1" fails.
        if (text == "yes")
            return true;
        if (text != "no")
            fail("expected yes or no: " + text);
        return false;
    };
    // "a | b": two values; the first is trimmed, the second taken like any value.
    auto pair = [&](const std::string& text) {
        // Splits at the first '|', so any later bar stays in the second half. Both halves go
        // through ValueText.
        size_t bar = text.find('|');
        if (bar == std::string::npos)
            fail("expected two values separated by |: " + text);
        return std::make_pair(ValueText(text.substr(0, bar)), ValueText(text.substr(bar + 1)));
    };

    while (std::getline(in, line)) {
        ++number;
        // Only a '#' at the start of the trimmed line marks a comment; a '#' later in a line
        // belongs to the value.
        std::string text = TrimBlanks(line);
        if (text.empty() || text[0] == '#')
            continue;
        if (text == "[database]") {
            section = Database;
            continue;
        }
        if (text == "[program]") {
            section = Program;
            // The program is added when its header is read, so an empty block still yields a
            // default program that goes into both files.
            writer.Programs.emplace_back();
            continue;
        }
        size_t equals = text.find('=');
        if (equals == std::string::npos)
            fail("expected key = value: " + text);
        const std::string key = TrimBlanks(text.substr(0, equals));
        // The value is everything after the first '=', so later '=' signs stay in it.
        const std::string raw = line.substr(line.find('=') + 1);
        const std::string value = ValueText(raw);

        if (section == Database) {
            if (key == "data stamp")
                writer.DataStamp = toInt(value);
            else if (key == "soft stamp")
                writer.SoftStamp = toInt(value);
            else if (key == "data created")
                writer.DataCreated = toDouble(value);
            else if (key == "soft created")
                writer.SoftCreated = toDouble(value);
            else
                fail("unknown database key: " + key);
            // Keeps database keys out of the program lookup below.
            continue;
        }
        // Any key before the first section header ends here.
        if (section != Program)
            fail("a value outside of a [database] or [program] block");

        TDatabaseProgram& program = writer.Programs.back();
        // A repeated text key overwrites the earlier value, while each probe, file or registry
        // line appends one more entry.
        std::string* field = key == "id"          ? &program.Id
                             : key == "name"      ? &program.Name
                             : key == "services"  ? &program.Services
                             : key == "processes" ? &program.Processes
                             : key == "spare"     ? &program.Spare
                             : key == "folder"    ? &program.InstallFolder
                             : key == "desktop"   ? &program.DesktopEntries
                             : key == "programs"  ? &program.ProgramsEntries
                             : key == "startup"   ? &program.StartupEntries
                             : key == "startmenu" ? &program.StartMenuEntries
                                                  : nullptr;
        if (field != nullptr) {
            *field = value;
        } else if (key == "category") {
            program.Category = toInt(value);
        } else if (key == "probe") {
            // pair gets the raw text, not the unquoted value, so each half can carry its own
            // quotes.
            auto [keyTemplate, valueName] = pair(raw);
            program.Probe(keyTemplate, valueName);
        } else if (key == "file" || key == "registry") {
            // The kind goes through toInt, so hexadecimal works. file and registry differ only in
            // the block they fill.
            auto [kind, templateText] = pair(raw);
            (key == "file" ? program.FileItems : program.RegistryItems)
                .push_back({toInt(kind), templateText});
        } else if (key == "index") {
            program.InIndex = toBool(value);
        } else if (key == "soft") {
            program.InSoft = toBool(value);
        } else {
            fail("unknown program key: " + key);
        }
    }
    // IndexId, the overrides, the reserved integers and SlotFiller have no key here and keep their
    // defaults.
    return writer;
}
