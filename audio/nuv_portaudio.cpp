// The checked routines over any binding. The real binding's calls are in
// nuv_portaudio_pa.cpp (library jix_portaudio).
#include "audio/nuv_portaudio.h"

#include <cmath>
#include <cstdio>

namespace {

// A null pointer becomes an empty string, so the callers can use PortAudio's optional texts
// without a test of their own.
AnsiString SafeText(const char* s) { return s != nullptr ? AnsiString(s) : AnsiString(); }

// A rate as PortAudio was given it: whole rates without a fraction.
AnsiString RateText(double rate) {
  // 44100.0 becomes "44100". Fractions, NaN, infinities and values from 1e15 on go to the other
  // branch; the bound keeps the cast within the range of int64_t.
  if (std::isfinite(rate) && rate == std::floor(rate) && std::fabs(rate) < 1e15) {
    return IntToStrA(static_cast<int64_t>(rate));
  }
  char buf[64];
  // Keeps six significant digits: 22050.5 stays "22050.5", longer fractions are rounded.
  std::snprintf(buf, sizeof buf, "%g", rate);
  return buf;
}

// The text of a failed open, with the host's details where PortAudio has them.
AnsiString OpenErrorText(TPortAudioBinding& pa, PaError code, double sampleRate) {
  AnsiString text = PaErrorTextA(pa, code);
  if (code == paUnanticipatedHostError) {
    // The record describes the latest host error, so it is read straight after the failed open.
    const PaHostErrorInfo* host = pa.GetLastHostErrorInfo();
    if (host != nullptr) {
      AnsiString apiName;
      const PaHostApiIndex api = pa.HostApiTypeIdToHostApiIndex(host->hostApiType);
      // A negative result is an error code and no index. The name then stays empty, and the host's
      // error number is still reported.
      if (api >= 0) {
        const PaHostApiInfo* info = pa.GetHostApiInfo(api);
        if (info != nullptr) apiName = SafeText(info->name);
      }
      text += "; " + apiName + ": error " + IntToStrA(host->errorCode);
      const AnsiString hostText = SafeText(host->errorText);
      if (!hostText.empty()) text += ": " + hostText;
    }
  } else if (code == paInvalidSampleRate) {
    text += ": " + RateText(sampleRate);
  }
  return text;
}

}  // namespace

AnsiString PaErrorTextA(TPortAudioBinding& pa, PaError code) { return SafeText(pa.GetErrorText(code)); }

UnicodeString PaErrorText(TPortAudioBinding& pa, PaError code) {
  return AnsiToUnicodeRaw(PaErrorTextA(pa, code));
}

const PaDeviceInfo& PaDeviceInfoChecked(TPortAudioBinding& pa, PaDeviceIndex device) {
  // A negative index, such as paNoDevice (-1), is refused here and does not reach the binding.
  const PaDeviceInfo* info = device >= 0 ? pa.GetDeviceInfo(device) : nullptr;
  if (info == nullptr) throw EPortAudioException("invalid device index");
  // The reference is to the binding's own record, so it holds only as long as the binding keeps
  // that record.
  return *info;
}

void PaOpenStreamChecked(TPortAudioBinding& pa, PaStream** stream, const PaStreamParameters* input,
                         const PaStreamParameters* output, double sampleRate,
                         unsigned long framesPerBuffer, PaStreamFlags flags,
                         PaStreamCallback* callback, void* userData) {
  const PaError rc =
      pa.OpenStream(stream, input, output, sampleRate, framesPerBuffer, flags, callback, userData);
  if (rc != paNoError) {
    // The caller's handle is cleared before the raise, so that code cleaning up afterwards does
    // not take a leftover value for an open stream.
    if (stream != nullptr) *stream = nullptr;
    throw EPortAudioException(AnsiToUnicodeRaw(OpenErrorText(pa, rc, sampleRate)));
  }
}

// A failed start leaves the stream open; closing it remains the caller's task.
void PaStartStreamChecked(TPortAudioBinding& pa, PaStream* stream) {
  const PaError rc = pa.StartStream(stream);
  if (rc != paNoError) throw EPortAudioException(PaErrorText(pa, rc));
}

const PaStreamInfo& PaStreamInfoChecked(TPortAudioBinding& pa, PaStream* stream) {
  // A null stream gets the same exception as one the binding has no information for.
  const PaStreamInfo* info = stream != nullptr ? pa.GetStreamInfo(stream) : nullptr;
  if (info == nullptr) throw EPortAudioException("Invalid PA stream");
  return *info;
}

void PaStreamParameters_Set(PaStreamParameters& params, PaDeviceIndex device, int channels,
                            PaSampleFormat sampleFormat, PaTime suggestedLatency) noexcept {
  params.device = device;
  params.channelCount = channels;
  params.sampleFormat = sampleFormat;
  params.suggestedLatency = suggestedLatency;
  // Set explicitly, because the caller's record may hold an indeterminate pointer that PortAudio
  // would otherwise follow.
  params.hostApiSpecificStreamInfo = nullptr;
}

void PaDeviceInfo_Get(const PaDeviceInfo& info, TPaDeviceInfoFields& fields) {
  fields.Name = SafeText(info.name);
  fields.HostApi = info.hostApi;
  fields.MaxInputChannels = info.maxInputChannels;
  fields.MaxOutputChannels = info.maxOutputChannels;
  fields.DefaultLowInputLatency = info.defaultLowInputLatency;
  fields.DefaultLowOutputLatency = info.defaultLowOutputLatency;
  fields.DefaultHighInputLatency = info.defaultHighInputLatency;
  fields.DefaultHighOutputLatency = info.defaultHighOutputLatency;
  fields.DefaultSampleRate = info.defaultSampleRate;
}

void PaStreamInfo_Get(const PaStreamInfo& info, PaTime& inputLatency, PaTime& outputLatency,
                      double& sampleRate) noexcept {
  inputLatency = info.inputLatency;
  outputLatency = info.outputLatency;
  sampleRate = info.sampleRate;
}
