/*
 * Carries a local sound from request to end. A request sets the sound mode in the shared state and
 * starts the player; the player's events then come back through the On handlers, which take the
 * output, key PTT with the first blocks and feed the audio ring. The sound is over only when the
 * reader has finished and the play buffer has run empty, and PlayBufferEmpty then chooses between
 * a script's extension, waiting voice and release of the output. Supervise ends sounds that stall
 * on the way. Connect must supply the neighbouring parts before sounds are played, since their
 * pointers are used unchecked.
 */
#include "engine/nuv_jix_mngr_sounds.h"

#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_fileutils.h"

namespace {

constexpr const char16_t* kNoOutput =
    u"SOUND: local sound ended: the sound output is not available";

// A name a script wrote stays inside the directory it is joined to.
bool NameStaysInside(const UnicodeString& name) {
  // An empty name would point at the directory itself, and a leading slash would make the path
  // absolute.
  if (name.empty() || name[0] == u'/') return false;
  size_t start = 0;
  // Compares whole components between slashes, not substrings: "a/../b" is refused at its second
  // component, while "a..b" passes as an ordinary name.
  while (start <= name.size()) {
    size_t end = name.find(u'/', start);
    if (end == UnicodeString::npos) end = name.size();
    if (name.compare(start, end - start, u"..") == 0) return false;
    start = end + 1;
  }
  return true;
}

// Chooses which stop slot is told when a sound ends. CONNECT itself counts as a service sound;
// only its script extension is external.
bool External(TJIXSoundMode m) {
  using M = TJIXSoundMode;
  return m == M::HOUR || m == M::HOUR_EXT || m == M::ANNONCE || m == M::ANNONCE_EXT ||
         m == M::CONNECT_EXT;
}

}  // namespace

// State and settings are held by reference and must outlive this object. f_LocalTime is declared
// before f_Timer, so it is ready when the timer's initializer calls it; reordering those members
// would call it before it is constructed.
TJIXMngrSounds::TJIXMngrSounds(TJIXMngrState& state, const TJIXEngineSettings& settings,
                               TPorts ports, TLocalTime localTime)
    : f_State(state),
      f_Settings(settings),
      f_Ports(ports),
      f_LocalTime(std::move(localTime)),
      f_Timer(settings.Hours, settings.Informer, state.Tick(), f_LocalTime()) {}

bool TJIXMngrSounds::SoundEnabled(TJIXSoundKind kind) const {
  return f_Ports.Sound.IsSoundEnabled(kind);
}

// ---------------------------------------------------------------------------
// Service sounds

bool TJIXMngrSounds::PlaySound(TJIXSoundMode mode, TJIXSoundKind kind) {
  // The flags of the previous sound are cleared before the checks, so a refused request resets
  // them too. The sound mode is left alone in that case.
  f_ReaderFinished = false;
  f_LocalSoundActive = false;
  f_SoundKeyPending = false;
  // Without an audio thread nothing could ever play the sound out.
  if (!f_Ports.Audio.Exists() || !SoundEnabled(kind)) return false;
  try {
    // The mode must be set before the player starts: the start handler takes the output only when
    // the mode is not NORMAL, and AbandonLocalSound reads it to know what to clean up.
    f_State.SetSoundMode(mode);
    f_Ports.Sound.Stop();
    f_Ports.Audio.ClearRing();
    f_Ports.Audio.SetOutBufferLimitTime(0);
    // An empty-buffer flag still pending belongs to the previous sound and must not end this one.
    f_Ports.Events.ClearSnapshotFlag(MF_PLAY_BUFFER_EMPTY);
    f_Ports.Sound.PlaySound(kind);
  } catch (...) {
    AbandonLocalSound({});
    throw;
  }
  // Starts the clock by which Supervise gives up a sound whose start is never reported.
  Waiting();
  return true;
}

