/*
 * Builds the form fields of the update server's two requests, sets up a client for posting them,
 * and turns the server's reply text into keyed lines that the reader checks by position. Outgoing
 * values are converted to the ANSI code page, and reply lines are converted back to UTF-8 before
 * they are cut at "=". PostServerRequest ties these steps together: it configures a client, posts
 * the fields, splits the reply and reads the result, and it turns any exception into
 * ResultRequestFailed. ProgramVer turns a file's write time into the decimal seconds that the
 * update request carries.
 */
#include "common/serverProtocol.h"

#include "platform/ansiCodePage.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>

#ifndef KORVANE_SERVER_URL
#error "KORVANE_SERVER_URL names the update server's script at build time"
#endif

namespace {

// A test override of the read time-out in milliseconds, where 0 means none; it is atomic because a
// test may set it while another thread configures a client.
std::atomic<int> TestReadTimeout{0};

// The server's other end is the Windows side: a value goes in its ANSI code page, which the client then
// percent-encodes byte by byte.
std::string Field(const char* name, const std::string& value) {
    return std::string(name) + "=" + platform::Utf8ToAnsi(value);
}

// A reply line is ANSI text. No byte of a multi-byte character is a line break or "=", so the reply is
// split before its lines are converted.
TReplyLine CutLine(const std::string& ansiLine) {
    const std::string line = platform::AnsiToUtf8(ansiLine);
    // Only the first "=" cuts the line, so "Url=a=b" gives the key "Url" and the value "a=b".
    const size_t equals = line.find('=');
    if (equals == std::string::npos)
        return {"", line};
    return {line.substr(0, equals), line.substr(equals + 1)};
}

} // namespace

std::string ServerScriptUrl() {
    const char* address = std::getenv(ServerUrlVariable);
    if (address != nullptr && *address != '\0')
        return address;
    return KORVANE_SERVER_URL;
}

int ServerReadTimeout() {
    const int timeout = TestReadTimeout.load();
    // Any value that is not positive, including a negative one a test passes, falls back to the
    // default.
    return timeout > 0 ? timeout : ServerReadTimeoutMs;
}

void SetServerReadTimeoutForTesting(int milliseconds) {
    TestReadTimeout = milliseconds;
}

void ConfigureServerClient(platform::THttpClient& client, bool handleRedirects) {
    client.SetReadTimeout(ServerReadTimeout());
    client.Request().ContentType = ServerContentType;
    client.SetHTTPOptions(platform::hoForceEncodeParams);
    client.SetHandleRedirects(handleRedirects);
}

platform::TStringList UpdateRequest(const std::string& programVer, const std::string& dataVer,
                                    const std::string& softDataVer) {
    return {Field("System", ServerSystem), Field("Command", CommandUpdate), Field("ProgramVer", programVer),
            Field("DataVer", dataVer), Field("SoftDataVer", softDataVer)};
}

platform::TStringList SubmitSoftRequest(const std::string& softName, const std::string& softVer,
                                        const std::string& softType, const std::string& os,
                                        const std::string& downloadLink, const std::string& other,
                                        const std::string& email) {
    return {Field("System", ServerSystem),
            Field("Command", CommandSubmitSoft),
            Field("SoftName", softName),
            Field("SoftVer", softVer),
            Field("SoftType", softType),
            Field("Os", os),
            Field("DownloadLink", downloadLink),
            Field("Other", other),
            Field("Email", email)};
}

UpdateReply::UpdateReply(const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
        // Each CR or LF ends a line; a CR directly followed by LF counts as one break. For
        // "a\r\nb\n", "a" ends at 1 and the LF at 2 is skipped, then "b" ends at 4 and start
        // reaches the size, so no empty last line is added.
        const size_t lineBreak = text.find_first_of("\r\n", start);
        if (lineBreak == std::string::npos) {
            FLines.push_back(CutLine(text.substr(start)));
            break;
        }
        FLines.push_back(CutLine(text.substr(start, lineBreak - start)));
        start = lineBreak + 1;
        if (text[lineBreak] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
    }
}

std::string UpdateReply::Value(int position) const {
    return position >= 0 && position < Count() ? FLines[static_cast<size_t>(position)].Value : std::string();
}

TReplyReading UpdateReply::Read(const std::string& command, int noResult) const {
    // An empty or short reply passes both checks and keeps noResult, because the checks only run
    // at positions the reply has.
    TReplyReading reading{noResult, true};
    for (int i = 0; i < Count(); ++i) {
        const TReplyLine& line = FLines[static_cast<size_t>(i)];
        if (i == ReplySystem && !(line.Key == "System" && line.Value == ServerSystem))
            return {ResultWrongSystem, false};
        if (i == ReplyCommand && !(line.Key == "Command" && line.Value == command))
            return {ResultWrongCommand, false};
        if (i == ReplyResult && line.Key == "Result")
            reading.Result = ReplyResultValue(line.Value);
    }
    return reading;
}

int ReplyResultValue(const std::string& value) {
    size_t i = 0;
    const bool negative = !value.empty() && value[0] == '-';
    if (!value.empty() && (value[0] == '-' || value[0] == '+'))
        i = 1;
    // A bare sign or an empty text has no digits and gives 0.
    if (i == value.size())
        return 0;
    long long number = 0;
    for (; i < value.size(); ++i) {
        if (value[i] < '0' || value[i] > '9')
            return 0;
        number = number * 10 + (value[i] - '0');
        // The cap sits one above INT_MAX so that "-2147483648" still fits; "2147483648" gets
        // through the loop and is refused after the sign is applied.
        if (number > static_cast<long long>(std::numeric_limits<int>::max()) + 1)
            return 0;
    }
    if (negative)
        number = -number;
    if (number > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(number);
}

int PostServerRequest(const platform::TStringList& fields, const std::string& command, bool handleRedirects) {
    try {
        platform::THttpClient client;
        ConfigureServerClient(client, handleRedirects);
        const UpdateReply reply(client.Post(ServerScriptUrl(), fields));
        // Passing ResultRequestFailed as noResult makes a reply without a Result line count as a
        // failed request.
        return reply.Read(command, ResultRequestFailed).Result;
    } catch (...) {
        // Whatever went wrong, the request failed; the client has closed its connection on the way out.
        return ResultRequestFailed;
    }
}

std::string ProgramVer(platform::TDateTime lastWrite) {
    // A date-time value holds a file time only to within a fraction of a millisecond, so the seconds are
    // rounded from whole milliseconds: a half second is then exactly 500 of them, however the value fell.
    const long long ms = std::llround((lastWrite - platform::UnixDateDelta) * 86400000.0);
    long long seconds = ms / 1000;
    long long rest = ms % 1000;
    // Changes truncating division into floor division for times before 1970, so that rest always
    // lies in 0..999.
    if (rest < 0) {
        --seconds;
        rest += 1000;
    }
    // A half rounds to even: 1500 ms becomes 2 s, 2500 ms stays 2 s, and -1500 ms (seconds -2,
    // rest 500) stays -2.
    if (rest > 500 || (rest == 500 && seconds % 2 != 0))
        ++seconds;
    return std::to_string(seconds);
}
