// labels: unit
// timeout: 120
// The console runner with the real engine (no audio thread): the
// configuration check's lines and result for the radio wires, the system
// manager settings and the audio and AGC settings; a failed check ends the
// run without connecting; a runner without output prints nothing.
#include "console/nuv_jix_run.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "console/nuv_jix_console_cmd.h"
#include "console/nuv_jix_run_output.h"
#include "engine/nuv_jix_mngr.h"
#include "support/jix_state_files_support.h"

using namespace jix_test;

namespace {

class RunnerCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    f_Setup = DefaultSetupData();
    f_Setup.System.WriteDir = UnicodeString(f_Dir.Path().begin(), f_Dir.Path().end());
    f_Setup.Manager.DynamicPasswordMode = TJIXDynPassMode::NO;
    f_Setup.Audio.InSampleRate = 8000;
    f_Setup.Audio.OutSampleRate = 48000;
    f_Setup.Audio.OutAGC.Enabled = 1;
    f_Setup.Audio.OutAGC.Level = 80;
    f_Setup.Audio.OutAGC.MaxGain = 12.5f;
    f_OutPath = f_Dir / "out.txt";
  }
  // Runs the check with output into a file; returns its text.
  std::string Check(bool& result) {
    const int fd = ::open(f_OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    {
      TJIXRunOutput out(fd);
      TJIXRun run(RUN_NO_AUDIO | RUN_NO_TIMERS, f_Setup, u"test.cfg", &out, false);
      result = run.CheckConfiguration();
    }
    ::close(fd);
    return ReadAll(f_OutPath);
  }
  static bool Has(const std::string& text, const std::string& line) {
    return text.find(": " + line + "\n") != std::string::npos ||
           text.find(line + "\n") == 0;
  }

  TTempDir f_Dir;
  TJIXSetupData f_Setup;
  std::string f_OutPath;
};

TEST_F(RunnerCheck, WiresAndSettingsLines) {
  const std::string ptt = f_Dir / "ptt";
  f_Setup.Radio.PTT = u"FILE:" + UnicodeString(ptt.begin(), ptt.end());
  f_Setup.Radio.COS = u"COM:/dev/jix-no-such-serial";
  bool ok = false;
  const std::string text = Check(ok);
  EXPECT_TRUE(ok) << text;
  EXPECT_EQ(text.rfind("JIXClient-console (Linux-armv6) revision 5000r\n", 0), 0u) << text;
  EXPECT_TRUE(Has(text, "PTT wire: config OK")) << text;
  // A serial device that is missing is reported; the run still starts.
  EXPECT_NE(text.find(": COS wire: ERROR: "), std::string::npos) << text;
  EXPECT_EQ(text.find("LIGHT wire"), std::string::npos) << text;
  EXPECT_TRUE(Has(text, "Visible status: AVAILABLE")) << text;
  EXPECT_TRUE(Has(text, "Input audio sample rate (Hz): 8000")) << text;
  EXPECT_EQ(text.find("Input audio sample rate conversion"), std::string::npos) << text;
  EXPECT_TRUE(Has(text, "Output audio sample rate conversion (8000->48000) quality: NONE"))
      << text;
  EXPECT_TRUE(Has(text, "Input audio AGC enabled: No")) << text;
  EXPECT_EQ(text.find("Input audio AGC level"), std::string::npos) << text;
  EXPECT_TRUE(Has(text, "Output audio AGC enabled: Yes")) << text;
  EXPECT_TRUE(Has(text, "Output audio AGC level (%): 80")) << text;
  EXPECT_TRUE(Has(text, "Output audio AGC max gain (dB): 12.5")) << text;
  EXPECT_EQ(text.find("SystemManager"), std::string::npos) << text;
}

TEST_F(RunnerCheck, SystemManagerSettingsFailTheCheck) {
  f_Setup.Manager.DynamicPasswordMode = TJIXDynPassMode::YES;
  f_Setup.Manager.ManagerAddress.clear();
  f_Setup.Manager.ManagerPort = 0;
  bool ok = true;
  const std::string text = Check(ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(Has(text, "Error: SystemManager address is empty")) << text;
  EXPECT_TRUE(Has(text, "Error: SystemManager port is invalid")) << text;
  // No settings lines after a failed check.
  EXPECT_EQ(text.find("Visible status"), std::string::npos) << text;
}

TEST_F(RunnerCheck, FailedCheckEndsTheRunWithoutConnecting) {
  f_Setup.Manager.DynamicPasswordMode = TJIXDynPassMode::YES;
  f_Setup.Manager.ManagerAddress.clear();
  const int fd = ::open(f_OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  {
    TJIXRunOutput out(fd);
    TJIXRun run(RUN_NO_AUDIO | RUN_NO_TIMERS, f_Setup, u"test.cfg", &out, false);
    run.Run();
    EXPECT_TRUE(run.Manager()->Finished());
  }
  ::close(fd);
  const std::string text = ReadAll(f_OutPath);
  EXPECT_TRUE(Has(text, "Error: SystemManager address is empty")) << text;
  EXPECT_EQ(text.find("Connecting"), std::string::npos) << text;
  EXPECT_EQ(text.find("Radio interface status"), std::string::npos) << text;
}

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
