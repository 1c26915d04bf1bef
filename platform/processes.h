#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// One process of a snapshot, as the Tool Help walk gives it: its id, its parent's id and its program-file
// text. A process that Wine runs is named by its Windows path (argv[0], "C:\windows\system32\ping.exe"), a
// native one by its program file as a Windows path ("Z:\usr\bin\sleep").
struct TProcessEntry {
    uint32_t ProcessId = 0;
    uint32_t ParentProcessId = 0;
    std::string ExeFile;
    // When the process started (clock ticks since boot): a process number that was reused belongs to a
    // process that started later.
    uint64_t StartTime = 0;
};

// Which processes a snapshot takes, by their program-file text. The prefix of a process (read from its
// environment, a file read per process) is looked at only for those it takes.
using TProcessNameFilter = std::function<bool(const std::string& exeFile)>;

// The running processes of the machine, in the order of /proc: the current user's (the same real user id)
// that run on the prefix the environment names now. Those are the processes Wine runs for this prefix, and
// the system's own native programs (KV.exe, Update.exe) started on it; never an ordinary Linux process, never
// a process of another prefix. A process runs on the prefix its environment names as Wine reads it:
// WINEPREFIX, else .wine in HOME (else in the password entry's home); two names of one folder (links, the
// same device and inode) are one prefix. Zombies and kernel threads are left out; so are processes that end
// while the walk reads them, and those whose environment cannot be read. With Wanted, only the processes
// whose program-file text it accepts.
std::vector<TProcessEntry> CreateProcessSnapshot(const TProcessNameFilter& wanted = {});

// Whether a process of the current user with that number runs (of any prefix or none; a zombie does not).
bool ProcessExists(uint32_t processId);

// Ends a process at once (SIGKILL), as TerminateProcess does. False when no such process exists or the
// signal is not permitted.
bool TerminateProcess(uint32_t processId);
// Ends the process of a snapshot entry only while its number still belongs to that process (the same start
// time): a process that ended and whose number a new process took is never hit. The check and the signal
// go to one process handle (a pidfd), so the number cannot change hands between them.
bool TerminateProcess(const TProcessEntry& entry);

// The running program's own process, and the parent of a process (0 when it is unknown or gone).
uint32_t GetCurrentProcessId();
uint32_t GetParentProcessId(uint32_t processId);

} // namespace platform
