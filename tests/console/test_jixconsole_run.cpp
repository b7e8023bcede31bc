// labels: e2e slow
// timeout: 240
// The jixconsole gateway as a child process against the fake network server
// on loopback, with FILE radio wires in a scratch directory: a DEBUG run that
// logs in with each of its threads named, keys PTT for a received
// transmission and asks to transmit on COS; a reconnect after the server
// drops the link; a NOSTDOUT run into its log file; a DAEMON with its PID file, REOPENLOG after the log was moved away,
// and STOP. SIGTERM and SIGINT end every run with PTT inactive and the stop's
// exit code. No log line of any scenario holds the account's password or the
// proxy's password.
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
  EXPECT_TRUE(WaitUntil([&] { return Exists(f_Ptt); }, 5000)) << ReadAll(f_Out);
  ASSERT_TRUE(WaitText(f_Out, "RX is stopped")) << ReadAll(f_Out);
  EXPECT_TRUE(WaitUntil([&] { return !Exists(f_Ptt); }, 5000)) << ReadAll(f_Out);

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
  ASSERT_TRUE(WaitUntil([&] { return Exists(f_Ptt); }, 5000)) << ReadAll(log);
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
  ASSERT_TRUE(WaitUntil([&] { return Exists(pid); }, 10000)) << ReadAll(log);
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
  EXPECT_TRUE(WaitUntil([&] { return !ProcessAlive(daemonPid); }, 10000));
  EXPECT_FALSE(Exists(f_Ptt));
  EXPECT_NE(ReadAll(log).find("Aborted [SIGTERM]"), std::string::npos) << ReadAll(log);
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