// On false the audio has already been stopped, so the caller has to bring capture back, as
// PlayControlSound does.
bool TJIXMngrSounds::PlayCourtesy(TJIXSoundKind kind) {
  AllAgcOff(*f_Calls.Receive, *f_Calls.Transmit);
  f_Ports.Audio.StopAudio();
  return PlaySound(TJIXSoundMode::CONTROL, kind);
}

// Each path that returns false goes back to capture first, so a sound that is disabled or cannot
// play does not leave the audio stopped. The first hold-off comes before the enabled check and so
// applies even without a sound.
bool TJIXMngrSounds::PlayControlSound(TJIXSoundKind kind) {
  f_Calls.Transmit->HoldOffAfterOwnTx();
  if (!SoundEnabled(kind)) {
    f_Ports.Audio.CaptureBack();
    return false;
  }
  // An hour announcement is allowed to interrupt a CONTROL sound, so one already flagged would cut
  // this sound off.
  CancelPendingTimers();
  AllAgcOff(*f_Calls.Receive, *f_Calls.Transmit);
  f_Ports.Audio.StopAudio();
  f_Calls.Transmit->HoldOffAfterOwnTx();
  f_Ports.Radio.SetLight(false);
  if (!PlayCourtesy(kind)) {
    f_Ports.Audio.CaptureBack();
    return false;
  }
  return true;
}

void TJIXMngrSounds::StartPlaylist(TJIXSoundMode mode) {
  // With nothing queued the mode stays as it is; setting it would leave the engine in a sound mode
  // that only Supervise could end.
  if (f_State.Has(MNGR_PERM_NO_TIMERS) || f_Ports.Sound.QueuedFileCount() == 0) return;
  if (!f_Ports.Audio.Exists()) {
    f_Ports.Sound.Stop();
    return;
  }
  f_ReaderFinished = false;
  f_State.SetSoundMode(mode);
  f_LocalSoundActive = false;
  f_SoundKeyPending = false;
  try {
    f_Ports.Sound.PlayFiles();
  } catch (...) {
    AbandonLocalSound({});
    throw;
  }
  Waiting();
}

void TJIXMngrSounds::TakeLocalOutput() {
  f_LocalSoundActive = true;
  f_SoundWaiting = false;
  if (!f_Ports.Audio.Exists()) return;
  const TJIXAudioMode am = f_Ports.Audio.Mode();
  // Both values are noted before audio is stopped or PTT is keyed. KeyForLocalSound needs them
  // later to decide whether to restart playback and whether to add a pre-roll.
  f_SoundWasPlaying = f_Ports.Audio.Playing();
  f_SoundPttBefore = f_Ports.Radio.PttState();
  if (am == TJIXAudioMode::CAPT_BACK || am == TJIXAudioMode::CAPT) f_Ports.Audio.StopAudio();
  f_SoundKeyPending = true;
  // Restarts the time limit, which now covers the wait for the first block instead of the wait for
  // the start report.
  f_SoundRequestTick = f_State.Now();
}

void TJIXMngrSounds::KeyForLocalSound() {
  f_SoundKeyPending = false;
  f_Ports.Radio.SetPtt(true);
  f_Ports.Radio.SetLight(false);
  // Playback that was running and still is simply continues: the sound is added behind what the
  // ring holds, without clearing or restarting it.
  if (f_SoundWasPlaying && f_Ports.Audio.Playing()) return;
  f_Ports.Audio.ClearRing();
  // The lead-in gives a receiver time to open on a freshly keyed transmitter. With CtcssWakeTime
  // 300 and PTT off before, playback starts with 300 ms; if PTT was already on, or the radio is
  // not applied, it starts with 0.
  const int32_t preRoll =
      f_Ports.Radio.RadioApplied() && !f_SoundPttBefore ? f_Settings.Radio.CtcssWakeTime : 0;
  f_Ports.Audio.PlayStart(preRoll, 0);
}

