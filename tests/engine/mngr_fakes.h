// Recording fakes of the engine's ports (engine/nuv_jix_mngr_ports.h): a
// concern of the engine is driven through them with no thread and no real
// time. Every call lands as one line in a call log shared by all fakes, in
// the order made ("audio.ClearRing", "link.StopTransmit", "slot
// OnRxStopped 1,2,3,4"), so a test can see the sequence of effects; what a
// port answers is set in its public fields.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "engine/nuv_jix_mngr_ports.h"
#include "engine/nuv_jix_mngr_state.h"
#include "foundation/nuv_ansi_unicode_converter.h"

namespace mngr_fakes {

// Lines are compared as whole text, arguments included. The log is the single record of order
// between the fakes, so each of them must write to the same instance.
struct TCallLog {
  std::vector<std::string> Calls;
  void Add(std::string call) { Calls.push_back(std::move(call)); }
  // Counts exact matches only: after "audio.PlayBlocks 3" is logged, Count("audio.PlayBlocks") is
  // 0. For calls that log arguments, give the full text or use Starting.
  int Count(const std::string& call) const {
    return static_cast<int>(std::count(Calls.begin(), Calls.end(), call));
  }
  bool Has(const std::string& call) const { return Count(call) > 0; }
  // The calls whose text begins with Prefix, in order.
  std::vector<std::string> Starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& c : Calls) {
      // A call shorter than the prefix is compared with all the text it has and does not match; an
      // empty prefix matches every call.
      if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    }
    return out;
  }
  // This also drops the history that TFakeEvents::Flagged replays, so a flag set before Clear
  // reads as not set afterwards. Recorded fields of the fakes, such as SetFlags or Sent, are kept.
  void Clear() { Calls.clear(); }
};

inline std::string U8(const UnicodeString& s) {
  return UnicodeToUtf8(s);
}

class TFakeRadio : public TJIXRadioPort {
 public:
  explicit TFakeRadio(TCallLog& log) : f_Log(log) {}
  bool Applied = true;
  bool Ptt = false;
  bool Light = false;
  bool Cos = false;
  bool RadioApplied() const override { return Applied; }
  bool PttState() const override { return Ptt; }
  // The state is stored and logged on every call, even when it does not change, so a repeated
  // switch shows up as a second line. Applied is not consulted here.
  void SetPtt(bool on) override {
    Ptt = on;
    f_Log.Add(on ? "radio.Ptt on" : "radio.Ptt off");
  }
  void SetLight(bool on) override {
    Light = on;
    f_Log.Add(on ? "radio.Light on" : "radio.Light off");
  }
  // Cos alone is not enough: with Applied false the answer is false whatever Cos holds. The
  // argument plays no part in it.
  bool ReadCos(int32_t) override { return Applied && Cos; }

 private:
  TCallLog& f_Log;
};

// Present gates the effects but not the log: each logged method writes its line first and only
// then looks at Present. A line therefore proves that the engine made the call, not that the mode
// or the ring changed.
class TFakeAudio : public TJIXAudioPort {
 public:
  explicit TFakeAudio(TCallLog& log) : f_Log(log) {}
  bool Present = true;
  TJIXAudioMode AudioMode = TJIXAudioMode::CAPT_BACK;
  bool StreamOpen = true;
  bool IsDrained = true;
  int32_t RingCount = 0;
  int32_t RingCapacity = 75;
  int32_t OutBufferMs = 40;  // RoundToOutBufferMs rounds up to this
  // The pool the blocks come from; the test takes blocks of it for Captured
  // (and the sound fake's Ready), and the fake holds what it was handed to
  // play in Played until the test gives them back (GiveBackPlayed).
  TNuvPoolBuffers OwnPool{640, 128};
  std::deque<void*> Captured;
  std::deque<char> Dtmf;
  std::vector<void*> Played;
  TNuvPoolBuffers& Pool() override { return OwnPool; }
  // A block of the pool (the test hands it to a fake as a captured or a
  // decoded block).
  void* TakeBlock() {
    // Starts as null, so that is what the caller gets when the pop writes no block. A block taken
    // here stays out of the pool until something gives it back.
    void* b = nullptr;
    (void)OwnPool.FreeList.PopMany(&b, 1);
    return b;
  }
  void GiveBackPlayed() {
    if (!Played.empty()) OwnPool.FreeList.PushMany(Played.data(), static_cast<int32_t>(Played.size()));
    // Without this a second call would push the same blocks into the free list again. RingCount is
    // left alone: giving memory back does not change what the fake says is still in the ring.
    Played.clear();
  }

