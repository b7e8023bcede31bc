// labels: unit
// timeout: 120
// The console runner with the real engine (no audio thread): the
// configuration check's lines and result for the radio wires, the system
// manager settings and the audio and AGC settings; a failed check ends the
// run without connecting; a runner without output prints nothing; the
// runner fills every event slot that has a line or an action; hostile
// server texts through every event slot that carries one reach the log in
// the safe form, one bounded line per event.
#include "console/nuv_jix_run.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "console/nuv_jix_console_cmd.h"
#include "console/nuv_jix_run_lines.h"
#include "console/nuv_jix_run_output.h"
#include "engine/nuv_jix_mngr.h"
#include "support/jix_state_files_support.h"

using namespace jix_test;

namespace {

// Builds a runner on settings made in memory, sends its output to a file in a temporary directory
// and judges it by the text found there. The audio and timer flags keep sound and timers out, so
// the tests call the check, the whole run or the engine's event slots directly. Each test changes
// the fixture's settings before the runner is built from them. The output object and the runner
// are gone before the file is read, so the text is complete by then.
constexpr size_t L_MAX = jix_run_lines::JIX_QUOTED_TEXT_MAX;

// Shared settings and output path. The settings pass the check as they stand; the failing tests
// switch the manager on and leave its data incomplete.
class RunnerCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    f_Setup = DefaultSetupData();
    // Widens each byte of the path to one character, which is correct for a plain ASCII path.
    f_Setup.System.WriteDir = UnicodeString(f_Dir.Path().begin(), f_Dir.Path().end());
    f_Setup.Manager.DynamicPasswordMode = TJIXDynPassMode::NO;
    f_Setup.Audio.InSampleRate = 8000;
    // Input at 8000 and output at 48000 differ on purpose: the first needs no conversion line, the
    // second does. In the same way only the output AGC is switched on, so both the short and the
    // full form of the AGC lines appear.
    f_Setup.Audio.OutSampleRate = 48000;
    f_Setup.Audio.OutAGC.Enabled = 1;
    f_Setup.Audio.OutAGC.Level = 80;
    f_Setup.Audio.OutAGC.MaxGain = 12.5f;
    f_OutPath = f_Dir / "out.txt";
  }
  // Runs the check with output into a file; returns its text.
  std::string Check(bool& result) {
    // O_TRUNC empties the file, so a second call in the same test would not see the text of the
    // first.
    const int fd = ::open(f_OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    {
      // The braces set the order: run goes first, then out, which it points to, and only then is
      // the descriptor closed. Closing it earlier would leave both with a dead descriptor.
      TJIXRunOutput out(fd);
      TJIXRun run(RUN_NO_AUDIO | RUN_NO_TIMERS, f_Setup, u"test.cfg", &out, false);
      result = run.CheckConfiguration();
    }
    ::close(fd);
    return ReadAll(f_OutPath);
  }
  // True if the text holds this as a complete line end, either after the ": " that closes a time
  // stamp or as the first line of the file. The line break is part of the search, so "8000" does
  // not match a line that goes on with more digits.
  static bool Has(const std::string& text, const std::string& line) {
    return text.find(": " + line + "\n") != std::string::npos ||
           text.find(line + "\n") == 0;
  }

  TTempDir f_Dir;
  TJIXSetupData f_Setup;
  std::string f_OutPath;
};