void TJIXMngrSounds::MoveReaderBlocks() {
  TJIXAudioPort& audio = f_Ports.Audio;
  TJIXBlockBatch blocks(audio.Pool());
  if (!audio.Exists()) {
    // Nothing plays them: they go back to the pool as they come.
    do {
      // Reset releases the previous batch before the next is fetched; the loop ends at the first
      // empty one.
      blocks.Reset();
      f_Ports.Sound.PopBlocks(blocks, BATCH);
    } while (!blocks.Empty());
    return;
  }
  for (;;) {
    // Blocks are popped only up to the free room, so none is fetched that the ring cannot take.
    // With room for 100, enough blocks ready and nothing played meanwhile, it moves 64, then 36,
    // then returns.
    int32_t room = audio.PlayRingFreeRoom();
    if (room > BATCH) room = BATCH;
    if (room < 1) return;
    f_Ports.Sound.PopBlocks(blocks, room);
    if (blocks.Empty()) return;
    if (f_SoundKeyPending) {
      try {
        KeyForLocalSound();
      } catch (...) {
        // The failure may come after PTT was keyed, so the sound is abandoned, which releases PTT,
        // before the exception goes on.
        AbandonLocalSound(u"SOUND: playback could not start");
        throw;
      }
      if (!audio.Playing()) {
        // No sound output (its device missing or lost): nothing would ever
        // play the sound out, and PTT would stay keyed.
        AbandonLocalSound(kNoOutput);
        return;
      }
    }
    // Clears any older empty-buffer flag before adding blocks; otherwise it could be taken for the
    // end of audio that has yet to play.
    f_Ports.Events.ClearSnapshotFlag(MF_PLAY_BUFFER_EMPTY);
    audio.PlayBlocks(blocks);
  }
}

void TJIXMngrSounds::AbandonLocalSound(const UnicodeString& why) noexcept {
  using M = TJIXSoundMode;
  // Kept in a local because the state is set to NORMAL below, while the stop slot, the link and
  // the server switch still depend on which sound this was.
  const M mode = f_State.SoundMode();
  // Each step swallows its own exception, so one failing port cannot keep the later steps from
  // running, above all the release of PTT. It also keeps the noexcept promise.
  auto quiet = [](auto&& step) {
    try {
      step();
    } catch (...) {
    }
  };
  quiet([this] { f_Ports.Sound.Stop(); });
  quiet([this] { f_Ports.Audio.ClearRing(); });
  quiet([this] {
    if (f_Ports.Audio.Mode() == TJIXAudioMode::PLAY) f_Ports.Audio.PlayStop();
  });
  f_State.SetSoundMode(M::NORMAL);
  const bool wasLocal = f_LocalSoundActive;
  f_LocalSoundActive = false;
  f_ReaderFinished = false;
  f_SoundKeyPending = false;
  f_SoundWaiting = false;
  const bool bot = mode == M::CONTROL_BOT;
  // A sound whose start was told ends as told, however it ended.
  if (wasLocal) {
    quiet([&] {
      if (External(mode)) {
        f_Ports.Events.Raise(&TJIXManagerSlots::OnExternalSoundStopped);
      } else {
        f_Ports.Events.Raise(&TJIXManagerSlots::OnServiceSoundStopped);
      }
    });
  }
  quiet([this] { f_Ports.Radio.SetPtt(false); });
  quiet([this] { f_Ports.Radio.SetLight(false); });
  // After a BOT sound the reception takes the output, not capture. Any
  // other sound ends what it followed: a reception whose roger it was is
  // over.
  if (!bot) {
    if (f_State.Receiving()) f_State.SetState(MNGR_STATE_IDLE);
    quiet([this] { f_Ports.Audio.CaptureBack(); });
  }
  if (!why.empty()) quiet([&] { f_Ports.Events.ErrorLine(why); });
  // Voice may have been held back for the connect sound, and no normal end will come to enable it.
  if (mode == M::CONNECT || mode == M::CONNECT_EXT) quiet([this] { f_Ports.Link.EnableSound(); });
  if (mode == M::CONTROL) quiet([this] { f_Calls.Dtmf->RunPendingServerSwitch(); });
  if (bot) {
    // The transmission the BOT was to announce plays without it.
    quiet([this] {
      f_Ports.Audio.StopAudio();
      // Read between the release above and the new keying, so the reception learns whether PTT was
      // still on.
      const bool pttWasOn = f_Ports.Radio.PttState();
      f_Ports.Radio.SetPtt(true);
      f_Calls.Receive->StartIncomingPlayback(true, pttWasOn);
    });
  }
}

