#include "common/serverProtocol.h"

#include "common/publicFun.h"
#include "platform/ansiCodePage.h"
#include "platform/winePath.h"
#include "support/loopbackServer.h"
#include "support/scopedVariable.h"
#include "support/tempMachine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace std::chrono_literals;
using platform::TStringList;

namespace {

// Each of CR LF, a lone LF and a lone CR ends a line, so "\n\r" is two breaks and gives an empty
// line between. A final break adds no empty line, so "a=b\r\n" is one line. A line without '='
// gets an empty key and its whole text as value. Spaces around '=' are kept in both halves.
TEST(UpdateReplyTest, LinesBreakAtCrLfLfOrCrAndAreCutAtTheirFirstEquals) {
    const struct {
        const char* Text;
        std::vector<TReplyLine> Lines;
    } cases[] = {
        {"", {}},
        {"a=b", {{"a", "b"}}},
        {"a=b\r\n", {{"a", "b"}}},
        {"\r\n", {{"", ""}}},
        {"a\r\n\r\nb=", {{"", "a"}, {"", ""}, {"b", ""}}},
        {"a=1\rb=2\nc=3\r\nd=4", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}},
        {"a=1\n\rb=2\r\r", {{"a", "1"}, {"", ""}, {"b", "2"}, {"", ""}}},
        {"url=http://h/x.php?a=1&b=2", {{"url", "http://h/x.php?a=1&b=2"}}},
        {" System = x ", {{" System ", " x "}}},
        {"=v", {{"", "v"}}},
    };
    for (const auto& c : cases) {
        // The trace prints the case's text, so a failing assertion names the case it came from.
        SCOPED_TRACE(testing::PrintToString(std::string(c.Text)));
        const UpdateReply reply(c.Text);
        ASSERT_EQ(reply.Count(), static_cast<int>(c.Lines.size()));
        for (int i = 0; i < reply.Count(); ++i)
            EXPECT_EQ(reply.Line(i), c.Lines[static_cast<size_t>(i)]);
        // Value outside 0..Count()-1 gives an empty string, on both sides of the range.
        EXPECT_EQ(reply.Value(reply.Count()), "");
        EXPECT_EQ(reply.Value(-1), "");
    }
}

TEST(UpdateReplyTest, ReadingChecksLinesZeroAndOneAndTakesResultAtPositionThree) {
    const struct {
        const char* Text;
        const char* Command;
        int Result;
        bool ChecksPassed;
    } cases[] = {
        {"", CommandUpdate, -999, true},
        {"System=Rudarorovod", CommandUpdate, -999, true},
        {"System=Rudarorovod\r\nCommand=Update", CommandUpdate, -999, true},
        {"System=Rudarorovod\r\nCommand=Update\r\n\r\nResult=2", CommandUpdate, 2, true},
        {"System=Rudarorovod\r\nCommand=Update\r\nx\r\nResult=-6\r\n", CommandUpdate, -6, true},
        {"System=Rudarorovod\nCommand=SubmitSoft\n\nResult=1\n", CommandSubmitSoft, 1, true},
        {"System=Rudarorovod\rCommand=Update\r\rResult=7\r", CommandUpdate, 7, true},
        {"System=Rudarorovod\r\nCommand=Update\r\n\r\nResult=abc", CommandUpdate, 0, true},
        {"System=Rudarorovod\r\nCommand=Update\r\n\r\nResult=", CommandUpdate, 0, true},
        {"System=Rudarorovod\r\nCommand=Update\r\n\r\nresult=2", CommandUpdate, -999, true},
        {"System=Rudarorovod\r\nCommand=Update\r\n\r\nResult =2", CommandUpdate, -999, true},
        // An empty line before Result moves it to position 4, where nobody reads it.
        {"System=Rudarorovod\r\nCommand=Update\r\n\r\n\r\nResult=2", CommandUpdate, -999, true},
        {"System=Rudarorovod\r\nCommand=Update\r\nResult=2", CommandUpdate, -999, true},
        {"System=rudarorovod\r\nCommand=Update\r\n\r\nResult=2", CommandUpdate, -1, false},
        {"System =Rudarorovod\r\nCommand=Update\r\n\r\nResult=2", CommandUpdate, -1, false},
        {"System= Rudarorovod\r\nCommand=Update\r\n\r\nResult=2", CommandUpdate, -1, false},
        {"\r\nSystem=Rudarorovod", CommandUpdate, -1, false},
        {"<html>Not the script</html>", CommandUpdate, -1, false},
        {"System=Rudarorovod\r\nCommand=Update\r\n\r\nResult=2", CommandSubmitSoft, -2, false},
        {"System=Rudarorovod\r\nCommand=update\r\n\r\nResult=2", CommandUpdate, -2, false},
        {"System=Rudarorovod\r\n\r\n\r\nResult=2", CommandUpdate, -2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.Text)));
        // Every case that falls back to the default expects -999, which is what
        // ResultRequestFailed yields here.
        const TReplyReading reading = UpdateReply(c.Text).Read(c.Command, ResultRequestFailed);
        EXPECT_EQ(reading.Result, c.Result);
        EXPECT_EQ(reading.ChecksPassed, c.ChecksPassed);
    }
    // The updater's own default when there is no Result.
    EXPECT_EQ(UpdateReply("System=Rudarorovod").Read(CommandUpdate, 0).Result, 0);
}