  bool Exists() const override { return Present; }
  // An absent device reads as STOP even though AudioMode keeps its stored value, so setting
  // Present back to true brings the earlier mode back.
  TJIXAudioMode Mode() const override { return Present ? AudioMode : TJIXAudioMode::STOP; }
  // Runs when the engine asks whether the output plays: a test queues there
  // what another thread queues while the engine looks.
  std::function<void()> WhileAsked;
  bool Playing() const override {
    // The hook runs before the fields are read, so a change it makes to AudioMode or StreamOpen
    // already counts in this answer. It runs on each query, on the caller's own thread; a hook
    // meant to act once must see to that itself.
    if (WhileAsked) WhileAsked();
    return Present && AudioMode == TJIXAudioMode::PLAY && StreamOpen;
  }
  bool IsFailed = false;
  bool Failed() const override { return Present && IsFailed; }
  bool Drained() const override { return IsDrained; }
  int32_t PlayRingCount() const override { return RingCount; }
  // With a capacity of 75 and 30 blocks counted the answer is 45. PlayBlocks raises the count and
  // ClearRing zeroes it; nothing drains it with time, so a test that wants played-out audio lowers
  // RingCount itself.
  int32_t PlayRingFreeRoom() const override { return RingCapacity - RingCount; }
  void CaptureActive() override {
    f_Log.Add("audio.CaptureActive");
    // Capture does not take over from playback: in PLAY the call is logged and the mode stays.
    // StopAudio has to come first, and then CAPT is accepted.
    if (Present && AudioMode != TJIXAudioMode::PLAY) AudioMode = TJIXAudioMode::CAPT;
  }
  void CaptureBack() override {
    f_Log.Add("audio.CaptureBack");
    if (Present && AudioMode != TJIXAudioMode::PLAY) AudioMode = TJIXAudioMode::CAPT_BACK;
  }
  void StopAudio() override {
    f_Log.Add("audio.StopAudio");
    if (Present) AudioMode = TJIXAudioMode::STOP;
  }
  void ClearRing() override {
    f_Log.Add("audio.ClearRing");
    // Only the count is reset. The blocks stay in Played, because they still have to go back to
    // the pool through GiveBackPlayed.
    RingCount = 0;
  }
  void PlayStart(int32_t preRollMs, int32_t bufferLimitMs) override {
    f_Log.Add("audio.PlayStart " + std::to_string(preRollMs) + "," + std::to_string(bufferLimitMs));
    // StreamOpen is not touched, so Playing turns true after this only while that field is true,
    // as it is by default. Both time arguments go to the log and nowhere else.
    if (Present) AudioMode = TJIXAudioMode::PLAY;
  }
  // Logged only: AudioMode remains PLAY and Playing can go on answering true until StopAudio is
  // called or the test sets the mode.
  void PlayStop() override { f_Log.Add("audio.PlayStop"); }
  void PlayBlocks(TJIXBlockBatch& blocks) override {
    f_Log.Add("audio.PlayBlocks " + std::to_string(blocks.Count()));
    if (!Present) return;  // the batch gives them back
    // The pointers are copied while the batch still holds them, and ReleaseAll comes last. Played
    // is then their one holder; if the batch kept them too, they would return to the pool twice,
    // once from the batch and once from GiveBackPlayed.
    Played.insert(Played.end(), blocks.Data(), blocks.Data() + blocks.Count());
    RingCount += blocks.Count();
    blocks.ReleaseAll();
  }
  void SetOutBufferLimitTime(int32_t ms) override {
    f_Log.Add("audio.SetOutBufferLimitTime " + std::to_string(ms));
  }
  void TrimCaptureRing() override { f_Log.Add("audio.TrimCaptureRing"); }
  void PopCaptured(TJIXBlockBatch& into, int32_t max) override {
    // Ends at the first limit reached: with max 4, room for 2 and 3 blocks captured, 2 move and 1
    // waits for the next call. Room is checked before Adopt, whose result is ignored. A max of
    // zero or less moves nothing.
    while (max-- > 0 && into.Room() > 0 && !Captured.empty()) {
      (void)into.Adopt(Captured.front());
      Captured.pop_front();
    }
  }
  bool PopDtmfChar(char& ch) override {
    // On an empty queue ch keeps the value the caller gave it, so only the returned bool tells
    // whether a character was read.
    if (Dtmf.empty()) return false;
    ch = Dtmf.front();
    Dtmf.pop_front();
    return true;
  }
  int32_t RoundToOutBufferMs(int32_t ms) const override {
    // Rounds up to whole buffers by integer division. With 40 ms buffers, 1 gives 40 / 40 * 40 =
    // 40, 41 gives 80, and 80 gives 119 / 40 * 40 = 80. Zero and negative times give 0.
    // OutBufferMs must not be 0.
    return ms <= 0 ? 0 : (ms + OutBufferMs - 1) / OutBufferMs * OutBufferMs;
  }

