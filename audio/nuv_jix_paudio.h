// The audio thread: it owns the sound card, opens one blocking stream at a
// time (capture or playback) and converts between the device's rate and the
// program's audio blocks (320 samples at 8000 Hz, 640 bytes, from the shared
// buffer pool).
//
// The manager is its only client. Its requests run on the manager's thread:
// each sets a request flag, wakes the thread and waits for the thread's
// acknowledgement. Blocks travel through one pointer ring: captured blocks
// towards the manager in CAPT_BACK and CAPT, blocks to play in PLAY.
//
// Capture (nuv_jix_paudio_capt.cpp): read a device buffer of Factor blocks,
// convert to 8000 Hz, meter, feed the DTMF decoder, deliver the blocks.
// Playback (nuv_jix_paudio_play.cpp): pre-roll silence, queued blocks at the
// device rate, silence when the device would otherwise run dry (once audio
// has played), played-out reports. Where the device tells how much it has
// (the read- and write-available counts), a buffer is read only once it is
// there and written only once it fits: the waits for the device happen on
// the thread's waiter, so that a stop is served at once, however the sound
// system paces its audio.
//
// A lost device. A stream whose reads or writes fail is reopened once after
// a back-off; when that fails too, or a start finds no device, the
// direction is failed (Failed()): the mode stays as the manager asked, no
// stream runs, and the thread tries the device again every RETRY_MS for as
// long as the mode asks for it, initialising the sound system again when
// the device is not listed (a sound server that came back, a card plugged
// in). Each direction reports once when it fails ("... is not available")
// and once when it is back; the attempts in between are silent. The
// manager takes a failed direction as stopped: PlayStart in PLAY without a
// stream starts afresh, as from STOP.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "audio/nuv_jix_dtmf.h"
#include "audio/nuv_jix_paudio_rt.h"
#include "audio/nuv_portaudio.h"
#include "audio/nuv_resample.h"
#include "foundation/nuv_buffer_ptr.h"
#include "foundation/nuv_fifo_ts.h"
#include "foundation/nuv_pool_buffers.h"
#include "foundation/nuv_thread.h"
#include "foundation/nuv_waiter2_socket.h"
#include "settings/nuv_jix_setup.h"

enum class TJIXAudioMode : uint8_t { STOP = 0, CAPT_BACK = 1, CAPT = 2, PLAY = 3 };
// "STOP", "CAPT_BACK", "CAPT", "PLAY"; "?" for any other value.
UnicodeString AudioModeName(TJIXAudioMode mode);

// The status word: bits 0..23 the level of the last buffer, the rest flags.
constexpr uint32_t AudioStatusLevelMask = 0x00FFFFFFu;
// CAPT: this buffer's blocks were delivered into the ring. PLAY: playback has
// finished (alone when the playback stream cannot be opened).
constexpr uint32_t AudioStatusCaptData = 0x1000000u;
// A pre-roll silence buffer was written, or a playback stop or write error
// was served.
constexpr uint32_t AudioStatusPreRoll = 0x4000000u;
// Nothing to play: one buffer of silence was written while waiting.
constexpr uint32_t AudioStatusPlayEmpty = 0x20000000u;
// Nothing to play and the output delay has passed: playback has finished.
constexpr uint32_t AudioStatusPlayedOut = 0x21000000u;
// CAPT_BACK, CAPT: the capture stream is lost and could not be opened
// again; nothing is captured until the device is back.
constexpr uint32_t AudioStatusFailed = 0x10000000u;

// 0 when count <= 0 or the sum of squares is below 0.0001; else twice the
// RMS, rounded (halves to even), at most 32767.
uint32_t CalcRmsLevel(const int16_t* samples, int32_t count) noexcept;

// The most blocks one call hands to the audio thread.
using TJIXAudioBlocks = TNuvPoolBlocks<64>;

class TJIXAudioPA final : public TNuvThread {
 public:
  static constexpr int32_t BLOCK_SAMPLES = 320;
  static constexpr int32_t BLOCK_BYTES = 640;
  static constexpr int32_t MAX_FACTOR = 5;
  static constexpr int32_t MAX_RATE = 48000;
  static constexpr int32_t RING_CAPACITY = 400;
  // Captured blocks kept in the ring: one second.
  static constexpr int32_t CAPTURE_WINDOW_BLOCKS = 25;
  static constexpr uint32_t START_TIMEOUT_MS = 1000;
  // Least time between two opens of a device that keeps failing.
  static constexpr uint32_t REOPEN_BACKOFF_MS = 1000;
  // A failed direction tries its device again this often.
  static constexpr uint32_t RETRY_MS = 3000;

