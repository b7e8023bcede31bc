// labels: unit real-peer
// timeout: 120
// The runner's event lines with the real engine against the fake server,
// when the link closes right after the login: the lines report the login
// the events were about, also when the protocol has already reset its link
// state by the time the engine hands the events to the main thread. The
// interleaving is made on purpose through the engine's hooks: the engine
// loop is held before the first login row until the protocol has reset,
// and the protocol is held (after its reset, before it reports the close)
// until the login rows are handled; no wait depends on the machine's speed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "console/nuv_jix_console_cmd.h"
#include "console/nuv_jix_run.h"
#include "console/nuv_jix_run_output.h"
#include "engine/nuv_jix_environment.h"
#include "engine/nuv_jix_mngr.h"
#include "support/jix_fake_server.h"
#include "support/jix_state_files_support.h"

using namespace jix_test;
namespace fm = jix_test::fake_marker;

namespace {

// A bounded hold on a thread of the engine (inside a hook): polls, never
// pumps the main thread's calls. False when the guard ran out.
bool HoldUntil(const std::atomic<bool>& flag, int timeoutMs = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!flag.load()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

TEST(RunnerLoginLines, ReportTheLoginAlsoWhenTheLinkClosedBeforeTheLinesAreMade) {
  TFakeEntry banned;
  banned.ID = "id-9";
  banned.Name = "EB9ZZZ";
  TJixHandshake answer;
  answer.MT = "Hello there";
  answer.NT = "Net";
  answer.SEF = "4";
  TJixFakeServer srv;
  ASSERT_TRUE(srv.Ok());
  srv.Handshake(answer)
      .ExpectLine("RX0")
      .Send(NetworkList({"Net"}))
      .ExpectLine("P")
      .Send(ListMessage(fm::BANS_TAG, {BanTagLine(banned)}))
      .ExpectLine("P")
      .Close();
  srv.Start();

  TTempDir dir;
  TJIXSetupData setup = DefaultSetupData();
  setup.System.WriteDir = UnicodeString(dir.Path().begin(), dir.Path().end());
  setup.Manager.DynamicPasswordMode = TJIXDynPassMode::NO;
  setup.Server.ServerAddress = u"127.0.0.1";
  setup.Server.ServerPort = srv.Port();
  // No network of our own: the server's choice is the only one a line can
  // show.
  setup.Server.Network.clear();

  // The login rows the engine must have handled before the protocol may
  // report the close.
  std::atomic<bool> reset{false}, loggedInSeen{false}, listSeen{false}, loginHandled{false};
  std::atomic<bool> engineHeld{true}, protocolHeld{true}, held{false};
  std::atomic<TJIXManager*> engine{nullptr};
  TJIXEnvironment env = RealEnvironment();
  env.BeforeEvent = [&](uint8_t flag) {
    if (flag != MF_PEER_DISCONNECTED && flag != MF_DISCONNECTED) return;
    // The protocol thread, its link state already reset.
    reset.store(true);
    if (!HoldUntil(loginHandled)) protocolHeld.store(false);
  };
  env.BeforeFlag = [&](uint8_t flag) {
    if (flag == MF_LOGGED_IN_P1 && !held.exchange(true) && !HoldUntil(reset)) engineHeld.store(false);
    if (flag == MF_LOGGED_IN) loggedInSeen.store(true);
    if (flag == MF_BLOCKED_LIST) listSeen.store(true);
    // The close reached the loop: the run has shown what it had to.
    if ((flag == MF_PEER_DISCONNECTED || flag == MF_DISCONNECTED) && loginHandled.load())
      if (TJIXManager* m = engine.load()) m->TerminateAndWake();
  };
  env.BeforePass = [&] {
    if (loggedInSeen.load() && listSeen.load()) loginHandled.store(true);
  };

  const std::string outPath = dir / "out.txt";
  const int fd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  {
    TJIXRunOutput out(fd);
    TJIXRun run(RUN_NO_AUDIO | RUN_NO_TIMERS, setup, u"test.cfg", &out, false, nullptr, &env);
    engine.store(run.Manager());
    run.Run();
  }
  ::close(fd);
  srv.Stop();
  const std::string text = ReadAll(outPath);
  ASSERT_TRUE(engineHeld.load()) << "the protocol never reset its link\n" << text;
  ASSERT_TRUE(protocolHeld.load()) << "the login rows were never handled\n" << text;

  const std::string port = std::to_string(srv.Port());
  const std::vector<std::string> expected = {
      "Logged in at phase 1 as USER",
      "Networks: 1",
      "JIX protocol is initiated: MAIN SERVER: 127.0.0.1:" + port + ":Net",
      "JIX protocol extensions: SoundAck",
      "Access information: Hello there",
      "Blocked clients: 1",
      "Peer disconnected",
  };
  // The rows of one pass run in their fixed order, not in the order the
  // server sent its messages: only the lines' texts count here.
  for (const std::string& line : expected)
    EXPECT_NE(text.find(": " + line + "\n"), std::string::npos) << line << "\n" << text;
}
