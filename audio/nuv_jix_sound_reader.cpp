#include "audio/nuv_jix_sound_reader.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "audio/nuv_jix_sound_clips.h"
#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_fileutils.h"
#include "settings/nuv_jix_texts.h"

namespace {

// The built-in clip of each service sound: 1 B, 2 C, 3 D.
constexpr uint8_t kClipOfKind[JIX_SOUND_KIND_COUNT] = {1, 1, 1, 3, 3, 2, 3, 2, 2, 1};

constexpr uint16_t kOpenMode = kStreamOpenRead | kStreamShareDenyWrite;
// How long production waits for a buffer when the pool has run dry.
constexpr uint32_t kStarvedWaitMs = 20;
// An idle player sleeps until woken.
constexpr uint32_t kIdleWaitMs = 23000000;

// A request flag carries the number of the last Stop before it (1..128), so
// that serving a Stop can drop exactly the requests made before it.
uint8_t RequestTag(uint32_t stopGeneration) noexcept {
  return static_cast<uint8_t>((stopGeneration & 0x7F) + 1);
}

// Clears the request unless it was made after the Stop being served.
void DropEarlierRequest(std::atomic<uint8_t>& request, uint8_t current) noexcept {
  uint8_t v = request.load(std::memory_order_acquire);
  if (v != 0 && v != current)
    (void)request.compare_exchange_strong(v, 0, std::memory_order_acq_rel);
}

bool IsPlayableTag(int32_t tag) noexcept {
  return tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_EXTENSIBLE || tag == WAVE_FORMAT_GSM610;
}

UnicodeString Quoted(const UnicodeString& s) {
  return u"\"" + s + u"\"";
}

UnicodeString UseInternal() {
  return u": use [" + TxtInternal() + u"]";
}

}  // namespace

TJIXSoundReader::TJIXSoundReader(TNuvPoolBuffers& pool, const TJIXSystemParameters& system,
                                 const TJIXSoundParameters& sounds)
    : TNuvThread(DEFAULT_STACK_SIZE, "player"),
      f_Pool(pool),
      f_System(system),
      f_Sounds(sounds),
      f_ClipB(JIXSoundClipB, sizeof JIXSoundClipB),
      f_ClipC(JIXSoundClipC, sizeof JIXSoundClipC),
      f_ClipD(JIXSoundClipD, sizeof JIXSoundClipD) {
  if (pool.BufferSize() < BLOCK_BYTES) throw Exception(u"SoundReader: pool buffers are too small");
  // The high mark holds production back until the manager has taken the
  // ring down to its low mark.
  f_Output.OnHighWater = [this] {
    if (!Terminated()) f_OutputFull.store(1, std::memory_order_release);
  };
  f_Output.OnLowWater = [this] {
    if (Terminated()) return;
    f_OutputFull.store(0, std::memory_order_release);
    (void)f_WakeWaiter.TrySignal();
  };
}

TJIXSoundReader::~TJIXSoundReader() {
  StopThread();
  WaitFor();
  ReturnOutput();
}

void TJIXSoundReader::StopThread() noexcept {
  Terminate();
  f_Pcm.SetStop();
  f_Gsm.SetStop();
  (void)f_WakeWaiter.TrySignal();
}

// ---------------------------------------------------------------------------
// Requests and queries (the manager's thread).

void TJIXSoundReader::PlaySound(TJIXSoundKind kind) {
  if (Algorithm() != SOUND_ALGORITHM_IDLE) throw Exception(u"SoundReader: busy");
  f_RequestedKind.store(static_cast<uint8_t>(kind), std::memory_order_relaxed);
  f_PlaySoundRequest.store(RequestTag(f_StopGeneration.load(std::memory_order_acquire)),
                           std::memory_order_release);
  f_WakeWaiter.Signal();
}

void TJIXSoundReader::PlayFiles() {
  if (Algorithm() != SOUND_ALGORITHM_IDLE) throw Exception(u"SoundReader: busy");
  f_PlayFilesRequest.store(RequestTag(f_StopGeneration.load(std::memory_order_acquire)),
                           std::memory_order_release);
  f_WakeWaiter.Signal();
}

