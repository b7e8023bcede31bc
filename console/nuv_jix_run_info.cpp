// The informational commands of the console runner that need no engine:
// the audio device lists, the radio interface kinds, the sample-rate check
// and the help text; and the meter line of AUDIOLEVEL.
#include <portaudio.h>

#include <vector>

#include "audio/nuv_jix_paudio_rt.h"
#include "audio/nuv_portaudio.h"
#include "console/nuv_jix_run.h"
#include "radio/nuv_jix_ifc.h"
#include "radio/nuv_jix_ifc_pool.h"
#include "radio/nuv_jix_ifc_types.h"

namespace {

// The commands PrintHelpHead shows alone; PrintHelp prints them and then kHelpTail, so a line
// belongs in one table only.
const char16_t* const kHelpHead[] = {
    u" help - this help",
    u" audio - list of supported audio devices",
    u" audioconfig - list of supported audio devices; for configuration file",
    u" audiolevel [configfilename] - check audio system perfomance with settings from "
    u"configuration file",
    u" radio - list of supported interfaces for radio",
    u" checkrate audiodevicename - check samplerates for certain audio device",
    u" checkrateconfig [configfilename] - check samplerates for audio devices from configuration "
    u"file",
    u" checkinput:interfacetype:devicename[:inputwire] [configfilename] - check input wires; "
    u"input audio must be set",
    u"     example: checkinput:COM:/dev/ttyS0",
    u"     example: checkinput:COM:/dev/ttyUSB0:CTS",
    u"     example: checkinput:VOX:250",
    u"     example: checkinput:GPIO:2",
    u"     example: checkinput:GPIO:2:gpio2",
    u" debug [configfilename] - debug running",
    u" nostdout [configfilename] - debug running without stdout",
    u" register [configfilename] - [re]register JIX account",
    u" logfilename [configfilename] - show LOG-file name",
};

const char16_t* const kHelpTail[] = {
    u" daemon [configfilename] - run as daemon",
    u" pidfilename [configfilename] - show PID-file name",
    u" stop [configfilename] - stop the running daemon",
    u" reopenlog [configfilename] - reopen LOG-file for the running daemon",
    u" deletepidfile [configfilename] - delete saved PID-file",
};

UnicodeString AccessText(const TJIXIfcWireRecord& wire) {
  const bool in = WireIsReadable(wire);
  const bool out = WireIsWritable(wire);
  if (in && out) return u"Input/Output";
  if (in) return u"Input";
  if (out) return u"Output";
  return u"no access";
}

// Two blanks and 8000, one blank and 44100: the rate right-aligned in five
// characters after one blank.
UnicodeString RateText(int32_t rate) {
  UnicodeString digits = IntToStrU(rate);
  while (digits.size() < 5) digits.insert(digits.begin(), u' ');
  return u" " + digits;
}

// Tried and printed in this order. Each rate divides by 25 without remainder, which
// WriteOpenableRates uses for its buffer size, e.g. 11025 / 25 = 441.
constexpr int32_t kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

// Writes the rates at which a one-channel 16-bit blocking stream of the
// device opens.
void WriteOpenableRates(TJIXRun& run, TPortAudioBinding& pa, int32_t device, bool capture) {
  // Without device information there is no latency to ask for, so the caller's heading stays
  // without rates under it.
  const PaDeviceInfo* info = pa.GetDeviceInfo(device);
  if (info == nullptr) return;
  PaStreamParameters params{};
  PaStreamParameters_Set(params, device, 1, paInt16, info->defaultLowInputLatency);
  for (const int32_t rate : kRates) {
    PaStream* stream = nullptr;
    // Parameters are passed for one direction only, so a capture check does not depend on
    // playback. The null callback makes the stream a blocking one, and rate / 25 frames are 40 ms:
    // 320 at 8000, 1920 at 48000.
    const PaError code =
        pa.OpenStream(&stream, capture ? &params : nullptr, capture ? nullptr : &params, rate,
                      static_cast<unsigned long>(rate / 25), paNoFlag, nullptr, nullptr);
    // A refused rate is no error here: it is left out of the list and the next one is tried.
    if (code != paNoError) continue;
    // Closed before the next rate is tried, since a device that admits one stream at a time would
    // otherwise refuse all later rates. The stream is never started.
    if (stream != nullptr) (void)pa.CloseStream(stream);
    run.WriteLine(RateText(rate));
  }
}

}  // namespace

// The listings print nothing for a direction without devices; with none in
// either, the user is told why nothing came.
void TJIXRun::ReportWhenNoAudioDevice(bool none) {
  if (none && f_ErrorOutput != nullptr) f_ErrorOutput->WriteLine(u"WARNING: no audio device was found");
}

// Both headings are printed even when a list is empty, also for a runner that holds no device
// lists.
void TJIXRun::ListAudioDevices() {
  std::vector<UnicodeString> capture;
  std::vector<UnicodeString> playback;
  if (f_AudioRT) {
    f_AudioRT->GetCaptureDeviceNames(capture);
    f_AudioRT->GetPlaybackDeviceNames(playback);
  }
  WriteLine(u"[AUDIO INPUT DEVICES]");
  for (const auto& name : capture) WriteLine(name);
  WriteLine(u"");
  WriteLine(u"[AUDIO OUTPUT DEVICES]");
  for (const auto& name : playback) WriteLine(name);
}