// Only an optional sign followed by decimal digits within the int range is taken. Anything else
// gives 0, including overflow, surrounding spaces, a hex or '$' prefix and an exponent. For
// example, "2147483648" is one past INT_MAX and gives 0.
TEST(UpdateReplyTest, TheResultIsASignedDecimalWithin32Bits) {
    const struct {
        const char* Value;
        int Result;
    } cases[] = {{"2", 2},
                 {"-7", -7},
                 {"+5", 5},
                 {"0", 0},
                 {"2147483647", 2147483647},
                 {"-2147483648", -2147483647 - 1},
                 {"2147483648", 0},
                 {"99999999999", 0},
                 {"-", 0},
                 {" 2", 0},
                 {"2 ", 0},
                 {"0x10", 0},
                 {"$10", 0},
                 {"1e3", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Value);
        // The minimum is written as -2147483647 - 1 in the table because the literal 2147483648
        // does not fit in an int.
        EXPECT_EQ(ReplyResultValue(c.Value), c.Result);
    }
}

// The lines here are 0 System, 1 Command, 2 empty, 3 Result, 4 and 5 empty, 6 p=…, 7 empty, 8
// softdata and 9 m=…. Value cuts each line at its first '=', so the URL's query keeps its own '='
// signs, and the "softdata" line without '=' gives its whole text.
TEST(UpdateReplyTest, TheUpdatersLinesKeepEverythingAfterTheFirstEquals) {
    const UpdateReply reply("System=Rudarorovod\r\nCommand=Update\r\n\r\nResult=1\r\n\r\n\r\n"
                            "p=http://h/get.php?f=KV.exe&v=2\r\n\r\nsoftdata\r\n"
                            "m=0123456789abcdef0123456789abcdef\r\n");
    EXPECT_EQ(reply.Value(ReplyProgramUrl), "http://h/get.php?f=KV.exe&v=2");
    EXPECT_EQ(reply.Value(ReplyDataUrl), "");
    EXPECT_EQ(reply.Value(ReplySoftDataUrl), "softdata");
    EXPECT_EQ(reply.Value(ReplyProgramMd5), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(reply.Value(ReplyDataMd5), "");
    EXPECT_EQ(reply.Value(ReplySoftDataMd5), "");
}

// The reply comes from the Windows side in its ANSI code page.
TEST(UpdateReplyTest, LinesAreReadAsAnsiText) {
    // The fixture's code page is 1252, so the reply's bytes are turned from that page into UTF-8
    // before lines are split.
    const TTempMachine machine; // code page 1252
    const UpdateReply reply("System=Rudarorovod\r\nCommand=Update\r\n\r\nResult=1\r\n\r\n\r\n"
                            "p=http://h/Caf\xE9.exe\r\n\x80=\x81\r\n");
    EXPECT_EQ(reply.Value(ReplyProgramUrl), "http://h/Caf\xC3\xA9.exe");
    EXPECT_EQ(reply.Line(7), (TReplyLine{"\xE2\x82\xAC", "\xC2\x81"}));
    // Converting the text does not disturb the header checks or the Result at position 3.
    EXPECT_EQ(reply.Read(CommandUpdate, -999).Result, 1);
    // A double-byte code page follows, where a byte after a lead byte belongs to the same
    // character and must not be split at.
    platform::SetAnsiCodePageForTesting(932);
    // A trail byte that is a backslash stays in its character.
    EXPECT_EQ(UpdateReply("k=\x95\\=\x93\xFA\n").Line(0), (TReplyLine{"k", "\xE8\xA1\xA8=\xE6\x97\xA5"}));
}

// The builders only order the fields, with System and Command first. Values pass through
// unchanged, even when empty or holding CR LF, because encoding happens when the request is
// posted.
TEST(ServerRequestsTest, FieldsComeInTheirOrderWithValuesAsGiven) {
    EXPECT_EQ(UpdateRequest("1700000000", "1234", ""),
              (TStringList{"System=Rudarorovod", "Command=Update", "ProgramVer=1700000000", "DataVer=1234",
                           "SoftDataVer="}));
    EXPECT_EQ(
        SubmitSoftRequest("Foo", "1.0", "System Tools", "Windows XP Home", "http://x/?a=b", "a\r\nb", ""),
        (TStringList{"System=Rudarorovod", "Command=SubmitSoft", "SoftName=Foo", "SoftVer=1.0",
                     "SoftType=System Tools", "Os=Windows XP Home", "DownloadLink=http://x/?a=b",
                     "Other=a\r\nb", "Email="}));
}

// Both programs send the same version for the same file: whole seconds of its last write, a half second
// (which a date-time value holds only approximately) to the even neighbour every time.
TEST(ServerRequestsTest, ProgramVerRoundsTheLastWriteToWholeSecondsAHalfToTheEvenNeighbour) {
    // Each call of versionAt stamps the file, then reads its date back through the Windows-path
    // API, so the whole path from file time to version is covered.
    TTempMachine machine;
    const auto file = machine.ProgramFile();
    machine.WriteHostFile(file, "KV");
    const auto versionAt = [&](long long seconds, long nanoseconds) {
        // utimensat takes access and modification time together; both are set to the same instant.
        const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
        EXPECT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        return ProgramVer(GetFileDate(platform::ToWindowsPath(file), 2));
    };
    // Over a hundred consecutive seconds, each n.5 goes to the even one of n and n+1. For example,
    // 1700000000.5 gives "1700000000" and 1700000001.5 gives "1700000002".
    for (long long second = 1700000000; second < 1700000100; ++second)
        ASSERT_EQ(versionAt(second, 500000000), std::to_string(second % 2 == 0 ? second : second + 1))
            << second << ".5";
    EXPECT_EQ(versionAt(1700000001, 0), "1700000001");
    EXPECT_EQ(versionAt(1700000001, 499000000), "1700000001");
    EXPECT_EQ(versionAt(1700000001, 501000000), "1700000002");
    EXPECT_EQ(versionAt(1700000001, 999999999), "1700000002");
    // Before 1970 the seconds count back, halves to the even neighbour still.
    EXPECT_EQ(ProgramVer(platform::UnixDateDelta), "0");
    EXPECT_EQ(ProgramVer(platform::UnixDateDelta - 1.5 / 86400), "-2");
    EXPECT_EQ(ProgramVer(platform::UnixDateDelta - 2.5 / 86400), "-2");
    EXPECT_EQ(ProgramVer(platform::UnixDateDelta - 2.7 / 86400), "-3");
}

// An unset or empty variable gives the built-in address; any other value is used as it stands.
TEST(ServerRequestsTest, TheAddressIsCompiledInUnlessTheEnvironmentNamesOne) {
    {
        // Each brace block ends its TScopedVariable before the next setting is made.
        TScopedVariable unset(ServerUrlVariable, nullptr);
        EXPECT_EQ(ServerScriptUrl(), KORVANE_TEST_DEFAULT_SERVER_URL);
    }
    {
        TScopedVariable empty(ServerUrlVariable, "");
        EXPECT_EQ(ServerScriptUrl(), KORVANE_TEST_DEFAULT_SERVER_URL);
    }
    TScopedVariable set(ServerUrlVariable, "http://127.0.0.1:1/communicate.php");
    EXPECT_EQ(ServerScriptUrl(), "http://127.0.0.1:1/communicate.php");
}

// The second argument changes only HandleRedirects; the timeout, content type, options, Accept and
// User-Agent stay the same either way.
TEST(ServerRequestsTest, TheClientIsSetUpAsTheServerExpects) {
    platform::THttpClient client;
    ConfigureServerClient(client, true);
    EXPECT_EQ(client.ReadTimeout(), 30000);
    EXPECT_EQ(client.Request().ContentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(client.HTTPOptions(), platform::hoForceEncodeParams);
    EXPECT_TRUE(client.HandleRedirects());
    ConfigureServerClient(client, false);
    EXPECT_FALSE(client.HandleRedirects());
    EXPECT_EQ(client.Request().Accept, "text/html, */*");
    EXPECT_EQ(client.Request().UserAgent, "Mozilla/3.0 (compatible; Indy Library)");

    // The override applies to clients configured after it. Setting 0 brings ServerReadTimeout back
    // to 30000.
    SetServerReadTimeoutForTesting(250);
    ConfigureServerClient(client, false);
    EXPECT_EQ(client.ReadTimeout(), 250);
    SetServerReadTimeoutForTesting(0);
    EXPECT_EQ(ServerReadTimeout(), 30000);
}

// A loopback server in the place of the update server's script.
class PostServerRequestTest : public testing::Test {
protected:
    // Address is initialised from Server.Url. Members are built in declaration order, so Server
    // must stay declared before Address.
    PostServerRequestTest() : Address(ServerUrlVariable, Server.Url("/communicate.php").c_str()) {}
    // The read timeout is global, so it is reset here to keep one test's shortened timeout out of
    // the next.
    ~PostServerRequestTest() override { SetServerReadTimeoutForTesting(0); }

    void AnswerWith(const std::string& reply) { Server.Answer("/communicate.php", reply); }
    // The update is posted without following redirects and the submission with them, matching the
    // flag each caller passes.
    int PostUpdate() { return PostServerRequest(UpdateRequest("1", "2", "3"), CommandUpdate, false); }
    int PostSubmission() {
        return PostServerRequest(SubmitSoftRequest("Foo", "", "Games", "VISTA", "", "", ""),
                                 CommandSubmitSoft, true);
    }

    // The fixture's TTempMachine puts every test in code page 1252.
    TTempMachine Machine;
    TLoopbackServer Server;
    TScopedVariable Address;
};

// The body is form-encoded with %20 for space, %2B for '+', and '&', '=', '%', ':', '/', '?', '@'
// and CR LF percent-encoded. Each value is first converted to the ANSI code page, so a character
// that page has goes as one byte (%FC). A character it lacks goes as '?', that is %3F, once per
// character.
TEST_F(PostServerRequestTest, TheServerReceivesExactlyTheFieldsAndHeaders) {
    AnswerWith("System=Rudarorovod\r\nCommand=SubmitSoft\r\n\r\nResult=1\r\n");
    const std::string other = "Line one & two = 100% + more\r\nSecond line: Müller, 東京";
    EXPECT_EQ(
        PostServerRequest(SubmitSoftRequest("Foo & Bar", " 1.0 ", "Other Tools", "Windows XP Home",
                                            "http://example.org/get?x=1&y=2", other, "me+you@example.org"),
                          CommandSubmitSoft, true),
        1);
    // Requests returns every request the server has received, in order.
    const auto requests = Server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string body =
        "System=Rudarorovod&Command=SubmitSoft&SoftName=Foo%20%26%20Bar&SoftVer=%201.0%20"
        "&SoftType=Other%20Tools&Os=Windows%20XP%20Home"
        "&DownloadLink=http%3A%2F%2Fexample.org%2Fget%3Fx%3D1%26y%3D2"
        "&Other=Line%20one%20%26%20two%20%3D%20100%25%20%2B%20more%0D%0A"
        "Second%20line%3A%20M%FCller%2C%20%3F%3F" // in 1252, which has no Japanese
        "&Email=me%2Byou%40example.org";
    EXPECT_EQ(requests[0].Method, "POST");
    EXPECT_EQ(requests[0].Target, "/communicate.php");
    EXPECT_EQ(requests[0].Body, body);
    // The server must see exactly these headers, with Content-Length equal to the encoded body's
    // byte count.
    const TLoopbackServer::THeaders headers = {
        {"Host", "127.0.0.1:" + std::to_string(Server.Port())},
        {"User-Agent", "Mozilla/3.0 (compatible; Indy Library)"},
        {"Accept", "text/html, */*"},
        {"Content-Type", "application/x-www-form-urlencoded"},
        {"Content-Length", std::to_string(body.size())},
    };
    EXPECT_EQ(requests[0].Headers, headers);

    // A second post on the same server is its second recorded request.
    AnswerWith("System=Rudarorovod\r\nCommand=Update\r\n\r\nResult=0\r\n");
    EXPECT_EQ(PostServerRequest(UpdateRequest("1700000000", "1234567890", "0"), CommandUpdate, false), 0);
    EXPECT_EQ(Server.Requests().at(1).Body,
              "System=Rudarorovod&Command=Update&ProgramVer=1700000000&DataVer=1234567890&SoftDataVer=0");
}

// Values are converted with the code page in force at the time of posting, so switching it between
// posts changes the bytes sent.
TEST_F(PostServerRequestTest, ValuesGoInTheAnsiCodePageOfTheLocale) {
    AnswerWith("System=Rudarorovod\r\nCommand=SubmitSoft\r\n\r\nResult=1\r\n");
    platform::SetAnsiCodePageForTesting(932);
    EXPECT_EQ(PostServerRequest(SubmitSoftRequest("\xE6\x9D\xB1\xE4\xBA\xAC Tool", "", "", "", "", "", ""),
                                CommandSubmitSoft, true),
              1);
    platform::SetAnsiCodePageForTesting(1251);
    // -2 is expected here because the canned reply names SubmitSoft while this post is an Update.
    EXPECT_EQ(PostServerRequest(UpdateRequest("\xD0\x96", "", ""), CommandUpdate, false), -2);
    platform::SetAnsiCodePageForTesting(0);
    const auto requests = Server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Body, "System=Rudarorovod&Command=SubmitSoft&SoftName=%93%8C%8B%9E%20Tool&SoftVer="
                                "&SoftType=&Os=&DownloadLink=&Other=&Email=");
    EXPECT_EQ(requests[1].Body, "System=Rudarorovod&Command=Update&ProgramVer=%C6&DataVer=&SoftDataVer=");
}

// Each canned reply is posted once as an update and once as a submission. The System check fails
// both with -1, a Command naming the other request gives -2, a missing Result gives -999, and a
// non-integer Result gives 0.
TEST_F(PostServerRequestTest, RepliesGiveTheirCodes) {
    const struct {
        const char* Reply;
        int Update;
        int Submission;
    } cases[] = {
        {"", -999, -999},
        {"System=Rudarorovod\r\nCommand=Update", -999, -2},
        {"System=Rudarorovod\r\nCommand=Update\r\n\r\nResult=2\r\n", 2, -2},
        {"System=Rudarorovod\nCommand=SubmitSoft\n\nResult=1\n", -2, 1},
        {"System=Rudarorovod\rCommand=SubmitSoft\r\rResult=abc", -2, 0},
        {"System=uninstaller\r\nCommand=Update\r\n\r\nResult=2", -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.Reply)));
        AnswerWith(c.Reply);
        EXPECT_EQ(PostUpdate(), c.Update);
        EXPECT_EQ(PostSubmission(), c.Submission);
    }
}