 private:
  TCallLog& f_Log;
};

// The calls do not drive State: Connect, Disconnect and AbortConnection leave it as it is, and the
// test sets it to play the protocol's progress.
class TFakeLink : public TJIXLinkPort {
 public:
  explicit TFakeLink(TCallLog& log) : f_Log(log) {}
  uint8_t State = 0;  // PROTO_STATE_DISCONNECTED
  uint8_t ConnectAnswer = 0;
  uint32_t LastAttempt = 0;
  TJIXLinkTarget CurrentTarget;
  UnicodeString Network;
  TJIXTalkStats Stats;
  int32_t CaptureRoom = 1500;
  std::vector<void*> Sent;

  uint8_t ProtocolState() const override { return State; }
  void SetTarget(const TJIXLinkTarget& target) override {
    CurrentTarget = target;
    f_Log.Add("link.SetTarget " + U8(target.Host) + ":" + std::to_string(target.Port) + " " +
              U8(target.Network));
  }
  TJIXLinkTarget Target() const override { return CurrentTarget; }
  std::function<void()> OnConnect;  // sees what the connect goes out with
  uint8_t Connect(uint32_t attempt) override {
    LastAttempt = attempt;
    f_Log.Add("link.Connect");
    // Runs after the attempt number and the log line are stored, so the hook can read both, and
    // before ConnectAnswer is read, so it can still choose the answer of this very call.
    if (OnConnect) OnConnect();
    return ConnectAnswer;
  }
  void Disconnect() override { f_Log.Add("link.Disconnect"); }
  void AbortConnection() override { f_Log.Add("link.AbortConnection"); }
  UnicodeString NetworkName() const override { return Network; }
  void RequestTransmit() override { f_Log.Add("link.RequestTransmit"); }
  void StopTransmit() override { f_Log.Add("link.StopTransmit"); }
  void SetTxCaptureEnded() override { f_Log.Add("link.SetTxCaptureEnded"); }
  void PushCaptured(TJIXBlockBatch& blocks) override {
    // Takes no more than the room left: with 10 blocks offered and room for 4, 4 go to Sent, 6
    // stay in the batch and the room falls to 0. The log line gives the 10 offered, not the 4
    // taken.
    const int32_t n = std::min(blocks.Count(), CaptureRoom);
    Sent.insert(Sent.end(), blocks.Data(), blocks.Data() + n);
    // The room only shrinks here, and DiscardCapture does not restore it. A test that wants the
    // link to accept more raises CaptureRoom.
    CaptureRoom -= n;
    f_Log.Add("link.PushCaptured " + std::to_string(blocks.Count()));
    // Only the first n, now held by Sent, leave the batch; the rest remain the caller's to keep or
    // give back. It comes after the log line, which needs the full count.
    blocks.ReleaseFirst(n);
  }
  void DiscardCapture() override { f_Log.Add("link.DiscardCapture"); }
  TJIXTalkStats TalkStats() const override { return Stats; }
  void ZeroTalkStats() override { f_Log.Add("link.ZeroTalkStats"); }
  void EnableSound() override { f_Log.Add("link.EnableSound"); }
  void DisableSound() override { f_Log.Add("link.DisableSound"); }

 private:
  TCallLog& f_Log;
};

