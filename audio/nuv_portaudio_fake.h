// A sound system of our own behind the PortAudio binding, without PortAudio:
// host APIs and devices as the caller lists them, blocking 16-bit mono
// streams, and failures on demand. It serves the paths a real card cannot
// show when asked (open and start failures, read and write errors, an
// unanticipated host error, an invalid sample rate, a device that keeps
// failing, a read or write that never returns), and runs the audio thread
// without a card, for tests and benchmarks.
//
// Time: the fake keeps a virtual millisecond clock (Clock()) that every read
// and write advances by the audio it moved, as a card would; give the same
// clock to the audio thread and its timing follows the audio exactly.
// Optional pacing (SetPacing) also makes reads and writes take real time.
// With an output buffer (SetOutputBufferMs) a write returns at once while the
// buffer has room and waits (the clock moving on) only for the room it
// lacks; the buffer plays out as the clock moves, and the write-available
// count says how much room there is, as on a card.
//
// Devices that come and go: a device can be lost (its streams fail every
// read and write, its opens fail) and regained. By default the device list
// is live, as the caller builds it. With SetDeviceTableAtInitialize the
// list is what PortAudio would show: the devices present at the last
// Initialize, numbered anew each time, so that a device added or regained
// later is seen only after the sound system is initialised again.
//
// Every member may be called from any thread; the script can change while
// streams run.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/nuv_portaudio.h"

class TPortAudioFake final : public TPortAudioBinding {
 public:
  // Fills `count` captured frames; frameIndex counts frames since the
  // stream started, rate is the stream's rate.
  using TCaptureSource =
      std::function<void(int16_t* frames, unsigned long count, double rate, uint64_t frameIndex)>;

  // One successful open, as the caller asked for it.
  struct TOpenRecord {
    PaDeviceIndex Device = paNoDevice;
    bool Input = false;
    int Channels = 0;
    PaSampleFormat Format = 0;
    PaTime SuggestedLatency = 0;
    bool HostSpecific = false;
    double Rate = 0;
    unsigned long FramesPerBuffer = 0;
    PaStreamFlags Flags = 0;
    bool Callback = false;
    TTickMs AtMs = 0;  // the virtual clock when it opened
  };

  struct TCounts {
    int Initialize = 0;
    int Terminate = 0;
    int Open = 0;  // successful opens
    int Start = 0;
    int Stop = 0;
    int Abort = 0;
    int Close = 0;
    int Read = 0;
    int Write = 0;
    int OpenNow = 0;  // streams open and not yet closed
    int OpenRefused = 0;  // opens of a lost device
  };

  TPortAudioFake();
  ~TPortAudioFake() override;
  TPortAudioFake(const TPortAudioFake&) = delete;
  TPortAudioFake& operator=(const TPortAudioFake&) = delete;

  // ---- devices
  PaHostApiIndex AddHostApi(const AnsiString& name, PaHostApiTypeId type = paALSA);
  // A device of a host API; its global index is the order of creation.
  // Latencies default to 10 ms (low input) and 50 ms (high output).
  PaDeviceIndex AddDevice(PaHostApiIndex hostApi, const AnsiString& name, int maxInputChannels,
                          int maxOutputChannels);
  void SetDeviceLatency(PaDeviceIndex device, PaTime lowInput, PaTime highOutput);
  // The rates the device opens at; empty (the default) accepts any rate.
  // Another rate fails the open with paInvalidSampleRate.
  void SetDeviceRates(PaDeviceIndex device, std::vector<double> rates);
  // A typical card: an "ALSA" host API (created when missing) and one device
  // with one input and one output channel. Returns the device.
  PaDeviceIndex AddAlsaCard(const AnsiString& name);
  // The list as PortAudio shows it: fixed at each Initialize (see above).
  // Off by default. The device numbers the other members take are those
  // AddDevice returned, whatever the list shows.
  void SetDeviceTableAtInitialize(bool on);
  // The device is gone: opens of it fail with openError, its open streams
  // fail every read and write with streamError (and move nothing), and an
  // Initialize no longer lists it. Regained: it opens and lists again.
  void LoseDevice(PaDeviceIndex device, PaError openError = paDeviceUnavailable,
                  PaError streamError = paUnanticipatedHostError);
  void RegainDevice(PaDeviceIndex device);
  // Every device at once: the sound system has gone (or is back).
  void LoseAllDevices(PaError openError = paDeviceUnavailable,
                      PaError streamError = paUnanticipatedHostError);
  void RegainAllDevices();

