/*
 * Reads the update server's reply into the six address and digest fields; a result of 0 or below
 * is returned as it came, otherwise the given addresses make the mask.
 */
#include "update/updaterReply.h"

#include "common/serverProtocol.h"

int ReadUpdaterReply(const std::string& replyText, TUpdateFiles& files) {
    // Emptied first so a failed reply keeps no values from an earlier call.
    files = TUpdateFiles{};
    const UpdateReply reply(replyText);
    // A reply without a "Result" at line 3 has not said whether anything is newer.
    const TReplyReading reading = reply.Read(CommandUpdate, UpdateRequestFailed);
    if (reading.ChecksPassed) {
        files.ProgramUrl = reply.Value(ReplyProgramUrl);
        files.DataUrl = reply.Value(ReplyDataUrl);
        files.SoftDataUrl = reply.Value(ReplySoftDataUrl);
        files.ProgramMd5 = reply.Value(ReplyProgramMd5);
        files.DataMd5 = reply.Value(ReplyDataMd5);
        files.SoftDataMd5 = reply.Value(ReplySoftDataMd5);
    }
    if (reading.Result <= 0)
        return reading.Result;
    // E.g. program and software data addresses given, data empty: 1 | 0 | 4 = 5.
    return (files.ProgramUrl.empty() ? 0 : umProgram) | (files.DataUrl.empty() ? 0 : umData) |
           (files.SoftDataUrl.empty() ? 0 : umSoftData);
}
