// The audio thread: construction, the requests and their handshake, the
// thread body, and opening and closing streams. The capture step is in
// nuv_jix_paudio_capt.cpp, the playback step in nuv_jix_paudio_play.cpp.
#include "audio/nuv_jix_paudio.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/nuv_clock.h"
#include "settings/nuv_jix_texts.h"

namespace {

// About six hours (22,000 s). Waking early or late does no harm, as the loop in Execute checks its
// state again after the wait.
constexpr uint32_t kIdleWaitMs = 22000000;  // until woken
// A stream latency beyond a minute is taken as a minute.
constexpr double kMaxLatencyMs = 60000.0;

const char16_t* const kRequestNames[] = {u"HW_START_CAPT", u"HW_START_CAPT_BACK", u"HW_STOP_CAPT",
                                         u"HW_START_PLAY", u"HW_STOP_PLAY"};

UnicodeString ExceptionText(const std::exception& e) {
  if (const auto* x = dynamic_cast<const Exception*>(&e)) return x->Message();
  return nuv_detail::Utf8ToUtf16ForMessage(e.what());
}

int32_t LatencyToMs(PaTime seconds) {
  // Written as a negated comparison so that NaN gives 0 too, as zero and negative latencies do.
  if (!(seconds > 0)) return 0;
  // The limit is applied before rounding, so the result fits 32 bits even for a huge latency. For
  // example 0.0126 s gives 13 ms.
  return static_cast<int32_t>(std::lround(std::min(seconds * 1000.0, kMaxLatencyMs)));
}

// True when the acknowledged number has reached the awaited one.
bool SeqReached(uint32_t ack, uint32_t seq) noexcept {
  // The signed difference keeps working when the numbers wrap round: with seq 0xFFFFFFFF and ack 2
  // the difference is 3, so the request counts as reached.
  return static_cast<int32_t>(ack - seq) >= 0;
}

}  // namespace

UnicodeString AudioModeName(TJIXAudioMode mode) {
  switch (mode) {
    case TJIXAudioMode::STOP: return u"STOP";
    case TJIXAudioMode::CAPT_BACK: return u"CAPT_BACK";
    case TJIXAudioMode::CAPT: return u"CAPT";
    case TJIXAudioMode::PLAY: return u"PLAY";
  }
  return u"?";
}