void TJIXMngrSounds::Supervise() {
  if (f_State.SoundModeIs(TJIXSoundMode::NORMAL)) {
    f_SoundWaiting = false;
    return;
  }
  TJIXAudioPort& audio = f_Ports.Audio;
  // A sound still waiting for its first block is left to the time limit below; this test covers
  // only one that has begun to play.
  if (f_LocalSoundActive && !f_SoundKeyPending && audio.Exists() &&
      audio.Mode() == TJIXAudioMode::PLAY && audio.Failed()) {
    // The output was lost while the sound played: it ends now, as it never
    // could play out.
    AbandonLocalSound(kNoOutput);
    return;
  }
  if (!f_SoundWaiting && !f_SoundKeyPending) return;
  // With the 5000 ms limit, a sound requested at 1000 and never reported as started is given up at
  // 6000. If its start is reported at 4000, the first block has until 9000.
  if (f_State.Now() - f_SoundRequestTick < LOCAL_SOUND_START_MS) return;
  AbandonLocalSound(u"SOUND: the local sound did not start in time");
}

void TJIXMngrSounds::FinishLocalSound() {
  f_SoundWaiting = false;
  f_SoundKeyPending = false;
  // With no voice queued the output is released; otherwise the sound is closed and the queue is
  // processed at once, without releasing PTT here in between.
  if (f_Calls.Receive->PlayQueueEmpty()) {
    if (f_Ports.Audio.Playing()) {
      // This branch tells no stop slot itself, so the mode and f_LocalSoundActive keep the sound's
      // values until EndPlayback has run.
      f_Calls.Receive->EndPlayback();
    } else {
      // Nothing plays: the output is released all the same.
      f_Ports.Radio.SetPtt(false);
      f_Ports.Radio.SetLight(false);
    }
    f_State.SetSoundMode(TJIXSoundMode::NORMAL);
    f_LocalSoundActive = false;
    return;
  }
  // A transmission arrived meanwhile: it takes the output.
  using M = TJIXSoundMode;
  const M mode = f_State.SoundMode();
  if (mode != M::NORMAL && mode != M::CONTROL_BOT) {
    if (f_LocalSoundActive) {
      if (mode == M::CONTROL || mode == M::CONNECT) {
        f_Ports.Events.Raise(&TJIXManagerSlots::OnServiceSoundStopped);
      } else {
        f_Ports.Events.Raise(&TJIXManagerSlots::OnExternalSoundStopped);
      }
    }
    // The mode returns to NORMAL before the queue is processed, so the voice is not handled as
    // part of the local sound.
    f_State.SetSoundMode(M::NORMAL);
    f_LocalSoundActive = false;
    f_ReaderFinished = false;
  }
  f_Calls.Receive->ProcessFlatQueue();
}

// Works from the mode passed in, because the state is reset before the stop is told. For NORMAL
// and CONTROL_BOT only the local flag is cleared. A server switch put off during a control sound
// runs last, after the stop has been told.
void TJIXMngrSounds::OutputEnded(TJIXSoundMode mode) {
  using M = TJIXSoundMode;
  const bool wasLocal = f_LocalSoundActive;
  if (mode != M::NORMAL && mode != M::CONTROL_BOT) {
    f_Ports.Events.ClearSnapshotFlag(MF_PLAY_BUFFER_EMPTY);
    f_State.SetSoundMode(M::NORMAL);
    f_ReaderFinished = false;
    if (wasLocal) {
      if (External(mode)) {
        f_Ports.Events.Raise(&TJIXManagerSlots::OnExternalSoundStopped);
      } else {
        f_Ports.Events.Raise(&TJIXManagerSlots::OnServiceSoundStopped);
      }
    }
    if (mode == M::CONTROL) f_Calls.Dtmf->RunPendingServerSwitch();
  }
  f_LocalSoundActive = false;
}

