// Helpers of the tests that start real child processes: small scripts written
// by the tests (sh and python3), what a child saw (its arguments, its open
// descriptors), and counts of the zombies and descendants a test leaves.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace jix_test {

// The interpreters the scripts name. Debian's python3 package installs the
// first; tools/install-deps installs it.
constexpr const char* kPython3 = "/usr/bin/python3";
constexpr const char* kShell = "/bin/sh";

// Writes an executable script (mode 0755). False on failure.
bool WriteScript(const std::string& Path, const std::string& Body);

// A python3 script that writes its arguments (argv[1..]) as raw bytes, each
// followed by a NUL byte, to OutPath. The file appears whole (written
// beside it and renamed), so a test can wait for it to exist.
std::string ArgvDumpScript(const std::string& OutPath);
// Reads such a file back; false when it does not exist.
bool ReadArgvDump(const std::string& Path, std::vector<std::string>& Args);

// A python3 script that writes the numbers of its open descriptors, comma
// separated, to OutPath (found by fstat, so the listing opens nothing).
std::string FdListScript(const std::string& OutPath);

// Polls Pred every few milliseconds until it holds (true) or TimeoutMs pass.
bool WaitUntil(const std::function<bool()>& Pred, int TimeoutMs);

// Children of this process that are zombies now.
int CountZombieChildren();
// True while the process exists and is not a zombie.
bool ProcessAlive(pid_t Pid);
// The pid written (as decimal text) into the file, or -1.
pid_t ReadPidFile(const std::string& Path);

// Descriptors open in this process right now.
std::vector<int> OpenDescriptors();
// Descriptors open now that were not in Before and lack FD_CLOEXEC.
std::vector<int> NewInheritableDescriptors(const std::vector<int>& Before);

}  // namespace jix_test
