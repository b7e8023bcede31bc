// labels: e2e slow real-peer
// timeout: 300
// The jixconsole gateway as a child process on the PulseAudio rig against the
// fake network server in this test: the received voice is heard on the
// radio's speaker (radio_out.monitor) as the tone the server sent; the
// radio's microphone (radio_in) with COS on reaches the server as voice
// packets whose GSM blocks decode to the tone played; CHECKINPUT shows a FILE
// input coming and going; AUDIOLEVEL shows the microphone's tone; SIGTERM or SIGINT
// in each state of the engine ends the run with PTT inactive and exit code 0.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "link/nuv_gsmprocessor.h"
#include "support/jix_console_process.h"
#include "support/jix_fake_server.h"
#include "support/jix_fake_server_msgs.h"
#include "support/jix_state_files_support.h"
#include "support/jix_test_process.h"
#include "support/jix_test_pulse.h"

using namespace jix_test;

namespace {

const std::string kPassword = "Aud1o-Secret-4417";

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// Power of one frequency in the samples (Goertzel), per sample.
double TonePower(const std::vector<int16_t>& s, double hz, int rate) {
  if (s.empty()) return 0;
  const double k = 2 * std::cos(2 * M_PI * hz / rate);
  double a = 0, b = 0;
  for (int16_t v : s) {
    const double c = v + k * a - b;
    b = a;
    a = c;
  }
  return (a * a + b * b - k * a * b) / (double(s.size()) * s.size());
}

// The tone stands out of the samples: far above two other frequencies.
::testing::AssertionResult HasTone(const std::vector<int16_t>& s, double hz, int rate) {
  const double p = TonePower(s, hz, rate);
  const double o1 = TonePower(s, hz * 1.37, rate), o2 = TonePower(s, hz * 0.71, rate);
  if (p > 10 && p > 20 * o1 && p > 20 * o2) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << s.size() << " samples: " << hz << " Hz " << p << ", others " << o1
                                       << " " << o2;
}

std::vector<int16_t> Samples(const std::string& raw) {
  std::vector<int16_t> s(raw.size() / 2);
  std::memcpy(s.data(), raw.data(), s.size() * 2);
  return s;
}

std::string ToneRaw(double hz, int rate, int ms) {
  std::string raw;
  const int n = rate * ms / 1000;
  for (int i = 0; i < n; ++i) {
    const auto v = static_cast<int16_t>(12000 * std::sin(2 * M_PI * hz * i / rate));
    raw.append(reinterpret_cast<const char*>(&v), 2);
  }
  return raw;
}

// The samples of the voice packets' GSM blocks (each packet a text head, then
// 65-byte blocks).
std::vector<int16_t> DecodeVoice(const std::vector<std::string>& packets) {
  TGSM49Processor dec;
  std::vector<int16_t> out;
  for (const std::string& p : packets) {
    const size_t head = p.size() % TGSM49Processor::BLOCK_BYTES;
    for (size_t at = head; at + TGSM49Processor::BLOCK_BYTES <= p.size(); at += TGSM49Processor::BLOCK_BYTES) {
      int16_t block[TGSM49Processor::BLOCK_SAMPLES];
      if (!dec.DecodeBlock(reinterpret_cast<const uint8_t*>(p.data()) + at, block)) continue;
      out.insert(out.end(), block, block + TGSM49Processor::BLOCK_SAMPLES);
    }
  }
  return out;
}

class ConsoleAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    f_Work = f_Dir / "work";
    std::filesystem::create_directories(f_Work);
    f_Ptt = f_Work + "/ptt";
    f_Cos = f_Work + "/cos";
    std::filesystem::create_directories(f_Dir / "pulse");
    std::string error;
    ASSERT_TRUE(f_Rig.Start(f_Dir / "pulse", error)) << error;
  }
  void TearDown() override {
    f_Child.Kill();
    f_Srv.Stop();
    f_Rig.Stop();
    EXPECT_EQ(ReadAll(f_Out).find(kPassword), std::string::npos);
  }
  TJixFakeServer& Login() {
    return f_Srv.Handshake().ExpectLine("RX0").Send(NetworkList({"Demo"})).ExpectLine("P");
  }
  void Start(const std::string& word = "DEBUG") {
    const std::string config = f_Dir / "jixconsole.cfg.unix";
    ASSERT_TRUE(WriteAll(config, "[Auth]\nCallsign=TEST\nOperatorName=Tester\nEMailAddress=test@example.invalid\n"
                                 "Password=" + kPassword + "\nBandChannel=145.500\n"
                                 "[Audio]\nInDevice=" + std::string(TPulseAudioRig::kCaptureDevice) +
                                 "\nOutDevice=" + TPulseAudioRig::kPlaybackDevice +
                                 "\nInSampleRate=48000\nOutSampleRate=48000\n"
                                 "[Radio]\nPTT=FILE:" + f_Ptt + "\nCOS=FILE:" + f_Cos +
                                 "\n[Server]\nServerAddress=127.0.0.1\nServerPort=" + std::to_string(f_Srv.Port()) +
                                 "\n[Manager]\nDynamicPasswordMode=NO\n"
                                 "[System]\nWriteDir=" + f_Work + "\nLogTx=Yes\nLogRx=Yes\nLogCarrier=Yes\n"));
    f_Out = f_Dir / "out.txt";
    std::string error;
    ASSERT_TRUE(f_Child.Start(JIX_CONSOLE_PROGRAM, {word, config}, f_Work, f_Out, f_Dir / "err.txt", error,
                              {"LSAN_OPTIONS=detect_leaks=0"}))
        << error;
  }
  bool WaitText(const std::string& text, int timeoutMs = 30000) {
    return WaitUntil([&] { return ReadAll(f_Out).find(text) != std::string::npos; }, timeoutMs);
  }
  int StopWith(int sig) {
    EXPECT_TRUE(f_Child.Signal(sig));
    int code = -1;
    EXPECT_TRUE(f_Child.WaitExit(20000, code));
    return code;
  }

  TTempDir f_Dir;
  std::string f_Work, f_Ptt, f_Cos, f_Out;
  TPulseAudioRig f_Rig;
  TJixFakeServer f_Srv;
  TJixChildProcess f_Child;
};