// PTT is left untouched, since the reception takes the output over. The sound is told as aborted,
// not stopped, whether or not its start had been reported.
void TJIXMngrSounds::YieldToReception() {
  f_Ports.Sound.Stop();
  f_Ports.Audio.ClearRing();
  f_State.SetSoundMode(TJIXSoundMode::NORMAL);
  f_LocalSoundActive = false;
  f_Ports.Events.Raise(&TJIXManagerSlots::OnExternalSoundAborted);
}

// Only clears the sound away and tells its stop if its start was told; what follows on the output
// is left to the caller.
void TJIXMngrSounds::DropBotSound() {
  f_Ports.Sound.Stop();
  f_Ports.Audio.ClearRing();
  f_State.SetSoundMode(TJIXSoundMode::NORMAL);
  const bool wasLocal = f_LocalSoundActive;
  f_LocalSoundActive = false;
  f_ReaderFinished = false;
  f_SoundKeyPending = false;
  f_SoundWaiting = false;
  if (wasLocal) f_Ports.Events.Raise(&TJIXManagerSlots::OnServiceSoundStopped);
}

// ---------------------------------------------------------------------------
// The end of a sound, and the script output that extends it

UnicodeString TJIXMngrSounds::InWriteDir(const UnicodeString& path,
                                         const UnicodeString& deflt) const {
  return ResolveRelativePath(path.empty() ? deflt : path, f_Settings.System.WriteDir);
}

bool TJIXMngrSounds::QueueScriptOutput(TJIXSoundMode mode) {
  UnicodeString dir;
  if (mode == TJIXSoundMode::HOUR) {
    dir = InWriteDir(f_Settings.Hours.ExtDir, u"hours");
  } else if (mode == TJIXSoundMode::ANNONCE) {
    dir = InWriteDir(f_Settings.Informer.ExtDir, u"informer");
  } else {
    const TJIXSoundParameters& snd = f_Settings.Sounds;
    // The connect extension looks in its own directory, then in the general sounds directory, and
    // falls back to "sounds" when both are empty.
    const UnicodeString& d = !snd.ConnectSoundExtDir.empty() ? snd.ConnectSoundExtDir : snd.SoundsDir;
    dir = InWriteDir(d, u"sounds");
  }
  while (dir.size() > 1 && dir.back() == u'/') dir.pop_back();
  int32_t queued = 0;
  UnicodeString line;
  while (f_Ports.Script.PopLine(line)) {
    line = TrimU(line);
    if (line.empty()) continue;
    if (!NameStaysInside(line)) {
      f_Ports.Events.WarningLine(u"SCRIPT: file name refused (outside " + dir + u"): " + line);
      continue;
    }
    // The extension test ignores case on a copy of the last four characters: "bell" gives "BELL"
    // and becomes "bell.wav", while "bell.Wav" is kept as written. Names shorter than four
    // characters are compared whole and so get the extension.
    UnicodeString tail = line.size() >= 4 ? line.substr(line.size() - 4) : line;
    for (char16_t& c : tail) {
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    }
    if (tail != u".WAV") line += u".wav";
    f_Ports.Sound.AddFile(dir + u"/" + line);
    ++queued;
  }
  // Blank and refused lines do not count, so output made up only of those makes the caller finish
  // the sound as if there were no extension.
  return queued > 0;
}

