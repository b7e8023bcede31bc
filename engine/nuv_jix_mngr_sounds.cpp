// TJIXManager: local sounds (service sounds, hour announcements, informer)
// and the script output that extends a sound.
//
// PTT and a local sound. A sound keys PTT only when its first block is in
// hand, so a sound that never produces anything (a start that fails, a
// reader that stalls, no audio thread) never leaves the transmitter keyed;
// a requested sound that has not begun within LOCAL_SOUND_START_MS is given
// up and the output released.
#include <ctime>

#include "engine/nuv_jix_mngr.h"
#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_fileutils.h"
#include "foundation/nuv_hex.h"
#include "settings/nuv_jix_cfg_tables.h"

namespace {

constexpr int64_t kDayMs = 86400000;
constexpr const char16_t* kNoOutput = u"SOUND: the local sound ends: no sound output (see the AUDIO lines)";

bool ModeIsAny(uint8_t m, std::initializer_list<TJIXSoundMode> modes) {
  for (TJIXSoundMode x : modes) {
    if (m == static_cast<uint8_t>(x)) return true;
  }
  return false;
}

// A name a script wrote stays inside the directory it is joined to.
bool NameStaysInside(const UnicodeString& name) {
  if (name.empty() || name[0] == u'/') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find(u'/', start);
    if (end == UnicodeString::npos) end = name.size();
    if (name.compare(start, end - start, u"..") == 0) return false;
    start = end + 1;
  }
  return true;
}

UnicodeString TwoDigits(int32_t v) {
  UnicodeString s;
  s += static_cast<char16_t>(u'0' + (v / 10) % 10);
  s += static_cast<char16_t>(u'0' + v % 10);
  return s;
}

}  // namespace

bool TJIXManager::SoundEnabled(TJIXSoundKind kind) const { return f_SoundReader->IsSoundEnabled(kind); }

// ---------------------------------------------------------------------------
// Service sounds

bool TJIXManager::PlaySound(TJIXSoundMode mode, TJIXSoundKind kind) {
  f_ReaderFinished = false;
  f_LocalSoundActive = false;
  f_SoundKeyPending = false;
  // Without an audio thread nothing could ever play the sound out.
  if (!f_Audio || !SoundEnabled(kind)) return false;
  try {
    SetSoundMode(mode);
    f_SoundReader->Stop();
    ClearAudioRing();
    f_Audio->SetOutBufferLimitTime(0);
    SnapClear(MF_PLAY_BUFFER_EMPTY);
    f_SoundReader->PlaySound(kind);
  } catch (...) {
    AbandonLocalSound({});
    throw;
  }
  f_SoundWaiting = true;
  f_SoundRequestTick = f_Now;
  return true;
}

bool TJIXManager::PlayCourtesy(TJIXSoundKind kind) {
  AgcOff();
  StopAudio();
  return PlaySound(TJIXSoundMode::CONTROL, kind);
}

bool TJIXManager::PlayControlSound(TJIXSoundKind kind) {
  f_HoldOff = f_Settings.Carrier.SettlingTimeIn;
  f_HoldStart = f_Now;
  if (!SoundEnabled(kind)) {
    CaptureBack();
    return false;
  }
  CancelPendingTimers();
  AgcOff();
  StopAudio();
  f_HoldStart = f_Now;
  SetLight(false);
  if (!PlayCourtesy(kind)) {
    CaptureBack();
    return false;
  }
  return true;
}

void TJIXManager::StartPlaylist(TJIXSoundMode mode) {
  if (Has(MNGR_PERM_NO_TIMERS) || f_SoundReader->QueuedFileCount() == 0) return;
  if (!f_Audio) {
    f_SoundReader->Stop();
    return;
  }
  f_ReaderFinished = false;
  SetSoundMode(mode);
  f_LocalSoundActive = false;
  f_SoundKeyPending = false;
  try {
    f_SoundReader->PlayFiles();
  } catch (...) {
    AbandonLocalSound({});
    throw;
  }
  f_SoundWaiting = true;
  f_SoundRequestTick = f_Now;
}

