// Child processes of the console tests (see jix_console_process.h).
#include "support/jix_console_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/jix_state_files_support.h"

// Launches one child process per object with posix_spawn, collects its exit code and kills it when
// its time is up. f_Pid holds the state that Start, Signal, WaitExit and Kill share: above 0 a
// child is still to be reaped, -1 there is none. Start sets it, and WaitExit or Kill clears it
// once the child has been waited for. RunToEnd chains these calls for a whole run and reads the
// two output files back afterwards. The child gets this process's environment, merged with the
// entries of the caller.
extern char** environ;

namespace jix_test {

namespace {

// Folds a wait status into one int the way shells do: exit(3) gives 3, a child ended by SIGKILL
// (9) gives 128 + 9 = 137. A status that is neither gives -1.
int ExitCodeOf(int Status) {
  if (WIFEXITED(Status)) return WEXITSTATUS(Status);
  if (WIFSIGNALED(Status)) return 128 + WTERMSIG(Status);
  return -1;
}

// A child built with ThreadSanitizer that opens the sound card reports races
// inside the PulseAudio client library; the test program itself has them
// suppressed in code, the child gets the same list as a file.
std::string SoundLibrarySuppressions() {
  // Options already set are kept in front, joined by a colon: "halt_on_error=1" becomes
  // "TSAN_OPTIONS=halt_on_error=1:suppressions=" and the path.
  const char* current = std::getenv("TSAN_OPTIONS");
  std::string options = current != nullptr ? current : "";
  if (!options.empty()) options += ':';
  return "TSAN_OPTIONS=" + options + "suppressions=" + JIX_FIXTURES_DIR +
         "/sanitizers/tsan-sound-libraries.supp";
}

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& GivenEnv) {
  std::vector<std::string> Env = GivenEnv;
  bool tsanGiven = false;
  for (const auto& add : Env)
    if (add.rfind("TSAN_OPTIONS=", 0) == 0) tsanGiven = true;
  // A TSAN_OPTIONS entry from the caller goes through as given, without the suppressions list.
  if (!tsanGiven) Env.push_back(SoundLibrarySuppressions());
  std::vector<std::string> all;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // Entries are compared by the part before '=', so a given "HOME=/tmp" drops the inherited HOME
    // and the child sees the name once.
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& add : Env)
      if (add.substr(0, add.find('=')) == name) replaced = true;
    if (!replaced) all.push_back(entry);
  }
  all.insert(all.end(), Env.begin(), Env.end());
  return all;
}

}  // namespace

TJixChildProcess::~TJixChildProcess() { Kill(); }

bool TJixChildProcess::Start(const std::string& Program, const std::vector<std::string>& Args,
                             const std::string& Cwd, const std::string& OutPath,
                             const std::string& ErrPath, std::string& Error,
                             const std::vector<std::string>& Env) {
  // An earlier child is killed and reaped first, because overwriting f_Pid would lose the only
  // handle to it.
  Kill();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The file actions run in the child in the order they are added, so relative output paths are
  // resolved inside Cwd.
  if (!Cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, Cwd.c_str());
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, OutPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, ErrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  std::vector<std::string> all{Program};
  all.insert(all.end(), Args.begin(), Args.end());
  std::vector<char*> argv;
  // argv points into the strings of all, so that vector has to be complete before this loop and
  // must outlive the spawn. The same holds for env and envp.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = MergedEnvironment(Env);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, Program.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn returns the error number itself, hence strerror(rc) and not errno.
  if (rc != 0) {
    Error = "posix_spawn " + Program + ": " + std::strerror(rc);
    return false;
  }
  f_Pid = pid;
  return true;
}

// The check on f_Pid matters: kill with a pid of -1 would signal every process the test may
// signal.
bool TJixChildProcess::Signal(int Sig) const { return f_Pid > 0 && ::kill(f_Pid, Sig) == 0; }

// Polls every 5 ms without blocking. The status is looked at before the deadline, so a TimeoutMs
// of 0 still finds a child that has already ended. After a time-out f_Pid stays set and the child
// runs on, for the caller to wait again or Kill.
bool TJixChildProcess::WaitExit(int TimeoutMs, int& ExitCode) {
  if (f_Pid <= 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(f_Pid, &status, WNOHANG);
    if (r == f_Pid) {
      ExitCode = ExitCodeOf(status);
      // Once reaped, the pid may be given to another process, so it is forgotten here and a later
      // Kill cannot hit a stranger.
      f_Pid = -1;
      return true;
    }
    if (r < 0 && errno != EINTR) {
      f_Pid = -1;
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void TJixChildProcess::Kill() {
  if (f_Pid <= 0) return;
  ::kill(f_Pid, SIGKILL);
  int status = 0;
  // Waits without a time limit, which SIGKILL keeps short; a wait interrupted by a signal is
  // repeated so that no zombie stays behind.
  while (::waitpid(f_Pid, &status, 0) < 0 && errno == EINTR) {
  }
  f_Pid = -1;
}

TJixRunResult RunToEnd(const std::string& Program, const std::vector<std::string>& Args,
                       const std::string& Cwd, const std::string& ScratchDir, int TimeoutMs,
                       const std::vector<std::string>& Env) {
  static int counter = 0;
  // Output files are opened for appending, so each call takes a new number to keep its output
  // apart from that of earlier calls.
  ++counter;
  const std::string out = ScratchDir + "/run" + std::to_string(counter) + ".out";
  const std::string err = ScratchDir + "/run" + std::to_string(counter) + ".err";
  TJixRunResult result;
  TJixChildProcess child;
  std::string error;
  if (!child.Start(Program, Args, Cwd, out, err, error, Env)) {
    result.Err = error;
    return result;
  }
  if (!child.WaitExit(TimeoutMs, result.ExitCode)) {
    child.Kill();
    // Output written before the time-out is still read and returned below.
    result.ExitCode = -1;
  }
  result.Out = ReadAll(out);
  result.Err = ReadAll(err);
  // A file reported as missing counts as no output.
  if (result.Out == "<missing>") result.Out.clear();
  if (result.Err == "<missing>") result.Err.clear();
  return result;
}

}  // namespace jix_test