// Prints ready key=value lines. Unlike ListAudioDevices, it leaves out the whole section, heading
// included, of a direction without devices.
void TJIXRun::ListAudioDevicesForConfig() {
  std::vector<UnicodeString> capture;
  std::vector<UnicodeString> playback;
  if (f_AudioRT) {
    f_AudioRT->GetCaptureDeviceNames(capture);
    f_AudioRT->GetPlaybackDeviceNames(playback);
  }
  if (!capture.empty()) {
    WriteLine(u"#");
    WriteLine(u"#");
    WriteLine(u"[INPUT_AUDIO_DEVICES_LIST]");
    // Goes through the output's UTF-8 writer, not through WriteLine as the plain listing does.
    for (const auto& name : capture) WriteLineConverted(u"InDevice=" + name);
    WriteLine(u"#");
  }
  if (!playback.empty()) {
    WriteLine(u"#");
    WriteLine(u"#");
    WriteLine(u"[OUTPUT_AUDIO_DEVICES_LIST]");
    for (const auto& name : playback) WriteLineConverted(u"OutDevice=" + name);
    WriteLine(u"#");
  }
  ReportWhenNoAudioDevice(capture.empty() && playback.empty());
}

void TJIXRun::ListRadioInterfaces() {
  WriteLine(u"Names of radio interface types and names of their wires for config:");
  // Walks the numeric range, so a new kind is listed only if its value lies between these two.
  for (uint8_t kind = JIX_IFC_KIND_COM; kind <= JIX_IFC_KIND_GPIO; ++kind) {
    WriteLine(RadioIfcKindName(kind));
    std::unique_ptr<TJIXRadioIfc> device;
    try {
      // The object is built only to be asked for its wires and is freed at the end of each round;
      // "0" stands in for both names.
      device = CreateRadioIfc(kind, u"0", u"0");
    } catch (const Exception&) {
      continue;  // a kind that cannot be built has no wire list to show
    }
    if (!device) continue;
    for (const auto& wire : device->GetConfigWires())
      WriteLine(u"  " + wire.Name + u" - " + AccessText(wire));
  }
}

void TJIXRun::PrintHelpHead() {
  for (const char16_t* line : kHelpHead) WriteLine(line);
}

void TJIXRun::PrintHelp() {
  PrintHelpHead();
  for (const char16_t* line : kHelpTail) WriteLine(line);
}

// An empty name skips its direction, and the two directions are checked independently: an input
// that is not found does not keep the output from being checked.
void TJIXRun::CheckRates(const UnicodeString& inName, const UnicodeString& outName) {
  if (!f_AudioRT) return;
  TPortAudioBinding& pa = f_AudioRT->Binding();
  std::vector<UnicodeString> capture;
  std::vector<UnicodeString> playback;
  f_AudioRT->GetCaptureDeviceNames(capture);
  f_AudioRT->GetPlaybackDeviceNames(playback);
  // This warning goes to the error output and does not end the check; the names given are still
  // looked up below.
  ReportWhenNoAudioDevice(capture.empty() && playback.empty());
  if (!inName.empty()) {
    // A negative index means that no device matched the name.
    const int32_t device = f_AudioRT->FindCaptureDevice(inName);
    if (device < 0) {
      WriteLine(u"ERROR: Input audio device not found: " + inName);
    } else {
      WriteLine(u"Input sample rates for: " + inName);
      WriteOpenableRates(*this, pa, device, true);
    }
  }
  if (!outName.empty()) {
    const int32_t device = f_AudioRT->FindPlaybackDevice(outName);
    if (device < 0) {
      WriteLine(u"ERROR: Output audio device not found: " + outName);
    } else {
      WriteLine(u"Output sample rates for: " + outName);
      WriteOpenableRates(*this, pa, device, false);
    }
  }
}

// With level 16384 and width 66, (16384 * 66 + 16384) / 32768 gives 33, so 33 marks and 33 blanks
// follow the number. The line is always width + 11 characters long while the number fits in seven.
UnicodeString FormatMeterLine(int32_t level, int32_t width) {
  if (width < 1) width = 1;
  if (width > 1000) width = 1000;
  // The product is taken in 64 bits because a large level times a width of up to 1000 would
  // overflow 32. Adding 16384, half the divisor, rounds to the nearest column: at width 66, level
  // 248 gives no mark and 249 gives one.
  int64_t n = (static_cast<int64_t>(level) * width + 16384) / 32768;
  // Both limits also keep the two repeat counts below from going negative, which the cast to
  // size_t would turn into huge lengths. The number itself is not limited: level 40000 at width 66
  // computes 81, shows a full bar of 66 and still prints 40000.
  if (n < 0) n = 0;
  if (n > width) n = width;
  UnicodeString number = IntToStrU(level);
  while (number.size() < 7) number.insert(number.begin(), u' ');
  return number + u"  |" + UnicodeString(static_cast<size_t>(n), u'X') +
         UnicodeString(static_cast<size_t>(width - n), u' ') + u"|";
}