  // Time for the tests: Clock gives the milliseconds of the last real write,
  // of the reopen back-off and of the retries of a failed device; Sleep
  // waits that long (interruptible: it returns early when woken), also while
  // the thread waits for the device (for room to play, for audio to read).
  // Both default to the real ones.
  struct TOptions {
    TTickSource Clock;
    std::function<void(TJIXAudioPA& self, uint32_t ms)> Sleep;
  };

  // Copies the settings it uses (factors clamped to 1..5, rates not
  // standard taken as 44100, the meter mode and the queue limit as their
  // validators give them), creates the ring, the waiters, the DTMF decoder
  // and its queue, calls onCreated with itself so that the owner can assign
  // the events, and starts the thread. Streams go through audioRT's binding.
  // audioRT and pool must outlive the object.
  TJIXAudioPA(TJIXAudioRT& audioRT, TNuvPoolBuffers& pool, const TJIXAudioParams& cfg,
              const std::function<void(TJIXAudioPA&)>& onCreated = {}, TOptions options = {});
  // Stops and joins the thread, then returns every block of the ring.
  ~TJIXAudioPA() override;

  // Marks the thread terminated and wakes it.
  void StopThread();

  // ---- requests (manager thread). A request made in a mode it does not
  // permit reports "<Request>: mode is <MODE>; must be ..." through
  // ReportError, which raises when OnError is not assigned.
  void CaptStart();
  void CaptStartBack();
  void CaptStop();
  void PlayStart(int32_t preRollMs, int32_t bufferLimitMs);
  void PlayStop();
  // Queues blocks (of the pool given at construction) for playback, oldest
  // first; each block is queued or returned to the pool at once: the batch
  // is empty afterwards.
  void PlayPCMArray(TJIXAudioBlocks& blocks);
  void StopAudio();

  // ---- other operations (manager thread)
  void ClearRing();
  // Drops the oldest captured blocks down to the capture ring limit.
  void TrimCaptureRing();
  void SetInMaxTime(int32_t ms);
  void SetOutBufferLimitTime(int32_t ms);
  void SetMeterMode(int32_t mode);
  bool PopDtmfChar(char& ch);
  void TakeCounters(int32_t& skippedByLimit, int32_t& droppedByOverflow);
  // The ring's watermark events; set them before the ring is in use (in
  // onCreated).
  void SetOnRingLowWater(std::function<void()> handler);
  void SetOnRingHighWater(std::function<void()> handler);
  int32_t MsToOutBuffers(int32_t ms) const noexcept;
  int32_t RoundToOutBufferMs(int32_t ms) const noexcept;
  int32_t OutBuffersToMs(int32_t n) const noexcept;
  int32_t InBuffersToMs(int32_t n) const noexcept;

  // OnError when assigned, else raises Exception(msg). On the audio thread an
  // unassigned OnError drops the message instead, so the thread goes on.
  void ReportError(const UnicodeString& msg);

  // ---- state the manager reads
  TJIXAudioMode Mode() const noexcept { return f_Mode.load(std::memory_order_acquire); }
  // Written just before each OnCapt / OnPlay; read it in the handler.
  uint32_t Status() const noexcept { return f_Status.load(std::memory_order_acquire); }
  bool Drained() const noexcept { return f_Drained.load(std::memory_order_acquire) != 0; }
  int32_t DeviceIndex() const noexcept { return f_DeviceIndex.load(std::memory_order_acquire); }
  // The thread body has begun.
  bool Started() const noexcept { return f_BodyStarted.load(std::memory_order_acquire) != 0; }
  bool StreamOpen() const noexcept { return f_StreamOpen.load(std::memory_order_acquire); }
  // The mode's direction has no stream because its device is missing or
  // lost; the thread tries it again every RETRY_MS. The manager takes it as
  // STOP.
  bool Failed() const noexcept { return f_Failed.load(std::memory_order_acquire) != 0; }
  int32_t LatencyMs() const noexcept { return f_LatencyMs.load(std::memory_order_acquire); }
  int32_t OutputDelayMs() const noexcept { return f_OutputDelayMs.load(std::memory_order_acquire); }
  TNuvBufferPtr& Ring() noexcept { return f_Ring; }
  TNuvPoolBuffers& Pool() noexcept { return f_Pool; }
  int32_t InFactor() const noexcept { return f_InFactor; }
  int32_t OutFactor() const noexcept { return f_OutFactor; }
  int32_t InSampleRate() const noexcept { return f_InRate; }
  int32_t OutSampleRate() const noexcept { return f_OutRate; }
  int32_t CaptureRingLimit() const noexcept { return f_CaptLimitBlocks.load(); }
  int32_t PlayQueueLimit() const noexcept { return f_PlayLimitBlocks.load(); }
  int32_t MeterMode() const noexcept { return f_MeterMode.load(); }