void TJIXManager::TakeLocalOutput() {
  f_LocalSoundActive = true;
  f_SoundWaiting = false;
  if (!f_Audio) return;
  const TJIXAudioMode am = f_Audio->Mode();
  f_SoundWasPlaying = AudioPlaying();
  f_SoundPttBefore = PttState();
  if (am == TJIXAudioMode::CAPT_BACK || am == TJIXAudioMode::CAPT) StopAudio();
  f_SoundKeyPending = true;
  f_SoundRequestTick = f_Now;
}

void TJIXManager::KeyForLocalSound() {
  f_SoundKeyPending = false;
  SetPtt(true);
  SetLight(false);
  if (f_SoundWasPlaying && AudioPlaying()) return;
  ClearAudioRing();
  const int32_t preRoll = f_RadioApplied.load() && !f_SoundPttBefore ? f_Settings.Radio.CtcssWakeTime : 0;
  f_Audio->PlayStart(preRoll, 0);
}

void TJIXManager::MoveReaderBlocks() {
  void* blocks[64];
  if (!f_Audio) {
    int32_t n;
    while ((n = f_SoundReader->PopBlocks(blocks, 64)) > 0) f_Pool->FreeList.PushMany(blocks, n);
    return;
  }
  for (;;) {
    int32_t room = f_Audio->Ring().FreeRoom();
    if (room > 64) room = 64;
    if (room < 1) return;
    const int32_t n = f_SoundReader->PopBlocks(blocks, room);
    if (n <= 0) return;
    if (f_SoundKeyPending) {
      try {
        KeyForLocalSound();
      } catch (...) {
        f_Pool->FreeList.PushMany(blocks, n);
        AbandonLocalSound(u"SOUND: playback could not start");
        throw;
      }
      if (!AudioPlaying()) {
        // No sound output (its device missing or lost): nothing would ever
        // play the sound out, and PTT would stay keyed.
        f_Pool->FreeList.PushMany(blocks, n);
        AbandonLocalSound(kNoOutput);
        return;
      }
    }
    SnapClear(MF_PLAY_BUFFER_EMPTY);
    f_Audio->PlayPCMArray(blocks, n);
  }
}

void TJIXManager::AbandonLocalSound(const UnicodeString& why) noexcept {
  const uint8_t mode = SoundMode();
  auto quiet = [](auto&& step) {
    try {
      step();
    } catch (...) {
    }
  };
  quiet([this] { f_SoundReader->Stop(); });
  quiet([this] { ClearAudioRing(); });
  quiet([this] {
    if (f_Audio && f_Audio->Mode() == TJIXAudioMode::PLAY) f_Audio->PlayStop();
  });
  SetSoundMode(TJIXSoundMode::NORMAL);
  const bool wasLocal = f_LocalSoundActive;
  f_LocalSoundActive = false;
  f_ReaderFinished = false;
  f_SoundKeyPending = false;
  f_SoundWaiting = false;
  const bool bot = mode == static_cast<uint8_t>(TJIXSoundMode::CONTROL_BOT);
  // A sound whose start was told ends as told, however it ended.
  if (wasLocal) {
    using M = TJIXSoundMode;
    const auto m = static_cast<M>(mode);
    const bool external = m == M::HOUR || m == M::HOUR_EXT || m == M::ANNONCE || m == M::ANNONCE_EXT ||
                          m == M::CONNECT_EXT;
    quiet([&] {
      if (external) {
        Raise(OnExternalSoundStopped);
      } else {
        Raise(OnServiceSoundStopped);
      }
    });
  }
  quiet([this] { SetPtt(false); });
  quiet([this] { SetLight(false); });
  // After a BOT sound the reception takes the output, not capture. Any
  // other sound ends what it followed: a reception whose roger it was is
  // over.
  if (!bot) {
    if (State() == MNGR_STATE_RX || State() == MNGR_STATE_RX_DRAIN) SetState(MNGR_STATE_IDLE);
    quiet([this] { CaptureBack(); });
  }
  if (!why.empty()) quiet([&] { ErrorLine(why); });
  if (mode == static_cast<uint8_t>(TJIXSoundMode::CONNECT) ||
      mode == static_cast<uint8_t>(TJIXSoundMode::CONNECT_EXT)) {
    quiet([this] { f_Protocol->EnableSound(); });
  }
  if (mode == static_cast<uint8_t>(TJIXSoundMode::CONTROL)) quiet([this] { RunPendingServerSwitch(); });
  if (bot) {
    // The transmission the BOT was to announce plays without it.
    quiet([this] {
      StopAudio();
      const bool pttWasOn = PttState();
      SetPtt(true);
      StartIncomingPlayback(true, pttWasOn);
    });
  }
}