TEST_F(ConsoleAudio, ReceivedToneIsHeardAndTheMicrophoneToneReachesTheServer) {
  TJixServeOptions serve;
  serve.DurationMs = 60000;
  // The talk once the gateway has taken the login (it turns the sound on
  // right after logging it).
  Login().ExpectFile(f_Dir / "out.txt", "JIX protocol is initiated", 30000).Talk(1, 50, 1000).Serve(serve);
  f_Srv.Start();
  std::string error;
  const std::string heard = f_Dir / "heard.raw";
  ASSERT_TRUE(f_Rig.StartRecording(heard, TPulseAudioRig::kSinkRate, error)) << error;
  Start();
  ASSERT_TRUE(WaitText("RX is started")) << ReadAll(f_Out);
  ASSERT_TRUE(WaitText("RX is stopped")) << ReadAll(f_Out);
  ASSERT_TRUE(WaitUntil([&] { return !Exists(f_Ptt); }, 20000));
  f_Rig.StopRecording();
  // The silence around the transmission only lowers the level, not the tone.
  EXPECT_TRUE(HasTone(Samples(ReadAll(heard)), 1000, TPulseAudioRig::kSinkRate));

  const std::string mic = f_Dir / "mic.raw";
  ASSERT_TRUE(WriteAll(mic, ToneRaw(700, TPulseAudioRig::kSinkRate, 6000)));
  ASSERT_TRUE(f_Rig.StartPlay(mic, TPulseAudioRig::kSinkRate, error)) << error;
  ASSERT_TRUE(WriteAll(f_Cos, "1"));
  ASSERT_TRUE(WaitText("TX is approved and started")) << ReadAll(f_Out);
  ASSERT_TRUE(f_Srv.WaitForVoice(25, 20000)) << ReadAll(f_Out);
  std::filesystem::remove(f_Cos);
  ASSERT_TRUE(WaitText("TX is stopped")) << ReadAll(f_Out);
  f_Rig.StopPlayers();
  std::vector<std::string> packets = f_Srv.VoicePackets();
  ASSERT_GE(packets.size(), 25u);
  // The first packets may hold the capture's start; the middle is the tone.
  packets = std::vector<std::string>(packets.begin() + 8, packets.begin() + 25);
  EXPECT_TRUE(HasTone(DecodeVoice(packets), 700, 8000));
  EXPECT_EQ(StopWith(SIGTERM), 0);
  EXPECT_FALSE(Exists(f_Ptt));
}

// The texts after the time stamps of the output's lines.
std::vector<std::string> LineTexts(const std::string& out) {
  std::vector<std::string> texts;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) break;
    const std::string line = out.substr(at, end - at);
    const size_t colon = line.find(": ", 20);
    texts.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
    at = end + 1;
  }
  return texts;
}

