#pragma once

#include "platform/stringList.h"

#include <cstdint>
#include <string>

// The one gate before every deletion and every process end: nothing that is not a program's own is ever
// removed, whatever the database or the registry names. A refusal answers false, and the caller treats it
// like any other failed step.
namespace safetyGuard {

// A folder tree (a full Windows path) that may be deleted: its real place on Linux (links resolved) lies
// inside the prefix's drive_c, and it is not a drive root, the Windows, System, Program Files or Common
// Files folder, a special folder, a folder that holds one of these, nor a folder whose real place is "/" or
// the home folder or holds either.
bool MayDeleteFolder(const std::string& folder);

// A single file (a database item of a removal) that may be deleted: its real place lies inside the prefix's
// drive_c and outside the running program's own folder.
bool MayDeleteFile(const std::string& file);

// A program's shell entry that the removal found by its name in one of the folders of desktop, programs-menu,
// startup and start-menu entries (the full path of the entry: the folder, "\" and the name), which may go
// although Wine may link that folder into the home folder: as a single file, when its name is a fit
// shell-entry name and, outside drive_c, a shortcut (.lnk, .url, .pif, .desktop) lying where its name puts it
// below the folder's real place; as a tree (a folder of entries in one of the four menu folders), when its
// real place lies strictly inside the menu folder's and it is no special folder nor holds one.
bool MayDeleteShellEntryFile(const std::string& entry);
bool MayDeleteShellEntryTree(const std::string& entry);

// A registry key (full path, "HKEY_LOCAL_MACHINE\Software\Vendor") that may be deleted: not a root, not a key
// one level below a root, not one of the shared keys (Software\Classes, Software\Microsoft, ...\Windows,
// ...\CurrentVersion and its shared keys, Software\Wine, Software\Policies, Software\Wow6432Node,
// Software\Clients, System, its control sets and their Services keys). Keys below those stay allowed. Below
// the classes (HKEY_CLASSES_ROOT, Software\Classes and their 32-bit view) a first-level key is refused when
// Wine creates it in a new prefix (SharedClassKeyNames) or is Wow6432Node; any other is a program's own.
// Names compare as Wine compares them, without regard to case.
bool MayDeleteRegistryKey(const std::string& fullKeyPath);

// A registry value (full path, the key path, a backslash and the value name; a trailing backslash names the
// default value) that may be deleted: one in a key below a root that is not the classes key itself, and whose
// path, read as a key, may be deleted (so never the default value of a shared key).
bool MayDeleteRegistryValue(const std::string& fullValuePath);

// A program's item as an item line (the kind digit, then the path: 1 a file, 2 a key, 3 a value) that may be
// deleted. What is refused here is no program's own: the scan does not count it, the detail does not list it,
// the removal does not attempt it.
bool MayDeleteItem(const std::string& itemLine);

// Takes the lines that MayDeleteItem refuses out of Items; the number of lines left.
int KeepDeletableItems(platform::TStringList& items);

// A service name that may be stopped and deleted: not empty and without a backslash.
bool MayRemoveService(const std::string& serviceName);

// A shell entry name (a desktop or menu entry) that may be deleted: a name relative to its folder that stays
// inside it ("Tool.lnk", "Vendor\Tool.lnk" in a group folder): no drive, no leading, doubled or trailing
// separator, no part of only dots and blanks ("." or ".."), no wildcard or control character.
bool MayDeleteShellEntry(const std::string& entryName);

// A process that may be ended: not the running program, not Update, not the wineserver nor Wine's own
// system processes.
bool MayEndProcess(uint32_t processId, const std::string& exeFile);

} // namespace safetyGuard