void TJIXManager::SuperviseLocalSound() {
  CheckDtmfTimeout();
  if (SoundModeIs(TJIXSoundMode::NORMAL)) {
    f_SoundWaiting = false;
    return;
  }
  if (f_LocalSoundActive && !f_SoundKeyPending && f_Audio && f_Audio->Mode() == TJIXAudioMode::PLAY &&
      f_Audio->Failed()) {
    // The output was lost while the sound played: it ends now, as it
    // never could play out.
    AbandonLocalSound(kNoOutput);
    return;
  }
  if (!f_SoundWaiting && !f_SoundKeyPending) return;
  if (f_Now - f_SoundRequestTick < LOCAL_SOUND_START_MS) return;
  AbandonLocalSound(u"SOUND: the local sound did not start in time");
}

void TJIXManager::FinishLocalSound() {
  f_SoundWaiting = false;
  f_SoundKeyPending = false;
  if (f_PlayQueue->Count() == 0) {
    if (AudioPlaying()) {
      TrPlayStop();
    } else {
      // Nothing plays: the output is released all the same.
      SetPtt(false);
      SetLight(false);
    }
    SetSoundMode(TJIXSoundMode::NORMAL);
    f_LocalSoundActive = false;
    return;
  }
  using M = TJIXSoundMode;
  const auto mode = static_cast<M>(SoundMode());
  if (mode != M::NORMAL && mode != M::CONTROL_BOT) {
    if (f_LocalSoundActive) {
      if (mode == M::CONTROL || mode == M::CONNECT) {
        Raise(OnServiceSoundStopped);
      } else {
        Raise(OnExternalSoundStopped);
      }
    }
    SetSoundMode(M::NORMAL);
    f_LocalSoundActive = false;
    f_ReaderFinished = false;
  }
  ProcessFlatQueue();
}

bool TJIXManager::QueueScriptOutput(TJIXSoundMode mode) {
  UnicodeString dir;
  if (mode == TJIXSoundMode::HOUR) {
    dir = InWriteDir(f_Settings.Hours.ExtDir, u"hours");
  } else if (mode == TJIXSoundMode::ANNONCE) {
    dir = InWriteDir(f_Settings.Informer.ExtDir, u"informer");
  } else {
    const TJIXSoundParameters& snd = f_Settings.Sounds;
    const UnicodeString& d = !snd.ConnectSoundExtDir.empty() ? snd.ConnectSoundExtDir : snd.SoundsDir;
    dir = InWriteDir(d, u"sounds");
  }
  while (dir.size() > 1 && dir.back() == u'/') dir.pop_back();
  int32_t queued = 0;
  UnicodeString line;
  while (f_Executor->PopLine(line)) {
    line = TrimU(line);
    if (line.empty()) continue;
    if (!NameStaysInside(line)) {
      f_WarningLines->PushString(u"SCRIPT: file name refused (outside " + dir + u"): " + line);
      Post<MF_WARNING_LINES>();
      continue;
    }
    UnicodeString tail = line.size() >= 4 ? line.substr(line.size() - 4) : line;
    for (char16_t& c : tail) {
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    }
    if (tail != u".WAV") line += u".wav";
    f_SoundReader->AddFile(dir + u"/" + line);
    ++queued;
  }
  return queued > 0;
}