// One wire that works, one that cannot be opened and one not set cover the three outcomes: an OK
// line, an error line that does not fail the check, and no line.
TEST_F(RunnerCheck, WiresAndSettingsLines) {
  const std::string ptt = f_Dir / "ptt";
  f_Setup.Radio.PTT = u"FILE:" + UnicodeString(ptt.begin(), ptt.end());
  f_Setup.Radio.COS = u"COM:/dev/jix-no-such-serial";
  bool ok = false;
  const std::string text = Check(ok);
  EXPECT_TRUE(ok) << text;
  // rfind with position 0 tests for a prefix: the version line has to come first, and without a
  // time stamp.
  EXPECT_EQ(text.rfind("JIXClient-console (Linux-armv6) revision 5000r\n", 0), 0u) << text;
  EXPECT_TRUE(Has(text, "PTT wire: config OK")) << text;
  // A serial device that is missing is reported; the run still starts.
  EXPECT_NE(text.find(": COS wire: ERROR: "), std::string::npos) << text;
  EXPECT_EQ(text.find("LIGHT wire"), std::string::npos) << text;
  EXPECT_TRUE(Has(text, "Visible status: AVAILABLE")) << text;
  EXPECT_TRUE(Has(text, "Input audio sample rate (Hz): 8000")) << text;
  // The engine side runs at 8000, as the "8000->48000" in the output line shows, so input at 8000
  // is passed on as it is and gets no line.
  EXPECT_EQ(text.find("Input audio sample rate conversion"), std::string::npos) << text;
  EXPECT_TRUE(Has(text, "Output audio sample rate conversion (8000->48000) quality: NONE"))
      << text;
  EXPECT_TRUE(Has(text, "Input audio AGC enabled: No")) << text;
  // Level and gain are printed only for an AGC that is on, so the disabled input AGC stops at its
  // "No" line.
  EXPECT_EQ(text.find("Input audio AGC level"), std::string::npos) << text;
  EXPECT_TRUE(Has(text, "Output audio AGC enabled: Yes")) << text;
  EXPECT_TRUE(Has(text, "Output audio AGC level (%): 80")) << text;
  EXPECT_TRUE(Has(text, "Output audio AGC max gain (dB): 12.5")) << text;
  EXPECT_EQ(text.find("SystemManager"), std::string::npos) << text;
}