// Gives twice the root mean square, rounded and capped at 32767. A constant signal of 1000 gives
// 2000, and one of 20000 would give 40000 and is cut to 32767. No samples, or silence, give 0.
uint32_t CalcRmsLevel(const int16_t* samples, int32_t count) noexcept {
  if (count <= 0) return 0;
  double sum = 0;
  for (int32_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  if (sum < 0.0001) return 0;
  const double level = std::nearbyint(2.0 * std::sqrt(sum / count));
  return level >= 32767.0 ? 32767u : static_cast<uint32_t>(level);
}

// ---------------------------------------------------------------------------
// Construction and teardown.

TJIXAudioPA::TJIXAudioPA(TJIXAudioRT& audioRT, TNuvPoolBuffers& pool, const TJIXAudioParams& cfg,
                         const std::function<void(TJIXAudioPA&)>& onCreated, TOptions options)
    : TNuvThread(DEFAULT_STACK_SIZE, "audio"),
      f_AudioRT(audioRT),
      f_Pa(audioRT.Binding()),
      f_Pool(pool),
      f_Clock(options.Clock ? std::move(options.Clock) : TTickSource(GetTickMs)),
      f_Sleep(options.Sleep ? std::move(options.Sleep)
                            : [](TJIXAudioPA& self, uint32_t ms) {
                                (void)self.f_WakeWaiter.WaitForSignal(ms);
                              }),
      f_Ring(RING_CAPACITY, 4),
      f_WakeWaiter(0),
      f_AckWaiter(0),
      f_Dtmf(8000),
      f_DtmfChars(16) {
  SetMeterMode(cfg.MeterMode);
  f_InDevice = cfg.InDevice;
  f_InRate = CheckSampleRate(cfg.InSampleRate);
  f_InQuality = cfg.InQuality;
  f_InFactor = ClampAudioFactor(cfg.InFactor);
  f_InDtmfEnabled = cfg.InDtmfEnabled;
  SetInMaxTime(cfg.InMaxTime);
  f_OutDevice = cfg.OutDevice;
  f_OutRate = CheckSampleRate(cfg.OutSampleRate);
  f_OutQuality = cfg.OutQuality;
  f_OutFactor = ClampAudioFactor(cfg.OutFactor);
  SetOutBufferLimitTime(ClampOutBufferLimitTime(cfg.OutBufferLimitTime));
  f_OutDelayLatency = cfg.OutDelayLatency;
  f_OutDelayConst = cfg.OutDelayConst;
  std::memset(f_Samples8k, 0, sizeof f_Samples8k);
  std::memset(f_DeviceSamples, 0, sizeof f_DeviceSamples);
  std::memset(f_Float8k, 0, sizeof f_Float8k);
  std::memset(f_FloatDevice, 0, sizeof f_FloatDevice);
  // The callback runs before the thread starts, so handlers it installs are in place before the
  // first step of the audio thread.
  if (onCreated) onCreated(*this);
  Start();
}

TJIXAudioPA::~TJIXAudioPA() {
  // The thread is woken and waited for before the ring and the converter are released, because it
  // uses both until Execute returns. The signal matters: an idle thread would otherwise sleep on
  // for up to kIdleWaitMs.
  if (TNuvThread::Started()) {
    Terminate();
    (void)f_WakeWaiter.TrySignal();
    WaitFor();
  }
  f_Pool.FreeList.MoveAllFrom(f_Ring);
  CloseConverter();
}

void TJIXAudioPA::StopThread() {
  Terminate();
  (void)f_WakeWaiter.TrySignal();
}

// ---------------------------------------------------------------------------
// Small operations of the manager.

void TJIXAudioPA::ClearRing() {
  // Emptying the ring and setting f_Drained must look like one step to PlayPCMArray, which clears
  // the flag and queues blocks under the same lock. Without it, the flag could say drained while
  // new blocks are already waiting.
  std::lock_guard<TCriticalSection> lock(f_DrainLock);
  f_Pool.FreeList.MoveAllFrom(f_Ring);
  f_Drained.store(1, std::memory_order_release);
}

// Gives the blocks beyond the capture limit back to the pool. With a limit of 5 and 8 blocks in
// the ring, 3 go back; at or below the limit nothing moves.
void TJIXAudioPA::TrimCaptureRing() {
  const int32_t excess = f_Ring.Count() - f_CaptLimitBlocks.load(std::memory_order_acquire);
  if (excess > 0) f_Pool.FreeList.MoveFrom(f_Ring, excess);
}

void TJIXAudioPA::SetInMaxTime(int32_t ms) {
  ms = std::clamp(ms, 0, 1000);
  // Rounds to the nearest block of 40 ms: 100 ms gives 3 blocks, 1000 ms gives 25, and anything
  // below 20 ms gives 0.
  f_CaptLimitBlocks.store((ms + 20) / 40, std::memory_order_release);
}

void TJIXAudioPA::SetOutBufferLimitTime(int32_t ms) {
  // Rounds to 40 ms blocks in 64 bits, so that adding 20 cannot overflow. A result below 1
  // switches the limit off in PlayPCMArray; very negative times all end as -1.
  const int64_t blocks = (static_cast<int64_t>(ms) + 20) / 40;
  f_PlayLimitBlocks.store(static_cast<int32_t>(std::clamp<int64_t>(blocks, -1, INT32_MAX)),
                          std::memory_order_release);
}

void TJIXAudioPA::SetMeterMode(int32_t mode) {
  f_MeterMode.store(CheckMeterMode(mode), std::memory_order_release);
}

bool TJIXAudioPA::PopDtmfChar(char& ch) {
  return f_DtmfChars.Pop(ch);
}

// Each counter is read and zeroed in one atomic step, so a block counted meanwhile shows up either
// in this result or in the next one, and is neither lost nor counted twice.
void TJIXAudioPA::TakeCounters(int32_t& skippedByLimit, int32_t& droppedByOverflow) {
  skippedByLimit = f_SkippedByLimit.exchange(0, std::memory_order_acq_rel);
  droppedByOverflow = f_DroppedByOverflow.exchange(0, std::memory_order_acq_rel);
}

void TJIXAudioPA::SetOnRingLowWater(std::function<void()> handler) {
  f_Ring.OnLowWater = std::move(handler);
}

void TJIXAudioPA::SetOnRingHighWater(std::function<void()> handler) {
  f_Ring.OnHighWater = std::move(handler);
}

// Rounds to the nearest whole device buffer, which lasts f_OutFactor blocks of 40 ms. With a
// factor of 2 a buffer is 80 ms: 100 ms gives 1 buffer and 120 ms gives 2.
int32_t TJIXAudioPA::MsToOutBuffers(int32_t ms) const noexcept {
  const int64_t b = static_cast<int64_t>(f_OutFactor) * 40;
  return static_cast<int32_t>((static_cast<int64_t>(ms) + b / 2) / b);
}

int32_t TJIXAudioPA::RoundToOutBufferMs(int32_t ms) const noexcept {
  return static_cast<int32_t>(static_cast<int64_t>(f_OutFactor) * 40 * MsToOutBuffers(ms));
}

int32_t TJIXAudioPA::OutBuffersToMs(int32_t n) const noexcept { return n * f_OutFactor * 40; }

int32_t TJIXAudioPA::InBuffersToMs(int32_t n) const noexcept { return n * f_InFactor * 40; }

// Without an OnError handler this throws on any thread but the audio thread. Callers on the
// manager's side therefore finish their clean-up before they report, as the lines after the call
// may not run.
void TJIXAudioPA::ReportError(const UnicodeString& msg) {
  if (OnError) {
    OnError(msg);
    return;
  }
  // Raising here would end the thread; the message has nobody to go to.
  if (OnAudioThread()) return;
  throw Exception(msg);
}

bool TJIXAudioPA::OnAudioThread() const noexcept { return TNuvThread::CurrentThread() == this; }

void TJIXAudioPA::Log(const UnicodeString& msg) {
  if (OnLog) OnLog(msg);
}

void TJIXAudioPA::RaiseCapt() {
  if (OnCapt) OnCapt();
}

void TJIXAudioPA::RaisePlay() {
  if (OnPlay) OnPlay();
}

uint32_t TJIXAudioPA::Level(const int16_t* samples, int32_t count) const noexcept {
  // The lowest bit of the meter mode chooses the RMS level; with it clear the peak is taken.
  if ((f_MeterMode.load(std::memory_order_relaxed) & 1) != 0) return CalcRmsLevel(samples, count);
  return PeakLevel(samples, static_cast<size_t>(count > 0 ? count : 0));
}

void TJIXAudioPA::ModeError(const char16_t* request, const char16_t* must) {
  ReportError(UnicodeString(request) + u": mode is " + AudioModeName(Mode()) + u"; must be " + must);
}

// The drop counters start again with every started stream. They are zeroed
// here, on the manager's thread that counts them, and not by the audio
// thread when it opens the stream: a reopen after a device error must not
// wipe what the manager is counting meanwhile.
void TJIXAudioPA::ZeroCounters() {
  f_SkippedByLimit.store(0, std::memory_order_release);
  f_DroppedByOverflow.store(0, std::memory_order_release);
}

// Allows for the stream latency, three device buffers and half a second of slack. With a factor of
// 2 and 100 ms of latency that is 100 + 240 + 500 = 840 ms.
uint32_t TJIXAudioPA::StopTimeoutMs(bool capture) const {
  const int32_t buffers = capture ? InBuffersToMs(3) : OutBuffersToMs(3);
  return static_cast<uint32_t>(LatencyMs() + buffers + 500);
}

// ---------------------------------------------------------------------------
// Requests.

int32_t TJIXAudioPA::FindDevice(bool capture, bool reinit, UnicodeString& error, uint32_t& generation) {
  // Looks for the exact name first and for the trimmed name after that. The result is an index, or
  // -1 with the error text filled in. The generation handed back belongs to the device list the
  // index came from; the two must be kept together, because OpenStream compares the generation
  // before it uses the index.
  const UnicodeString& name = DeviceName(capture);
  const auto find = [&] {
    int32_t index = capture ? f_AudioRT.FindCaptureDevice(name) : f_AudioRT.FindPlaybackDevice(name);
    if (index < 0) {
      const UnicodeString trimmed = TrimU(name);
      index = capture ? f_AudioRT.FindCaptureDeviceTrimmed(trimmed)
                      : f_AudioRT.FindPlaybackDeviceTrimmed(trimmed);
    }
    return index;
  };
  generation = f_AudioRT.RefreshDevices();
  int32_t index = find();
  // The sound system lists only what was there when it was initialised.
  if (index < 0 && reinit && f_AudioRT.Reinitialize()) {
    // The index found next belongs to the new list, so the generation has to be read again.
    generation = f_AudioRT.Generation();
    index = find();
  }
  error.clear();
  if (index >= 0) return index;
  const int32_t count =
      capture ? f_AudioRT.CaptureDeviceCount() : f_AudioRT.PlaybackDeviceCount();
  if (count == 0) {
    error = capture ? u"No any available capture(input) audio devices in the system"
                    : u"No any available playback(output) audio devices in the system";
  } else if (name.empty()) {
    error = capture ? u"Capture(input) audio device not specified"
                    : u"Playback(output) audio device not specified";
  } else {
    error = (capture ? u"Capture(input) audio device not found: "
                     : u"Playback(output) audio device not found: ") +
            QuoteIfHasSpaces(name);
  }
  return -1;
}

// Runs on the manager's side and does not initialise the sound system again; that is left to the
// retries of the audio thread. An empty result means a device was found. The generation is stored
// for Handshake, which passes it on with the request.
UnicodeString TJIXAudioPA::SelectDevice(bool capture) {
  UnicodeString error;
  uint32_t generation = 0;
  const int32_t index = FindDevice(capture, false, error, generation);
  f_SelectedGeneration.store(generation, std::memory_order_release);
  f_DeviceIndex.store(index, std::memory_order_release);
  return error;
}

void TJIXAudioPA::ReportFailure(bool capture, const UnicodeString& error) {
  // Once per failure: the attempts that follow fail the same way.
  if (f_Down[capture ? 0 : 1].exchange(true, std::memory_order_acq_rel)) return;
  ReportError(error);
  const UnicodeString& name = DeviceName(capture);
  // With no device name Execute makes no retries, so the message that promises them is left out.
  if (name.empty()) return;
  ReportError((capture ? u"Capture(input) audio device " : u"Playback(output) audio device ") +
              QuoteIfHasSpaces(name) +
              u" is not available (the sound system is not reachable, or the device is gone or cannot be "
              u"opened); trying again every " +
              IntToStrU(static_cast<int32_t>(RETRY_MS / 1000)) + u" s");
}

void TJIXAudioPA::DeviceMissing(bool capture, const UnicodeString& error) {
  // Stands in for the handshake when there is no device to open. The caller has already set the
  // mode, so together with f_Failed it leads Execute to RetryStep, and the time stored here puts
  // the first retry RETRY_MS from now.
  f_Failed.store(1, std::memory_order_release);
  f_LastAttemptMs.store(f_Clock(), std::memory_order_release);
  // The thread times the next attempt.
  f_WakeWaiter.Signal();
  ReportFailure(capture, error);
}

// Posts a request to the audio thread and waits until its number is acknowledged or the time is
// up. The number tells this request from an earlier one of the same kind that timed out and was
// acknowledged late.
void TJIXAudioPA::Handshake(TRequest request, uint32_t timeoutMs, int32_t device) {
  // A signal left over from an earlier handshake must not end this one.
  f_AckWaiter.ResetSignal();
  const uint32_t seq = f_NextSeq.fetch_add(1, std::memory_order_relaxed) + 1;
  f_RequestSeq[request].store(seq, std::memory_order_release);
  // The device the manager chose goes with the request: a retry of the
  // audio thread meanwhile may have looked up another one.
  f_RequestDevice[request].store(device, std::memory_order_release);
  f_RequestGeneration[request].store(f_SelectedGeneration.load(std::memory_order_acquire),
                                     std::memory_order_release);
  // The flag goes last: once the audio thread sees it, the number, device and generation stored
  // above are visible as well.
  f_Requests[request].store(1, std::memory_order_release);
  f_WakeWaiter.Signal();
  // The wait is on the waiter, in real time.
  const TTickMs start = GetTickMs();
  for (;;) {
    // Checked after each wake, since the waiter is shared by all the requests and a signal alone
    // doesn't say which one was served. The remaining time shrinks with each round: woken after
    // 120 ms of 500, the next wait is 380 ms.
    if (SeqReached(f_AckSeq[request].load(std::memory_order_acquire), seq)) return;
    const uint32_t elapsed = GetTickMs() - start;
    if (elapsed >= timeoutMs) break;
    (void)f_AckWaiter.WaitForSignal(timeoutMs - elapsed);
  }
  // The request stays posted after a timeout, so the audio thread may still serve it later.
  // Execute aborts a stream that no longer fits the mode by then.
  ClearRing();
  Log(UnicodeString(kRequestNames[request]) + u": timeout: " + IntToStrU(timeoutMs));
  if (OnHWTimeout) OnHWTimeout();
}

void TJIXAudioPA::CaptStart() {
  const TJIXAudioMode mode = Mode();
  if (mode == TJIXAudioMode::CAPT) return;
  if (mode == TJIXAudioMode::STOP) {
    f_PreRollBuffers.store(0, std::memory_order_release);
    f_PreRollBlocks.store(0, std::memory_order_release);
    ZeroCounters();
    const UnicodeString error = SelectDevice(true);
    f_Failed.store(0, std::memory_order_release);
    // The mode must be set before the handshake: after serving a request the loop looks at the
    // mode, and it would abort the new stream if it still read STOP.
    f_Mode.store(TJIXAudioMode::CAPT, std::memory_order_release);
    if (!error.empty()) {
      DeviceMissing(true, error);
      return;
    }
    Handshake(HW_START_CAPT, START_TIMEOUT_MS, DeviceIndex());
    return;
  }
  if (mode == TJIXAudioMode::CAPT_BACK) {
    // The blocks captured in the background become the start of this one.
    f_Mode.store(TJIXAudioMode::CAPT, std::memory_order_release);
    f_WakeWaiter.Signal();
    return;
  }
  ModeError(u"CaptStart", u"STOP or CAPT_BACK");
}

// Starts with an empty ring in either case. Coming from CAPT the stream keeps running and just the
// mode changes, so no handshake is needed.
void TJIXAudioPA::CaptStartBack() {
  const TJIXAudioMode mode = Mode();
  if (mode == TJIXAudioMode::CAPT_BACK) return;
  if (mode == TJIXAudioMode::STOP) {
    ClearRing();
    ZeroCounters();
    const UnicodeString error = SelectDevice(true);
    f_Failed.store(0, std::memory_order_release);
    f_Mode.store(TJIXAudioMode::CAPT_BACK, std::memory_order_release);
    if (!error.empty()) {
      DeviceMissing(true, error);
      return;
    }
    Handshake(HW_START_CAPT_BACK, START_TIMEOUT_MS, DeviceIndex());
    return;
  }
  if (mode == TJIXAudioMode::CAPT) {
    ClearRing();
    f_Mode.store(TJIXAudioMode::CAPT_BACK, std::memory_order_release);
    return;
  }
  ModeError(u"CaptStartBack", u"STOP or CAPT");
}

void TJIXAudioPA::CaptStop() {
  const TJIXAudioMode mode = Mode();
  if (mode == TJIXAudioMode::STOP) {
    ClearRing();
    return;
  }
  if (mode == TJIXAudioMode::CAPT || mode == TJIXAudioMode::CAPT_BACK) {
    ClearRing();
    // With no stream open there is nothing to wait for: setting the mode to STOP is enough to end
    // the retries. With one open, the mode changes after the handshake, because a loop that sees
    // STOP aborts the stream instead of stopping it in order.
    if (StreamOpen()) Handshake(HW_STOP_CAPT, StopTimeoutMs(true));
    f_Mode.store(TJIXAudioMode::STOP, std::memory_order_release);
    f_Failed.store(0, std::memory_order_release);
    // Returns what reached the ring while the stop was being served.
    ClearRing();
    return;
  }
  // The blocks go back before the error, because ModeError may throw. This is not ClearRing:
  // f_Drained stays as it is, since the mode here is PLAY.
  f_Pool.FreeList.MoveAllFrom(f_Ring);
  ModeError(u"CaptStop", u"CAPT or CAPT_BACK");
}

void TJIXAudioPA::PlayStart(int32_t preRollMs, int32_t bufferLimitMs) {
  const TJIXAudioMode mode = Mode();
  // A playback whose stream is gone (a lost device) starts afresh, as from
  // STOP: refused, it would leave the caller with no way to play.
  if (mode != TJIXAudioMode::STOP && !(mode == TJIXAudioMode::PLAY && !StreamOpen())) {
    ModeError(u"PlayStart", u"STOP");
    return;
  }
  f_Drained.store(1, std::memory_order_release);
  ZeroCounters();
  const UnicodeString error = SelectDevice(false);
  f_Failed.store(0, std::memory_order_release);
  f_Mode.store(TJIXAudioMode::PLAY, std::memory_order_release);
  // A negative pre-roll counts as none. With a factor of 2, 200 ms gives (200 + 40) / 80 = 3
  // buffers, or 6 blocks. The buffers become the countdown in OpenStream and the blocks raise the
  // queue limit in PlayPCMArray, so both are stored before the handshake.
  const int32_t buffers = MsToOutBuffers(std::max(preRollMs, 0));
  f_PreRollBuffers.store(buffers, std::memory_order_release);
  f_PreRollBlocks.store(buffers * f_OutFactor, std::memory_order_release);
  // Blocks still to be skipped belonged to the playback before.
  f_PendingSkip = 0;
  SetOutBufferLimitTime(bufferLimitMs);
  if (!error.empty()) {
    DeviceMissing(false, error);
    return;
  }
  Handshake(HW_START_PLAY, START_TIMEOUT_MS, DeviceIndex());
  // The open failed or the handshake timed out. The caller gets the final status and a play event,
  // so that it doesn't wait for a playback that isn't running.
  if (!StreamOpen()) {
    // Playback has finished before it began.
    ClearRing();
    SetStatus(AudioStatusCaptData);
    RaisePlay();
  } else {
    f_WakeWaiter.Signal();
  }
}

void TJIXAudioPA::PlayStop() {
  const TJIXAudioMode mode = Mode();
  if (mode == TJIXAudioMode::STOP) {
    ClearRing();
    return;
  }
  if (mode == TJIXAudioMode::PLAY) {
    ClearRing();
    // A stop of playback aborts the stream, so sound the device has not played yet is dropped.
    if (StreamOpen()) Handshake(HW_STOP_PLAY, StopTimeoutMs(false));
    f_Mode.store(TJIXAudioMode::STOP, std::memory_order_release);
    f_Failed.store(0, std::memory_order_release);
    ClearRing();
    return;
  }
  ModeError(u"PlayStop", u"PLAY");
}

void TJIXAudioPA::StopAudio() {
  switch (Mode()) {
    case TJIXAudioMode::CAPT_BACK:
    case TJIXAudioMode::CAPT:
      CaptStop();
      break;
    case TJIXAudioMode::PLAY:
      PlayStop();
      break;
    case TJIXAudioMode::STOP:
      break;
  }
}

// Takes the caller's blocks in any case: they are queued, skipped by the limit or dropped, and
// none are left in the list on return. In the wrong mode the list is emptied before the error,
// which may throw.
void TJIXAudioPA::PlayPCMArray(TJIXAudioBlocks& blocks) {
  if (blocks.Empty()) return;
  if (Mode() != TJIXAudioMode::PLAY) {
    blocks.Reset();
    ModeError(u"PlayPCMArray", u"PLAY");
    return;
  }
  // While a device is missing or being retried, blocks are discarded without an error or a count,
  // as the failure itself has been reported.
  if (DeviceIndex() < 0) {
    blocks.Reset();
    return;
  }
  int32_t skipped = 0;
  const int32_t limit = f_PlayLimitBlocks.load(std::memory_order_acquire);
  std::lock_guard<TCriticalSection> lock(f_DrainLock);
  if (limit >= 1) {
    // Blocks still owed from an earlier call go first.
    if (f_PendingSkip > 0) {
      const int32_t k = blocks.ReturnFirst(f_PendingSkip);
      f_PendingSkip -= k;
      skipped += k;
    }
    if (!blocks.Empty()) {
      // Beyond pre-roll + limit + 2 blocks the queue is cut in groups of
      // five, oldest (front) first.
      const int64_t left = blocks.Count();
      const int64_t queued = f_Ring.Count();
      const int64_t most = static_cast<int64_t>(f_PreRollBlocks.load()) + limit + 2;
      if (left + queued > most) {
        const int64_t excess = left + queued - most;
        // Rounded up to a multiple of five. With a pre-roll of 6 and a limit of 10, most is 18; 17
        // queued and 3 new blocks exceed it by 2, which rounds to 5. The 3 new ones are skipped
        // now and the other 2 are owed by the next call.
        const int64_t rounded = (excess + 4) / 5 * 5;
        const int32_t k = blocks.ReturnFirst(static_cast<int32_t>(std::min<int64_t>(rounded, left)));
        skipped += k;
        f_PendingSkip = static_cast<int32_t>(std::min<int64_t>(rounded - k, INT32_MAX));
      }
    }
  }
  if (!blocks.Empty()) {
    // Cleared before the blocks enter the ring, so the audio thread cannot find them there with
    // the flag still saying drained. With a full ring nothing will be added, and the flag is left
    // alone.
    if (f_Ring.FreeRoom() > 0) f_Drained.store(0, std::memory_order_release);
    if (blocks.ReleaseTo(f_Ring) > 0) f_WakeWaiter.Signal();
    // What is still in the list found no room in the ring.
    const int32_t dropped = blocks.Count();
    if (dropped > 0) {
      blocks.Reset();
      f_DroppedByOverflow.fetch_add(dropped, std::memory_order_acq_rel);
    }
  }
  if (skipped > 0) f_SkippedByLimit.fetch_add(skipped, std::memory_order_acq_rel);
}

// ---------------------------------------------------------------------------
// The thread body.

bool TJIXAudioPA::RequestPending(TRequest request) const noexcept {
  return f_Requests[request].load(std::memory_order_acquire) != 0;
}

bool TJIXAudioPA::AnyRequestPending() const noexcept {
  for (const auto& r : f_Requests) {
    if (r.load(std::memory_order_acquire) != 0) return true;
  }
  return false;
}

namespace {

// Acknowledges a served request when it goes out of scope, also when serving
// it raised.
class TAckGuard {
 public:
  TAckGuard(std::atomic<uint32_t>& ack, uint32_t seq, TWaiter2Socket& waiter)
      : f_Ack(ack), f_Seq(seq), f_Waiter(waiter) {}
  ~TAckGuard() {
    // The number is stored before the signal, so the woken Handshake finds it when it looks.
    f_Ack.store(f_Seq, std::memory_order_release);
    (void)f_Waiter.TrySignal();
  }
  TAckGuard(const TAckGuard&) = delete;
  TAckGuard& operator=(const TAckGuard&) = delete;

 private:
  std::atomic<uint32_t>& f_Ack;
  uint32_t f_Seq;
  TWaiter2Socket& f_Waiter;
};

}  // namespace

// Serves the pending requests on the audio thread, stops before starts, so that a stop and a start
// posted together end with the new stream open. Each body runs under a TAckGuard, and the manager
// is released when the body is done, even if it threw.
void TJIXAudioPA::ServeRequests() {
  const auto serve = [this](TRequest r, auto&& body) {
    // The flag is taken before the body runs, so a request posted during the body keeps its flag
    // and is served later.
    if (f_Requests[r].exchange(0, std::memory_order_acq_rel) == 0) return;
    TAckGuard ack(f_AckSeq[r], f_RequestSeq[r].load(std::memory_order_acquire), f_AckWaiter);
    body();
  };
  const auto open = [this](TRequest r, bool capture) {
    OpenStream(capture, f_RequestDevice[r].load(std::memory_order_acquire),
               f_RequestGeneration[r].load(std::memory_order_acquire));
  };
  serve(HW_STOP_PLAY, [this] {
    SetStatus(AudioStatusPreRoll);
    RaisePlay();
    AbortStream();
  });
  serve(HW_STOP_CAPT, [this] {
    // Unlike the stop of playback, the stream is closed first, and the status and the capture
    // event follow when the device is already released.
    StopAndCloseStream();
    SetStatus(0);
    RaiseCapt();
  });
  serve(HW_START_CAPT, [&] {
    SetStatus(0);
    RaiseCapt();
    open(HW_START_CAPT, true);
  });
  serve(HW_START_CAPT_BACK, [&] {
    SetStatus(0);
    RaiseCapt();
    open(HW_START_CAPT_BACK, true);
  });
  serve(HW_START_PLAY, [&] {
    SetStatus(0);
    RaisePlay();
    open(HW_START_PLAY, false);
  });
}

// Each round serves the requests first and then does one step of capture or playback, or waits
// when no stream is open. An exception is reported and the loop goes on, so a failed step does not
// end the thread. The stream is closed here at the end, on the thread that opened it.
void TJIXAudioPA::Execute() {
  f_BodyStarted.store(1, std::memory_order_release);
  while (!Terminated()) {
    try {
      ServeRequests();
      if (Terminated()) break;
      if (f_Stream == nullptr) {
        if (AnyRequestPending()) continue;
        const TJIXAudioMode mode = Mode();
        const bool capture = mode != TJIXAudioMode::PLAY;
        // Retries need a failed device, a mode that wants a stream and a device name. In other
        // cases the thread sleeps until it is signalled.
        if (Failed() && mode != TJIXAudioMode::STOP && !DeviceName(capture).empty()) {
          RetryStep();
        } else {
          (void)f_WakeWaiter.WaitForSignal(kIdleWaitMs);
        }
        continue;
      }
      const TJIXAudioMode mode = Mode();
      const bool capture = mode == TJIXAudioMode::CAPT || mode == TJIXAudioMode::CAPT_BACK;
      if (mode == TJIXAudioMode::STOP ||
          (capture ? !f_StreamCapture : f_StreamCapture)) {
        // Nothing to do, or a stream of the other direction left over from
        // a request that timed out.
        AbortStream();
      } else if (capture) {
        CaptureStep();
      } else {
        PlaybackStep();
      }
    } catch (const std::exception& e) {
      ReportError(u"thread loop: " + ExceptionText(e));
    }
  }
  AbortStream();
}

// ---------------------------------------------------------------------------
// Streams.

void TJIXAudioPA::CloseConverter() noexcept { ResampleConverterClose(f_Conv); }

bool TJIXAudioPA::Wanted(bool capture) const noexcept {
  const TJIXAudioMode mode = Mode();
  return capture ? mode == TJIXAudioMode::CAPT || mode == TJIXAudioMode::CAPT_BACK
                 : mode == TJIXAudioMode::PLAY;
}

// Opens and starts a stream for one direction, and publishes it once it runs. Success shows in
// f_Stream: callers test it for null, as a failure is reported here and not thrown on.
void TJIXAudioPA::OpenStream(bool capture, int32_t device, uint32_t generation) {
  if (f_Stream != nullptr) AbortStream();
  if (device >= 0 && generation != f_AudioRT.Generation()) {
    // The sound system was initialised again since the device was chosen:
    // the same number may name another device now.
    UnicodeString error;
    device = FindDevice(capture, false, error, generation);
  }
  if (device < 0) {
    f_DeviceIndex.store(-1, std::memory_order_release);
    return;
  }
  f_LastOpenMs = f_Clock();
  f_LastAttemptMs.store(f_LastOpenMs, std::memory_order_release);
  f_Opened = true;
  f_XRunCount = 0;
  f_Dtmf.Reset();
  // Paired with StreamClosed, which is called on the failure path below and by both ways of
  // closing a stream.
  f_AudioRT.StreamOpening();
  try {
    const PaDeviceInfo& info = PaDeviceInfoChecked(f_Pa, device);
    PaTime latency = capture ? info.defaultLowInputLatency : info.defaultHighOutputLatency;
    if (!(latency > 0)) latency = 0;
    f_LatencyMs.store(LatencyToMs(latency), std::memory_order_release);
    PaStreamParameters_Set(f_Params, device, 1, paInt16, latency);
    f_Factor = capture ? f_InFactor : f_OutFactor;
    f_Rate = capture ? f_InRate : f_OutRate;
    f_BufferMs = f_Factor * 40;
    f_BufferSamples = f_Factor * BLOCK_SAMPLES;
    // A block is 40 ms, hence 25 a second. With a factor of 2 at 16000 Hz a buffer is 2 * 640 =
    // 1280 frames and 80 ms.
    f_BufferFrames = f_Factor * (f_Rate / 25);
    PaStream* stream = nullptr;
    PaOpenStreamChecked(f_Pa, &stream, capture ? &f_Params : nullptr, capture ? nullptr : &f_Params,
                        f_Rate, static_cast<unsigned long>(f_BufferFrames), paClipOff);
    try {
      const PaStreamInfo& si = PaStreamInfoChecked(f_Pa, stream);
      const int32_t latencyMs = LatencyToMs(capture ? si.inputLatency : si.outputLatency);
      // The latency the opened stream reports replaces the suggested one stored above;
      // StopTimeoutMs uses it.
      f_LatencyMs.store(latencyMs, std::memory_order_release);
      int32_t delay = 0;
      if (!capture) {
        // The two parts add up: a latency of 120 ms and a constant of 50 give 170 ms. A negative
        // constant is ignored.
        if (f_OutDelayLatency) delay += latencyMs;
        if (f_OutDelayConst > 0) delay += f_OutDelayConst;
      }
      f_OutputDelayMs.store(delay, std::memory_order_release);
      // A new converter for every stream: nothing of the last one's history
      // reaches the first samples of this one.
      CloseConverter();
      if (f_Rate != 8000) {
        ResampleConverterOpen(f_Conv, capture ? f_InQuality : f_OutQuality,
                              capture ? ResampleRatio(8000, f_Rate) : ResampleRatio(f_Rate, 8000));
      }
      PaStartStreamChecked(f_Pa, stream);
    } catch (...) {
      // f_Stream isn't set yet, so AbortStream could not find this stream; it has to be closed
      // here before the outer handler reports the failure.
      CloseConverter();
      (void)f_Pa.CloseStream(stream);
      throw;
    }
    f_Stream = stream;
    f_StreamCapture = capture;
    f_StreamOpen.store(true, std::memory_order_release);
    if (capture) {
      f_PreRollCountdown = 0;
    } else {
      MeasureDeviceBuffer();
      f_PreRollCountdown = f_PreRollBuffers.load(std::memory_order_acquire);
      // Blocks queued while a failed device waited to be opened again are
      // still to be played.
      std::lock_guard<TCriticalSection> lock(f_DrainLock);
      f_Drained.store(f_PreRollCountdown < 1 && f_Ring.Count() == 0 ? 1 : 0,
                      std::memory_order_release);
    }
    // The pre-roll is used up by the first stream that opens. A reopen after a device error starts
    // without one, while an open that failed leaves it for the retry.
    f_PreRollBuffers.store(0, std::memory_order_release);
  } catch (const std::exception& e) {
    f_AudioRT.StreamClosed();
    // An index of -1 makes PlayPCMArray discard blocks, and f_Failed lets Execute retry.
    f_DeviceIndex.store(-1, std::memory_order_release);
    f_Failed.store(1, std::memory_order_release);
    ReportFailure(capture, (capture ? u"CAPT: " : u"PLAY: ") + ExceptionText(e));
    return;
  }
  // Only now: while a retry tries the device, blocks for it are not queued.
  f_DeviceIndex.store(device, std::memory_order_release);
  f_Failed.store(0, std::memory_order_release);
  f_FailedOpens = 0;
  if (f_Down[capture ? 0 : 1].exchange(false, std::memory_order_acq_rel)) {
    Log((capture ? u"Capture(input) audio device " : u"Playback(output) audio device ") +
        QuoteIfHasSpaces(DeviceName(capture)) + u" is available again");
  }
}

void TJIXAudioPA::StopAndCloseStream() {
  ClearRing();
  if (f_Stream == nullptr) return;
  PaStream* stream = f_Stream;
  // Cleared before the calls, so that the stream cannot be closed a second time. Both results are
  // kept and reported once the stream and the converter are released.
  f_Stream = nullptr;
  const PaError stopped = f_Pa.StopStream(stream);
  const PaError closed = f_Pa.CloseStream(stream);
  f_AudioRT.StreamClosed();
  f_StreamOpen.store(false, std::memory_order_release);
  CloseConverter();
  if (stopped != paNoError) ReportError(u"Pa_StopStream: " + PaErrorText(f_Pa, stopped));
  if (closed != paNoError) ReportError(u"Pa_CloseStream: " + PaErrorText(f_Pa, closed));
}

// Ends the stream at once, without waiting for buffers still to be played, and ignores errors, as
// the device may be gone. It may be called with no stream open; the ring is emptied even then.
void TJIXAudioPA::AbortStream() {
  ClearRing();
  if (f_Stream == nullptr) return;
  PaStream* stream = f_Stream;
  f_Stream = nullptr;
  (void)f_Pa.AbortStream(stream);
  (void)f_Pa.CloseStream(stream);
  f_AudioRT.StreamClosed();
  f_StreamOpen.store(false, std::memory_order_release);
  CloseConverter();
}

bool TJIXAudioPA::ReopenStream(bool capture) {
  // Only while the manager still wants this direction: a stop served
  // without a handshake (no stream was open) leaves nothing to reopen.
  // A device that keeps failing is opened at most once per back-off time.
  if (f_Opened) {
    for (;;) {
      // Checked again after each sleep, because a request or a change of mode can wake the thread
      // early and must not wait for the rest of the back-off.
      if (Terminated() || AnyRequestPending() || !Wanted(capture)) return false;
      const uint32_t since = f_Clock() - f_LastOpenMs;
      if (since >= REOPEN_BACKOFF_MS) break;
      f_Sleep(*this, REOPEN_BACKOFF_MS - since);
    }
  }
  if (!Wanted(capture)) return false;
  UnicodeString error;
  uint32_t generation = 0;
  const int32_t device = FindDevice(capture, true, error, generation);
  // The lookup may have initialised the sound system again, and the manager may have changed its
  // mind meanwhile.
  if (AnyRequestPending() || !Wanted(capture)) return false;
  if (device < 0) {
    f_DeviceIndex.store(-1, std::memory_order_release);
    f_Failed.store(1, std::memory_order_release);
    f_LastAttemptMs.store(f_Clock(), std::memory_order_release);
    ReportFailure(capture, error);
    return false;
  }
  OpenStream(capture, device, generation);
  return f_Stream != nullptr;
}

void TJIXAudioPA::RetryStep() {
  const bool capture = Mode() != TJIXAudioMode::PLAY;
  const uint32_t since = f_Clock() - f_LastAttemptMs.load(std::memory_order_acquire);
  // Sleeps for what is left and returns, so the loop sees new requests before the attempt is made.
  if (since < RETRY_MS) {
    // Woken by a request, the loop serves it first.
    f_Sleep(*this, RETRY_MS - since);
    return;
  }
  // Stored before the lookup, so an attempt that finds no device also delays the next one by
  // RETRY_MS.
  f_LastAttemptMs.store(f_Clock(), std::memory_order_release);
  // A device that is listed but does not open twice running may be a stale
  // entry: the sound system is asked afresh.
  if (f_FailedOpens >= 2) {
    f_FailedOpens = 0;
    (void)f_AudioRT.Reinitialize();
  }
  UnicodeString error;
  uint32_t generation = 0;
  const int32_t device = FindDevice(capture, true, error, generation);
  // f_Failed stays set on this path, so while the mode still wants the stream the loop comes back
  // here for another attempt.
  if (device < 0 || AnyRequestPending() || !Wanted(capture) || Terminated()) return;
  OpenStream(capture, device, generation);
  if (f_Stream == nullptr) ++f_FailedOpens;
}

void TJIXAudioPA::CountXRun(bool input) {
  // Logs on each second event and starts counting again, so a single one passes silently.
  // OpenStream zeroes the count for a new stream.
  if (++f_XRunCount < 2) return;
  f_XRunCount = 0;
  Log(input ? u"read overflowed (system too slow?)" : u"write underflowed (system too slow?)");
}