void TJIXMngrSounds::PlayBufferEmpty(TJIXSoundMode mode) {
  using M = TJIXSoundMode;
  // An empty buffer before the reader has finished is just a gap; more blocks are still to come.
  if (!f_ReaderFinished) return;
  if (mode == M::CONTROL_BOT) {
    if (f_LocalSoundActive) f_Ports.Events.Raise(&TJIXManagerSlots::OnServiceSoundStopped);
    f_LocalSoundActive = false;
    if (!f_State.Receiving()) {
      // The reception it announced ended while it played: nothing follows.
      f_State.SetSoundMode(M::NORMAL);
      f_ReaderFinished = false;
      f_Calls.Receive->EndPlayback();
      return;
    }
    f_Calls.Receive->StartIncomingPlayback(false, true);
    return;
  }
  if (mode == M::HOUR || mode == M::ANNONCE || mode == M::CONNECT) {
    const TJIXSoundParameters& snd = f_Settings.Sounds;
    // The connect sound also needs a script name, matching the condition under which ConnectSound
    // starts the script.
    const bool extEnabled = mode == M::HOUR      ? f_Settings.Hours.ExtEnabled
                            : mode == M::ANNONCE ? f_Settings.Informer.ExtEnabled
                                                 : snd.ConnectSoundExtEnabled && !snd.ConnectSoundExtScript.empty();
    // The script has until the end of the main sound to deliver. If its lines are not there by
    // then, it is cancelled below instead of holding the output open.
    if (extEnabled && f_ExecutorOutputReady) {
      if (mode == M::CONNECT && f_LocalSoundActive) {
        f_Ports.Events.Raise(&TJIXManagerSlots::OnServiceSoundStopped);
      }
      if (QueueScriptOutput(mode)) {
        const M next = mode == M::HOUR ? M::HOUR_EXT : mode == M::ANNONCE ? M::ANNONCE_EXT : M::CONNECT_EXT;
        f_State.SetSoundMode(next);
        f_ReaderFinished = false;
        // With this flag cleared, the extension's start report takes the output afresh. If PTT is
        // still on at that point, KeyForLocalSound adds no second pre-roll.
        f_LocalSoundActive = false;
        f_SoundKeyPending = false;
        f_Ports.Sound.PlayFiles();
        Waiting();
        return;
      }
      // The connect sound's end was told already.
      if (mode == M::CONNECT) f_LocalSoundActive = false;
    } else {
      f_Ports.Script.Cancel();
    }
  }
  FinishLocalSound();
  // Not reached when an extension was started, so a link held back for the connect sound stays so
  // until CONNECT_EXT ends.
  if (mode == M::CONNECT || mode == M::CONNECT_EXT) f_Ports.Link.EnableSound();
}

// Drops only the flags already raised; the timer itself keeps running.
void TJIXMngrSounds::CancelPendingTimers() {
  f_Ports.Events.ClearSnapshotFlag(MF_HOUR_ANNOUNCEMENT);
  f_Ports.Events.ClearSnapshotFlag(MF_INFORMER);
}

// ---------------------------------------------------------------------------
// Rows of the sound player

void TJIXMngrSounds::On(const TEvServiceSoundStarted& e) {
  // A report arriving after the sound was dropped finds the mode NORMAL and takes no output.
  if (e.SoundId < 8 && !f_State.SoundModeIs(TJIXSoundMode::NORMAL)) TakeLocalOutput();
  f_Ports.Events.Raise(&TJIXManagerSlots::OnServiceSoundStarted, e.SoundId);
  // Blocks announced before the start report were left in the player, so the flag is set again to
  // have them fetched.
  f_Ports.Events.SetSnapshotFlag(MF_READER_BLOCKS);
}

