// The daemon's PID file and the checks that make STOP and REOPENLOG signal
// only a running jixconsole daemon.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "foundation/nuv_types.h"

// Creates the file, mode 0644, holding the decimal process id and "\n". It
// appears whole: written under a name of its own beside it and then linked
// to its name (on a file system without hard links, created with
// O_CREAT|O_EXCL|O_NOFOLLOW and written). An existing file or a symbolic
// link in its place is not touched: the create error EEXIST is raised,
// naming the file.
void WritePidFile(const AnsiString& fileName, pid_t pid);

// Reads at most 128 bytes (opened without blocking, so a FIFO in its place
// does not hang the caller), keeps the first 20 at most, cuts at the first NUL
// or line feed, trims and parses a decimal integer. An open or read failure
// raises Exception with the system's text; anything that is no integer
// raises Exception "invalid PID value".
int32_t ReadPidFile(const AnsiString& fileName);

// True when pid is above 1, the process exists and runs the same program
// file as this process (/proc/<pid>/exe).
bool IsOwnProgramProcess(int32_t pid);

// What the PID file found at a daemon start says.
enum class TJIXPidFileState : uint8_t {
  Absent,   // no file
  Running,  // its process is a running jixconsole
  Stale     // unreadable, no PID, process gone or another program
};
TJIXPidFileState ProbePidFile(const AnsiString& fileName, int32_t& pid);