// HTTP errors, a truncated body, a read timeout, a refused connection and a non-HTTP address all
// end as -999, with no reply read.
TEST_F(PostServerRequestTest, EveryFailureOfTheRequestGivesMinus999) {
    Server.Fail("/communicate.php", 500, "Internal Server Error");
    EXPECT_EQ(PostUpdate(), -999);
    EXPECT_EQ(PostSubmission(), -999);

    // The reply is cut off before it ends, so even a Result that arrived does not count.
    Server.CutShort("/communicate.php", "System=Rudarorovod\r\nCommand=Update\r\n\r\nResult=2", 50);
    EXPECT_EQ(PostUpdate(), -999);

    // The silent server only ends the request when the read timeout runs out, so the timeout is
    // shortened first.
    SetServerReadTimeoutForTesting(300);
    Server.StaySilent("/communicate.php");
    EXPECT_EQ(PostUpdate(), -999);
    EXPECT_EQ(PostSubmission(), -999);

    {
        TRefusingPort refusing;
        TScopedVariable refused(ServerUrlVariable, refusing.Url("/communicate.php").c_str());
        EXPECT_EQ(PostUpdate(), -999);
    }

    TScopedVariable notHttp(ServerUrlVariable, "file:///etc/hostname");
    EXPECT_EQ(PostUpdate(), -999);
}

