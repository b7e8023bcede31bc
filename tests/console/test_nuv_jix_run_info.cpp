// labels: unit
// The listing commands of the runner over the fake sound system: AUDIOCONFIG
// writes a block per direction that has devices, CHECKRATE(CONFIG) the rates
// a device opens at; with no device at all, both say so on the error output
// instead of printing nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "audio/nuv_portaudio_fake.h"
#include "console/nuv_jix_console_cmd.h"
#include "console/nuv_jix_run.h"
#include "console/nuv_jix_run_output.h"
#include "support/jix_state_files_support.h"

using namespace jix_test;

namespace {

const std::string kNoDevice = "WARNING: no audio device was found\n";

class RunnerListing : public ::testing::Test {
 protected:
  void SetUp() override { f_Setup = DefaultSetupData(); }
  // Runs one command of a runner with the device lists of the fake; the
  // standard output and the error output go into files.
  void Run(const std::function<void(TJIXRun&)>& command) {
    const int out = ::open((f_Dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open((f_Dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    ASSERT_GE(err, 0);
    {
      TJIXRunOutput output(out);
      TJIXRunOutput errors(err);
      TJIXRun run(RUN_NO_MANAGER | RUN_QUIET_END, f_Setup, u"", &output, false, f_Pa.get());
      run.SetErrorOutput(&errors);
      command(run);
    }
    ::close(out);
    ::close(err);
    f_Out = ReadAll(f_Dir / "out");
    f_Err = ReadAll(f_Dir / "err");
  }

  TTempDir f_Dir;
  TJIXSetupData f_Setup;
  std::unique_ptr<TPortAudioFake> f_Pa = std::make_unique<TPortAudioFake>();
  std::string f_Out, f_Err;
};

TEST_F(RunnerListing, AudioConfigWritesABlockPerDirectionWithDevices) {
  const PaHostApiIndex alsa = f_Pa->AddHostApi("ALSA");
  f_Pa->AddDevice(alsa, "speaker only", 0, 2);
  f_Pa->AddDevice(alsa, "card", 1, 1);
  Run([](TJIXRun& run) { run.ListAudioDevicesForConfig(); });
  EXPECT_EQ(f_Out,
            "#\n#\n[INPUT_AUDIO_DEVICES_LIST]\nInDevice=ALSA:card\n#\n"
            "#\n#\n[OUTPUT_AUDIO_DEVICES_LIST]\nOutDevice=ALSA:speaker only\nOutDevice=ALSA:card\n#\n");
  EXPECT_EQ(f_Err, "");

  // Without capture devices only the output block: five lines and one per
  // device.
  f_Pa = std::make_unique<TPortAudioFake>();
  f_Pa->AddDevice(f_Pa->AddHostApi("ALSA"), "speaker", 0, 1);
  Run([](TJIXRun& run) { run.ListAudioDevicesForConfig(); });
  EXPECT_EQ(f_Out, "#\n#\n[OUTPUT_AUDIO_DEVICES_LIST]\nOutDevice=ALSA:speaker\n#\n");
  EXPECT_EQ(f_Err, "");
}

TEST_F(RunnerListing, CheckRatesWritesTheRatesTheDeviceOpensAt) {
  const PaDeviceIndex card = f_Pa->AddAlsaCard("card");
  f_Pa->SetDeviceRates(card, {8000, 48000});
  Run([](TJIXRun& run) { run.CheckRates(u"ALSA:card", u"ALSA:card"); });
  EXPECT_EQ(f_Out,
            "Input sample rates for: ALSA:card\n  8000\n 48000\n"
            "Output sample rates for: ALSA:card\n  8000\n 48000\n");
  EXPECT_EQ(f_Err, "");
  Run([](TJIXRun& run) { run.CheckRates(u"ALSA:other", u""); });
  EXPECT_EQ(f_Out, "ERROR: Input audio device not found: ALSA:other\n");
  EXPECT_EQ(f_Err, "");
}

// With no device at all, the listings that print nothing then say so; the
// listing itself stays as it is.
TEST_F(RunnerListing, NoDeviceAtAllIsSaidOnTheErrorOutput) {
  const struct {
    const char* what;
    std::function<void(TJIXRun&)> command;
    std::string out;
  } cases[] = {
      {"AUDIOCONFIG", [](TJIXRun& run) { run.ListAudioDevicesForConfig(); }, ""},
      {"CHECKRATECONFIG with the default (empty) devices",
       [](TJIXRun& run) { run.CheckRates(u"", u""); }, ""},
      {"CHECKRATE", [](TJIXRun& run) { run.CheckRates(u"ALSA:x", u"ALSA:x"); },
       "ERROR: Input audio device not found: ALSA:x\nERROR: Output audio device not found: ALSA:x\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Run(c.command);
    EXPECT_EQ(f_Out, c.out);
    EXPECT_EQ(f_Err, kNoDevice);
  }
  // A host API without devices is no device either.
  f_Pa->AddHostApi("ALSA");
  Run([](TJIXRun& run) { run.ListAudioDevicesForConfig(); });
  EXPECT_EQ(f_Err, kNoDevice);
}

}  // namespace