class TFakePassword : public TJIXPasswordPort {
 public:
  explicit TFakePassword(TCallLog& log) : f_Log(log) {}
  TJIXPasswordRequest Last;
  uint32_t LastAttempt = 0;
  void RequestPassword(const TJIXPasswordRequest& request, uint32_t attempt) override {
    Last = request;
    LastAttempt = attempt;
    f_Log.Add("password.RequestPassword " + U8(request.ServerName));
  }
  // The attempt number is not recorded here, so LastAttempt still belongs to the latest
  // RequestPassword. Last is not changed either.
  void RequestRegistration(const UnicodeString& host, int32_t port, const TJIXAccount& account,
                           uint32_t) override {
    f_Log.Add("password.RequestRegistration " + U8(host) + ":" + std::to_string(port) + " " +
              U8(account.EMailAddress));
  }
  void Cancel() override { f_Log.Add("password.Cancel"); }
  // Answers from the latest password request. Cancel does not clear it, so the name stays readable
  // after a cancel.
  UnicodeString ServerName() const override { return Last.ServerName; }

 private:
  TCallLog& f_Log;
};

class TFakeProbe : public TJIXProbePort {
 public:
  explicit TFakeProbe(TCallLog& log) : f_Log(log) {}
  // The attributes are not kept or logged; a test can see that a server was set and when, but not
  // which one.
  void SetServer(const TJIXLinkAttr&) override { f_Log.Add("probe.SetServer"); }
  void RequestCheck() override { f_Log.Add("probe.RequestCheck"); }
  void RequestStop() override { f_Log.Add("probe.RequestStop"); }

 private:
  TCallLog& f_Log;
};

class TFakeSound : public TJIXSoundPort {
 public:
  // The fill runs after the member initializers, so it overrides the all-false array and every
  // kind starts enabled. A test switches off the kinds it wants silent.
  explicit TFakeSound(TCallLog& log) : f_Log(log) { Enabled.fill(true); }
  std::array<bool, JIX_SOUND_KIND_COUNT> Enabled{};
  std::vector<UnicodeString> Files;
  std::deque<void*> Ready;
  UnicodeString ConnectSoundFile;  // found for every server when not empty

  bool IsSoundEnabled(TJIXSoundKind kind) const override {
    // The index is not checked, so kind must lie below JIX_SOUND_KIND_COUNT.
    return Enabled[static_cast<size_t>(kind)];
  }
  // Logged whether or not the kind is enabled, so a line here also shows up for a caller that did
  // not ask IsSoundEnabled first.
  void PlaySound(TJIXSoundKind kind) override {
    f_Log.Add("sound.PlaySound " + U8(SoundKindName(kind)));
  }
  void AddFile(const UnicodeString& fileName) override {
    Files.push_back(fileName);
    f_Log.Add("sound.AddFile " + U8(fileName));
  }
  int32_t QueuedFileCount() const override { return static_cast<int32_t>(Files.size()); }
  void PlayFiles() override {
    f_Log.Add("sound.PlayFiles");
    // The queue empties at once and QueuedFileCount drops to 0, but no audio is made from the
    // files: the test puts the blocks to be heard into Ready.
    Files.clear();
  }
  void Stop() override {
    f_Log.Add("sound.Stop");
    Files.clear();
  }
  int32_t ReadyBlockCount() const override { return static_cast<int32_t>(Ready.size()); }
  void PopBlocks(TJIXBlockBatch& into, int32_t max) override {
    // The same three limits as in TFakeAudio::PopCaptured: max, the room in the batch and the
    // blocks at hand. What does not fit stays in Ready, in order.
    while (max-- > 0 && into.Room() > 0 && !Ready.empty()) {
      (void)into.Adopt(Ready.front());
      Ready.pop_front();
    }
  }
  void SetExternalConnectSound(const UnicodeString& fileName) override {
    f_Log.Add("sound.SetExternalConnectSound " + U8(fileName));
  }
  bool FindConnectSound(const UnicodeString&, int32_t, const UnicodeString&,
                        UnicodeString& file) override {
    // Written even when the answer is false, so an earlier name in file is replaced by an empty
    // one.
    file = ConnectSoundFile;
    return !file.empty();
  }
  void StopRecording() override { f_Log.Add("sound.StopRecording"); }

 private:
  TCallLog& f_Log;
};

