// The process's sound system: PortAudio's initialisation and the two lists of
// sound devices, capture and playback, each device named by a unique text
// that users write into the configuration (InDevice, OutDevice).
//
// Thread-safe: the lists are rebuilt and searched under a lock, because the
// audio thread looks devices up when it reopens a failed stream while the
// manager may start another one.
#pragma once

#include <mutex>
#include <vector>

#include "audio/nuv_jix_paudio_rttypes.h"
#include "audio/nuv_portaudio.h"

class TJIXAudioRT {
 public:
  // Initialises the sound system with standard error sent to /dev/null for
  // the call (PortAudio's probes print to it), then lists the devices. A
  // failed initialisation raises EPortAudioException with PortAudio's text.
  // The binding must outlive the object; the default is the real PortAudio
  // binding, which lives in library jix_portaudio.
  explicit TJIXAudioRT(TPortAudioBinding& binding = PortAudioRealBinding());
  // Terminates the sound system.
  ~TJIXAudioRT();
  TJIXAudioRT(const TJIXAudioRT&) = delete;
  TJIXAudioRT& operator=(const TJIXAudioRT&) = delete;

  // Rebuilds both lists from the sound system's host APIs "OSS" and "ALSA".
  void RefreshDevices();

  int32_t CaptureDeviceCount() const;
  int32_t PlaybackDeviceCount() const;
  // The unique names, in list order.
  void GetCaptureDeviceNames(std::vector<UnicodeString>& names) const;
  void GetPlaybackDeviceNames(std::vector<UnicodeString>& names) const;
  // Copies of the lists.
  TPaRTNamesArr CaptureDevices() const;
  TPaRTNamesArr PlaybackDevices() const;

  // Global device index of the first record whose unique name equals name
  // exactly; -1 when none.
  int32_t FindCaptureDevice(const UnicodeString& name) const;
  int32_t FindPlaybackDevice(const UnicodeString& name) const;
  // The same by host API name + ":" + trimmed device name.
  int32_t FindCaptureDeviceTrimmed(const UnicodeString& name) const;
  int32_t FindPlaybackDeviceTrimmed(const UnicodeString& name) const;

  // 0: the sound system is initialised.
  PaError InitResult() const noexcept { return f_InitResult; }
  TPortAudioBinding& Binding() const noexcept { return f_Pa; }

 private:
  TPortAudioBinding& f_Pa;
  PaError f_InitResult;
  mutable std::mutex f_Lock;
  TPaRTNamesArr f_Capture;
  TPaRTNamesArr f_Playback;
};