void TJIXSoundReader::AddFile(const UnicodeString& fileName) {
  f_Files.PushString(fileName);
}

void TJIXSoundReader::Stop() {
  // An acknowledgement left over from a stop that timed out must not count.
  f_AckWaiter.ResetSignal();
  f_StopGeneration.fetch_add(1, std::memory_order_acq_rel);
  f_StopRequest.store(1, std::memory_order_release);
  f_Pcm.SetStop();
  f_Gsm.SetStop();
  f_WakeWaiter.Signal();
  if (TNuvThread::CurrentThread() == this || !Started() || Finished()) return;
  (void)f_AckWaiter.WaitForSignal(STOP_ACK_MS);
}

void TJIXSoundReader::Resume() {
  f_ResumeRequest.store(1, std::memory_order_release);
  f_WakeWaiter.Signal();
}

bool TJIXSoundReader::IsSoundEnabled(TJIXSoundKind kind) const noexcept {
  if (static_cast<size_t>(kind) >= JIX_SOUND_KIND_COUNT) return false;
  return f_Sounds.SoundEnabled(kind);
}

void TJIXSoundReader::SetExternalConnectSound(const UnicodeString& fileName) {
  std::lock_guard<std::mutex> lock(f_ExternalLock);
  f_ExternalConnectSound = fileName;
}

UnicodeString TJIXSoundReader::ExternalConnectSound() const {
  std::lock_guard<std::mutex> lock(f_ExternalLock);
  return f_ExternalConnectSound;
}

UnicodeString TJIXSoundReader::ConfiguredName(uint8_t kind) const {
  if (kind == static_cast<uint8_t>(TJIXSoundKind::Connect)) {
    UnicodeString external = ExternalConnectSound();
    if (!external.empty()) return external;
  }
  return TrimU(f_Sounds.SoundFile(static_cast<TJIXSoundKind>(kind)));
}

void TJIXSoundReader::GetSoundFileName(UnicodeString& fileName, TJIXSoundKind kind) const {
  fileName.clear();
  const auto k = static_cast<uint8_t>(kind);
  if (k >= JIX_SOUND_KIND_COUNT || f_FileInUse[k].load(std::memory_order_acquire) == 0) return;
  const UnicodeString name = ConfiguredName(k);
  if (!name.empty()) ExpandSoundPath(fileName, name);
}

void TJIXSoundReader::ExpandSoundPath(UnicodeString& path, const UnicodeString& name) const {
  const UnicodeString dir =
      f_Sounds.SoundsDir.empty() ? UnicodeString(u"sounds") : f_Sounds.SoundsDir;
  // The write directory as the rest of the program sees it: [System]
  // WriteDir below the program directory, the program directory when empty.
  const UnicodeString base = SysToUnicodeProc(GetWriteDirectory(f_System));
  path = ResolveRelativePath(name, ResolveRelativePath(dir, base));
}

// ---------------------------------------------------------------------------
// The thread.

void TJIXSoundReader::Error(const UnicodeString& msg) noexcept {
  if (!OnError) return;
  try {
    OnError(msg);
  } catch (...) {
    // A failing handler must not end the thread, nor cut short the step
    // that reports (a rejected file still falls back to its clip).
  }
}

void TJIXSoundReader::Execute() {
  f_BodyStarted.store(1, std::memory_order_release);
  while (!Terminated()) {
    try {
      if (!Step()) break;
    } catch (const Exception& e) {
      Error(u"Execute: " + e.Message());
      PauseAfterFailure();
    } catch (const std::exception& e) {
      Error(u"Execute: " + Utf8ToUnicode(e.what()));
      PauseAfterFailure();
    }
  }
  CloseReaders();
  ReturnOutput();
}

void TJIXSoundReader::PauseAfterFailure() noexcept {
  // A failure that repeats on every pass must not spin the thread; a
  // request still wakes it at once.
  try {
    if (!StopPending() && !Terminated()) (void)f_WakeWaiter.WaitForSignal(kStarvedWaitMs);
  } catch (...) {
  }
}