void TJIXMngrSounds::On(const TEvExternalSoundStarted&) {
  // A playlist may report several starts. Only the first takes the output; a later one would
  // overwrite the PTT and playback state noted before the sound.
  if (!f_State.SoundModeIs(TJIXSoundMode::NORMAL) && !f_LocalSoundActive) {
    AllAgcOff(*f_Calls.Receive, *f_Calls.Transmit);
    TakeLocalOutput();
  }
  f_Ports.Events.Raise(&TJIXManagerSlots::OnExternalSoundStarted);
  f_Ports.Events.SetSnapshotFlag(MF_READER_BLOCKS);
}

void TJIXMngrSounds::On(const TEvReaderBlocks& e) {
  if (e.Fresh) f_ReaderFinished = false;
  // Until the start has been reported the output is not the sound's, so its blocks stay with the
  // player.
  if (!f_LocalSoundActive) return;
  MoveReaderBlocks();
}

void TJIXMngrSounds::On(const TEvReaderFinished&) {
  f_ReaderFinished = true;
  // A sound that never took the output has nothing in the ring to run empty, so the end is handled
  // right away. Otherwise an older empty flag is dropped, because with f_ReaderFinished set it
  // would end the sound before its last blocks are played.
  if (!f_LocalSoundActive) {
    f_Calls.Receive->PlayBufferIsEmpty();
  } else if (!f_State.SoundModeIs(TJIXSoundMode::NORMAL)) {
    f_Ports.Events.ClearSnapshotFlag(MF_PLAY_BUFFER_EMPTY);
  }
}

void TJIXMngrSounds::On(const TEvExecutorOutput&) { f_ExecutorOutputReady = true; }

// ---------------------------------------------------------------------------
// Hours, informer, the connect sound and their scripts

void TJIXMngrSounds::TimerStep() {
  const bool wake = f_Ports.Radio.RadioApplied() && f_Ports.Audio.Exists();
  // The hour timer is given the pre-roll that KeyForLocalSound may add, rounded to output buffers;
  // without a radio or audio there is none to allow for.
  const int32_t correction =
      wake ? f_Ports.Audio.RoundToOutBufferMs(f_Settings.Radio.CtcssWakeTime) : 0;
  const TJIXTimerStep step = f_Timer.Step(f_State.Now(), f_LocalTime(), correction,
                                          f_State.Has(MNGR_PERM_NO_TIMERS));
  // The hour wins over the informer when both are due, and an informer flag still pending is
  // dropped too.
  if (step.Hour) {
    f_Ports.Events.SetSnapshotFlag(MF_HOUR_ANNOUNCEMENT);
    f_Ports.Events.ClearSnapshotFlag(MF_INFORMER);
  } else if (step.Informer) {
    f_Ports.Events.SetSnapshotFlag(MF_INFORMER);
  }
}

void TJIXMngrSounds::StartScript(const UnicodeString& script, const UnicodeString& param,
                                 const UnicodeString& tempDir, const UnicodeString& prefix) {
  const TJIXSystemParameters& sys = f_Settings.System;
  try {
    AnsiString dir;
    // The temp directory is the script's own setting if there is one, then the system's, and
    // finally the write directory.
    if (!tempDir.empty()) {
      dir = UnicodeToSysProc(ResolveRelativePath(tempDir, sys.WriteDir));
    } else {
      dir = GetTempDirectory(sys);
      if (dir.empty()) dir = UnicodeToSysProc(sys.WriteDir);
    }
    f_Ports.Script.SetTempDir(dir);
    f_Ports.Script.Start(ResolveRelativePath(script, sys.WriteDir), param);
  } catch (const Exception& e) {
    // A script that fails to start costs only an error line. The main sound still plays, and
    // PlayBufferEmpty finds no output ready and finishes without an extension.
    f_Ports.Events.ErrorLine(prefix + e.Message());
  }
}

