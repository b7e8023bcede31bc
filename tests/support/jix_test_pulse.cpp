/*
 * Runs a private PulseAudio server with two null sinks, radio_in and radio_out, and points this
 * process's environment at it. Start writes the configuration, sets the variables and calls
 * StartServer, which waits for the sinks before it adds the silent clients. StartPlay feeds a raw
 * file into radio_in, whose monitor is the ALSA device jix_in; sound played to jix_out lands in
 * radio_out, whose monitor StartRecording captures. Children all start through Spawn and share one
 * log. KillServer leaves directory, address and environment in place so that RestartServer can
 * bring the server back, while Stop also releases the environment guard.
 */
#include "support/jix_test_pulse.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/jix_test_net.h"

extern char** environ;

namespace jix_test {

namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// SIGTERM (or sig), then SIGKILL after a grace period; always reaped.
void StopChild(pid_t& pid, int sig = SIGTERM) {
  // Makes a second stop harmless, and keeps -1 away from kill, where it would mean every process
  // that may be signalled.
  if (pid <= 0) return;
  kill(pid, sig);
  int status = 0;
  // 150 polls of 20 ms give the child about 3 s to end by itself.
  for (int i = 0; i < 150; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    SleepMs(20);
  }
  kill(pid, SIGKILL);
  // This wait may block, since SIGKILL cannot be caught or ignored.
  waitpid(pid, &status, 0);
  pid = -1;
}

// True when the child has ended (and is reaped); exitCode gets its status.
bool Ended(pid_t pid, int& exitCode) {
  // After a true result the pid is reaped and may be reused, so the caller must forget it, as
  // WaitReady and WaitPlayed do. A child ended by a signal reports -1.
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) != pid) return false;
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

}  // namespace

TPulseAudioRig::~TPulseAudioRig() { Stop(); }

