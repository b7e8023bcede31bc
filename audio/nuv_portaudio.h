// The thin binding over PortAudio: the seam through which the program reaches
// the sound system, and the checked routines that turn PortAudio's error codes
// into texts and raise EPortAudioException.
//
// TPortAudioBinding has the PortAudio calls the program makes, one virtual
// member each, with PortAudio's own types and results. Two implementations:
// - PortAudioRealBinding() calls PortAudio. It is defined in its own library
//   (jix_portaudio), so that only what really opens a sound card links
//   PortAudio; whoever uses it links that library.
// - TPortAudioFake (audio/nuv_portaudio_fake.h) is a scriptable sound system
//   without PortAudio, for the error paths a real card cannot show on demand
//   and for running the audio thread without a card.
// The audio classes take the binding as a parameter; it must outlive them.
#pragma once

#include <portaudio.h>

#include <cstdint>

#include "foundation/nuv_types.h"

NUV_DECLARE_EXCEPTION(EPortAudioException, Exception);

class TPortAudioBinding {
 public:
  virtual ~TPortAudioBinding() = default;

  virtual PaError Initialize() = 0;
  virtual PaError Terminate() = 0;
  virtual const char* GetErrorText(PaError code) = 0;
  virtual const PaHostErrorInfo* GetLastHostErrorInfo() = 0;

  virtual PaHostApiIndex GetHostApiCount() = 0;
  virtual const PaHostApiInfo* GetHostApiInfo(PaHostApiIndex hostApi) = 0;
  virtual PaHostApiIndex HostApiTypeIdToHostApiIndex(PaHostApiTypeId type) = 0;
  virtual PaDeviceIndex HostApiDeviceIndexToDeviceIndex(PaHostApiIndex hostApi,
                                                        int hostApiDeviceIndex) = 0;
  virtual PaDeviceIndex GetDeviceCount() = 0;
  virtual const PaDeviceInfo* GetDeviceInfo(PaDeviceIndex device) = 0;

  virtual PaError OpenStream(PaStream** stream, const PaStreamParameters* input,
                             const PaStreamParameters* output, double sampleRate,
                             unsigned long framesPerBuffer, PaStreamFlags flags,
                             PaStreamCallback* callback, void* userData) = 0;
  virtual PaError StartStream(PaStream* stream) = 0;
  virtual PaError StopStream(PaStream* stream) = 0;
  virtual PaError AbortStream(PaStream* stream) = 0;
  virtual PaError CloseStream(PaStream* stream) = 0;
  virtual const PaStreamInfo* GetStreamInfo(PaStream* stream) = 0;
  // Blocking reads and writes of 16-bit mono frames.
  virtual PaError ReadStream(PaStream* stream, void* buffer, unsigned long frames) = 0;
  virtual PaError WriteStream(PaStream* stream, const void* buffer, unsigned long frames) = 0;
  // Frames a read (write) would take without waiting; a negative PaError
  // when the stream cannot say.
  virtual signed long GetStreamReadAvailable(PaStream* stream) = 0;
  virtual signed long GetStreamWriteAvailable(PaStream* stream) = 0;
};

// The binding that calls PortAudio (library jix_portaudio).
TPortAudioBinding& PortAudioRealBinding();

// ---------------------------------------------------------------------------
// Checked routines.

// PortAudio's text for an error code, as 8-bit text and as text.
AnsiString PaErrorTextA(TPortAudioBinding& pa, PaError code);
UnicodeString PaErrorText(TPortAudioBinding& pa, PaError code);

// The device's information; "invalid device index" when PortAudio has none.
const PaDeviceInfo& PaDeviceInfoChecked(TPortAudioBinding& pa, PaDeviceIndex device);

// Opens a stream. On failure raises with PortAudio's text; for an
// unanticipated host error "; " + host API name + ": error " + the host's
// code follows (and ": " + the host's text when it has one), for an invalid
// sample rate ": " + the requested rate.
void PaOpenStreamChecked(TPortAudioBinding& pa, PaStream** stream, const PaStreamParameters* input,
                         const PaStreamParameters* output, double sampleRate,
                         unsigned long framesPerBuffer, PaStreamFlags flags,
                         PaStreamCallback* callback = nullptr, void* userData = nullptr);
// Starts a stream; raises with PortAudio's text.
void PaStartStreamChecked(TPortAudioBinding& pa, PaStream* stream);
// The stream's information; "Invalid PA stream" when PortAudio gives none.
const PaStreamInfo& PaStreamInfoChecked(TPortAudioBinding& pa, PaStream* stream);

// Fills a parameter record without host-specific information.
void PaStreamParameters_Set(PaStreamParameters& params, PaDeviceIndex device, int channels,
                            PaSampleFormat sampleFormat, PaTime suggestedLatency) noexcept;

// The fields of PortAudio's information records as separate values.
struct TPaDeviceInfoFields {
  AnsiString Name;
  PaHostApiIndex HostApi = 0;
  int MaxInputChannels = 0;
  int MaxOutputChannels = 0;
  PaTime DefaultLowInputLatency = 0;
  PaTime DefaultLowOutputLatency = 0;
  PaTime DefaultHighInputLatency = 0;
  PaTime DefaultHighOutputLatency = 0;
  double DefaultSampleRate = 0;
};
void PaDeviceInfo_Get(const PaDeviceInfo& info, TPaDeviceInfoFields& fields);
void PaStreamInfo_Get(const PaStreamInfo& info, PaTime& inputLatency, PaTime& outputLatency,
                      double& sampleRate) noexcept;