class TFakeScript : public TJIXScriptPort {
 public:
  explicit TFakeScript(TCallLog& log) : f_Log(log) {}
  bool Busy = false;
  std::deque<UnicodeString> Lines;
  int DetachedResult = 0;

  void SetTempDir(const AnsiString& dir) override { f_Log.Add("script.SetTempDir " + dir); }
  void Start(const UnicodeString& program, const UnicodeString& parameter) override {
    // Thrown before the log line, so a refused start leaves no trace in the log. Start does not
    // set Busy; the test does that to play a running script.
    if (Busy) throw Exception(u"Busy");
    f_Log.Add("script.Start " + U8(program) + " " + U8(parameter));
  }
  void Cancel() override { f_Log.Add("script.Cancel"); }
  bool PopLine(UnicodeString& line) override {
    if (Lines.empty()) return false;
    line = Lines.front();
    Lines.pop_front();
    return true;
  }
  int RunDetached(const AnsiString& program, const std::vector<AnsiString>& args) override {
    std::string call = "script.RunDetached " + program;
    // The brackets keep argument borders visible: one argument "a b" logs as " [a b]", two as "
    // [a] [b]", and an empty one as " []".
    for (const AnsiString& a : args) call += " [" + a + "]";
    f_Log.Add(call);
    return DetachedResult;
  }

 private:
  TCallLog& f_Log;
};

// The slots are the test's own (Slots is public): a test assigns the ones
// it watches; Raise of an empty one leaves no trace, as in the engine.
class TFakeEvents : public TJIXEventPort {
 public:
  explicit TFakeEvents(TCallLog& log) : f_Log(log) {}
  TJIXManagerSlots SlotTable;
  // These lists only grow. Clearing a flag adds to ClearedFlags and does not take it out of
  // SetFlags; for the current state use Flagged.
  std::vector<TMngrFlag> SetFlags, ClearedFlags, LaterFlags;
  int MainThreadCalls = 0;

  const TJIXManagerSlots& Slots() const override { return SlotTable; }
  void RunOnMain(const std::function<void()>& call) override {
    ++MainThreadCalls;
    // Runs at once on the calling thread, so the work is done when RunOnMain returns, and an
    // exception from it reaches the caller.
    call();
  }
  void ErrorLine(const UnicodeString& text) override { f_Log.Add("error " + U8(text)); }
  void WarningLine(const UnicodeString& text) override { f_Log.Add("warning " + U8(text)); }
  void LogLine(const UnicodeString& text) override { f_Log.Add("log " + U8(text)); }
  void RaiseErrorLines() override { f_Log.Add("errors shown"); }
  // The flags of the pass and of the next one, by name.
  void SetSnapshotFlag(TMngrFlag flag) override {
    SetFlags.push_back(flag);
    f_Log.Add(std::string("flag+ ") + MngrFlagName(flag));
  }
  void ClearSnapshotFlag(TMngrFlag flag) override {
    ClearedFlags.push_back(flag);
    f_Log.Add(std::string("flag- ") + MngrFlagName(flag));
  }
  void FlagLater(TMngrFlag flag) override {
    // Only recorded: the fake does not raise the flag in a later pass, and Flagged does not see
    // it, as the line begins with "later " and not "flag+ ".
    LaterFlags.push_back(flag);
    f_Log.Add(std::string("later ") + MngrFlagName(flag));
  }
  TMngrEventRecords NextPass;
  void PostNextPass(TMngrFlag flag, const std::function<void(TMngrEventRecords&)>& fill) override {
    // The records are filled during the call, not when the next pass starts. NextPass is not
    // emptied between calls, so several posts add to the same records until the test resets it.
    fill(NextPass);
    LaterFlags.push_back(flag);
    f_Log.Add(std::string("next ") + MngrFlagName(flag));
  }
  // Whether the pass has the flag set (and not cleared since).
  bool Flagged(TMngrFlag flag) const {
    // Replays the log from its start and lets the last matching line win: "flag+ X", "flag- X",
    // "flag+ X" gives true. The texts must match those of SetSnapshotFlag and ClearSnapshotFlag
    // exactly. Nothing here marks a new pass, so a test clears the log between passes.
    bool on = false;
    for (const std::string& c : f_Log.Calls) {
      if (c == std::string("flag+ ") + MngrFlagName(flag)) on = true;
      if (c == std::string("flag- ") + MngrFlagName(flag)) on = false;
    }
    return on;
  }

