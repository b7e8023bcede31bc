// The process's sound system: PortAudio's initialisation and the two lists of
// sound devices, capture and playback, each device named by a unique text
// that users write into the configuration (InDevice, OutDevice).
//
// Thread-safe: the lists are rebuilt and searched under a lock, because the
// audio thread looks devices up when it reopens a failed stream while the
// manager may start another one.
//
// PortAudio lists the devices that were there when it was initialised: a
// sound server that starts later, or a card plugged in, shows only after it
// is initialised again (Reinitialize). That ends every stream it has open,
// so it is refused while a stream of this sound system is open or being
// opened; the audio thread tells of its streams (StreamOpening and
// StreamClosed) and initialises again only while it has none.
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

  // Rebuilds both lists from the sound system's host APIs "OSS" and "ALSA";
  // returns the generation they come from (see Generation).
  uint32_t RefreshDevices();
  // Terminates the sound system, initialises it again (standard error to
  // /dev/null, as at the start) and rebuilds the lists. False, and nothing
  // done, while a stream is open or being opened. When the initialisation
  // fails the lists stay empty, and the next call tries again.
  bool Reinitialize();
  // Counts the initialisations: a device index of an earlier generation
  // may name another device, or none.
  uint32_t Generation() const;
  // A stream of this sound system is about to be opened; StreamClosed once
  // it is closed again, or its open failed.
  void StreamOpening();
  void StreamClosed();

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
  PaError InitResult() const;
  TPortAudioBinding& Binding() const noexcept { return f_Pa; }

 private:
  PaError InitializeQuietly();

  TPortAudioBinding& f_Pa;
  // The sound system itself: its initialisation, the enumeration and the
  // count of streams, one at a time.
  mutable std::mutex f_SystemLock;
  PaError f_InitResult;
  uint32_t f_Generation = 0;
  int32_t f_Streams = 0;
  mutable std::mutex f_Lock;  // the lists
  TPaRTNamesArr f_Capture;
  TPaRTNamesArr f_Playback;
};
