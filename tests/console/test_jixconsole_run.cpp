// labels: e2e slow
// timeout: 240
// The jixconsole gateway as a child process against the fake network server
// on loopback, with FILE radio wires in a scratch directory: a DEBUG run that
// logs in with each of its threads named, keys PTT for a received
// transmission and asks to transmit on COS; a reconnect after the server
// drops the link; a NOSTDOUT run into its log file; a DAEMON with its PID
// file, REOPENLOG after the log was moved away, and STOP; two DAEMON starts
// at once, one of which runs while the other is refused, each start ending
// only once its daemon runs or has failed. SIGTERM and SIGINT end every run
// with PTT inactive and the stop's exit code. A hostile server's control
// bytes and long texts reach the log only in the safe form. No log line of
// any scenario holds the account's password or the proxy's password.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/jix_console_process.h"
#include "support/jix_fake_server_process.h"
#include "support/jix_state_files_support.h"
#include "support/jix_test_process.h"
#include "support/jix_test_pulse.h"

using namespace jix_test;

namespace {

const std::string kPassword = "Acc0unt-Secret-5521";
const std::string kProxyPassword = "Pr0xy-Secret-7734";

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// The system names of the threads of a process (/proc/PID/task/*/comm,
// what top -H shows), sorted.
std::vector<std::string> ThreadNames(pid_t pid) {
  std::vector<std::string> names;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    std::string name = ReadAll(task.path().string() + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class ConsoleRun : public ::testing::Test {
 protected:
  void SetUp() override {
    f_Bin = f_Dir / "bin";
    f_Work = f_Dir / "work";
    std::filesystem::create_directories(f_Bin);
    std::filesystem::create_directories(f_Work);
    f_Program = f_Bin + "/jixconsole";
    std::filesystem::copy_file(JIX_CONSOLE_PROGRAM, f_Program);
    f_Ptt = f_Work + "/ptt";
    f_Cos = f_Work + "/cos";
    // The sound card: a PulseAudio server of the test's own, which the
    // program finds through the environment it inherits.
    std::filesystem::create_directories(f_Dir / "pulse");
    std::string error;
    ASSERT_TRUE(f_Rig.Start(f_Dir / "pulse", error)) << error;
  }
  void TearDown() override {
    f_Child.Kill();
    f_Rig.Stop();
    // Every line any scenario wrote.
    for (const std::string& path : f_Logs) {
      const std::string text = ReadAll(path);
      EXPECT_EQ(text.find(kPassword), std::string::npos) << path << ":\n" << text;
      EXPECT_EQ(text.find(kProxyPassword), std::string::npos) << path << ":\n" << text;
    }
  }

  void StartServer(const std::vector<std::string>& args) {
    std::string error;
    f_Logs.push_back(f_Dir / "server.log");
    ASSERT_TRUE(f_Server.Start(args, f_Dir / "server.log", error)) << error;
  }
  void StartDemoServer() {
    StartServer({"--demo", "--talk-every", "2", "--talk-packets", "40", "--max-seconds", "120"});
  }
  std::string Config(const std::string& extra = "") {
    const std::string path = f_Dir / "jixconsole.cfg.unix";
    EXPECT_TRUE(WriteAll(path, "[Auth]\nCallsign=TEST\nOperatorName=Tester\n"
                               "EMailAddress=test@example.invalid\nPassword=" +
                                   kPassword +
                                   "\nBandChannel=145.500\n"
                                   "[Audio]\nInDevice=" +
                                   std::string(TPulseAudioRig::kCaptureDevice) + "\nOutDevice=" +
                                   TPulseAudioRig::kPlaybackDevice +
                                   "\nInSampleRate=48000\nOutSampleRate=48000\n"
                                   "[Radio]\nPTT=FILE:" +
                                   f_Ptt + "\nCOS=FILE:" + f_Cos +
                                   "\n[Server]\nServerAddress=127.0.0.1\nServerPort=" +
                                   std::to_string(f_Server.Port()) +
                                   "\nServerReconnectInterval=3000\n"
                                   "[Manager]\nDynamicPasswordMode=NO\n"
                                   "[System]\nWriteDir=" +
                                   f_Work + "\nLogFile=" + f_Work +
                                   "/jixconsole.log\nPidFile=" + f_Work +
                                   "/jixconsole.pid\nLogTx=Yes\nLogRx=Yes\nLogCarrier=Yes\n" +
                                   extra));
    return path;
  }
  void Start(const std::string& word, const std::string& config,
             const std::vector<std::string>& env = {}) {
    f_Out = f_Dir / (word + ".out");
    f_Err = f_Dir / (word + ".err");
    f_Logs.push_back(f_Out);
    f_Logs.push_back(f_Err);
    std::string error;
    // Under ASan the sound system's dlopen'ed plugins leave blocks that the
    // leak check of the child would turn into exit code 1; the runner's own
    // objects are leak-checked in process by test_nuv_jix_run.
    std::vector<std::string> childEnv = env;
    childEnv.push_back("LSAN_OPTIONS=detect_leaks=0");
    ASSERT_TRUE(f_Child.Start(f_Program, {word, config}, f_Work, f_Out, f_Err, error, childEnv))
        << error;
  }
  bool WaitText(const std::string& path, const std::string& text, size_t times = 1,
                int timeoutMs = 30000) {
    return WaitUntil([&] { return Count(ReadAll(path), text) >= times; }, timeoutMs);
  }
  int StopWith(int sig) {
    EXPECT_TRUE(f_Child.Signal(sig));
    int code = -1;
    EXPECT_TRUE(f_Child.WaitExit(20000, code));
    return code;
  }

  TTempDir f_Dir;
  std::string f_Bin, f_Work, f_Program, f_Ptt, f_Cos, f_Out, f_Err;
  std::vector<std::string> f_Logs;
  TPulseAudioRig f_Rig;
  TJixFakeServerProcess f_Server;
  TJixChildProcess f_Child;
};

TEST_F(ConsoleRun, DebugRunLogsInReceivesWithPttAndAsksToTransmitOnCos) {
  StartDemoServer();
  Start("DEBUG", Config());
  ASSERT_TRUE(WaitText(f_Out, "Logged in at phase 3")) << ReadAll(f_Out) << ReadAll(f_Err);
  const std::string start = ReadAll(f_Out);
  for (const char* line : {"Check configuration ...", "PTT wire: config OK", "COS wire: config OK",
                           "Radio interface status:", "Connected to JIX Server: OK",
                           "Handshake request as 2014004 client version", "Logged in at phase 1"})
    EXPECT_NE(start.find(line), std::string::npos) << line << "\n" << start;

  // Each of the engine's threads carries its name; the main thread keeps the
  // program's (as does a sanitizer's own thread, where there is one).
  const std::vector<std::string> names = ThreadNames(f_Child.Pid());
  for (const char* name : {"engine", "protocol", "audio", "player", "recorder", "dyn password",
                           "probe", "executor"})
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 1)
        << name << " in " << testing::PrintToString(names);
  EXPECT_GE(std::count(names.begin(), names.end(), "jixconsole"), 1)
      << testing::PrintToString(names);

  // A received transmission keys the radio for its duration.
  ASSERT_TRUE(WaitText(f_Out, "RX is started")) << ReadAll(f_Out);
  EXPECT_TRUE(WaitUntil([&] { return Exists(f_Ptt); }, 20000)) << ReadAll(f_Out);
  ASSERT_TRUE(WaitText(f_Out, "RX is stopped")) << ReadAll(f_Out);
  EXPECT_TRUE(WaitUntil([&] { return !Exists(f_Ptt); }, 20000)) << ReadAll(f_Out);

  // Carrier on COS asks the server for a transmission.
  ASSERT_TRUE(WriteAll(f_Cos, "1"));
  EXPECT_TRUE(WaitText(f_Out, "Carrier ON")) << ReadAll(f_Out);
  EXPECT_TRUE(WaitText(f_Out, "TX is requested")) << ReadAll(f_Out);
  EXPECT_TRUE(WaitText(f_Out, "TX is approved and started")) << ReadAll(f_Out);
  // The captured audio reaches the server as voice packets.
  EXPECT_TRUE(WaitText(f_Dir / "server.log", "TX", 3)) << ReadAll(f_Dir / "server.log");
  std::filesystem::remove(f_Cos);
  EXPECT_TRUE(WaitText(f_Out, "Carrier OFF")) << ReadAll(f_Out);
  EXPECT_TRUE(WaitText(f_Out, "TX is stopped")) << ReadAll(f_Out);

  EXPECT_EQ(StopWith(SIGTERM), 0);
  EXPECT_FALSE(Exists(f_Ptt));
  EXPECT_NE(ReadAll(f_Out).find("Aborted [SIGTERM]"), std::string::npos) << ReadAll(f_Out);
}

TEST_F(ConsoleRun, ServerDropIsFollowedByAReconnect) {
  const std::string script = f_Dir / "drop.txt";
  ASSERT_TRUE(WriteAll(script,
                       "accept\nhandshake\nsleep 500\nclose\n"
                       "accept 20000\nhandshake\nserve duration=60000\n"));
  StartServer({"--script", script, "--max-seconds", "120"});
  Start("DEBUG", Config());
  ASSERT_TRUE(WaitText(f_Out, "Logged in at phase 2")) << ReadAll(f_Out);
  EXPECT_TRUE(WaitText(f_Out, "Peer disconnected")) << ReadAll(f_Out);
  EXPECT_TRUE(WaitText(f_Out, "Connecting to JIX Server", 2)) << ReadAll(f_Out);
  EXPECT_TRUE(WaitText(f_Out, "Logged in at phase 2", 2)) << ReadAll(f_Out);
  EXPECT_EQ(StopWith(SIGINT), 0);
  EXPECT_FALSE(Exists(f_Ptt));
  EXPECT_NE(ReadAll(f_Out).find("Aborted [SIGINT]"), std::string::npos);
}

TEST_F(ConsoleRun, NoStdoutRunWritesItsLogFileAndStopsOnSigintInReception) {
  StartDemoServer();
  Start("NOSTDOUT", Config());
  const std::string log = f_Work + "/jixconsole.log";
  f_Logs.push_back(log);
  ASSERT_TRUE(WaitText(log, "RX is started")) << ReadAll(log) << ReadAll(f_Err);
  ASSERT_TRUE(WaitUntil([&] { return Exists(f_Ptt); }, 20000)) << ReadAll(log);
  // Stopped while PTT is keyed: the radio is released on the way out.
  EXPECT_EQ(StopWith(SIGINT), 0);
  EXPECT_FALSE(Exists(f_Ptt));
  EXPECT_EQ(ReadAll(f_Out), "");
  EXPECT_NE(ReadAll(log).find("Logged in at phase 3"), std::string::npos);
  EXPECT_NE(ReadAll(log).find("Aborted [SIGINT]"), std::string::npos);
}

TEST_F(ConsoleRun, DaemonWithPidFileReopensItsLogAndStops) {
  StartDemoServer();
  const std::string config = Config();
  const std::string log = f_Work + "/jixconsole.log";
  const std::string pid = f_Work + "/jixconsole.pid";
  const std::string rotated = f_Work + "/jixconsole.log.1";
  f_Logs.push_back(log);
  f_Logs.push_back(rotated);
  TJixRunResult start = RunToEnd(f_Program, {"DAEMON", config}, f_Work, f_Dir.Path());
  EXPECT_EQ(start.ExitCode, 0) << start.Out << start.Err;
  ASSERT_TRUE(WaitUntil([&] { return Exists(pid); }, 30000)) << ReadAll(log);
  const pid_t daemonPid = ReadPidFile(pid);
  ASSERT_GT(daemonPid, 1);
  ASSERT_TRUE(WaitText(log, "Logged in at phase 3")) << ReadAll(log);

  // logrotate's way: the file is moved, then the daemon reopens its name.
  std::filesystem::rename(log, rotated);
  TJixRunResult reopen = RunToEnd(f_Program, {"REOPENLOG", config}, f_Work, f_Dir.Path());
  EXPECT_EQ(reopen.ExitCode, 0) << reopen.Out << reopen.Err;
  EXPECT_EQ(reopen.Err, "");
  EXPECT_TRUE(WaitText(log, "RX is st")) << ReadAll(log);

  TJixRunResult stop = RunToEnd(f_Program, {"STOP", config}, f_Work, f_Dir.Path());
  EXPECT_EQ(stop.ExitCode, 0) << stop.Out << stop.Err;
  EXPECT_EQ(stop.Err, "");
  EXPECT_FALSE(Exists(pid));
  EXPECT_TRUE(WaitUntil([&] { return !ProcessAlive(daemonPid); }, 30000));
  EXPECT_FALSE(Exists(f_Ptt));
  EXPECT_NE(ReadAll(log).find("Aborted [SIGTERM]"), std::string::npos) << ReadAll(log);
}

// Two starts at once, as a service manager's restart racing an operator's
// start: one daemon runs, the other start ends with 4 and says why on its
// own terminal; the start that ends with 0 ends with the PID file written.
TEST_F(ConsoleRun, TwoDaemonStartsAtOnceGiveOneDaemonAndOneRefusal) {
  StartDemoServer();
  const std::string config = Config();
  const std::string log = f_Work + "/jixconsole.log";
  const std::string pid = f_Work + "/jixconsole.pid";
  f_Logs.push_back(log);
  TJixChildProcess starts[2];
  std::string out[2], err[2];
  for (int i = 0; i < 2; ++i) {
    out[i] = f_Dir / ("start" + std::to_string(i) + ".out");
    err[i] = f_Dir / ("start" + std::to_string(i) + ".err");
    f_Logs.push_back(out[i]);
    f_Logs.push_back(err[i]);
  }
  std::string error;
  // Both are started before either is waited for.
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(starts[i].Start(f_Program, {"DAEMON", config}, f_Work, out[i], err[i], error,
                                {"LSAN_OPTIONS=detect_leaks=0"}))
        << error;
  int codes[2] = {-1, -1};
  bool ended[2] = {false, false};
  pid_t runningAtReturn = -1;
  const bool bothEnded = WaitUntil(
      [&] {
        for (int i = 0; i < 2; ++i) {
          if (ended[i] || !starts[i].WaitExit(0, codes[i])) continue;
          ended[i] = true;
          // Read at once: the start that says the daemon runs has left its
          // PID file behind.
          if (codes[i] == 0) {
            const pid_t daemon = ReadPidFile(pid);
            runningAtReturn = daemon > 1 && ProcessAlive(daemon) ? daemon : 0;
          }
        }
        return ended[0] && ended[1];
      },
      30000);
  ASSERT_TRUE(bothEnded) << ReadAll(log);
  const int ok = codes[0] == 0 ? 0 : 1;
  EXPECT_EQ(codes[ok], 0) << ReadAll(err[ok]) << ReadAll(log);
  EXPECT_EQ(codes[1 - ok], 4) << ReadAll(err[1 - ok]) << ReadAll(log);
  EXPECT_GT(runningAtReturn, 1) << "no running daemon in the PID file when the start ended";
  EXPECT_EQ(ReadAll(err[ok]), "");
  EXPECT_EQ(ReadAll(err[1 - ok]), "JIX client daemon already running? (check " + pid + ")\n");
  EXPECT_EQ(ReadAll(out[0]) + ReadAll(out[1]), "");

  // The daemon of the PID file is the one that runs and logs in.
  ASSERT_TRUE(WaitText(log, "Logged in at phase 3")) << ReadAll(log);
  EXPECT_EQ(ReadPidFile(pid), runningAtReturn);
  TJixRunResult stop = RunToEnd(f_Program, {"STOP", config}, f_Work, f_Dir.Path());
  EXPECT_EQ(stop.ExitCode, 0) << stop.Out << stop.Err;
  EXPECT_FALSE(Exists(pid));
  EXPECT_TRUE(WaitUntil([&] { return !ProcessAlive(runningAtReturn); }, 30000));
  EXPECT_EQ(Count(ReadAll(log), "Logged in at phase 3"), 1u) << ReadAll(log);
}

// A daemon that fails its configuration check never ran: its start says so
// with the run's exit code and leaves no PID file.
TEST_F(ConsoleRun, DaemonThatFailsItsConfigurationCheckFailsItsStart) {
  StartDemoServer();
  std::string config = Config();
  std::string text = ReadAll(config);
  const size_t ptt = text.find("PTT=FILE:");
  ASSERT_NE(ptt, std::string::npos);
  text.replace(ptt, 9, "PTT=BOGUS:");
  ASSERT_TRUE(WriteAll(config, text));
  const std::string log = f_Work + "/jixconsole.log";
  const std::string pid = f_Work + "/jixconsole.pid";
  f_Logs.push_back(log);
  const TJixRunResult start = RunToEnd(f_Program, {"DAEMON", config}, f_Work, f_Dir.Path(), 20000,
                                       {"LSAN_OPTIONS=detect_leaks=0"});
  EXPECT_EQ(start.ExitCode, 7) << start.Err << ReadAll(log);
  EXPECT_EQ(start.Err,
            "ERROR: JIX client daemon ended with exit code 7 before it had started (see " + log +
                ")\n");
  EXPECT_EQ(start.Out, "");
  EXPECT_FALSE(Exists(pid));
  EXPECT_NE(ReadAll(log).find("Error: Radio: PTT: Invalid radio interface type"), std::string::npos)
      << ReadAll(log);
}

// A server that sends control bytes in every text it can (the access
// information, the network name, the client list, a text message, the
// refusal's text, an access level of 15000 bytes): the log keeps one visible
// line per event, whatever it got.
TEST_F(ConsoleRun, HostileServerTextsReachTheLogInTheSafeForm) {
  const std::string forged = "2026-01-01 00:00:00.000: Connected to JIX Server: FORGED";
  const std::string client =
      R"(<ID>H1</ID><ON>Evil\x1B]0;owned\x07\x08\x08Op</ON><NN>RU</NN>)"
      R"(<CT>City\r2026-01-01 00:00:00.000: Logged in at phase 3</CT><DS>d</DS><BC>b</BC><S>0</S>)";
  const std::string script = f_Dir / "hostile.txt";
  // The first link ends once the program has logged the message and the
  // login (it reads the link's network and access information when it logs
  // the login, so the link must still be up then).
  ASSERT_TRUE(WriteAll(
      script,
      R"(accept
handshake 2014004 SV=2014000 "MT=Welcome\x1B[2J\x1B[31m\x07\r)" + forged + R"(\x00\x7F" "NT=Net\x1B[5m"
expect RX0
list 0x05
  "Net\x1B[5m"
end
list 0x03 value=0
  )" + client + R"(
end
message H1 A
  first\x1B[2J
  second\r)" + forged + R"(
end
expect-file timeout=30000 )" + (f_Dir / "DEBUG.out") + R"( : > )" + forged + R"(
expect-file timeout=30000 )" + (f_Dir / "DEBUG.out") + R"( : Access information: Welcome
close
accept 20000
handshake 2014004 SV=2014000 AL=ERROR "MT=busy\x1B[2J\rFORGED"
expect-close 20000
accept 20000
handshake 2014004 SV=2014000 "AL=)" + std::string(15000, 'A') + R"(\x1B[2J"
expect-close 20000
accept 20000
serve duration=60000
)"));
  StartServer({"--script", script, "--max-seconds", "120"});
  // Debug: the lines that quote the server's raw lines too.
  ASSERT_TRUE(WriteAll(f_Bin + "/.debug", ""));
  Start("DEBUG", Config("LogClientList=FULL\n"));
  ASSERT_TRUE(WaitText(f_Out, "Unknown access level")) << ReadAll(f_Out) << ReadAll(f_Err);
  EXPECT_EQ(StopWith(SIGTERM), 0);
  const std::string log = ReadAll(f_Out);

  const std::vector<std::string> expected = {
      R"(: Access information: Welcome\x1B[2J\x1B[31m\x07\x0D)" + forged + R"(\x00\x7F)" "\n",
      R"(:Net\x1B[5m)" "\n",
      // The sender's name and city as the client list gave them. (The list's
      // own lines, with LogClientList FULL, are not waited for: the engine
      // may drop the first list of a link. Whatever of it shows is checked
      // with every other line below.)
      R"(: Public message from: Evil\x1B]0;owned\x07\x08\x08Op; )"
      R"(City\x0D2026-01-01 00:00:00.000: Logged in at phase 3; H1)" "\n",
      R"(: > first\x1B[2J)" "\n",
      ": > second\n",
      ": > " + forged + "\n",
      R"(: JIX server answer: UNKNOWN SERVER ERROR: busy\x1B[2J\x0DFORGED)" "\n",
      ": Error of connecting to JIX Server: Invalid server response: Unknown access level: \"AAAA",
      " more characters cut]",
  };
  for (const std::string& line : expected) EXPECT_NE(log.find(line), std::string::npos) << line;

  // Every line is a log line of its own (but the banner's plain lines), of
  // visible characters, and bounded.
  size_t lines = 0;
  for (size_t at = 0; at < log.size(); ++lines) {
    const size_t end = log.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "an unfinished line";
    const std::string line = log.substr(at, end - at);
    at = end + 1;
    const bool stamped = line.size() > 25 && line[4] == '-' && line[10] == ' ' &&
                         line[19] == '.' && line.compare(23, 2, ": ") == 0;
    const bool banner = line.rfind("JIXClient-console ", 0) == 0 || line.rfind("Site: ", 0) == 0 ||
                        line.rfind("Origin: ", 0) == 0 || line.rfind("E-Mail: ", 0) == 0;
    EXPECT_TRUE(stamped || banner) << "not a log line of its own: " << line;
    // No text of the server starts a line as if it were one of ours.
    if (stamped) {
      EXPECT_NE(line.compare(25, 10, "2026-01-01"), 0) << line;
    }
    for (const char c : line) {
      const auto b = static_cast<unsigned char>(c);
      EXPECT_FALSE((b < 0x20 && b != '\t') || b == 0x7F) << "byte " << int(b) << " in " << line;
    }
    for (size_t c1 = line.find('\xC2'); c1 != std::string::npos; c1 = line.find('\xC2', c1 + 1))
      EXPECT_FALSE(c1 + 1 < line.size() && static_cast<unsigned char>(line[c1 + 1]) < 0xA0) << line;
    EXPECT_LT(line.size(), 5000u) << line.substr(0, 200);
  }
  EXPECT_GT(lines, 20u) << log;
}

TEST_F(ConsoleRun, ProxyFromTheEnvironmentWithAPasswordIsNeverLogged) {
  StartDemoServer();
  // The proxy's port is closed: every attempt fails and is reported.
  Start("DEBUG", Config("[Internet]\nProxyType=SYSTEM\n"), {"HTTP_PROXY=http://proxyuser:" + kProxyPassword + "@127.0.0.1:9",
                                 "http_proxy=http://proxyuser:" + kProxyPassword + "@127.0.0.1:9"});
  ASSERT_TRUE(WaitText(f_Out, "Started")) << ReadAll(f_Out);
  EXPECT_TRUE(WaitText(f_Out, "JIX Server", 2)) << ReadAll(f_Out);
  EXPECT_EQ(StopWith(SIGTERM), 0);
}

}  // namespace