void TJIXManager::FinishLocalSoundOnEmpty(TJIXSoundMode mode) {
  using M = TJIXSoundMode;
  if (!f_ReaderFinished) return;
  if (mode == M::CONTROL_BOT) {
    if (f_LocalSoundActive) Raise(OnServiceSoundStopped);
    f_LocalSoundActive = false;
    const uint8_t st = State();
    if (st != MNGR_STATE_RX && st != MNGR_STATE_RX_DRAIN) {
      // The reception it announced ended while it played: nothing follows.
      SetSoundMode(M::NORMAL);
      f_ReaderFinished = false;
      TrPlayStop();
      return;
    }
    StartIncomingPlayback(false, true);
    return;
  }
  if (mode == M::HOUR || mode == M::ANNONCE || mode == M::CONNECT) {
    bool extEnabled = mode == M::HOUR      ? f_Settings.Hours.ExtEnabled
                      : mode == M::ANNONCE ? f_Settings.Informer.ExtEnabled
                                           : f_Settings.Sounds.ConnectSoundExtEnabled &&
                                                 !f_Settings.Sounds.ConnectSoundExtScript.empty();
    const bool ready = f_ExecutorOutputReady;
    if (extEnabled && ready) {
      if (mode == M::CONNECT && f_LocalSoundActive) Raise(OnServiceSoundStopped);
      if (QueueScriptOutput(mode)) {
        const M next = mode == M::HOUR ? M::HOUR_EXT : mode == M::ANNONCE ? M::ANNONCE_EXT : M::CONNECT_EXT;
        SetSoundMode(next);
        f_ReaderFinished = false;
        f_LocalSoundActive = false;
        f_SoundKeyPending = false;
        f_SoundReader->PlayFiles();
        f_SoundWaiting = true;
        f_SoundRequestTick = f_Now;
        return;
      }
      // The connect sound's end was told already.
      if (mode == M::CONNECT) f_LocalSoundActive = false;
    } else {
      f_Executor->Cancel();
    }
  }
  FinishLocalSound();
  if (mode == M::CONNECT || mode == M::CONNECT_EXT) f_Protocol->EnableSound();
}

void TJIXManager::CancelPendingTimers() noexcept {
  SnapClear(MF_HOUR_ANNOUNCEMENT);
  SnapClear(MF_INFORMER);
}

// ---------------------------------------------------------------------------
// Rows of the loop

void TJIXManager::On(const TEvServiceSoundStarted& e) {
  const uint8_t id = e.SoundId;
  if (id < 8 && !SoundModeIs(TJIXSoundMode::NORMAL)) TakeLocalOutput();
  Raise(OnServiceSoundStarted, id);
  SnapSet(MF_READER_BLOCKS);
}

void TJIXManager::On(const TEvExternalSoundStarted&) {
  if (!SoundModeIs(TJIXSoundMode::NORMAL) && !f_LocalSoundActive) {
    AgcOff();
    TakeLocalOutput();
  }
  Raise(OnExternalSoundStarted);
  SnapSet(MF_READER_BLOCKS);
}

void TJIXManager::On(const TEvReaderBlocks& e) {
  if (e.Fresh) f_ReaderFinished = false;
  if (!f_LocalSoundActive) return;
  MoveReaderBlocks();
}

void TJIXManager::On(const TEvExecutorOutput&) { f_ExecutorOutputReady = true; }

void TJIXManager::On(const TEvReaderFinished&) {
  f_ReaderFinished = true;
  if (!f_LocalSoundActive) {
    PlayBufferIsEmpty();
  } else if (!SoundModeIs(TJIXSoundMode::NORMAL)) {
    SnapClear(MF_PLAY_BUFFER_EMPTY);
  }
}

// ---------------------------------------------------------------------------
// Hours and informer