bool TJIXSoundReader::Step() {
  if (f_ResumeRequest.exchange(0, std::memory_order_acq_rel) != 0) {
    f_Paused.store(0, std::memory_order_release);
  }
  if (f_StopRequest.exchange(0, std::memory_order_acq_rel) != 0) {
    // Stopping leaves the player idle, so the next request is not refused
    // as busy and nothing that was stopped reports its end; a sound asked
    // for before the Stop and not begun yet is stopped as well.
    const uint8_t current = RequestTag(f_StopGeneration.load(std::memory_order_acquire));
    DropEarlierRequest(f_PlaySoundRequest, current);
    DropEarlierRequest(f_PlayFilesRequest, current);
    ResetPlayback();
    (void)f_AckWaiter.TrySignal();
    if (Terminated()) return false;
  }
  if (f_PlaySoundRequest.exchange(0, std::memory_order_acq_rel) != 0) {
    f_PlayFilesRequest.store(0, std::memory_order_release);
    ResetPlayback();
    try {
      ReadSound(f_RequestedKind.load(std::memory_order_relaxed));
      f_Algorithm.store(SOUND_ALGORITHM_SOUND, std::memory_order_release);
    } catch (const Exception& e) {
      // Whatever went wrong, the manager hears that the sound has ended.
      Error(u"Execute: " + e.Message());
      FinishPlayback();
    } catch (const std::exception& e) {
      Error(u"Execute: " + Utf8ToUnicode(e.what()));
      FinishPlayback();
    }
  }
  if (f_PlayFilesRequest.exchange(0, std::memory_order_acq_rel) != 0) {
    if (Algorithm() != SOUND_ALGORITHM_FILES && !NextFile()) FinishPlayback();
  }
  // The ring's events run after its lock is released, so a high-mark event
  // can land after the manager has already emptied the ring (and its
  // low-mark event has passed): a full flag over a ring at or below its low
  // mark is stale, and holding on it would stop the sound for good.
  if (f_OutputFull.load(std::memory_order_acquire) != 0 &&
      f_Output.Count() <= f_Output.LowWater()) {
    f_OutputFull.store(0, std::memory_order_release);
  }
  const bool held = f_Paused.load(std::memory_order_acquire) != 0 ||
                    f_OutputFull.load(std::memory_order_acquire) != 0 ||
                    Algorithm() == SOUND_ALGORITHM_IDLE;
  if (!held) {
    ProduceBlock();
    if (f_PoolStarved && !StopPending() && !Terminated())
      (void)f_WakeWaiter.WaitForSignal(kStarvedWaitMs);
    return !Terminated();
  }
  if (!StopPending() && !Terminated()) (void)f_WakeWaiter.WaitForSignal(kIdleWaitMs);
  return true;
}

void TJIXSoundReader::CloseReaders() noexcept {
  f_Pcm.Close();
  f_Gsm.Close();
  f_Reader = nullptr;
  f_FileStream.Close();
}

void TJIXSoundReader::ReturnOutput() noexcept {
  try {
    f_Pool.FreeList.MoveAllFrom(f_Output);
  } catch (...) {
    // A move raises only from a watermark handler, and ours do not.
  }
}

void TJIXSoundReader::ResetPlayback() {
  ReturnOutput();
  f_StarvationReported = false;
  f_Algorithm.store(SOUND_ALGORITHM_IDLE, std::memory_order_release);
  f_OutputFull.store(0, std::memory_order_release);
  f_Files.Clear();
  f_StartedFiles.Clear();
  CloseReaders();
}

void TJIXSoundReader::FinishPlayback() {
  // A sound being stopped does not report its end.
  if (!StopPending()) {
    if (f_Output.Count() > 0 && OnBlocksReady) OnBlocksReady();
    if (OnFinished) OnFinished();
  }
  f_Algorithm.store(SOUND_ALGORITHM_IDLE, std::memory_order_release);
  f_StarvationReported = false;
  CloseReaders();
}