// The padding follows the Result line, so it lands past position 3 and is never read. A body of
// exactly ReplyBodyLimit bytes succeeds, and one byte more fails the whole request.
TEST_F(PostServerRequestTest, AReplyIsReadUpToTheClientsBoundAndPastItTheRequestFails) {
    const std::string head = "System=Rudarorovod\r\nCommand=Update\r\n\r\nResult=2\r\n";
    const std::string full =
        head + std::string(static_cast<size_t>(platform::ReplyBodyLimit) - head.size(), 'f');
    AnswerWith(full);
    EXPECT_EQ(PostUpdate(), 2);
    AnswerWith(full + "f");
    EXPECT_EQ(PostUpdate(), -999);
    // A reply that never ends fails at the bound as a cut one does; its first lines are never read.
    Server.NeverEnd("/communicate.php", head);
    EXPECT_EQ(PostUpdate(), -999);
}

// With redirects on, the client repeats the POST with the same body at the new target.
TEST_F(PostServerRequestTest, ARedirectIsFollowedForTheSubmissionOnly) {
    Server.Redirect("/communicate.php", Server.Url("/moved/communicate.php"), 301);
    Server.Answer("/moved/communicate.php", "System=Rudarorovod\r\nCommand=SubmitSoft\r\n\r\nResult=0\r\n");
    EXPECT_EQ(PostSubmission(), 0);
    auto requests = Server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].Target, "/moved/communicate.php");
    EXPECT_EQ(requests[1].Method, "POST");
    EXPECT_EQ(requests[1].Body, requests[0].Body);

    Server.Answer("/moved/communicate.php", "System=Rudarorovod\r\nCommand=Update\r\n\r\nResult=1\r\n");
    // The update does not follow the redirect, so it fails and the server sees only its first
    // request: 2 from the submission plus 1.
    EXPECT_EQ(PostUpdate(), -999);
    EXPECT_EQ(Server.RequestCount(), 3u);
}

// reply.txt holds a reply that would give 1 if the file redirect were followed. The -999 and a
// total of one request per attempt show that neither the file nor the ftp target was fetched.
TEST_F(PostServerRequestTest, RedirectsToOtherSchemesAreRefused) {
    Machine.WriteHostFile(Machine.Root() / "reply.txt",
                          "System=Rudarorovod\r\nCommand=SubmitSoft\r\n\r\nResult=1");
    const std::string targets[] = {"file://" + (Machine.Root() / "reply.txt").string(),
                                   "ftp://127.0.0.1:" + std::to_string(Server.Port()) + "/communicate.php"};
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        Server.Redirect("/communicate.php", target, 302);
        EXPECT_EQ(PostSubmission(), -999);
    }
    EXPECT_EQ(Server.RequestCount(), 2u);
}

} // namespace