  // ---- events: assign in onCreated, before the thread runs. All but
  // OnError and OnHWTimeout run on the audio thread; OnPlay also on the
  // manager's thread when a playback stream cannot be opened.
  std::function<void(const UnicodeString&)> OnError;
  std::function<void(const UnicodeString&)> OnLog;  // time-outs, overruns and underruns
  std::function<void()> OnHWTimeout;                // on the requesting thread
  std::function<void()> OnCapt;
  std::function<void()> OnPlay;
  std::function<void()> OnDtmf;
  std::function<void()> OnPoolUnderflow;

 protected:
  void Execute() override;

 private:
  enum TRequest : int { HW_START_CAPT, HW_START_CAPT_BACK, HW_STOP_CAPT, HW_START_PLAY, HW_STOP_PLAY, HW_COUNT };

  // ---- manager side
  // The request carries the device it is to open.
  void Handshake(TRequest request, uint32_t timeoutMs, int32_t device = -1);
  // Refreshes the lists (with reinit, initialises the sound system again
  // first when the device is not listed) and finds the direction's device;
  // -1 and the error text when there is none. generation: of the lists.
  int32_t FindDevice(bool capture, bool reinit, UnicodeString& error, uint32_t& generation);
  // FindDevice, and the result as DeviceIndex; the error text when none is
  // found, else empty.
  UnicodeString SelectDevice(bool capture);
  // A start found no device: the direction is failed, reported once.
  void DeviceMissing(bool capture, const UnicodeString& error);
  // Reports a failure of the direction once per failure (until it is back).
  void ReportFailure(bool capture, const UnicodeString& error);
  const UnicodeString& DeviceName(bool capture) const { return capture ? f_InDevice : f_OutDevice; }
  void ModeError(const char16_t* request, const char16_t* must);
  uint32_t StopTimeoutMs(bool capture) const;
  void ZeroCounters();

  // ---- audio thread (nuv_jix_paudio.cpp)
  void ServeRequests();
  bool RequestPending(TRequest request) const noexcept;
  bool AnyRequestPending() const noexcept;
  // The mode asks for a stream of this direction.
  bool Wanted(bool capture) const noexcept;
  // Opens the device (found in lists of that generation) for the direction.
  void OpenStream(bool capture, int32_t device, uint32_t generation);
  // Failed, and the mode still asks for the direction: waits for the next
  // attempt (returning early when woken) or makes it.
  void RetryStep();
  void StopAndCloseStream();
  void AbortStream();
  void CloseConverter() noexcept;
  // Selects the device again and reopens the stream in the same direction,
  // at least REOPEN_BACKOFF_MS after the last open. False when a request or
  // the end of the thread came first.
  bool ReopenStream(bool capture);
  void CountXRun(bool input);
  void Log(const UnicodeString& msg);
  void SetStatus(uint32_t status) noexcept { f_Status.store(status, std::memory_order_release); }
  void RaiseCapt();
  void RaisePlay();
  uint32_t Level(const int16_t* samples, int32_t count) const noexcept;
  bool OnAudioThread() const noexcept;

  // ---- capture (nuv_jix_paudio_capt.cpp)
  void CaptureStep();
  void ConvertCapture();
  void DeliverBlocks();
  void TrimRingTo(int32_t blocks);

  // ---- playback (nuv_jix_paudio_play.cpp)
  void PlaybackStep();
  // True when the device still holds more than a buffer of audio to play:
  // then silence written now would go in behind it, a hole in what plays.
  // heldFrames: what it holds.
  bool DeviceHoldsAudio(long& heldFrames);
  // The buffer of an opened playback stream, from its write-available count.
  void MeasureDeviceBuffer();
  // True when the device has no room for a buffer yet, after waiting a
  // moment for it (returning early when woken): the step ends, and a
  // request is served before the write.
  bool WaitForRoom();
  // A device whose count shows no room for this long is written to all
  // the same (the write waits in the sound system).
  static constexpr uint32_t ROOM_WAIT_LIMIT_MS = 3000;
  PaError WriteSilence(bool setWriteTime, bool& written);
  void ConvertPlayback(bool silence);
  void WriteError(PaError code);

  // ---- given
  TJIXAudioRT& f_AudioRT;
  TPortAudioBinding& f_Pa;
  TNuvPoolBuffers& f_Pool;
  TTickSource f_Clock;
  std::function<void(TJIXAudioPA&, uint32_t)> f_Sleep;