TEST_F(RunnerCheck, SystemManagerSettingsFailTheCheck) {
  f_Setup.Manager.DynamicPasswordMode = TJIXDynPassMode::YES;
  // Address and port are both unusable, and both errors are expected: the check goes on after the
  // first one, so a user sees all that is wrong with the manager in one run.
  f_Setup.Manager.ManagerAddress.clear();
  f_Setup.Manager.ManagerPort = 0;
  // Starts as true, the opposite of the expected result, so the false has to come from the check.
  bool ok = true;
  const std::string text = Check(ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(Has(text, "Error: SystemManager address is empty")) << text;
  EXPECT_TRUE(Has(text, "Error: SystemManager port is invalid")) << text;
  // No settings lines after a failed check.
  EXPECT_EQ(text.find("Visible status"), std::string::npos) << text;
}

// The same failure through Run() instead of CheckConfiguration(), to show that the result is acted
// on.
TEST_F(RunnerCheck, FailedCheckEndsTheRunWithoutConnecting) {
  f_Setup.Manager.DynamicPasswordMode = TJIXDynPassMode::YES;
  f_Setup.Manager.ManagerAddress.clear();
  const int fd = ::open(f_OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  {
    TJIXRunOutput out(fd);
    TJIXRun run(RUN_NO_AUDIO | RUN_NO_TIMERS, f_Setup, u"test.cfg", &out, false);
    // Run() has to return by itself. With the check failed there is no connection whose end it
    // could wait for, and the manager has to count as finished afterwards.
    run.Run();
    EXPECT_TRUE(run.Manager()->Finished());
  }
  ::close(fd);
  const std::string text = ReadAll(f_OutPath);
  EXPECT_TRUE(Has(text, "Error: SystemManager address is empty")) << text;
  EXPECT_EQ(text.find("Connecting"), std::string::npos) << text;
  // Neither the connecting line nor the radio status line may appear, so the run stopped before it
  // reached those steps.
  EXPECT_EQ(text.find("Radio interface status"), std::string::npos) << text;
}

// The event slots the runner fills, called as the engine calls them (on the
// main thread) with texts a hostile server chose: control bytes that clear
// the screen, ring, back up over the line and forge a log line after a CR or
// an LF, C1 controls, and 16 KB of it in one text.
TEST_F(RunnerCheck, HostileServerTextsThroughEverySlotStayInOneSafeBoundedLine) {
  // Joined from pieces because a NUL inside a literal would end the text there; the one-character
  // string puts it in the middle. The date after the CR imitates a log line's own stamp.
  const UnicodeString hostile =
      UnicodeString(u"A\x1B[2J\x1B[31m\a\b\b") + UnicodeString(1, u'\0') +
      u"B\r2026-01-01 00:00:00.000: Connected to JIX Server: FORGED\n\x7F\u0085\u009B[0m";
  // Each ESC is shown as the four characters \x1B, so without a limit this one text would grow
  // past 64 KB in the log.
  const UnicodeString huge = hostile + UnicodeString(16384, u'\x1B');
  TJIXClientRec talker;
  talker.ID = "7\x1B[2J";
  talker.Name = hostile;
  talker.City = hostile;
  using TSlot = std::function<void(TJIXManager&)>;
  const std::vector<std::pair<const char*, TSlot>> slots = {
      {"server-connecting", [&](TJIXManager& m) { m.OnServerConnecting(hostile, 5200); }},
      {"server-connect-error", [&](TJIXManager& m) { m.OnServerConnectError(huge); }},
      {"manager-connecting", [&](TJIXManager& m) { m.OnManagerConnecting(hostile, 5100); }},
      {"manager-error", [&](TJIXManager& m) { m.OnManagerError(huge, huge); }},
      {"static-requested", [&](TJIXManager& m) { m.OnStaticPasswordRequested(hostile); }},
      {"proxy-connecting", [&](TJIXManager& m) { m.OnProxyConnecting(4, hostile, 1080); }},
      {"proxy-error", [&](TJIXManager& m) { m.OnProxyError(2, huge); }},
      {"handshaked", [&](TJIXManager& m) { m.OnHandshaked(1, 2, huge); }},
      {"protocol-error", [&](TJIXManager& m) { m.OnProtocolError(huge, huge); }},
      {"answer-blocked", [&](TJIXManager& m) { m.OnServerAnswerBlocked(huge); }},
      {"answer-error", [&](TJIXManager& m) { m.OnServerAnswerError(huge); }},
      {"server-check", [&](TJIXManager& m) { m.OnServerCheck(1, hostile, 5201, false, huge); }},
      {"rx-started", [&](TJIXManager& m) { m.OnRxStarted(talker); }},
  };
  const int fd = ::open(f_OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  {
    TJIXRunOutput out(fd);
    // Debug: the lines that quote the server's raw lines as detail too.
    TJIXRun run(RUN_NO_AUDIO | RUN_NO_TIMERS | RUN_QUIET_END, f_Setup, u"test.cfg", &out, true);
    // The slots are called straight on the manager, without a connection, and each has to write
    // exactly one line.
    for (const auto& slot : slots) slot.second(*run.Manager());
  }
  ::close(fd);
  const std::string text = ReadAll(f_OutPath);
  std::vector<std::string> lines;
  // Cuts the output at every LF. An LF that came through from a hostile text would add a line here
  // and break the count below.
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "an unfinished line";
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  // An ASSERT, because the loop below uses the same index for lines and slots and would run out of
  // range if the counts differed.
  ASSERT_EQ(lines.size(), slots.size()) << text;
  // Two quoted texts at most per line, each within the bound, every
  // character of it shown in at most four.
  const size_t longest = 200 + 2 * (4 * L_MAX + 40);
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(slots[i].first);
    const std::string& line = lines[i];
    // The shape of a stamp such as "2026-01-01 00:00:00.000: ", which is 25 characters long: "-"
    // at 4, a blank at 10, "." at 19 and ": " at 23. More than 25 means that some text follows.
    EXPECT_TRUE(line.size() > 25 && line[4] == '-' && line[10] == ' ' && line[19] == '.' &&
                line.compare(23, 2, ": ") == 0)
        << "not a log line of its own: " << line;
    for (const char c : line) {
      // Plain char may be signed, and bytes of UTF-8 text from 0x80 up would then be negative and
      // look like control bytes.
      const auto b = static_cast<unsigned char>(c);
      EXPECT_FALSE(b < 0x20 && b != '\t') << "control byte " << int(b) << " in " << line;
      EXPECT_NE(b, 0x7F) << line;
    }
    // U+0085 and U+009B are the byte pairs C2 85 and C2 9B in UTF-8. The byte loop above lets them
    // pass, as both bytes lie above 0x7F, so they are searched for here.
    EXPECT_EQ(line.find("\xC2\x85"), std::string::npos) << line;
    EXPECT_EQ(line.find("\xC2\x9B"), std::string::npos) << line;
    EXPECT_LT(line.size(), longest);
  }
  // Control characters become \xNN and printable ones stay, so the log still shows what the server
  // sent, and the forged entry is plainly part of one line.
  EXPECT_NE(text.find("A\\x1B[2J\\x1B[31m\\x07\\x08\\x08\\x00B\\x0D2026-01-01 00:00:00.000: "
                      "Connected to JIX Server: FORGED\\x0A\\x7F\\x85\\x9B[0m"),
            std::string::npos)
      << text;
  // The number counts characters of the original text, not of the escaped form: the first L_MAX
  // are kept and the rest is reported as cut.
  EXPECT_NE(lines[1].find("... [" + std::to_string(huge.size() - L_MAX) + " more characters cut]"),
            std::string::npos)
      << lines[1];
}

// The runner fills every slot that has a log line or an action, from the
// line table or its own handlers; the server-switch, keep-alive, light,
// playback-status and (outside CHECKINPUT and AUDIOLEVEL) capture-status
// slots stay empty.
TEST_F(RunnerCheck, FillsEverySlotThatHasALineOrAnAction) {
  // Switched on because the list below expects OnTxDataEnded to be filled.
  f_Setup.System.LogTxDataEnded = true;
  // There is no output object here, and Run() is not called: the slots have to be filled by the
  // constructor, and regardless of whether anything is printed.
  TJIXRun run(RUN_NO_AUDIO | RUN_NO_TIMERS, f_Setup, u"test.cfg", nullptr, false);
  const TJIXManager& m = *run.Manager();
  // Each slot is turned into a bool at this point, which is true when a handler is set. The name
  // beside it is what a failure prints, so a new slot with a line or an action needs a row here.
  const std::vector<std::pair<const char*, bool>> filled = {
      {"OnManagerRequest", bool(m.OnManagerRequest)},
      {"OnManagerConnecting", bool(m.OnManagerConnecting)},
      {"OnManagerConnected", bool(m.OnManagerConnected)},
      {"OnManagerError", bool(m.OnManagerError)},
      {"OnInvalidStaticPassword", bool(m.OnInvalidStaticPassword)},
      {"OnStaticPasswordRequested", bool(m.OnStaticPasswordRequested)},
      {"OnStaticPasswordSent", bool(m.OnStaticPasswordSent)},
      {"OnDynamicPasswordRequested", bool(m.OnDynamicPasswordRequested)},
      {"OnDynamicPassword", bool(m.OnDynamicPassword)},
      {"OnSaveDynamicPassword", bool(m.OnSaveDynamicPassword)},
      {"OnFindDynamicPassword", bool(m.OnFindDynamicPassword)},
      {"OnLog", bool(m.OnLog)},
      {"OnRecorderFileWritten", bool(m.OnRecorderFileWritten)},
      {"OnLogReopen", bool(m.OnLogReopen)},
      {"OnWarning", bool(m.OnWarning)},
      {"OnError", bool(m.OnError)},
      {"OnProxyConnecting", bool(m.OnProxyConnecting)},
      {"OnProxyConnected", bool(m.OnProxyConnected)},
      {"OnProxyError", bool(m.OnProxyError)},
      {"OnServerConnecting", bool(m.OnServerConnecting)},
      {"OnServerConnected", bool(m.OnServerConnected)},
      {"OnServerConnectError", bool(m.OnServerConnectError)},
      {"OnProtocolError", bool(m.OnProtocolError)},
      {"OnServerAnswerWrong", bool(m.OnServerAnswerWrong)},
      {"OnServerAnswerBlocked", bool(m.OnServerAnswerBlocked)},
      {"OnServerAnswerError", bool(m.OnServerAnswerError)},
      {"OnBackupServerMode", bool(m.OnBackupServerMode)},
      {"OnPeerDisconnected", bool(m.OnPeerDisconnected)},
      {"OnDisconnecting", bool(m.OnDisconnecting)},
      {"OnDisconnected", bool(m.OnDisconnected)},
      {"OnHandshakeRequest", bool(m.OnHandshakeRequest)},
      {"OnHandshaked", bool(m.OnHandshaked)},
      {"OnLoginPhase1", bool(m.OnLoginPhase1)},
      {"OnLoggedInPhase1", bool(m.OnLoggedInPhase1)},
      {"OnLoginPhase2", bool(m.OnLoginPhase2)},
      {"OnLoggedInPhase2", bool(m.OnLoggedInPhase2)},
      {"OnLoginPhase3", bool(m.OnLoginPhase3)},
      {"OnLoggedInPhase3", bool(m.OnLoggedInPhase3)},
      {"OnLoggedIn", bool(m.OnLoggedIn)},
      {"OnUnknownMarker", bool(m.OnUnknownMarker)},
      {"OnClientList", bool(m.OnClientList)},
      {"OnBlockedList", bool(m.OnBlockedList)},
      {"OnAccessList", bool(m.OnAccessList)},
      {"OnModeList", bool(m.OnModeList)},
      {"OnNoticeList", bool(m.OnNoticeList)},
      {"OnMutedList", bool(m.OnMutedList)},
      {"OnAdminList", bool(m.OnAdminList)},
      {"OnNetworkList", bool(m.OnNetworkList)},
      {"OnServerCheck", bool(m.OnServerCheck)},
      {"OnMessage", bool(m.OnMessage)},
      {"OnRxStarted", bool(m.OnRxStarted)},
      {"OnRxStopped", bool(m.OnRxStopped)},
      {"OnRxAborted", bool(m.OnRxAborted)},
      {"OnRxAlignSkipped", bool(m.OnRxAlignSkipped)},
      {"OnRxPoolUnderflow", bool(m.OnRxPoolUnderflow)},
      {"OnAudioPoolUnderflow", bool(m.OnAudioPoolUnderflow)},
      {"OnAudioHardwareError", bool(m.OnAudioHardwareError)},
      {"OnServerTimeout", bool(m.OnServerTimeout)},
      {"OnServerTimeoutHard", bool(m.OnServerTimeoutHard)},
      {"OnTxRequested", bool(m.OnTxRequested)},
      {"OnTxRejected", bool(m.OnTxRejected)},
      {"OnTxApproved", bool(m.OnTxApproved)},
      {"OnTxDataEnded", bool(m.OnTxDataEnded)},
      {"OnTxStopped", bool(m.OnTxStopped)},
      {"OnTxAbortedByServer", bool(m.OnTxAbortedByServer)},
      {"OnCarrierOn", bool(m.OnCarrierOn)},
      {"OnCarrierOff", bool(m.OnCarrierOff)},
      {"OnServiceSoundStarted", bool(m.OnServiceSoundStarted)},
      {"OnServiceSoundStopped", bool(m.OnServiceSoundStopped)},
      {"OnExternalSoundStarted", bool(m.OnExternalSoundStarted)},
      {"OnExternalSoundStopped", bool(m.OnExternalSoundStopped)},
      {"OnExternalSoundAborted", bool(m.OnExternalSoundAborted)},
      {"OnConnectEnabled", bool(m.OnConnectEnabled)},
  };
  for (const auto& [name, isFilled] : filled) EXPECT_TRUE(isFilled) << name;
  // These have to stay empty, so giving one of them a handler in the runner means moving it to the
  // list above.
  EXPECT_FALSE(m.OnServerSwitch);
  EXPECT_FALSE(m.OnKeepAlive);
  EXPECT_FALSE(m.OnLight);
  EXPECT_FALSE(m.OnPlayStatus);
  EXPECT_FALSE(m.OnCaptureStatus);
}

// Each output method has to cope with a null output. There is nothing to compare, so the test
// passes by getting to the end without a crash.
TEST_F(RunnerCheck, NoOutputPrintsNothing) {
  TJIXRun run(f_Setup, nullptr);
  run.WriteLine(u"x");
  run.LogLine(u"x");
  run.LogLineNoFlush(u"stamp", u"x");
  run.FlushOutput();
  run.PrintHelp();
  SUCCEED();
}

}  // namespace
