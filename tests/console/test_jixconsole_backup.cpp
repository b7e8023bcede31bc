// labels: e2e slow
// timeout: 240
// The backup server the network announces, with the jixconsole program as a
// child process against two fake network servers on loopback: the main
// server names a backup in its login answer; the gateway logs the new backup
// server and stores it in its backup-server list; started again while the
// main server is down, it falls back to that backup and logs in there.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/jix_console_process.h"
#include "support/jix_fake_server_process.h"
#include "support/jix_state_files_support.h"
#include "support/jix_test_net.h"
#include "support/jix_test_process.h"
#include "support/jix_test_pulse.h"

using namespace jix_test;

namespace {

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A server that logs every client in and then serves it; line 2 of its
// handshake answer gets Tags.
std::string LoginScript(const std::string& tags) {
  return "accept 60000\n"
         "handshake 2014004 SV=2014000 AL=OK MT=Welcome NT=Demo " + tags + "\n"
         "expect RX0\n"
         "list 0x05\n"
         "  Demo\n"
         "end\n"
         "serve duration=60000 keepalive=1000\n"
         "close\n"
         "loop 10\n";
}

class ConsoleBackupServer : public ::testing::Test {
 protected:
  void SetUp() override {
    f_Work = f_Dir / "work";
    std::filesystem::create_directories(f_Work);
    std::filesystem::create_directories(f_Dir / "pulse");
    std::string error;
    ASSERT_TRUE(f_Rig.Start(f_Dir / "pulse", error)) << error;
  }
  void TearDown() override {
    f_Child.Kill();
    f_Rig.Stop();
  }

  // Port 0: a free one of the server's choice.
  void StartServer(TJixFakeServerProcess& server, const std::string& name, const std::string& script,
                   uint16_t port = 0) {
    const std::string path = f_Dir / (name + ".txt");
    ASSERT_TRUE(WriteAll(path, script));
    std::string error;
    std::vector<std::string> args{"--script", path, "--max-seconds", "180"};
    if (port != 0) args.insert(args.end(), {"--port", std::to_string(port)});
    ASSERT_TRUE(server.Start(args, f_Dir / (name + ".log"), error)) << error;
  }
  std::string Config(uint16_t mainPort) {
    const std::string path = f_Dir / "jixconsole.cfg.unix";
    EXPECT_TRUE(WriteAll(path, "[Auth]\nCallsign=TEST\nOperatorName=Tester\n"
                               "EMailAddress=test@example.invalid\nPassword=Secret-1\n"
                               "BandChannel=145.500\n"
                               "[Audio]\nInDevice=" +
                                   std::string(TPulseAudioRig::kCaptureDevice) + "\nOutDevice=" +
                                   TPulseAudioRig::kPlaybackDevice +
                                   "\n[Radio]\nPTT=FILE:" + f_Work +
                                   "/ptt\n"
                                   "[Server]\nServerAddress=127.0.0.1\nServerPort=" +
                                   std::to_string(mainPort) +
                                   "\nServerReconnectCount=2\nServerReconnectInterval=3000\n"
                                   "BackupServerMode=YES\nNetwork=Demo\n"
                                   "[Manager]\nDynamicPasswordMode=NO\n"
                                   "[System]\nWriteDir=" +
                                   f_Work + "\nLogBackupServerMode=Yes\n"));
    return path;
  }
  void Run(const std::string& config, const std::string& out) {
    std::string error;
    ASSERT_TRUE(f_Child.Start(JIX_CONSOLE_PROGRAM, {"DEBUG", config}, f_Work, out, out + ".err", error,
                              {"LSAN_OPTIONS=detect_leaks=0"}))
        << error;
  }
  bool WaitText(const std::string& path, const std::string& text, size_t times = 1, int timeoutMs = 30000) {
    return WaitUntil([&] { return Count(ReadAll(path), text) >= times; }, timeoutMs);
  }
  int Stop() {
    EXPECT_TRUE(f_Child.Signal(SIGTERM));
    int code = -1;
    EXPECT_TRUE(f_Child.WaitExit(20000, code));
    return code;
  }

  TTempDir f_Dir;
  std::string f_Work;
  TPulseAudioRig f_Rig;
  TJixChildProcess f_Child;
};

TEST_F(ConsoleBackupServer, TheAnnouncedBackupIsLoggedStoredAndUsedWhenTheMainServerIsDown) {
  TJixFakeServerProcess backup;
  StartServer(backup, "backup", LoginScript(""));
  const std::string backupPort = std::to_string(backup.Port());
  // The main server's port is held for the whole test: once the server has
  // stopped it refuses, as a server that is down does, and no other test's
  // server can take it over meanwhile.
  TRefusingPort held(true);
  ASSERT_TRUE(held.Ok());
  const uint16_t mainPort = held.Port();
  TJixFakeServerProcess main;
  StartServer(main, "main", LoginScript("BN=127.0.0.1 BP=" + backupPort), mainPort);
  ASSERT_EQ(main.Port(), mainPort);
  const std::string config = Config(mainPort);

  // The main server announces its backup at login.
  const std::string out1 = f_Dir / "run1.out";
  Run(config, out1);
  ASSERT_TRUE(WaitText(out1, "Logged in at phase 3")) << ReadAll(out1) << ReadAll(out1 + ".err");
  EXPECT_TRUE(WaitText(out1, "New Backup server: 127.0.0.1:" + backupPort, 1, 20000)) << ReadAll(out1);
  const std::string list = f_Work + "/backupserver1.dat";
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(list); }, 20000)) << ReadAll(out1);
  const std::string stored = ReadAll(list);
  EXPECT_NE(stored.find("127.0.0.1|" + std::to_string(mainPort) + "|127.0.0.1|" + backupPort), std::string::npos)
      << stored;
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(Count(ReadAll(out1), "New Backup server"), 1u) << ReadAll(out1);

  // The main server is gone: the next start falls back to the stored backup.
  main.Stop();
  const std::string out2 = f_Dir / "run2.out";
  Run(config, out2);
  ASSERT_TRUE(WaitText(out2, "Backup server mode: ON")) << ReadAll(out2) << ReadAll(out2 + ".err");
  EXPECT_TRUE(WaitText(out2, "127.0.0.1:" + backupPort + " ...")) << ReadAll(out2);
  EXPECT_TRUE(WaitText(out2, "Logged in at phase 3")) << ReadAll(out2);
  EXPECT_EQ(Stop(), 0);
  const std::string text = ReadAll(out2);
  EXPECT_LT(text.find("Backup server mode: ON"), text.rfind("Logged in at phase 3")) << text;
}

}  // namespace