  // ---- settings
  UnicodeString f_InDevice;
  int32_t f_InRate;
  TJIXQuality f_InQuality;
  int32_t f_InFactor;
  bool f_InDtmfEnabled;
  UnicodeString f_OutDevice;
  int32_t f_OutRate;
  TJIXQuality f_OutQuality;
  int32_t f_OutFactor;
  bool f_OutDelayLatency;
  int32_t f_OutDelayConst;
  std::atomic<int32_t> f_MeterMode{0};

  // ---- shared with the manager
  std::atomic<TJIXAudioMode> f_Mode{TJIXAudioMode::STOP};
  std::atomic<uint32_t> f_Status{0};
  std::atomic<uint8_t> f_Drained{1};
  std::atomic<int32_t> f_DeviceIndex{-1};
  std::atomic<uint8_t> f_BodyStarted{0};
  std::atomic<bool> f_StreamOpen{false};
  std::atomic<int32_t> f_LatencyMs{0};
  std::atomic<int32_t> f_OutputDelayMs{0};
  std::atomic<uint8_t> f_Failed{0};
  // A failure of the direction (0 capture, 1 playback) was reported and it
  // is not back yet.
  std::atomic<bool> f_Down[2] = {};
  // Time of the last attempt to open a device; the retries count from it.
  std::atomic<TTickMs> f_LastAttemptMs{0};
  std::atomic<uint8_t> f_Requests[HW_COUNT] = {};
  std::atomic<int32_t> f_RequestDevice[HW_COUNT] = {};
  std::atomic<uint32_t> f_RequestGeneration[HW_COUNT] = {};
  std::atomic<uint32_t> f_SelectedGeneration{0};
  // Each request carries a number; the thread acknowledges the number it
  // served, so a late acknowledgement of an earlier request never ends a
  // later wait.
  std::atomic<uint32_t> f_RequestSeq[HW_COUNT] = {};
  std::atomic<uint32_t> f_AckSeq[HW_COUNT] = {};
  std::atomic<uint32_t> f_NextSeq{0};
  // Orders queueing against the played-out decision, so that Drained is
  // never left true with blocks waiting.
  TCriticalSection f_DrainLock;
  std::atomic<int32_t> f_SkippedByLimit{0};
  std::atomic<int32_t> f_DroppedByOverflow{0};
  std::atomic<int32_t> f_CaptLimitBlocks{0};
  std::atomic<int32_t> f_PlayLimitBlocks{0};
  std::atomic<int32_t> f_PreRollBuffers{0};  // requested by PlayStart
  std::atomic<int32_t> f_PreRollBlocks{0};
  int32_t f_PendingSkip = 0;  // manager thread

  // ---- owned
  TNuvBufferPtr f_Ring;
  TWaiter2Socket f_WakeWaiter;
  TWaiter2Socket f_AckWaiter;
  TDTMFDecoder f_Dtmf;
  TFifoValues<char> f_DtmfChars;  // detected, waiting for PopDtmfChar

  // ---- audio thread only: the open stream
  PaStream* f_Stream = nullptr;
  bool f_StreamCapture = false;
  int32_t f_Factor = 1;
  int32_t f_Rate = 8000;
  int32_t f_BufferMs = 40;
  int32_t f_BufferSamples = BLOCK_SAMPLES;
  int32_t f_BufferFrames = BLOCK_SAMPLES;
  int32_t f_PreRollCountdown = 0;
  TTickMs f_LastWriteMs = 0;
  TTickMs f_LastAnyWriteMs = 0;  // of any buffer, silence too
  TTickMs f_LastOpenMs = 0;
  // Playback: the device's buffer (frames; 0 when it cannot be told) and how
  // long it plays.
  long f_DeviceBufferFrames = 0;
  uint32_t f_DeviceBufferMs = 0;
  bool f_AudioWritten = false;  // queued audio was written since the open
  bool f_Opened = false;  // an open was attempted since the thread began
  int32_t f_FailedOpens = 0;  // retries whose open failed, in a row
  int32_t f_XRunCount = 0;
  PaStreamParameters f_Params{};
  TResampleConverter f_Conv;

  // ---- work buffers, sized for factor 5 at 48000 Hz
  int16_t f_Samples8k[MAX_FACTOR * BLOCK_SAMPLES];
  int16_t f_DeviceSamples[MAX_FACTOR * (MAX_RATE / 25)];
  float f_Float8k[MAX_FACTOR * BLOCK_SAMPLES];
  float f_FloatDevice[MAX_FACTOR * (MAX_RATE / 25)];
};