  // ---- results
  void SetInitializeResult(PaError code);
  // Written to standard error by Initialize, as a real sound system does.
  void SetInitializeNoise(const AnsiString& text);
  // The next `times` opens (-1: every open) fail with code.
  void FailOpen(PaError code, int times = -1);
  // What GetLastHostErrorInfo reports.
  void SetHostError(PaHostApiTypeId type, long code, const AnsiString& text);
  // The next `times` starts (-1: every start) fail with code.
  void FailStart(PaError code, int times = -1);
  // GetStreamInfo gives no information.
  void SetStreamInfoMissing(bool missing);
  // The latency streams report (seconds; negative values are passed on).
  // Default: the latency the open suggested.
  void SetStreamLatency(PaTime latency);
  void ClearStreamLatency();
  // Results of the next reads (writes), in order; the audio still moves.
  void QueueReadResults(const std::vector<PaError>& results);
  void QueueWriteResults(const std::vector<PaError>& results);
  // Every read (write) from now fails with code and moves nothing;
  // paNoError ends it.
  void FailReads(PaError code);
  void FailWrites(PaError code);

  // ---- audio
  // Default: silence.
  void SetCaptureSource(TCaptureSource source);
  // Written frames are kept (default) or only counted.
  void SetRecordWrites(bool record);
  std::vector<int16_t> Written() const;
  uint64_t WrittenFrames() const;
  void ClearWritten();
  // 0 (default): reads and writes return at once; 1: they take as long as
  // the audio they move; 10: a tenth of that.
  void SetPacing(double speed);
  // Output streams opened from now have a buffer of ms (0, the default: no
  // buffer; every write takes as long as its audio).
  void SetOutputBufferMs(uint32_t ms);
  // Input streams get their audio in bursts of ms, as from an idle sound
  // server: the read-available count grows by a burst each ms of the clock,
  // and a read of more than is there waits (as held) until the clock has
  // moved on far enough. 0 (the default): the audio is always there; set
  // back to 0, it releases a read that waits.
  void SetCaptureBurstMs(uint32_t ms);
  // While held, reads (writes, opens) wait inside the call until released.
  void HoldReads(bool hold);
  void HoldWrites(bool hold);
  void HoldOpens(bool hold);
  // With a budget, reads and writes move only the frames granted to them:
  // a call that needs more waits inside (and counts as held) until it is
  // granted. A card driven by its user, for exact amounts of audio.
  void SetBudget(bool on);
  void GrantFrames(uint64_t frames);
  // Waits until a call waits for frames that have not been granted; false
  // after timeoutMs.
  bool WaitBudgetSpent(int timeoutMs);
  // Waits until a call waits in a hold or for budget; false after timeoutMs.
  bool WaitHeld(int timeoutMs);

  // ---- time
  TTickMs NowMs() const;
  TTickSource Clock();
  void SetNowMs(TTickMs now);
  void AdvanceMs(uint32_t ms);

  // ---- what happened
  TCounts Counts() const;
  std::vector<TOpenRecord> Opens() const;

