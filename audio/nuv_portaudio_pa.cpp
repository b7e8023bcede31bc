// The real binding: every member calls the PortAudio routine of its name.
// Built into its own library (jix_portaudio), the only one that links
// PortAudio.
#include "audio/nuv_portaudio.h"

namespace {

// Holds no data, so one object can serve every caller. Results, errors and pointers pass through
// unchanged and no argument is checked first, so PortAudio's own rules on call order and lifetimes
// apply.
class TPortAudioReal final : public TPortAudioBinding {
 public:
  // PortAudio counts successful initialisations, so each needs its own Terminate before the
  // library shuts down. Creating or destroying this object does neither.
  PaError Initialize() override { return Pa_Initialize(); }
  PaError Terminate() override { return Pa_Terminate(); }
  const char* GetErrorText(PaError code) override { return Pa_GetErrorText(code); }
  const PaHostErrorInfo* GetLastHostErrorInfo() override { return Pa_GetLastHostErrorInfo(); }

  PaHostApiIndex GetHostApiCount() override { return Pa_GetHostApiCount(); }
  // The records returned here and by GetDeviceInfo belong to PortAudio: callers must not free them
  // or use them after the final Terminate.
  const PaHostApiInfo* GetHostApiInfo(PaHostApiIndex hostApi) override {
    return Pa_GetHostApiInfo(hostApi);
  }
  PaHostApiIndex HostApiTypeIdToHostApiIndex(PaHostApiTypeId type) override {
    return Pa_HostApiTypeIdToHostApiIndex(type);
  }
  PaDeviceIndex HostApiDeviceIndexToDeviceIndex(PaHostApiIndex hostApi,
                                                int hostApiDeviceIndex) override {
    return Pa_HostApiDeviceIndexToDeviceIndex(hostApi, hostApiDeviceIndex);
  }
  PaDeviceIndex GetDeviceCount() override { return Pa_GetDeviceCount(); }
  const PaDeviceInfo* GetDeviceInfo(PaDeviceIndex device) override {
    return Pa_GetDeviceInfo(device);
  }

  PaError OpenStream(PaStream** stream, const PaStreamParameters* input,
                     const PaStreamParameters* output, double sampleRate,
                     unsigned long framesPerBuffer, PaStreamFlags flags,
                     PaStreamCallback* callback, void* userData) override {
    // A null callback opens a blocking stream, the kind ReadStream and WriteStream work on; input
    // or output, but not both, may be null.
    return Pa_OpenStream(stream, input, output, sampleRate, framesPerBuffer, flags, callback,
                         userData);
  }
  PaError StartStream(PaStream* stream) override { return Pa_StartStream(stream); }
  PaError StopStream(PaStream* stream) override { return Pa_StopStream(stream); }
  PaError AbortStream(PaStream* stream) override { return Pa_AbortStream(stream); }
  PaError CloseStream(PaStream* stream) override { return Pa_CloseStream(stream); }
  const PaStreamInfo* GetStreamInfo(PaStream* stream) override { return Pa_GetStreamInfo(stream); }
  PaError ReadStream(PaStream* stream, void* buffer, unsigned long frames) override {
    return Pa_ReadStream(stream, buffer, frames);
  }
  PaError WriteStream(PaStream* stream, const void* buffer, unsigned long frames) override {
    return Pa_WriteStream(stream, buffer, frames);
  }
  signed long GetStreamReadAvailable(PaStream* stream) override {
    // A negative result is an error code, here and in GetStreamWriteAvailable, so test the sign
    // before using it as a frame count.
    return Pa_GetStreamReadAvailable(stream);
  }
  signed long GetStreamWriteAvailable(PaStream* stream) override {
    return Pa_GetStreamWriteAvailable(stream);
  }
};

}  // namespace

TPortAudioBinding& PortAudioRealBinding() {
  // Built on the first call, which C++ makes thread-safe, and shared by later ones; the caller
  // must not delete it.
  static TPortAudioReal real;
  return real;
}