// setpriv replaces itself with the program, so the returned pid is the program's own. An error
// here means that setpriv could not be started; a failure of the program behind it shows only in
// the exit status and the log. The kernel sends the death signal when the spawning thread ends, so
// that thread must outlive the children.
pid_t TPulseAudioRig::Spawn(const std::vector<std::string>& argv, const std::string& out,
                            std::string& error) {
  // Through setpriv, so that every child gets SIGTERM when the test program
  // ends in any way (a crash, a time-out's SIGKILL), and none outlives it.
  std::vector<std::string> full{f_Setpriv, "--pdeathsig", "TERM", "--"};
  full.insert(full.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  // The pointers refer into full, which must not change until posix_spawn has returned.
  for (const auto& a : full) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // With no output file, stdout is appended to the shared log. A named file is truncated, so each
  // poll of pactl reads only its own listing.
  posix_spawn_file_actions_addopen(&fa, 1, out.empty() ? f_Log.c_str() : out.c_str(),
                                   O_WRONLY | O_CREAT | (out.empty() ? O_APPEND : O_TRUNC), 0600);
  posix_spawn_file_actions_addopen(&fa, 2, f_Log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = -1;
  // The child inherits the environment as it is now, which is why Start sets the variables before
  // it spawns anything.
  const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    error = "cannot start " + argv[0] + ": " + std::to_string(rc);
    return -1;
  }
  return pid;
}

bool TPulseAudioRig::Start(const std::string& dir, std::string& error) {
  // Ends an earlier run and releases its guard before a new one is made below.
  Stop();
  const std::string pulseaudio = FindProgram("pulseaudio");
  f_Pactl = FindProgram("pactl");
  f_Pacat = FindProgram("pacat");
  f_Setpriv = FindProgram("setpriv");
  for (const auto& [name, path] : {std::pair<std::string, std::string>{"pulseaudio", pulseaudio},
                                   {"pactl", f_Pactl},
                                   {"pacat", f_Pacat},
                                   {"setpriv", f_Setpriv}}) {
    if (path.empty()) {
      error = name + " is not installed (tools/install-deps installs it)";
      return false;
    }
  }
  f_Dir = dir;
  const std::string run = dir + "/run";
  const std::string home = dir + "/home";
  const std::string config = home + "/.config";
  // mkdir fails on an existing directory, so dir must exist but hold no run or home yet: each
  // Start needs a fresh one. home comes before the .config inside it.
  if (mkdir(run.c_str(), 0700) != 0 || mkdir(home.c_str(), 0700) != 0 ||
      mkdir(config.c_str(), 0700) != 0) {
    error = "cannot make the rig's directories in " + dir;
    return false;
  }
  const std::string socket = run + "/native";
  f_Address = "unix:" + socket;
  f_Log = dir + "/pulseaudio.log";
  // jix_in captures what StartPlay puts into radio_in, and jix_out plays into the sink that
  // StartRecording listens to.
  const std::string asoundrc =
      "pcm.jix_in { type pulse; device radio_in.monitor }\n"
      "pcm.jix_out { type pulse; device radio_out }\n"
      "ctl.jix_in { type pulse }\n"
      "ctl.jix_out { type pulse }\n";
  const std::string clientConf = dir + "/client.conf";
  // Without autospawn = no, a client that finds no server, as after KillServer, could start one of
  // its own.
  if (!WriteTextFile(home + "/.asoundrc", asoundrc) ||
      !WriteTextFile(clientConf, "autospawn = no\n")) {
    error = "cannot write the rig's configuration in " + dir;
    return false;
  }
  // Built before the first of these variables changes, and released by Stop once the children are
  // gone.
  f_Env = std::make_unique<TEnvGuard>(std::vector<std::string>{
      "HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "PULSE_SERVER", "PULSE_CLIENTCONFIG",
      "PULSE_RUNTIME_PATH", "ALSA_CONFIG_PATH", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY"});
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  setenv("PULSE_RUNTIME_PATH", run.c_str(), 1);
  setenv("PULSE_SERVER", f_Address.c_str(), 1);
  setenv("PULSE_CLIENTCONFIG", clientConf.c_str(), 1);
  unsetenv("ALSA_CONFIG_PATH");
  // No session bus: every instance stays to itself (and none registers its
  // name where another one or a desktop's server would see it).
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("DISPLAY");
  if (!StartServer(error)) {
    Stop();
    return false;
  }
  return true;
}

bool TPulseAudioRig::StartServer(std::string& error) {
  const std::string pulseaudio = FindProgram("pulseaudio");
  const std::string socket = f_Dir + "/run/native";
  const std::string sinkFormat =
      " rate=" + std::to_string(kSinkRate) + " channels=1 channel_map=mono";
  // -n skips the default startup script, so just the modules named here are loaded. --daemonize=no
  // keeps the server under the spawned pid, which Ended and StopChild rely on, and an idle time of
  // -1 stops it from leaving when no client is connected.
  f_Server = Spawn({pulseaudio, "-n", "--daemonize=no", "--system=no", "--use-pid-file=no",
                    "--exit-idle-time=-1", "--disallow-exit=yes", "--no-cpu-limit=yes",
                    "--realtime=no", "--high-priority=no", "--disable-shm=yes",
                    "--log-target=stderr", "--log-level=warn",
                    "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket,
                    "--load=module-null-sink sink_name=radio_out" + sinkFormat,
                    "--load=module-null-sink sink_name=radio_in" + sinkFormat},
                   "", error);
  if (f_Server <= 0) return false;
  // The silent clients need the socket and both sinks, so they have to wait for this.
  if (!WaitReady(error)) return false;
  return StartSilentClients(error);
}

bool TPulseAudioRig::StartSilentClients(std::string& error) {
  StopSilentClients();
  // A null sink without a client renders in two-second blocks, and a stream
  // that joins it waits for the next one. A client of its own that asks for
  // 20 ms and plays silence keeps both sinks rendering in small blocks.
  for (const char* sink : {"radio_in", "radio_out"}) {
    const pid_t pid = Spawn({f_Pacat, "--server=" + f_Address, "--playback",
                             std::string("--device=") + sink, "--raw", "--format=s16le", "--channels=1",
                             "--rate=" + std::to_string(kSinkRate), "--latency-msec=20", "/dev/zero"},
                            "", error);
    if (pid <= 0) return false;
    f_KeepAlive.push_back(pid);
  }
  // One stream for each of the two sinks.
  return WaitClients(2, error);
}

void TPulseAudioRig::KillServer() {
  StopRecording();
  StopPlayers();
  // SIGKILL gives the server no chance to clean up, unlike the SIGTERM in Stop.
  StopChild(f_Server, SIGKILL);
  for (pid_t& p : f_KeepAlive) StopChild(p);
  f_KeepAlive.clear();
  // The socket of the dead server stays behind: a client that tries it
  // finds nobody there, as after a crash.
}

void TPulseAudioRig::StopSilentClients() {
  for (pid_t& p : f_KeepAlive) StopChild(p);
  f_KeepAlive.clear();
}

bool TPulseAudioRig::RestartServer(std::string& error) {
  if (f_Server > 0) {
    error = "the rig's server is still running";
    return false;
  }
  if (!StartServer(error)) {
    // Clears away a half-started server and its clients but keeps address and environment, so
    // another RestartServer can follow.
    KillServer();
    return false;
  }
  return true;
}

// Runs one pactl command to its end. args must not be empty, as the error text names args[0]; that
// text quotes the whole log, where pactl's own message went.
bool TPulseAudioRig::Pactl(const std::vector<std::string>& args, std::string& error) {
  std::vector<std::string> argv{f_Pactl, "--server=" + f_Address};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = Spawn(argv, "", error);
  if (pid <= 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  error = "pactl " + args[0] + " failed: " + ReadTextFile(f_Log);
  return false;
}

bool TPulseAudioRig::WaitClients(int count, std::string& error) {
  const std::string inputs = f_Dir + "/sink-inputs.txt";
  for (int i = 0; i < 300; ++i) {
    std::string spawnError;
    const pid_t pactl =
        Spawn({f_Pactl, "--server=" + f_Address, "list", "short", "sink-inputs"}, inputs, spawnError);
    if (pactl > 0) {
      int status = 0;
      waitpid(pactl, &status, 0);
      const std::string list = ReadTextFile(inputs);
      int lines = 0;
      // pactl's short list prints one line per stream, so the newlines are the number of connected
      // streams.
      for (char c : list) lines += c == '\n';
      if (lines >= count) {
        // A sink takes its new block size only at its next wake-up, which
        // may be two seconds away; a suspend and resume wakes it now.
        for (const char* sink : {"radio_in", "radio_out"}) {
          for (const char* on : {"1", "0"}) {
            if (!Pactl({"suspend-sink", sink, on}, error)) return false;
          }
        }
        return true;
      }
    }
    SleepMs(50);
  }
  error = "the rig's silent clients did not connect: " + ReadTextFile(f_Log);
  return false;
}

bool TPulseAudioRig::WaitReady(std::string& error) {
  const std::string sinks = f_Dir + "/sinks.txt";
  for (int i = 0; i < 300; ++i) {
    int code = 0;
    // Checked first in each round, so a server that dies at startup is reported at once with its
    // log instead of after the full wait. It has been reaped here, hence the reset of f_Server.
    if (Ended(f_Server, code)) {
      f_Server = -1;
      error = "pulseaudio ended with " + std::to_string(code) + ": " + ReadTextFile(f_Log);
      return false;
    }
    std::string spawnError;
    pid_t pactl = Spawn({f_Pactl, "--server=" + f_Address, "list", "short", "sinks"}, sinks, spawnError);
    if (pactl > 0) {
      int status = 0;
      waitpid(pactl, &status, 0);
      const std::string list = ReadTextFile(sinks);
      // The server can answer before both sinks are loaded, so a successful pactl alone is not
      // enough.
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
          list.find("radio_in") != std::string::npos && list.find("radio_out") != std::string::npos) {
        return true;
      }
    }
    SleepMs(50);
  }
  error = "pulseaudio did not come up in 15 s: " + ReadTextFile(f_Log);
  return false;
}

void TPulseAudioRig::StopPlayers() {
  for (pid_t& p : f_Players) StopChild(p);
  f_Players.clear();
}

void TPulseAudioRig::Stop() {
  // Clients go before the server, so they do not see it vanish.
  StopRecording();
  StopPlayers();
  for (pid_t& p : f_KeepAlive) StopChild(p);
  f_KeepAlive.clear();
  StopChild(f_Server);
  f_Env.reset();
}

// Returns as soon as the player is spawned, not when sound is heard; WaitPlayed waits for the end.
// rawFile holds headerless 16-bit little-endian mono samples at the given rate. Players started
// before keep running, and the server mixes them.
bool TPulseAudioRig::StartPlay(const std::string& rawFile, int rate, std::string& error) {
  const pid_t pid =
      Spawn({f_Pacat, "--server=" + f_Address, "--playback", "--device=radio_in", "--raw",
             "--format=s16le", "--channels=1", "--rate=" + std::to_string(rate),
             "--latency-msec=" + std::to_string(kPlayAheadMs), rawFile},
            "", error);
  if (pid <= 0) return false;
  f_Players.push_back(pid);
  return true;
}

bool TPulseAudioRig::WaitPlayed(int timeoutMs) {
  // One deadline covers all players together. Those still running at the time-out stay in the
  // list, for another call or for StopPlayers.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!f_Players.empty()) {
    int code = 0;
    if (Ended(f_Players.back(), code)) {
      f_Players.pop_back();
      continue;
    }
    if (std::chrono::steady_clock::now() > end) return false;
    SleepMs(10);
  }
  return true;
}

bool TPulseAudioRig::StartRecording(const std::string& rawFile, int rate, std::string& error) {
  // There is one recorder at a time, and starting a new one truncates rawFile.
  StopRecording();
  f_Recorder = Spawn({f_Pacat, "--server=" + f_Address, "--record", "--device=radio_out.monitor",
                      "--raw", "--format=s16le", "--channels=1", "--rate=" + std::to_string(rate),
                      "--latency-msec=20"},
                     rawFile, error);
  return f_Recorder > 0;
}

// pacat leaves its main loop on SIGINT. When this returns the recorder is reaped, so the raw file
// no longer grows and can be read.
void TPulseAudioRig::StopRecording() { StopChild(f_Recorder, SIGINT); }

}  // namespace jix_test