  // ---- the binding
  PaError Initialize() override;
  PaError Terminate() override;
  const char* GetErrorText(PaError code) override;
  const PaHostErrorInfo* GetLastHostErrorInfo() override;
  PaHostApiIndex GetHostApiCount() override;
  const PaHostApiInfo* GetHostApiInfo(PaHostApiIndex hostApi) override;
  PaHostApiIndex HostApiTypeIdToHostApiIndex(PaHostApiTypeId type) override;
  PaDeviceIndex HostApiDeviceIndexToDeviceIndex(PaHostApiIndex hostApi,
                                                int hostApiDeviceIndex) override;
  PaDeviceIndex GetDeviceCount() override;
  const PaDeviceInfo* GetDeviceInfo(PaDeviceIndex device) override;
  PaError OpenStream(PaStream** stream, const PaStreamParameters* input,
                     const PaStreamParameters* output, double sampleRate,
                     unsigned long framesPerBuffer, PaStreamFlags flags,
                     PaStreamCallback* callback, void* userData) override;
  PaError StartStream(PaStream* stream) override;
  PaError StopStream(PaStream* stream) override;
  PaError AbortStream(PaStream* stream) override;
  PaError CloseStream(PaStream* stream) override;
  const PaStreamInfo* GetStreamInfo(PaStream* stream) override;
  PaError ReadStream(PaStream* stream, void* buffer, unsigned long frames) override;
  PaError WriteStream(PaStream* stream, const void* buffer, unsigned long frames) override;
  // Input: the frames a read takes at once (with bursts, what the last
  // burst brought; without, a great many). Output with a buffer: its free
  // room; without, 0.
  signed long GetStreamReadAvailable(PaStream* stream) override;
  signed long GetStreamWriteAvailable(PaStream* stream) override;

 private:
  struct THostApi;
  struct TDevice;
  struct TStream;

  TStream* FindStream(PaStream* stream) const;  // lock held
  // The list as the binding shows it (lock held): rebuilt on every change
  // when live, at Initialize otherwise.
  void RebuildTable();
  // The device behind a listed index; nullptr when none.
  TDevice* ListedDevice(PaDeviceIndex device) const;
  // Plays the stream's buffer out up to the clock.
  void PlayOut(TStream& s) const;
  // Input with bursts: the frames delivered and not yet read.
  double Delivered(const TStream& s) const;
  void MoveMs(double ms, std::unique_lock<std::mutex>& lock);
  void Move(double rate, unsigned long frames, std::unique_lock<std::mutex>& lock);
  bool WaitWhileHeld(bool TPortAudioFake::*hold, std::unique_lock<std::mutex>& lock);
  void WaitForBudget(unsigned long frames, std::unique_lock<std::mutex>& lock);

  mutable std::mutex f_Lock;
  std::condition_variable f_Changed;
  std::vector<std::unique_ptr<THostApi>> f_HostApis;
  std::vector<std::unique_ptr<TDevice>> f_Devices;
  std::vector<std::unique_ptr<TStream>> f_Streams;
  bool f_TableAtInitialize = false;
  std::vector<PaHostApiInfo> f_ListedApis;
  std::vector<std::vector<PaDeviceIndex>> f_ListedApiDevices;  // listed numbers
  std::vector<size_t> f_Listed;  // listed number -> device
  uint32_t f_OutputBufferMs = 0;
  uint32_t f_CaptureBurstMs = 0;
  PaError f_InitializeResult = paNoError;
  AnsiString f_InitializeNoise;
  PaError f_OpenError = paNoError;
  int f_OpenErrorTimes = 0;
  PaError f_StartError = paNoError;
  int f_StartErrorTimes = 0;
  PaHostErrorInfo f_HostError{};
  AnsiString f_HostErrorText;
  bool f_StreamInfoMissing = false;
  bool f_HaveStreamLatency = false;
  PaTime f_StreamLatency = 0;
  std::vector<PaError> f_ReadResults;
  std::vector<PaError> f_WriteResults;
  PaError f_ReadFailure = paNoError;
  PaError f_WriteFailure = paNoError;
  TCaptureSource f_Source;
  bool f_RecordWrites = true;
  std::vector<int16_t> f_Written;
  uint64_t f_WrittenFrames = 0;
  double f_Pacing = 0;
  bool f_HoldReads = false;
  bool f_HoldWrites = false;
  bool f_HoldOpens = false;
  bool f_Budgeted = false;
  uint64_t f_Budget = 0;
  uint64_t f_BudgetWanted = 0;  // of the call waiting for budget; 0 for none
  int f_Held = 0;
  double f_NowMs;
  TCounts f_Counts;
  std::vector<TOpenRecord> f_Opens;
};