int64_t TJIXManager::LocalNow() const {
  if (f_Seams.LocalTime) return f_Seams.LocalTime();
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tmv;
  ::localtime_r(&ts.tv_sec, &tmv);
  return (static_cast<int64_t>(ts.tv_sec) + tmv.tm_gmtoff) * 1000 + ts.tv_nsec / 1000000;
}

UnicodeString TJIXManager::InWriteDir(const UnicodeString& path, const UnicodeString& deflt) const {
  return ResolveRelativePath(path.empty() ? deflt : path, f_Settings.System.WriteDir);
}

void TJIXManager::LoadHoursAndInformer() {
  f_InformerLast = f_SilenceLast = Tick();
  f_InformerIndex = -1;
  f_InformerLastCrc = 0;
  f_RandomState = static_cast<uint64_t>(LocalNow()) * 6364136223846793005ULL + 1442695040888963407ULL;
}

int32_t TJIXManager::CurrentHourSlot(int64_t& t, int64_t& slotStart) const {
  int32_t correction = f_Settings.Hours.Correction;
  if (f_RadioApplied.load() && f_Audio) correction -= f_Audio->RoundToOutBufferMs(f_Settings.Radio.CtcssWakeTime);
  t = LocalNow() - correction;
  int64_t day = t / kDayMs;
  if (t % kDayMs < 0) --day;
  const int64_t inDay = t - day * kDayMs;
  const int32_t minutes = static_cast<int32_t>(inDay / 60000);
  const int32_t slot = minutes / f_Settings.Hours.Interval;
  slotStart = day * kDayMs + static_cast<int64_t>(slot) * f_Settings.Hours.Interval * 60000;
  return slot;
}

void TJIXManager::ComputeHourSlot() {
  if (!f_Settings.Hours.Enabled) return;
  int64_t t, s;
  f_NextHourSlot.store(CurrentHourSlot(t, s), std::memory_order_release);
  f_NextHourDay = (s - (s % kDayMs + kDayMs) % kDayMs) / kDayMs;
}

UnicodeString TJIXManager::HourFileName(int32_t hour, int32_t minute) const {
  return TwoDigits(hour) + u"_" + TwoDigits(f_Settings.Hours.Debug ? 0 : minute);
}

void TJIXManager::HourAndInformerTimer() {
  if (Has(MNGR_PERM_NO_TIMERS)) return;
  bool hourDue = false;
  if (f_Settings.Hours.Enabled) {
    if (f_HourSlotStale.exchange(false, std::memory_order_acq_rel)) ComputeHourSlot();
    int64_t t, s;
    const int32_t slot = CurrentHourSlot(t, s);
    const int64_t day = (s - (s % kDayMs + kDayMs) % kDayMs) / kDayMs;
    if (slot != f_NextHourSlot.load(std::memory_order_relaxed) || day != f_NextHourDay) {
      f_NextHourSlot.store(slot, std::memory_order_release);
      f_NextHourDay = day;
      // A loop a few seconds late still announces the slot; after a stall
      // or a clock jump only the current slot is looked at, and only once.
      if (t - s <= HOUR_LATE_LIMIT_MS) {
        const int64_t inDay = s - day * kDayMs;
        f_HourName = HourFileName(static_cast<int32_t>(inDay / 3600000), static_cast<int32_t>(inDay / 60000 % 60));
        SnapSet(MF_HOUR_ANNOUNCEMENT);
        SnapClear(MF_INFORMER);
        f_InformerLast = f_SilenceLast = f_Now;
        return;
      }
    }
    hourDue = t > s + (static_cast<int64_t>(f_Settings.Hours.Interval) * 60 - f_Settings.Hours.GuardTime) * 1000;
  }
  const bool informer = f_Settings.Informer.Enabled && f_Now - f_InformerLast >= static_cast<TTickMs>(f_Settings.Informer.Interval);
  const bool silence =
      f_Settings.Informer.SilenceEnabled && f_Now - f_SilenceLast >= static_cast<TTickMs>(f_Settings.Informer.SilenceInterval);
  if (informer || silence) {
    f_InformerLast = f_SilenceLast = f_Now;
    if (!hourDue) SnapSet(MF_INFORMER);
  }
}