void TJIXSoundReader::OpenReader(int32_t tag, TStream& stream) {
  stream.SetPosition(0);
  TWaveFile* reader = tag == WAVE_FORMAT_GSM610 ? static_cast<TWaveFile*>(&f_Gsm) : &f_Pcm;
  reader->Open(stream);
  const int32_t spb = reader->_get_SamplesPerBlock();
  if (spb < 1 || spb > BLOCK_SAMPLES || BLOCK_SAMPLES % spb != 0) {
    reader->Close();
    throw Exception(u"SoundReader: unsupported block size");
  }
  f_Reader = reader;
  f_ReaderBlocksPerAudioBlock = BLOCK_SAMPLES / spb;
  f_Produced = false;
}

void TJIXSoundReader::OpenClip(uint8_t kind) {
  CloseReaders();
  TMappedMemoryStream* clip = nullptr;
  switch (kind < JIX_SOUND_KIND_COUNT ? kClipOfKind[kind] : 0) {
    case 1:
      clip = &f_ClipB;
      break;
    case 2:
      clip = &f_ClipC;
      break;
    case 3:
      clip = &f_ClipD;
      break;
    default:
      throw Exception(u"SoundReader.ReadSound: unknown fixed sound");
  }
  clip->SetPosition(0);
  const int32_t tag = ProbeSoundFile(*clip, f_System.AudioFilesConvert);
  if (tag == SOUND_PROBE_UNKNOWN) {
    CloseReaders();
    throw Exception(u"SoundReader.ReadSound: unknown sound format");
  }
  OpenReader(tag, *clip);
  f_FromClip = true;
  f_SourceName.clear();
}

void TJIXSoundReader::ReadSound(uint8_t kind) {
  if (kind >= JIX_SOUND_KIND_COUNT) throw Exception(u"SoundReader.ReadSound: unknown fixed sound");
  f_Kind = kind;
  f_FileInUse[kind].store(1, std::memory_order_release);
  CloseReaders();
  const UnicodeString name = ConfiguredName(kind);
  if (!name.empty()) {
    UnicodeString path;
    ExpandSoundPath(path, name);
    UnicodeString rejection;
    if (!FileExistsU(path)) {
      rejection = SoundProbeText(path, SOUND_PROBE_NOT_FOUND);
    } else {
      // A file that cannot be opened, probed or read is a rejection like any
      // other: the built-in clip plays and the sound still ends normally.
      try {
        f_FileStream.Open(path, kOpenMode);
        const int32_t probe = ProbeSoundFile(f_FileStream, f_System.AudioFilesConvert);
        if (probe < 0 || !IsPlayableTag(probe)) {
          rejection = SoundProbeText(path, probe < 0 ? probe : SOUND_PROBE_UNKNOWN);
        } else {
          OpenReader(probe, f_FileStream);
          f_FromClip = false;
          f_SourceName = path;
        }
      } catch (const Exception& e) {
        rejection = u"external file " + Quoted(path) + u": " + e.Message();
      }
    }
    if (rejection.empty()) {
      if (OnSoundStarted) OnSoundStarted(static_cast<TJIXSoundKind>(kind));
      return;
    }
    CloseReaders();
    f_FileInUse[kind].store(0, std::memory_order_release);
    Error(rejection + UseInternal());
  }
  OpenClip(kind);
  if (OnSoundStarted) OnSoundStarted(static_cast<TJIXSoundKind>(kind));
}