TEST_F(ConsoleAudio, CheckInputShowsTheFileInputComingAndGoing) {
  // The command talks to no server.
  f_Srv.Start();
  const std::string input = f_Work + "/input";
  const std::string word = "CHECKINPUT:FILE:" + input;
  Start(word);
  auto count = [&](const std::string& text) {
    int n = 0;
    for (const std::string& t : LineTexts(ReadAll(f_Out))) n += t == text;
    return n;
  };
  ASSERT_TRUE(WaitUntil([&] { return !LineTexts(ReadAll(f_Out)).empty(); }, 30000)) << ReadAll(f_Out);
  const std::vector<std::string> before = LineTexts(ReadAll(f_Out));
  ASSERT_TRUE(WriteAll(input, "1"));
  std::string active;
  ASSERT_TRUE(WaitUntil([&] {
    for (const std::string& t : LineTexts(ReadAll(f_Out)))
      if (!t.empty() && std::find(before.begin(), before.end(), t) == before.end()) active = t;
    return !active.empty();
  }, 30000)) << ReadAll(f_Out);
  const int activeLines = count(active);
  std::filesystem::remove(input);
  const int idleLines = count("");
  ASSERT_TRUE(WaitUntil([&] { return count("") > idleLines; }, 30000)) << ReadAll(f_Out);
  EXPECT_GE(count(active), activeLines);
  EXPECT_EQ(StopWith(SIGTERM), 0) << ReadAll(f_Out);
}

TEST_F(ConsoleAudio, AudioLevelShowsTheToneOnTheMicrophone) {
  // The command talks to no server.
  f_Srv.Start();
  Start("AUDIOLEVEL:40");
  const std::string bar = "|" + std::string(40, ' ') + "|";
  ASSERT_TRUE(WaitText(bar, 30000)) << ReadAll(f_Out);
  const std::string mic = f_Dir / "mic.raw";
  std::string error;
  ASSERT_TRUE(WriteAll(mic, ToneRaw(700, TPulseAudioRig::kSinkRate, 4000)));
  ASSERT_TRUE(f_Rig.StartPlay(mic, TPulseAudioRig::kSinkRate, error)) << error;
  // A bar with a level: at least a few X of the 40.
  EXPECT_TRUE(WaitText("|XXXX", 30000)) << ReadAll(f_Out);
  f_Rig.StopPlayers();
  EXPECT_EQ(StopWith(SIGINT), 0) << ReadAll(f_Out);
}

struct TStopCase {
  const char* Name;
  int Signal;
};
// Failure lines name the case instead of dumping its bytes.
void PrintTo(const TStopCase& c, std::ostream* os) { *os << c.Name; }

class ConsoleStop : public ConsoleAudio, public ::testing::WithParamInterface<TStopCase> {};

// Each state of the engine, stopped by the case's signal: the run ends with
// "Aborted [SIG...]", PTT inactive and exit code 0.
TEST_P(ConsoleStop, EveryStateEndsWithPttInactive) {
  const std::string state = GetParam().Name;
  const int sig = GetParam().Signal;
  TJixServeOptions serve;
  serve.DurationMs = 60000;
  if (state.rfind("Connecting", 0) == 0) {
    f_Srv.Accept().ExpectClose(60000);  // connected, never answered
  } else if (state.rfind("Receiving", 0) == 0) {
    Login().Talk(1, 500, 1000).Serve(serve);
  } else {
    Login().Serve(serve);
  }
  f_Srv.Start();
  Start();
  if (state.rfind("Connecting", 0) == 0) {
    ASSERT_TRUE(WaitText("Connecting to JIX Server")) << ReadAll(f_Out);
    ASSERT_TRUE(f_Srv.WaitForConnections(1, 30000));
  } else if (state.rfind("Idle", 0) == 0) {
    ASSERT_TRUE(WaitText("Logged in at phase 3")) << ReadAll(f_Out);
  } else if (state.rfind("Receiving", 0) == 0) {
    ASSERT_TRUE(WaitText("RX is started")) << ReadAll(f_Out);
    ASSERT_TRUE(WaitUntil([&] { return Exists(f_Ptt); }, 20000)) << ReadAll(f_Out);
  } else {
    ASSERT_TRUE(WaitText("Logged in at phase 3")) << ReadAll(f_Out);
    ASSERT_TRUE(WriteAll(f_Cos, "1"));
    ASSERT_TRUE(WaitText("TX is approved and started")) << ReadAll(f_Out);
  }
  EXPECT_EQ(StopWith(sig), 0) << ReadAll(f_Out);
  EXPECT_FALSE(Exists(f_Ptt));
  const std::string name = sig == SIGTERM ? "SIGTERM" : "SIGINT";
  EXPECT_NE(ReadAll(f_Out).find("Aborted [" + name + "]"), std::string::npos) << ReadAll(f_Out);
}

INSTANTIATE_TEST_SUITE_P(States, ConsoleStop,
                         ::testing::Values(TStopCase{"ConnectingTerm", SIGTERM}, TStopCase{"ConnectingInt", SIGINT},
                                           TStopCase{"IdleTerm", SIGTERM}, TStopCase{"IdleInt", SIGINT},
                                           TStopCase{"ReceivingTerm", SIGTERM}, TStopCase{"ReceivingInt", SIGINT},
                                           TStopCase{"TransmittingTerm", SIGTERM},
                                           TStopCase{"TransmittingInt", SIGINT}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