void TJIXManager::NoteActivity(int32_t audioMs) noexcept {
  if (audioMs >= f_Settings.Informer.SilenceTime) f_SilenceLast = f_Now;
}

void TJIXManager::StartScript(const UnicodeString& script, const UnicodeString& param,
                              const UnicodeString& tempDir, const UnicodeString& prefix) {
  try {
    AnsiString dir;
    if (!tempDir.empty()) {
      dir = UnicodeToSysProc(ResolveRelativePath(tempDir, f_Settings.System.WriteDir));
    } else {
      dir = GetTempDirectory(f_Settings.System);
      if (dir.empty()) dir = UnicodeToSysProc(f_Settings.System.WriteDir);
    }
    f_Executor->SetTempDir(dir);
    f_Executor->Start(ResolveRelativePath(script, f_Settings.System.WriteDir), param);
  } catch (const Exception& e) {
    ErrorLine(prefix + e.Message());
  }
}

void TJIXManager::On(const TEvHourAnnouncement&) {
  if (!ModeIsAny(SoundMode(), {TJIXSoundMode::NORMAL, TJIXSoundMode::CONTROL, TJIXSoundMode::ANNONCE,
                               TJIXSoundMode::ANNONCE_EXT}) ||
      Has(MNGR_PERM_NO_TIMERS)) {
    return;
  }
  f_ExecutorOutputReady = false;
  if (f_Settings.Hours.ExtEnabled) StartScript(f_Settings.Hours.ExtScript, f_HourName, f_Settings.Hours.ExtTempDir, u"INFORMER: ");
  const UnicodeString file = InWriteDir(f_Settings.Hours.Dir, u"hours") + u"/" + f_HourName + u".wav";
  if (!SoundModeIs(TJIXSoundMode::NORMAL)) {
    f_SoundReader->Stop();
    ClearAudioRing();
    // What played is cut off: its PTT goes with it until the new one plays.
    f_LocalSoundActive = false;
    f_SoundKeyPending = false;
  }
  f_SoundReader->AddFile(file);
  StartPlaylist(TJIXSoundMode::HOUR);
}

void TJIXManager::On(const TEvInformer&) {
  if (!SoundModeIs(TJIXSoundMode::NORMAL) || Has(MNGR_PERM_NO_TIMERS)) return;
  const AnsiString dir = UnicodeToSysProc(InWriteDir(f_Settings.Informer.Dir, u"informer"));
  UnicodeString chosen;
  uint32_t crc = 0;
  // Bounded: a directory that changes under us cannot keep the loop here.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::vector<AnsiString> files;
    FindFiles(dir, "*", 0, files);
    if (files.empty()) return;
    size_t index;
    if (files.size() == 1) {
      index = 0;
    } else if (f_Settings.Informer.Mode == 0 || files.size() <= 3) {
      f_InformerIndex = f_InformerIndex < 0 ? 0 : f_InformerIndex + 1;
      if (static_cast<size_t>(f_InformerIndex) >= files.size()) f_InformerIndex = 0;
      index = static_cast<size_t>(f_InformerIndex);
    } else {
      f_RandomState ^= static_cast<uint64_t>(f_Now) << 17;
      f_RandomState = f_RandomState * 6364136223846793005ULL + 1442695040888963407ULL;
      index = static_cast<size_t>((f_RandomState >> 33) % files.size());
    }
    chosen = SysToUnicodeProc(files[index]);
    crc = Crc32UpdateU(0, chosen);
    if (files.size() == 1 || crc != f_InformerLastCrc) break;
  }
  f_InformerLastCrc = crc;
  f_ExecutorOutputReady = false;
  if (f_Settings.Informer.ExtEnabled) StartScript(f_Settings.Informer.ExtScript, u"informer", f_Settings.Informer.ExtTempDir, u"INFORMER: ");
  f_SoundReader->AddFile(chosen);
  StartPlaylist(TJIXSoundMode::ANNONCE);
}
