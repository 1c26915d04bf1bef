#pragma once

#include <string_view>

namespace platform {

// Whether the text of a registry file begins with a header (the lines before its first key) that has the
// line "#arch=win64". The one reading of the header: the registry asks it of the system.reg it loads.
bool RegistryHeaderSaysWin64(std::string_view text);

// Whether the prefix is a 64-bit one: the header of its system.reg says "#arch=win64". KV and Update are
// 32-bit Windows programs, so on such a prefix they see the machine as a 32-bit program does under WOW64
// (the registry's 32-bit view, Program Files (x86), system32 as syswow64). A prefix without the file or
// without the line (older Wine, or no prefix at all) is a 32-bit one, where nothing is redirected. The answer
// is kept for as long as the file is the same (one stat a call).
bool IsWow64Prefix();

} // namespace platform
