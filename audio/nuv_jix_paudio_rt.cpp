/*
 * Keeps PortAudio initialised for the object's lifetime and turns its host APIs and devices into a
 * capture list and a playback list that are searched by name. RefreshDevices builds both lists
 * from PortAudio, and the counts, copies and finders read only the stored lists. One mutex
 * serialises initialisation, enumeration, the stream count and the generation; a second guards
 * just the lists, so lookups need not wait for an enumeration. Where both are held, the system
 * lock is taken first.
 */
#include "audio/nuv_jix_paudio_rt.h"

#include "foundation/nuv_ansi_unicode_converter.h"

namespace {

// Stored indexes are never negative, because RefreshDevices skips such devices, so -1 cannot be
// mistaken for a hit.
int32_t FindUnique(const TPaRTNamesArr& list, const UnicodeString& name) {
  for (const auto& r : list) {
    if (r.UniqueName == name) return r.DeviceIndex;
  }
  return -1;
}

// Trimmed names are not made unique: if "ALSA:USB" and "ALSA:USB " are both listed, the earlier
// record wins.
int32_t FindTrimmed(const TPaRTNamesArr& list, const UnicodeString& name) {
  for (const auto& r : list) {
    if (r.FullTrimmedName == name) return r.DeviceIndex;
  }
  return -1;
}

void Names(const TPaRTNamesArr& list, std::vector<UnicodeString>& names) {
  names.clear();
  names.reserve(list.size());
  for (const auto& r : list) names.push_back(r.UniqueName);
}

}  // namespace

PaError TJIXAudioRT::InitializeQuietly() {
  // The probes of the sound libraries write to standard error; the saved
  // descriptor is put back and closed afterwards.
  const int saved = RedirectStdErrToNull();
  const PaError rc = f_Pa.Initialize();
  RestoreStdErr(saved);
  return rc;
}

TJIXAudioRT::TJIXAudioRT(TPortAudioBinding& binding) : f_Pa(binding) {
  f_InitResult = InitializeQuietly();
  if (f_InitResult != paNoError) throw EPortAudioException(PaErrorText(f_Pa, f_InitResult));
  try {
    // The destructor does not run when a constructor throws, so a failure here has to end
    // PortAudio in the handler below.
    RefreshDevices();
  } catch (...) {
    (void)f_Pa.Terminate();
    throw;
  }
}

TJIXAudioRT::~TJIXAudioRT() {
  {
    std::lock_guard<std::mutex> lock(f_Lock);
    f_Capture.clear();
    f_Playback.clear();
  }
  std::lock_guard<std::mutex> system(f_SystemLock);
  // Terminate pairs with a successful Initialize only; after a failed Reinitialize there is
  // nothing to end.
  if (f_InitResult == paNoError) (void)f_Pa.Terminate();
}

PaError TJIXAudioRT::InitResult() const {
  std::lock_guard<std::mutex> system(f_SystemLock);
  return f_InitResult;
}

uint32_t TJIXAudioRT::Generation() const {
  std::lock_guard<std::mutex> system(f_SystemLock);
  return f_Generation;
}

// Counted before the open itself: the call waits while Reinitialize holds the lock, and once
// counted it makes Reinitialize refuse.
void TJIXAudioRT::StreamOpening() {
  std::lock_guard<std::mutex> system(f_SystemLock);
  ++f_Streams;
}

void TJIXAudioRT::StreamClosed() {
  std::lock_guard<std::mutex> system(f_SystemLock);
  if (f_Streams > 0) --f_Streams;
}

// True means only that the attempt was made; InitResult tells whether it succeeded. The generation
// advances even on failure, since the old indexes are void either way.
bool TJIXAudioRT::Reinitialize() {
  {
    std::lock_guard<std::mutex> system(f_SystemLock);
    if (f_Streams > 0) return false;
    if (f_InitResult == paNoError) (void)f_Pa.Terminate();
    f_InitResult = InitializeQuietly();
    // The block ends here because RefreshDevices takes the same non-recursive mutex and would
    // deadlock.
    ++f_Generation;
  }
  (void)RefreshDevices();
  return true;
}