void TJIXMngrSounds::On(const TEvHourAnnouncement&) {
  using M = TJIXSoundMode;
  const M m = f_State.SoundMode();
  // The hour may interrupt a control sound or the informer; during other sounds it is skipped, not
  // postponed.
  if ((m != M::NORMAL && m != M::CONTROL && m != M::ANNONCE && m != M::ANNONCE_EXT) ||
      f_State.Has(MNGR_PERM_NO_TIMERS)) {
    return;
  }
  const TJIXHourSettings& h = f_Settings.Hours;
  const UnicodeString name = f_Timer.HourName();
  // Cleared before the script starts, so output left from an earlier script is not taken for this
  // one's.
  f_ExecutorOutputReady = false;
  if (h.ExtEnabled) StartScript(h.ExtScript, name, h.ExtTempDir, u"INFORMER: ");
  const UnicodeString file = InWriteDir(h.Dir, u"hours") + u"/" + name + u".wav";
  if (m != M::NORMAL) {
    f_Ports.Sound.Stop();
    f_Ports.Audio.ClearRing();
    // What played is cut off: its PTT goes with it until the new one plays.
    f_LocalSoundActive = false;
    f_SoundKeyPending = false;
  }
  f_Ports.Sound.AddFile(file);
  StartPlaylist(M::HOUR);
}

void TJIXMngrSounds::On(const TEvInformer&) {
  // Unlike the hour, the informer never interrupts another sound.
  if (!f_State.SoundModeIs(TJIXSoundMode::NORMAL) || f_State.Has(MNGR_PERM_NO_TIMERS)) return;
  const TJIXInformerWorkParams& inf = f_Settings.Informer;
  const AnsiString dir = UnicodeToSysProc(InWriteDir(inf.Dir, u"informer"));
  UnicodeString chosen;
  // Passed as a callable, so the directory is read only if the timer's choice asks for it.
  auto list = [&dir](std::vector<AnsiString>& files) { FindFiles(dir, "*", 0, files); };
  if (!f_Timer.ChooseInformerFile(list, f_State.Now(), chosen)) return;
  f_ExecutorOutputReady = false;
  if (inf.ExtEnabled) StartScript(inf.ExtScript, u"informer", inf.ExtTempDir, u"INFORMER: ");
  f_Ports.Sound.AddFile(chosen);
  StartPlaylist(TJIXSoundMode::ANNONCE);
}

void TJIXMngrSounds::ConnectSound() {
  const TJIXSoundParameters& snd = f_Settings.Sounds;
  if (!SoundEnabled(TJIXSoundKind::Connect)) {
    f_Ports.Link.EnableSound();
    // With no sound to wait for, a carrier that is already on may ask to transmit straight away.
    if (f_Calls.Transmit->CarrierOn()) f_Calls.Transmit->RequestTxIfAllowed();
    return;
  }
  // Without supremacy, voice may pass while the sound plays. With it, the link is enabled only
  // when the sound ends, is abandoned or fails to start, so each of those paths must call
  // EnableSound.
  if (!snd.ConnectSoundSupremacy) f_Ports.Link.EnableSound();
  UnicodeString file;
  if (snd.ConnectSoundCfgEnabled) {
    const TJIXLinkTarget target = f_Ports.Link.Target();
    UnicodeString found;
    if (f_Ports.Sound.FindConnectSound(target.Host, target.Port, f_Ports.Link.NetworkName(), found)) {
      file = found;
    }
  }
  // Called even when no entry matched: the empty name replaces whatever an earlier login had set.
  f_Ports.Sound.SetExternalConnectSound(file);
  if (snd.ConnectSoundExtEnabled && !snd.ConnectSoundExtScript.empty()) {
    f_ExecutorOutputReady = false;
    StartScript(snd.ConnectSoundExtScript, UnicodeString(), UnicodeString(), u"CONNECT EXECUTE SCRIPT: ");
  }
  bool played = false;
  try {
    played = PlaySound(TJIXSoundMode::CONNECT, TJIXSoundKind::Connect);
  } catch (...) {
    f_Ports.Link.EnableSound();
    throw;
  }
  // Nothing will end a sound that does not play: voice is not held back.
  if (!played && snd.ConnectSoundSupremacy) f_Ports.Link.EnableSound();
}