 private:
  TCallLog& f_Log;
};

// The other parts of the engine, as a part under test sees them: each call
// is logged ("rx.StopIncomingPlayback", "sounds.PlaySound CONTROL ROGER ..."),
// the answers are fields.
class TFakeReceive : public TJIXReceiveCalls {
 public:
  explicit TFakeReceive(TCallLog& log) : f_Log(log) {}
  // ClearPlayQueue is only logged and does not set this; a test that needs the queue to become
  // empty changes it by hand.
  bool QueueEmpty = true;
  void StartIncomingPlayback(bool start, bool pttWasOn) override {
    // The two flags become words, for example "rx.StartIncomingPlayback start ptt-was-on", or
    // "rx.StartIncomingPlayback running" when both are false.
    f_Log.Add(std::string("rx.StartIncomingPlayback ") + (start ? "start" : "running") +
              (pttWasOn ? " ptt-was-on" : ""));
  }
  void StopIncomingPlayback() override { f_Log.Add("rx.StopIncomingPlayback"); }
  bool ProcessFlatQueue() override {
    f_Log.Add("rx.ProcessFlatQueue");
    return false;
  }
  void PlayBufferIsEmpty() override { f_Log.Add("rx.PlayBufferIsEmpty"); }
  std::function<void()> OnEndPlayback;  // what the real part would do next
  void EndPlayback() override {
    f_Log.Add("rx.EndPlayback");
    // Called after the line is logged, so whatever the hook logs follows "rx.EndPlayback" in the
    // sequence.
    if (OnEndPlayback) OnEndPlayback();
  }
  void RxStopped() override { f_Log.Add("rx.RxStopped"); }
  bool PlayQueueEmpty() const override { return QueueEmpty; }
  void ClearPlayQueue() override { f_Log.Add("rx.ClearPlayQueue"); }
  void DiscardEarlier(uint32_t link) override {
    f_Log.Add("rx.DiscardEarlier " + std::to_string(link));
  }
  void ForgetLink() override { f_Log.Add("rx.ForgetLink"); }
  // Leaves no line in the log, so a test that compares the whole sequence does not see this call.
  void AgcOff() override {}

 private:
  TCallLog& f_Log;
};

class TFakeSounds : public TJIXSoundsCalls {
 public:
  explicit TFakeSounds(TCallLog& log) : f_Log(log) { Enabled.fill(true); }
  std::array<bool, JIX_SOUND_KIND_COUNT> Enabled{};
  bool Plays = true;  // a sound that is enabled starts
  bool SoundEnabled(TJIXSoundKind kind) const override {
    return Enabled[static_cast<size_t>(kind)];
  }
  bool PlaySound(TJIXSoundMode mode, TJIXSoundKind kind) override {
    f_Log.Add("sounds.PlaySound " + U8(SoundModeName(static_cast<uint8_t>(mode))) + " " +
              U8(SoundKindName(kind)));
    // The request is logged before the answer is worked out, so a sound that does not start is
    // still in the log. Plays false models an enabled sound that fails to start; a disabled kind
    // answers false either way.
    return Plays && SoundEnabled(kind);
  }
  bool PlayControlSound(TJIXSoundKind kind) override {
    f_Log.Add("sounds.PlayControlSound " + U8(SoundKindName(kind)));
    return Plays && SoundEnabled(kind);
  }
  void FinishLocalSound() override { f_Log.Add("sounds.FinishLocalSound"); }
  void PlayBufferEmpty(TJIXSoundMode mode) override {
    f_Log.Add("sounds.PlayBufferEmpty " + U8(SoundModeName(static_cast<uint8_t>(mode))));
  }
  void OutputEnded(TJIXSoundMode mode) override {
    f_Log.Add("sounds.OutputEnded " + U8(SoundModeName(static_cast<uint8_t>(mode))));
  }
  void YieldToReception() override { f_Log.Add("sounds.YieldToReception"); }
  void DropBotSound() override { f_Log.Add("sounds.DropBotSound"); }
  void ConnectSound() override { f_Log.Add("sounds.ConnectSound"); }
  void CancelPendingTimers() override { f_Log.Add("sounds.CancelPendingTimers"); }
  void NoteActivity(int32_t audioMs) override {
    f_Log.Add("sounds.NoteActivity " + std::to_string(audioMs));
  }
  void MarkHourSlotStale() override { f_Log.Add("sounds.MarkHourSlotStale"); }

