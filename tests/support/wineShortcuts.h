#pragma once

#include <filesystem>
#include <string>

// Real Wine for the tests of what its menu builder writes: Debian's loader, a new prefix made by
// "wineboot -i", and a VBScript run in it with cscript (WScript.Shell's CreateShortcut saves shortcuts, and
// Wine's menu builder writes their launchers into the XDG folders of the environment). Everything runs
// with the test's HOME, USER and XDG folders, WINEDEBUG=-all and without Mono and Gecko.
namespace wineShortcuts {

// The loader, or empty when Wine is not installed.
std::filesystem::path Loader();

// Makes a new prefix at Prefix ("wineboot -i", some seconds); its wineserver stays for the script (or ends
// by itself a few seconds later).
bool MakePrefix(const std::filesystem::path& prefix);
// Runs Script (VBScript text) in a prefix, made first when it has no registry yet, and waits until its
// wineserver has ended. False when a step failed or took longer than two minutes.
bool RunScript(const std::filesystem::path& prefix, const std::string& script);

} // namespace wineShortcuts