uint32_t TJIXAudioRT::RefreshDevices() {
  // Built in locals, so lookups keep seeing the previous lists until the swap at the end.
  TPaRTNamesArr capture;
  TPaRTNamesArr playback;
  std::lock_guard<std::mutex> system(f_SystemLock);
  const uint32_t generation = f_Generation;
  // Without an initialised sound system there is nothing to ask.
  const PaHostApiIndex apis = f_InitResult == paNoError ? f_Pa.GetHostApiCount() : 0;
  for (PaHostApiIndex h = 0; h < apis; ++h) {
    const PaHostApiInfo* api = f_Pa.GetHostApiInfo(h);
    if (api == nullptr || api->name == nullptr || !IsListedHostApi(api->name)) continue;
    const UnicodeString apiName = AnsiToUnicodeRaw(api->name);
    for (int i = 0; i < api->deviceCount; ++i) {
      const PaDeviceIndex g = f_Pa.HostApiDeviceIndexToDeviceIndex(h, i);
      // Negative values are PortAudio error codes, and larger ones would not fit the record's
      // 16-bit field.
      if (g < 0 || g > INT16_MAX) continue;
      const PaDeviceInfo* info = f_Pa.GetDeviceInfo(g);
      if (info == nullptr) continue;
      TPaRTNameRec r;
      r.HostApiIndex = static_cast<int16_t>(h);
      r.HostApiDeviceIndex = static_cast<int16_t>(i);
      r.DeviceIndex = static_cast<int16_t>(g);
      r.HostApiName = apiName;
      r.DeviceName = info->name != nullptr ? Utf8ToUnicode(info->name) : UnicodeString();
      r.TrimmedName = TrimU(r.DeviceName);
      r.FullName = apiName + u":" + r.DeviceName;
      r.FullTrimmedName = apiName + u":" + r.TrimmedName;
      r.UniqueName = r.FullName;
      // A device with inputs and outputs enters both lists, and each list is numbered separately:
      // two "ALSA:USB" capture devices become "ALSA:USB {1}" and "ALSA:USB {2}", while a single
      // playback one stays "ALSA:USB".
      if (info->maxInputChannels > 0) capture.push_back(r);
      if (info->maxOutputChannels > 0) playback.push_back(r);
    }
    // The next host API index would overflow the 16-bit field.
    if (h >= INT16_MAX) break;
  }
  MakeUniqueNames(capture);
  MakeUniqueNames(playback);
  // Still under the system's lock: lists of an older generation never
  // replace newer ones.
  std::lock_guard<std::mutex> lock(f_Lock);
  f_Capture = std::move(capture);
  f_Playback = std::move(playback);
  return generation;
}

int32_t TJIXAudioRT::CaptureDeviceCount() const {
  std::lock_guard<std::mutex> lock(f_Lock);
  return static_cast<int32_t>(f_Capture.size());
}

int32_t TJIXAudioRT::PlaybackDeviceCount() const {
  std::lock_guard<std::mutex> lock(f_Lock);
  return static_cast<int32_t>(f_Playback.size());
}

void TJIXAudioRT::GetCaptureDeviceNames(std::vector<UnicodeString>& names) const {
  std::lock_guard<std::mutex> lock(f_Lock);
  Names(f_Capture, names);
}

void TJIXAudioRT::GetPlaybackDeviceNames(std::vector<UnicodeString>& names) const {
  std::lock_guard<std::mutex> lock(f_Lock);
  Names(f_Playback, names);
}

// The copy is made before the lock is released, so a later refresh does not alter it.
TPaRTNamesArr TJIXAudioRT::CaptureDevices() const {
  std::lock_guard<std::mutex> lock(f_Lock);
  return f_Capture;
}

TPaRTNamesArr TJIXAudioRT::PlaybackDevices() const {
  std::lock_guard<std::mutex> lock(f_Lock);
  return f_Playback;
}

// The index belongs to the generation of the current list, which this call does not report.
int32_t TJIXAudioRT::FindCaptureDevice(const UnicodeString& name) const {
  std::lock_guard<std::mutex> lock(f_Lock);
  return FindUnique(f_Capture, name);
}

int32_t TJIXAudioRT::FindPlaybackDevice(const UnicodeString& name) const {
  std::lock_guard<std::mutex> lock(f_Lock);
  return FindUnique(f_Playback, name);
}

int32_t TJIXAudioRT::FindCaptureDeviceTrimmed(const UnicodeString& name) const {
  std::lock_guard<std::mutex> lock(f_Lock);
  return FindTrimmed(f_Capture, name);
}

int32_t TJIXAudioRT::FindPlaybackDeviceTrimmed(const UnicodeString& name) const {
  std::lock_guard<std::mutex> lock(f_Lock);
  return FindTrimmed(f_Playback, name);
}
