// figure_soak: drops and reconnects of a logged-in engine against the fake
// network server, counted, with the process's open descriptors, threads and
// resident memory printed as it goes, so that a leak of any of them shows as
// a column that climbs. A measurement, not a test: `make soak` runs it.
//
//   figure_soak [CYCLES [EVERY]]     default 1000 cycles, a line every 100
//
// The engine is the real manager with its own threads on loopback; only its
// clock is virtual, so that the reconnect delay (3 s at the least) passes at
// once and a thousand cycles take about as many fake-server round trips. The
// server is the standalone program jix_fake_server in a child process, so
// that what it keeps does not count as ours. Each cycle: log in, the network
// list, a short remote transmission (two sound packets), then the server
// closes the connection.
//
// Exit codes: 0 all cycles ran; 1 a cycle did not complete (the line says
// which); 2 bad arguments or no server.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "engine/nuv_jix_mngr.h"
#include "foundation/nuv_thread.h"
#include "support/jix_fake_server_process.h"

namespace {

int CountEntries(const char* dir) {
  int n = 0;
  if (DIR* d = ::opendir(dir)) {
    while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

// A "Key:   1234 kB" line of /proc/self/status, in KiB; -1 when absent.
long StatusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
  }
  return -1;
}

std::string Script(int cycles) {
  return "handshake\n"
         "expect RX0\n"
         "list 0x05\n"
         "  Demo\n"
         "end\n"
         "expect P\n"
         "sound 1 2 tone=440 every=20\n"
         "sleep 50\n"
         "close\n"
         "loop " + std::to_string(cycles > 1 ? cycles - 1 : 0) + "\n";
}

bool PumpUntil(const std::function<bool()>& pred, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    CheckSynchronize(10);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int every = argc > 2 ? std::atoi(argv[2]) : 100;
  if (cycles < 1 || cycles > 100000 || every < 1) {
    std::fprintf(stderr, "usage: figure_soak [CYCLES [EVERY]]\n");
    return 2;
  }
  char dirTemplate[] = "/tmp/jix-figure-soak-XXXXXX";
  if (::mkdtemp(dirTemplate) == nullptr) {
    std::perror("figure_soak: mkdtemp");
    return 2;
  }
  const std::string dir = dirTemplate;
  const std::string scriptPath = dir + "/soak.script";
  {
    std::ofstream out(scriptPath);
    out << Script(cycles);
  }
  jix_test::TJixFakeServerProcess server;
  std::string error;
  if (!server.Start({"--quiet", "--max-seconds", "3600", "--script", scriptPath}, dir + "/server.log", error)) {
    std::fprintf(stderr, "figure_soak: the fake server did not start: %s\n", error.c_str());
    return 2;
  }

  TJIXSetupData setup;
  setup.System.WriteDir = Utf8ToUnicode(dir);
  setup.System.TempDir = Utf8ToUnicode(dir);
  setup.Server.ServerReconnectCount = 2;
  setup.Server.ServerReconnectInterval = 3000;
  setup.Server.BackupServerMode = TJIXBackupServerMode::NO;
  setup.Internet.ConnectTimeout = 5;
  setup.Auth.Callsign = u"SOAK";
  setup.Auth.OperatorName = u"Soak";
  setup.Auth.EMailAddress = u"soak@example.org";
  setup.Auth.Password = u"Soak-Pw-1";
  setup.Auth.BandChannel = u"145.500";
  const TJIXEngineSettings params = MakeEngineSettings(setup);

  std::atomic<uint32_t> now{100000};
  std::atomic<int> loggedIn{0};
  TJIXEnvironment seams;
  seams.Tick = [&now] { return now.load(); };
  seams.Sleep = [&now](uint32_t ms) { now.fetch_add(ms); };
  seams.Threads.Protocol = GetTickMs;
  seams.Threads.Audio.Clock = GetTickMs;
  seams.Threads.Probe = GetTickMs;
  auto mngr = std::make_unique<TJIXManager>(
      MNGR_OPT_NO_TIMERS | MNGR_OPT_NO_AUDIO, nullptr, params, u"soak.cfg",
      [&loggedIn](TJIXManager& m) {
        TJIXManager* p = &m;
        m.OnLog = [p] {
          UnicodeString s;
          while (p->PopLogLine(s)) {
          }
        };
        m.OnError = [p] {
          UnicodeString s;
          while (p->PopErrorLine(s)) {
          }
        };
        m.OnWarning = [p] {
          UnicodeString s;
          while (p->PopWarningLine(s)) {
          }
        };
        m.OnLoggedIn = [&loggedIn](const TJIXLoginFacts&) { loggedIn.fetch_add(1); };
      },
      std::move(seams));
  mngr->WaitThreadsStarted();
  TJIXManager& m = *mngr;
  m.SetLoginInfo(TJIXLoginInfo(setup.Auth));
  TJIXServer entry;
  entry.MainAddress = u"127.0.0.1";
  entry.MainPort = server.Port();
  m.SetServer(entry);
  m.SetNetwork(u"Demo");
  m.SetReconnectInterval(3000);
  m.SetRadioEnabled(true);
  int rc = 0;
  if (!PumpUntil([&] { return m.RadioApplied(); }, 5000)) {
    std::fprintf(stderr, "figure_soak: the radio did not come up\n");
    rc = 1;
  }
  if (rc == 0) m.SetConnectEnabled(true);

  std::printf("%8s %6s %8s %10s %10s %10s\n", "cycle", "fds", "threads", "VmRSS kB", "VmHWM kB", "free bufs");
  const auto started = std::chrono::steady_clock::now();
  for (int i = 1; rc == 0 && i <= cycles; ++i) {
    if (!PumpUntil([&] { return loggedIn.load() >= i; }, 20000) ||
        !PumpUntil([&] { return m.State() == MNGR_STATE_DISCONNECTED; }, 20000)) {
      std::printf("figure_soak: cycle %d did not complete (logged in %d times)\n", i, loggedIn.load());
      rc = 1;
      break;
    }
    if (i == 1 || i % every == 0 || i == cycles) {
      // Give the engine's threads a moment to hand their buffers back.
      PumpUntil([&] { return m.Pool().FreeList.Count() == m.Pool().Count(); }, 1000);
      std::printf("%8d %6d %8d %10ld %10ld %10d\n", i, CountEntries("/proc/self/fd"), CountEntries("/proc/self/task"),
                  StatusKiB("VmRSS"), StatusKiB("VmHWM"), static_cast<int>(m.Pool().FreeList.Count()));
      std::fflush(stdout);
    }
    now.fetch_add(3000);  // the reconnect delay
    m.WakeUp();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  mngr->StopAndWait();
  mngr.reset();
  server.Stop();
  std::printf("figure_soak: %d logins in %.1f s%s\n", loggedIn.load(), seconds, rc == 0 ? "" : " (incomplete)");
  std::remove(scriptPath.c_str());
  std::remove((dir + "/server.log").c_str());
  ::rmdir(dir.c_str());  // what the engine wrote there stays for a look when it is not empty
  return rc;
}