 private:
  TCallLog& f_Log;
};

class TFakeTransmit : public TJIXTransmitCalls {
 public:
  explicit TFakeTransmit(TCallLog& log) : f_Log(log) {}
  bool Carrier = false;
  uint8_t EndReason = 0;
  bool CarrierOn() const override { return Carrier; }
  // Carrier keeps its value, so CarrierOn answers as before until the test changes the field.
  void ResetCarrier() override { f_Log.Add("tx.ResetCarrier"); }
  void HoldOffAfterOwnTx() override { f_Log.Add("tx.HoldOffAfterOwnTx"); }
  void HoldOffAfterPlayback() override { f_Log.Add("tx.HoldOffAfterPlayback"); }
  void ClearHoldOff() override { f_Log.Add("tx.ClearHoldOff"); }
  void RequestTxIfAllowed() override { f_Log.Add("tx.RequestTxIfAllowed"); }
  void TrTxStop() override { f_Log.Add("tx.TrTxStop"); }
  // Kept only in EndReason, without a log line; a later call overwrites it, and its place in the
  // sequence cannot be seen.
  void SetTxEndReason(uint8_t reason) override { EndReason = reason; }
  void AgcOff() override {}

 private:
  TCallLog& f_Log;
};

class TFakeLinkCalls : public TJIXLinkCalls {
 public:
  explicit TFakeLinkCalls(TCallLog& log) : f_Log(log) {}
  void ApplyServerSwitch(const UnicodeString& host, int32_t port,
                         const UnicodeString& network) override {
    // Shares the "link." prefix with TFakeLink, so Starting("link.") returns the calls of both
    // fakes mixed in the order made.
    f_Log.Add("link.ApplyServerSwitch " + U8(host) + ":" + std::to_string(port) + " " + U8(network));
  }
  UnicodeString MainHost() const override { return u"main.example"; }
  int32_t MainPort() const override { return 5300; }

 private:
  TCallLog& f_Log;
};

class TFakeDtmf : public TJIXDtmfCalls {
 public:
  explicit TFakeDtmf(TCallLog& log) : f_Log(log) {}
  void StopCollection() override { f_Log.Add("dtmf.StopCollection"); }
  void RunPendingServerSwitch() override { f_Log.Add("dtmf.RunPendingServerSwitch"); }

 private:
  TCallLog& f_Log;
};

// Every fake over one call log.
struct TFakePorts {
  // Must stay the first member: the fakes below bind a reference to it when they are built, and as
  // members are destroyed in reverse order it outlives them. The whole struct has to stay where it
  // was built, since copied fakes would still write to this log and the lambdas of State hold
  // this.
  TCallLog Log;
  TFakeRadio Radio{Log};
  TFakeAudio Audio{Log};
  TFakeLink Link{Log};
  TFakePassword Password{Log};
  TFakeProbe Probe{Log};
  TFakeSound Sound{Log};
  TFakeScript Script{Log};
  TFakeEvents Events{Log};
  TFakeReceive Receive{Log};
  TFakeSounds Sounds{Log};
  TFakeTransmit Transmit{Log};
  TFakeLinkCalls LinkCalls{Log};
  TFakeDtmf Dtmf{Log};
  // The engine's clock, moved by the test.
  TTickMs Now = 100000;
  // The first lambda is the clock and the second replaces waiting: a pause of 250 logs "pause 250"
  // and moves Now from 100000 to 100250 without delay. The pause does not call TakeNow itself.
  TJIXMngrState State{[this] { return Now; }, [this](uint32_t ms) {
                        Log.Add("pause " + std::to_string(ms));
                        Now += ms;
                      }};
  // Moves the clock and starts a new pass at the new time.
  void Advance(uint32_t ms) {
    // The clock moves first, so that TakeNow picks up the new time: Advance(500) from 100000
    // starts the pass at 100500. The log is kept, so flags logged in the earlier pass still count
    // in Flagged.
    Now += ms;
    State.TakeNow();
  }
};

}  // namespace mngr_fakes
