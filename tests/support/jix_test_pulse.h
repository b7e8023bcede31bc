// The sound-card rig of the audio tests: a PulseAudio server of the test
// program's own, with two null sinks, shown to ALSA (and so to PortAudio) as
// the cards "jix_in" and "jix_out" through ALSA's pulse plugin:
//
//   pacat -> radio_in -> radio_in.monitor = ALSA "jix_in"   (what the gateway captures)
//   ALSA "jix_out" = radio_out -> radio_out.monitor -> parec (what the gateway played)
//
// Both sinks run in real time, so timing faults show as they would on a card.
// Each sink has a client of the rig's own playing silence at 20 ms latency,
// so that the sinks render in small blocks and a new stream starts at once.
//
// One rig per test program: Start points this process's environment (HOME
// for ALSA's ~/.asoundrc, XDG_RUNTIME_DIR, PULSE_SERVER, the client
// configuration) at the rig's directory, before the sound system is
// initialised, and Stop puts it back. Every instance has its own directory,
// runtime directory and socket, so test programs run side by side.
//
// Running as root: pulseaudio warns ("not intended to be run as root") and
// runs all the same in this per-user mode; --system is not used. It runs in
// the foreground as our child (no daemonising, no pid file, no CPU limit, no
// real-time scheduling, no shared memory, no idle exit), with only the
// modules named on its command line (-n) and anonymous access to its socket.
// Every child of the rig dies with the test program (setpriv --pdeathsig),
// also when that is killed.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "support/jix_test_env.h"

namespace jix_test {

class TPulseAudioRig {
 public:
  static constexpr const char* kCaptureDevice = "ALSA:jix_in";
  static constexpr const char* kPlaybackDevice = "ALSA:jix_out";
  // Every sink works at this rate, in one channel.
  static constexpr int kSinkRate = 48000;

  TPulseAudioRig() = default;
  ~TPulseAudioRig();
  TPulseAudioRig(const TPulseAudioRig&) = delete;
  TPulseAudioRig& operator=(const TPulseAudioRig&) = delete;

  // Starts the server in dir (which must exist) and waits until both sinks
  // are there. False with error set when a program is missing or the
  // server does not come up.
  bool Start(const std::string& dir, std::string& error);
  // Stops the server and every player or recorder still running, and
  // restores the environment.
  void Stop();
  bool Running() const { return f_Server > 0; }
  // The sound server dies at once (SIGKILL, as in a crash), with every
  // player, recorder and silent client of the rig; the directory and the
  // environment stay, so that RestartServer brings the same server back
  // with both sinks.
  void KillServer();
  // Ends the rig's silent clients: the sinks then render in blocks of two
  // seconds, as an idle sound server does, and a capture gets its audio in
  // bursts that far apart. StartSilentClients brings them back.
  void StopSilentClients();
  bool StartSilentClients(std::string& error);
  bool RestartServer(std::string& error);
  const std::string& ServerAddress() const { return f_Address; }
  const std::string& LogPath() const { return f_Log; }

  // Plays a raw 16-bit mono file at rate into radio_in; returns at once.
  // The player keeps kPlayAheadMs buffered in the server, so that a player
  // starved of CPU does not leave gaps of silence in what it plays (with
  // 200 ms, a loaded machine put 40 to 120 ms of silence into DTMF keys).
  // A file shorter than that is all in the server at once.
  static constexpr int kPlayAheadMs = 2000;
  bool StartPlay(const std::string& rawFile, int rate, std::string& error);
  // Waits until every player started has finished; false after timeoutMs.
  bool WaitPlayed(int timeoutMs);
  // Ends every player still playing.
  void StopPlayers();

  // Records radio_out.monitor as raw 16-bit mono at rate into rawFile until
  // StopRecording.
  bool StartRecording(const std::string& rawFile, int rate, std::string& error);
  void StopRecording();

 private:
  bool StartServer(std::string& error);
  pid_t Spawn(const std::vector<std::string>& argv, const std::string& out, std::string& error);
  bool WaitReady(std::string& error);
  bool WaitClients(int count, std::string& error);
  bool Pactl(const std::vector<std::string>& args, std::string& error);

  std::string f_Dir;
  std::string f_Address;
  std::string f_Log;
  std::string f_Pactl;
  std::string f_Pacat;
  std::string f_Setpriv;
  pid_t f_Server = -1;
  std::vector<pid_t> f_Players;
  std::vector<pid_t> f_KeepAlive;
  pid_t f_Recorder = -1;
  std::unique_ptr<TEnvGuard> f_Env;
};

}  // namespace jix_test