bool TJIXSoundReader::NextFile() {
  for (;;) {
    CloseReaders();
    UnicodeString name;
    if (!f_Files.PopString(name)) return false;
    uint32_t attr = 0;
    int code = TryGetFileAttr(UnicodeToSysProc(name), attr);
    if (code == 0 && AttrIsDirectory(attr)) code = EISDIR;
    if (code != 0) {
      Error(u"external file " + Quoted(name) + u": " + SysErrorText(code));
      continue;
    }
    int32_t probe = SOUND_PROBE_UNKNOWN;
    try {
      try {
        f_FileStream.Open(name, kOpenMode);
      } catch (const Exception& e) {
        throw Exception(u"TJIXSoundReader.next_file: TJIXStream.Create: " + e.Message());
      }
      probe = ProbeSoundFile(f_FileStream, f_System.AudioFilesConvert);
    } catch (const Exception& e) {
      CloseReaders();
      Error(u"file " + Quoted(name) + u": " + e.Message());
      continue;
    }
    if (probe == SOUND_PROBE_CHANNELS || probe == SOUND_PROBE_RATE) {
      CloseReaders();
      Error(SoundProbeText(name, probe));
      continue;
    }
    if (!IsPlayableTag(probe)) {
      CloseReaders();
      Error(u"external file " + Quoted(name) + u": unknown format{1}");
      continue;
    }
    f_Algorithm.store(SOUND_ALGORITHM_FILES, std::memory_order_release);
    try {
      OpenReader(probe, f_FileStream);
    } catch (const Exception& e) {
      // The header passed the probe but not the reader: skip the file.
      CloseReaders();
      Error(u"file " + Quoted(name) + u": " + e.Message());
      continue;
    }
    f_FromClip = false;
    f_SourceName = name;
    if (OnFileStarted) {
      f_StartedFiles.PushString(name);
      OnFileStarted();
    }
    return true;
  }
}

bool TJIXSoundReader::RecoverFromReadFailure(const UnicodeString& message) {
  if (Algorithm() == SOUND_ALGORITHM_FILES) {
    Error(u"file " + Quoted(f_SourceName) + u": " + message);
    return NextFile();
  }
  if (!f_FromClip && !f_Produced) {
    // Nothing of the file went out yet: play the built-in clip instead.
    Error(u"external file " + Quoted(f_SourceName) + u": " + message + UseInternal());
    f_FileInUse[f_Kind].store(0, std::memory_order_release);
    OpenClip(f_Kind);
    return true;
  }
  Error(u"Execute: " + message);
  return false;
}

void TJIXSoundReader::ProduceBlock() {
  TNuvPoolBlock taken(f_Pool);
  if (taken.Empty()) {
    // Reported once per sound; production retries after a short wait.
    if (!f_StarvationReported) Error(u"Execute: " + EPtrBufferErrorUnderflow().Message());
    f_StarvationReported = true;
    f_PoolStarved = true;
    return;
  }
  f_PoolStarved = false;
  bool ended = false;
  {
    // The buffer is back in the pool before the end is reported.
    TNuvPoolBlock block(std::move(taken));
    int16_t* samples = block.Samples();
    for (;;) {
      int32_t blocks = 0;
      UnicodeString failure;
      bool failed = false;
      try {
        blocks =
            f_Reader != nullptr ? f_Reader->ReadBlocks(samples, f_ReaderBlocksPerAudioBlock) : 0;
      } catch (const Exception& e) {
        failed = true;
        failure = e.Message();
      }
      // A stop or the end of the thread abandons the buffer; a read cut
      // short by the stop flag is not the sound's end.
      if (StopPending() || Terminated()) return;
      if (failed) {
        if (RecoverFromReadFailure(failure)) continue;
        ended = true;
        break;
      }
      if (blocks > 0) {
        const int32_t got = blocks * (BLOCK_SAMPLES / f_ReaderBlocksPerAudioBlock);
        if (got < BLOCK_SAMPLES) {
          std::memset(samples + got, 0, static_cast<size_t>(BLOCK_SAMPLES - got) * sizeof(int16_t));
        }
        f_Output.Push(block.Data());
        (void)block.Release();  // the output ring holds it now
        f_Produced = true;
        break;
      }
      if (Algorithm() != SOUND_ALGORITHM_FILES || !NextFile()) {
        ended = true;
        break;
      }
    }
  }
  if (ended) {
    FinishPlayback();
  } else if (OnBlocksReady) {
    OnBlocksReady();
  }
}
