// labels: unit
// The checked binding routines over the fake sound system: the texts of
// failed opens and starts, missing device and stream information.
#include "audio/nuv_portaudio.h"

#include <gtest/gtest.h>

#include <string>

#include "audio/nuv_portaudio_fake.h"

namespace {

// Runs the raising PortAudio wrappers and the fake sound system beneath them. The fixture gives
// each of its tests a new fake with one ALSA host API and one device; a test scripts a failure on
// the fake, calls a wrapper and compares the exception's text. The device tests after it drive a
// fake of their own through initialise, open, start, loss and restart, and the output test moves
// the fake's clock to watch a buffer drain.
std::string Utf8(const Exception& e) { return e.what(); }

class CheckedRoutines : public testing::Test {
 protected:
  // The order matters: the device needs the host API's index, and the stream parameters need the
  // device's index.
  void SetUp() override {
    f_Alsa = f_Pa.AddHostApi("ALSA", paALSA);
    f_Dev = f_Pa.AddDevice(f_Alsa, "card", 1, 1);
    PaStreamParameters_Set(f_Params, f_Dev, 1, paInt16, 0.02);
  }
  // The message of the exception a failed open raises.
  std::string OpenError(double rate = 44100) {
    // Starts as a junk non-null pointer, so the null check in the handler proves that the failed
    // open cleared it.
    PaStream* s = reinterpret_cast<PaStream*>(1);
    try {
      // The fixture's parameters go in as the input side and there is no output side. 1764 frames
      // at the default 44100 Hz are 40 ms.
      PaOpenStreamChecked(f_Pa, &s, &f_Params, nullptr, rate, 1764, paClipOff);
    } catch (const EPortAudioException& e) {
      EXPECT_EQ(s, nullptr);
      return Utf8(e);
    }
    // An unexpected success is closed again, and the marker text returned below matches no error
    // text, so the caller's comparison shows it.
    if (s != nullptr) (void)f_Pa.CloseStream(s);
    return "<opened>";
  }
  TPortAudioFake f_Pa;
  PaHostApiIndex f_Alsa = 0;
  PaDeviceIndex f_Dev = 0;
  PaStreamParameters f_Params{};
};

TEST_F(CheckedRoutines, FailedOpensCarryTheHostsDetailsOrTheRate) {
  struct TCase {
    const char* what;
    PaError code;
    PaHostApiTypeId hostType;
    long hostCode;
    const char* hostText;
    const char* expected;
  };
  // Only the unanticipated host error gets details added: the host API's name, the code and, if
  // there is one, the host's text after a colon. JACK was not added to the fake, so its name comes
  // out empty and leaves "; : error 7: x".
  const TCase cases[] = {
      {"host error with text", paUnanticipatedHostError, paALSA, -16, "Device or resource busy",
       "Unanticipated host error; ALSA: error -16: Device or resource busy"},
      {"host error without text", paUnanticipatedHostError, paALSA, -5, "",
       "Unanticipated host error; ALSA: error -5"},
      {"host error of an unknown host API", paUnanticipatedHostError, paJACK, 7, "x",
       "Unanticipated host error; : error 7: x"},
      {"plain error", paDeviceUnavailable, paALSA, 0, "", "Device unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    f_Pa.SetHostError(c.hostType, c.hostCode, c.hostText);
    f_Pa.FailOpen(c.code, 1);
    EXPECT_EQ(OpenError(), c.expected);
  }
}

TEST_F(CheckedRoutines, AnInvalidSampleRateNamesTheRate) {
  // 22050 is refused by the device's own rate list and 48000 passes. The forced failure that
  // follows shows that a fraction in the rate reaches the message.
  f_Pa.SetDeviceRates(f_Dev, {44100, 48000});
  EXPECT_EQ(OpenError(22050), "Invalid sample rate: 22050");
  EXPECT_EQ(OpenError(48000), "<opened>");
  f_Pa.FailOpen(paInvalidSampleRate, 1);
  EXPECT_EQ(OpenError(8000.5), "Invalid sample rate: 8000.5");
}

TEST_F(CheckedRoutines, StartAndStreamInformation) {
  PaStream* s = nullptr;
  // Opened for output, so the 0.02 s latency set by the fixture must come back as the output
  // latency.
  PaOpenStreamChecked(f_Pa, &s, nullptr, &f_Params, 8000, 640, paClipOff);
  ASSERT_NE(s, nullptr);
  const PaStreamInfo& info = PaStreamInfoChecked(f_Pa, s);
  PaTime in = -1;
  PaTime out = -1;
  double rate = 0;
  PaStreamInfo_Get(info, in, out, rate);
  EXPECT_DOUBLE_EQ(out, 0.02);
  EXPECT_DOUBLE_EQ(rate, 8000);
  // The stream itself stays open while its information is missing, which is why it can still be
  // started and closed below.
  f_Pa.SetStreamInfoMissing(true);
  try {
    (void)PaStreamInfoChecked(f_Pa, s);
    ADD_FAILURE() << "no exception";
  } catch (const EPortAudioException& e) {
    EXPECT_EQ(Utf8(e), "Invalid PA stream");
  }
  f_Pa.FailStart(paInternalError, 1);
  try {
    PaStartStreamChecked(f_Pa, s);
    ADD_FAILURE() << "no exception";
  } catch (const EPortAudioException& e) {
    EXPECT_EQ(Utf8(e), "Internal PortAudio error");
  }
  // The scripted failure covered one start, so the same stream now starts without an exception.
  PaStartStreamChecked(f_Pa, s);
  EXPECT_EQ(f_Pa.CloseStream(s), paNoError);
}

TEST_F(CheckedRoutines, DeviceInformationOfAnUnknownIndexRaises) {
  TPaDeviceInfoFields fields;
  PaDeviceInfo_Get(PaDeviceInfoChecked(f_Pa, f_Dev), fields);
  EXPECT_EQ(fields.Name, "card");
  EXPECT_EQ(fields.MaxInputChannels, 1);
  // Device 0 is the sole device, so 1 is the first index past the end.
  for (PaDeviceIndex bad : {-1, 1, 99}) {
    try {
      (void)PaDeviceInfoChecked(f_Pa, bad);
      ADD_FAILURE() << bad;
    } catch (const EPortAudioException& e) {
      EXPECT_EQ(Utf8(e), "invalid device index");
      EXPECT_STREQ(e.ClassName(), "EPortAudioException");
    }
  }
}

// The fake as PortAudio shows devices: the list is what was there at the
// last initialisation, numbered anew; a lost device fails its streams and
// its opens at once, and is gone from the list only when the sound system
// starts again.
TEST(PortAudioFakeDevices, TheListIsWhatWasThereAtTheLastInitialisation) {
  TPortAudioFake pa;
  const PaHostApiIndex alsa = pa.AddHostApi("ALSA", paALSA);
  const PaDeviceIndex mic = pa.AddDevice(alsa, "mic", 1, 0);
  pa.SetDeviceTableAtInitialize(true);
  ASSERT_EQ(pa.Initialize(), paNoError);
  const PaDeviceIndex card = pa.AddDevice(alsa, "card", 1, 1);
  EXPECT_EQ(pa.GetDeviceCount(), 1) << "a device added later is seen only after an initialisation";
  PaStreamParameters p{};
  PaStreamParameters_Set(p, 0, 1, paInt16, 0.01);
  PaStream* s = nullptr;
  ASSERT_EQ(pa.OpenStream(&s, &p, nullptr, 8000, 320, paClipOff, nullptr, nullptr), paNoError);
  ASSERT_EQ(pa.StartStream(s), paNoError);
  // The first code is what later opens get, the second what the running stream gets: the read
  // below returns paUnanticipatedHostError and the open paBadIODeviceCombination.
  pa.LoseDevice(mic, paBadIODeviceCombination, paUnanticipatedHostError);
  int16_t buf[320];
  EXPECT_EQ(pa.ReadStream(s, buf, 320), paUnanticipatedHostError);
  EXPECT_EQ(pa.GetDeviceCount(), 1);
  PaStream* again = nullptr;
  EXPECT_EQ(pa.OpenStream(&again, &p, nullptr, 8000, 320, paClipOff, nullptr, nullptr), paBadIODeviceCombination);
  EXPECT_EQ(pa.Counts().OpenRefused, 1);
  (void)pa.AbortStream(s);
  (void)pa.CloseStream(s);
  // PortAudio counts nested initialisations, so the list is built anew only after the matching
  // Terminate.
  ASSERT_EQ(pa.Terminate(), paNoError);
  ASSERT_EQ(pa.Initialize(), paNoError);
  // The mic is gone, the card is there, as device 0.
  ASSERT_EQ(pa.GetDeviceCount(), 1);
  EXPECT_STREQ(pa.GetDeviceInfo(0)->name, "card");
  EXPECT_EQ(pa.HostApiDeviceIndexToDeviceIndex(alsa, 0), 0);
  EXPECT_EQ(pa.GetHostApiInfo(alsa)->deviceCount, 1);
  // The value from AddDevice still names the mic here, although index 0 of the current list is the
  // card. After the restart the devices stand in the order they were added.
  pa.RegainDevice(mic);
  ASSERT_EQ(pa.Terminate(), paNoError);
  ASSERT_EQ(pa.Initialize(), paNoError);
  ASSERT_EQ(pa.GetDeviceCount(), 2);
  EXPECT_STREQ(pa.GetDeviceInfo(0)->name, "mic");
  EXPECT_STREQ(pa.GetDeviceInfo(1)->name, "card");
  (void)card;
}

// A buffered output: writes go in at once while there is room and wait (the
// clock moves on) for the room they lack; the buffer plays out as the clock
// moves.
TEST(PortAudioFakeDevices, ABufferedOutputTellsItsRoom) {
  TPortAudioFake pa;
  pa.AddAlsaCard("card");
  pa.SetOutputBufferMs(100);
  PaStreamParameters p{};
  PaStreamParameters_Set(p, 0, 1, paInt16, 0.05);
  PaStream* s = nullptr;
  ASSERT_EQ(pa.OpenStream(&s, nullptr, &p, 8000, 320, paClipOff, nullptr, nullptr), paNoError);
  ASSERT_EQ(pa.StartStream(s), paNoError);
  // 100 ms at 8000 Hz are 800 frames; the first write of 640 fits at once and leaves 160.
  EXPECT_EQ(pa.GetStreamWriteAvailable(s), 800);
  const int16_t buf[640] = {};
  const TTickMs start = pa.NowMs();
  ASSERT_EQ(pa.WriteStream(s, buf, 640), paNoError);
  EXPECT_EQ(pa.NowMs(), start);
  EXPECT_EQ(pa.GetStreamWriteAvailable(s), 160);
  ASSERT_EQ(pa.WriteStream(s, buf, 320), paNoError);  // 160 frames lacking: 20 ms
  EXPECT_EQ(pa.NowMs() - start, 20u);
  EXPECT_EQ(pa.GetStreamWriteAvailable(s), 0);
  // 50 ms play out 400 frames. The 500 ms after that would free 4000, but the room stops at the
  // buffer's 800.
  pa.AdvanceMs(50);
  EXPECT_EQ(pa.GetStreamWriteAvailable(s), 400);
  pa.AdvanceMs(500);
  EXPECT_EQ(pa.GetStreamWriteAvailable(s), 800);
  (void)pa.AbortStream(s);
  (void)pa.CloseStream(s);
}

TEST(PortAudioTexts, BothVariantsGivePortAudiosText) {
  TPortAudioFake pa;
  EXPECT_EQ(PaErrorTextA(pa, paInputOverflowed), "Input overflowed");
  EXPECT_EQ(PaErrorText(pa, paOutputUnderflowed), u"Output underflowed");
  EXPECT_EQ(PaErrorText(pa, paNoError), u"Success");
}

}  // namespace
