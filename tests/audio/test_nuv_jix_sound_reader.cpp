// labels: unit real-peer
// timeout: 120
// The sound player thread: service sounds from files and from the built-in
// clips, rejected files and their texts, playlists, Stop, busy, flow control
// and a pool that runs dry. Files are made by sox and by hand.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/nuv_jix_sound_clips.h"
#include "audio/nuv_jix_sound_reader.h"
#include "foundation/nuv_ansi_unicode_converter.h"
#include "tests/audio/wave_test_tools.h"

namespace {

using namespace wave_test;
using jix_test::TTempDir;
using Clock = std::chrono::steady_clock;

// Runs TJIXSoundReader on its own thread and checks the blocks, events and error texts it gives.
// TPlayer owns the pool, the parameters and a temporary directory; a test writes its files and
// settings, calls Start, asks for a sound or a playlist, and then Drain pops blocks on the test
// thread while the callbacks log from the player's thread under f_Lock. Expected samples come from
// decoding the same clip or file directly. The count of free buffers shows at the end whether each
// one found its way back to the pool.
UnicodeString U(const std::string& s) {
  return Utf8ToUnicode(s);
}
std::string A(const UnicodeString& s) {
  return UnicodeToUtf8(s);
}

// A player over its own pool, [System] and [Sounds], with every event logged
// and a drain that plays the manager's part.
class TPlayer {
 public:
  // A buffer of 640 bytes holds one block of 320 samples of 16 bits, which is 40 ms at 8000 Hz.
  // With the default count, 1050 free buffers mean that none is in the ring or in use.
  explicit TPlayer(int32_t poolCount = 1050) : f_Pool(640, poolCount) {
    System.WriteDir = U(Dir.Path());
    ::mkdir((Dir / "sounds").c_str(), 0755);
  }
  // The player has to go first. The pool, the lock and the logs are declared after Player, so they
  // would otherwise be destroyed before it while its thread could still call back into them.
  ~TPlayer() { Player.reset(); }

  void Start() {
    Player = std::make_unique<TJIXSoundReader>(f_Pool, System, Sounds);
    // The events reach the player through its own pointer: Player itself
    // is emptied before the player's destructor stops the thread.
    TJIXSoundReader* player = Player.get();
    // The handlers are all set between construction and Player->Start(), so the thread does not
    // run before they are in place.
    Player->OnBlocksReady = [this, player] {
      std::lock_guard<std::mutex> lock(f_Lock);
      MaxReady = std::max(MaxReady, player->ReadyBlockCount());
      f_Cond.notify_all();
    };
    Player->OnFinished = [this] { Log("finished"); };
    Player->OnSoundStarted = [this](TJIXSoundKind k) {
      // Logged before the hook runs, so the event is on record even when the hook throws.
      Log("sound " + std::to_string(int(k)));
      if (SoundStartedHook) SoundStartedHook();
    };
    Player->OnFileStarted = [this] { Log("file"); };
    Player->OnError = [this](const UnicodeString& msg) {
      {
        std::lock_guard<std::mutex> lock(f_Lock);
        Errors.push_back(A(msg));
      }
      if (ErrorHook) ErrorHook();
    };
    Player->Start();
  }

  // Takes blocks as they come (only when the ring holds at least holdUntil),
  // keeps their samples and gives the buffers back, until `finished` ends
  // have been reported, the ring is empty and the player idle again (it
  // turns idle right after reporting the end). False after 30 s (a hang).
  bool Drain(int finished = 1, int holdUntil = 0) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    for (;;) {
      // A tail shorter than holdUntil would never open the first condition, so once the end has
      // been reported the rest is taken whatever its size. Finished() locks f_Lock itself and must
      // therefore be called before the lock below is taken, as the mutex is not recursive.
      if (Player->ReadyBlockCount() >= holdUntil || Finished() >= finished) TakeBlocks();
      std::unique_lock<std::mutex> lock(f_Lock);
      // All three are needed: the end is reported while blocks may still lie in the ring, and a
      // caller that went on before the player is idle would have its next PlaySound refused as
      // busy. The finished count runs from the last ClearLog, so two requests without one in
      // between need Drain(2).
      if (f_Finished >= finished && Player->ReadyBlockCount() == 0 &&
          Player->Algorithm() == SOUND_ALGORITHM_IDLE) {
        return true;
      }
      if (Clock::now() > deadline) return false;
      // The short wait makes this a poll as well: turning idle or logging an error does not signal
      // f_Cond, so relying on notifications alone could stall here.
      f_Cond.wait_for(lock, std::chrono::milliseconds(2));
    }
  }

  void TakeBlocks() {
    // Room for 80 blocks is more than the 56 the ring is filled to, so one call can empty it.
    // Samples and Blocks are used by the test thread alone and need no lock here.
    TNuvPoolBlocks<80> blocks(f_Pool);  // back to the pool when read
    const int32_t n = Player->PopBlocks(blocks, 80);
    EXPECT_EQ(n, blocks.Count());
    for (int32_t i = 0; i < n; ++i) {
      const int16_t* s = blocks.Samples(i);
      Samples.insert(Samples.end(), s, s + 320);
    }
    Blocks += n;
  }

  // Waits (30 s at most) until cond holds.
  template <class F>
  bool WaitUntil(F cond) {
    // The condition is evaluated with f_Lock held. It may read Errors directly, but must not call
    // Finished(), Events() or TakeErrors(), which would lock the same mutex again.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    std::unique_lock<std::mutex> lock(f_Lock);
    while (!cond()) {
      if (Clock::now() > deadline) return false;
      f_Cond.wait_for(lock, std::chrono::milliseconds(2));
    }
    return true;
  }

  int Finished() {
    std::lock_guard<std::mutex> lock(f_Lock);
    return f_Finished;
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(f_Lock);
    return f_Events;
  }
  std::vector<std::string> TakeErrors() {
    std::lock_guard<std::mutex> lock(f_Lock);
    // Reading also empties the list, so a second call returns only what was reported since.
    return std::exchange(Errors, {});
  }
  // Call it while the player is idle, or an end still on its way would be counted for the next
  // sound. MaxReady is kept on purpose of the code's flow: it spans the whole life of the TPlayer.
  void ClearLog() {
    std::lock_guard<std::mutex> lock(f_Lock);
    f_Events.clear();
    Errors.clear();
    Samples.clear();
    Blocks = 0;
    f_Finished = 0;
  }
  int32_t FreeBuffers() const { return f_Pool.FreeList.Count(); }
  TNuvPoolBuffers& Pool() { return f_Pool; }

  std::string SoundPath(const std::string& name) const { return Dir / ("sounds/" + name); }
  void WriteSound(const std::string& name, const std::string& bytes) const {
    // ASSERT_TRUE returns from this function only; the calling test is marked failed but carries
    // on.
    ASSERT_TRUE(jix_test::WriteTextFile(SoundPath(name), bytes));
  }

  TTempDir Dir;
  TJIXSystemParameters System;
  TJIXSoundParameters Sounds;
  std::unique_ptr<TJIXSoundReader> Player;
  std::vector<int16_t> Samples;
  int32_t Blocks = 0;
  int32_t MaxReady = 0;
  std::vector<std::string> Errors;
  // Runs on the player thread after an error is logged; set before Start.
  std::function<void()> ErrorHook;
  // Runs on the player thread after a sound's start is logged; set before
  // Start.
  std::function<void()> SoundStartedHook;

 private:
  void Log(const std::string& e) {
    std::lock_guard<std::mutex> lock(f_Lock);
    f_Events.push_back(e);
    // Counter and event list change under one lock, so a Drain that sees the new count can rely on
    // "finished" being in the list.
    if (e == "finished") ++f_Finished;
    f_Cond.notify_all();
  }

  TNuvPoolBuffers f_Pool;
  std::mutex f_Lock;
  std::condition_variable f_Cond;
  std::vector<std::string> f_Events;
  int f_Finished = 0;
};

// A GSM block in a WAV file holds 320 samples, and a last partial one is filled up: 1784 samples
// need 6 blocks, 3200 exactly 10. The -D option turns dithering off, so the signal is not varied
// by added noise.
std::string SoxGsm(const TTempDir& dir, int samples, int freq = 1000) {
  const std::string wav = dir / ("gsm" + std::to_string(samples) + ".wav");
  EXPECT_EQ(
      audio_test::RunProgram({"sox", "-D", "-V1", "-r", "8000", "-n", "-r", "8000", "-c", "1", "-e",
                              "gsm-full-rate", wav, "synth", std::to_string(samples) + "s", "sine",
                              std::to_string(freq), "vol", "0.5"}),
      0);
  return jix_test::ReadTextFile(wav);
}

std::string SoxFloat(const TTempDir& dir) {
  const std::string wav = dir / "float.wav";
  EXPECT_EQ(
      audio_test::RunProgram({"sox", "-D", "-V1", "-r", "8000", "-n", "-r", "8000", "-c", "1", "-e",
                              "floating-point", "-b", "32", wav, "synth", "0.1", "sine", "500"}),
      0);
  return jix_test::ReadTextFile(wav);
}

std::vector<int16_t> Ramp(size_t n) {
  std::vector<int16_t> v(n);
  // Neighbouring samples differ and none is zero, so a lost or swapped sample shows and padding
  // stands out from data. The longest ramp used here, 1000 samples, ends at 999 * 13 + 1 = 12988
  // and stays within 16 bits.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(i * 13 + 1);
  return v;
}

// The clip's own decode, the reference for what the player gives.
std::vector<int16_t> ClipSamples(const uint8_t* clip, size_t size) {
  return DecodeGsm(std::string(reinterpret_cast<const char*>(clip), size));
}

struct TClip {
  int32_t Blocks;
  std::vector<int16_t> Samples;
};
// The expected clip for each kind. The three clips differ in length (30, 10 and 6 blocks), so a
// block count alone already tells them apart. A kind not named in a case is expected to play the
// six-block clip.
TClip ClipOf(TJIXSoundKind kind) {
  switch (kind) {
    case TJIXSoundKind::NoConnection:
    case TJIXSoundKind::Reject:
    case TJIXSoundKind::Error:
      return {30, ClipSamples(JIXSoundClipD, sizeof JIXSoundClipD)};
    case TJIXSoundKind::Connect:
    case TJIXSoundKind::RadioBOT:
    case TJIXSoundKind::ServerBOT:
      return {10, ClipSamples(JIXSoundClipC, sizeof JIXSoundClipC)};
    default:
      return {6, ClipSamples(JIXSoundClipB, sizeof JIXSoundClipB)};
  }
}

// Kept by hand: a new kind is tested by the loops below only after it is added here.
constexpr TJIXSoundKind kAllKinds[] = {TJIXSoundKind::Courtesy,  TJIXSoundKind::CourtesyEmptyNet,
                                       TJIXSoundKind::Roger,     TJIXSoundKind::NoConnection,
                                       TJIXSoundKind::Reject,    TJIXSoundKind::Connect,
                                       TJIXSoundKind::Error,     TJIXSoundKind::RadioBOT,
                                       TJIXSoundKind::ServerBOT, TJIXSoundKind::ServerEOT};

// ---------------------------------------------------------------------------

TEST(SoundReader, AKindWithoutAFilePlaysItsBuiltInClip) {
  TPlayer p;
  p.Start();
  for (TJIXSoundKind kind : kAllKinds) {
    SCOPED_TRACE(int(kind));
    p.ClearLog();
    p.Player->PlaySound(kind);
    ASSERT_TRUE(p.Drain());
    const TClip clip = ClipOf(kind);
    EXPECT_EQ(p.Blocks, clip.Blocks);
    EXPECT_EQ(p.Samples, clip.Samples);
    EXPECT_EQ(p.Events(),
              (std::vector<std::string>{"sound " + std::to_string(int(kind)), "finished"}));
    EXPECT_TRUE(p.TakeErrors().empty());
    // Starts out non-empty, so the check proves that the call clears the name when a built-in clip
    // was played.
    UnicodeString name = u"x";
    p.Player->GetSoundFileName(name, kind);
    EXPECT_TRUE(name.empty());
    EXPECT_EQ(p.Player->Algorithm(), SOUND_ALGORITHM_IDLE);
  }
  EXPECT_EQ(p.FreeBuffers(), 1050);
}

TEST(SoundReader, ServiceSoundsFromFiles) {
  audio_test::RequireTools({"sox"});
  TPlayer p;
  p.WriteSound("six.wav", SoxGsm(p.Dir, 1784, 700));
  p.WriteSound("pcm1000.wav", PcmWav(Ramp(1000)));
  // The blanks around the name are dropped and the relative name is looked up in the sounds
  // directory, as the path checked below shows.
  p.Sounds.SoundCourtesy = u"  six.wav ";
  p.Sounds.SoundError = U(p.SoundPath("pcm1000.wav"));  // absolute
  p.Start();

  // 6 GSM blocks give 6 audio blocks, then the end.
  p.Player->PlaySound(TJIXSoundKind::Courtesy);
  ASSERT_TRUE(p.Drain());
  EXPECT_EQ(p.Blocks, 6);
  // The player gives whole GSM blocks: 6 * 320 = 1920 samples, although only 1784 were put into
  // the file.
  EXPECT_EQ(p.Samples, DecodeGsm(jix_test::ReadTextFile(p.SoundPath("six.wav"))));
  EXPECT_EQ(p.Events(), (std::vector<std::string>{"sound 0", "finished"}));
  UnicodeString name;
  p.Player->GetSoundFileName(name, TJIXSoundKind::Courtesy);
  EXPECT_EQ(A(name), p.SoundPath("six.wav"));

  // 1000 PCM samples give 4 blocks, the last padded with 280 zeros.
  p.ClearLog();
  p.Player->PlaySound(TJIXSoundKind::Error);
  ASSERT_TRUE(p.Drain());
  EXPECT_EQ(p.Blocks, 4);
  std::vector<int16_t> want = Ramp(1000);
  want.resize(1280, 0);
  EXPECT_EQ(p.Samples, want);
  EXPECT_TRUE(p.TakeErrors().empty());
}

TEST(SoundReader, TheExternalConnectSoundTakesThePlaceOfTheConfiguredOne) {
  TPlayer p;
  // One block against two, so the block count tells which of the files was played.
  p.WriteSound("configured.wav", PcmWav(std::vector<int16_t>(320, 1)));
  p.WriteSound("external.wav", PcmWav(std::vector<int16_t>(640, 2)));
  p.Sounds.SoundConnect = u"configured.wav";
  p.Start();
  p.Player->SetExternalConnectSound(u"external.wav");
  p.Player->PlaySound(TJIXSoundKind::Connect);
  ASSERT_TRUE(p.Drain());
  EXPECT_EQ(p.Blocks, 2);
  UnicodeString name;
  p.Player->GetSoundFileName(name, TJIXSoundKind::Connect);
  EXPECT_EQ(A(name), p.SoundPath("external.wav"));
  // An empty name removes the external sound, and the configured file with its single block is
  // used again.
  p.Player->SetExternalConnectSound(u"");
  p.ClearLog();
  p.Player->PlaySound(TJIXSoundKind::Connect);
  ASSERT_TRUE(p.Drain());
  EXPECT_EQ(p.Blocks, 1);
}

TEST(SoundReader, ARejectedFileIsReportedAndTheBuiltInClipPlays) {
  audio_test::RequireTools({"sox"});
  struct TCase {
    const char* Name;
    std::string Image;  // empty: no file
    bool Convert;
    std::string Reason;
  };
  TTempDir work;
  const std::string fmt0ch = Chunk("fmt ", FmtBody(1, 0, 8000, 2, 16));
  const std::string data = Chunk("data", Samples16(Ramp(400)));
  // Each reason is the middle of the reported text, between the quoted path and ": use
  // [INTERNAL]". The rate_convert row shows that conversion does not take every rate: 20 Hz is
  // refused with the same words as 44100 Hz with conversion off.
  const TCase cases[] = {
      {"missing", "", false, ": not found"},
      {"not_mono", Riff(fmt0ch + data), false, ": not mono"},
      {"rate", Riff(Chunk("fmt ", FmtBody(1, 1, 44100, 2, 16)) + data), false,
       ": sample rate is not 8000"},
      {"rate_convert", Riff(Chunk("fmt ", FmtBody(1, 1, 20, 2, 16)) + data), true,
       ": sample rate is not 8000"},
      {"unknown_float", SoxFloat(work), false, ": unknown audio format"},
      {"unknown_garbage", "garbage, not a WAV file", false, ": unknown audio format"},
      // The probe takes these, the reader does not.
      {"reader_bits_12", Riff(Chunk("fmt ", FmtBody(1, 1, 8000, 2, 12)) + data), false,
       ": Header of wave file is corrupted"},
      {"reader_gsm_11025",
       Riff(Chunk("fmt ", GsmFmtBody(1, 11025)) + Chunk("fact", std::string(4, '\1')) +
            Chunk("data", std::string(65, '\0'))),
       true, ": Sample rate is not 8000 Hz"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPlayer p;
    if (!c.Image.empty()) p.WriteSound("s.wav", c.Image);
    p.System.AudioFilesConvert = c.Convert;
    for (TJIXSoundKind kind : kAllKinds) p.Sounds.SoundFile(kind) = u"s.wav";
    p.Start();
    for (TJIXSoundKind kind : kAllKinds) {
      SCOPED_TRACE(int(kind));
      p.ClearLog();
      p.Player->PlaySound(kind);
      ASSERT_TRUE(p.Drain());
      EXPECT_EQ(p.TakeErrors(),
                (std::vector<std::string>{"external file \"" + p.SoundPath("s.wav") + "\"" +
                                          c.Reason + ": use [INTERNAL]"}));
      // The fallback is the complete clip, and the events are the same as for a kind with no file
      // set, so only the error text reveals the rejected file.
      const TClip clip = ClipOf(kind);
      EXPECT_EQ(p.Blocks, clip.Blocks);
      EXPECT_EQ(p.Samples, clip.Samples);
      EXPECT_EQ(p.Events(),
                (std::vector<std::string>{"sound " + std::to_string(int(kind)), "finished"}));
      UnicodeString name = u"x";
      p.Player->GetSoundFileName(name, kind);
      EXPECT_TRUE(name.empty());
    }
  }
}

TEST(SoundReader, AFailingErrorHandlerDoesNotEndThePlayer) {
  TPlayer p;
  p.Sounds.SoundCourtesy = u"missing.wav";
  // The owner's error handler fails on every report.
  p.ErrorHook = [] { throw Exception(u"log full"); };
  p.Start();
  // The second round shows that the thread survived the exception thrown in the first. The text is
  // in the log both times because it is stored before the hook throws.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    p.ClearLog();
    p.Player->PlaySound(TJIXSoundKind::Courtesy);
    ASSERT_TRUE(p.Drain());
    EXPECT_EQ(p.Blocks, 6);
    EXPECT_EQ(p.Events(), (std::vector<std::string>{"sound 0", "finished"}));
    EXPECT_EQ(p.TakeErrors(),
              (std::vector<std::string>{"external file \"" + p.SoundPath("missing.wav") +
                                        "\": not found: use [INTERNAL]"}));
  }
  EXPECT_FALSE(p.Player->Finished());
}

TEST(SoundReader, AFileThatCannotBeOpenedFallsBackToo) {
  TPlayer p;
  // A writer holding the file exclusively: the player's shared open fails.
  p.WriteSound("held.wav", PcmWav(Ramp(320)));
  const int fd = ::open(p.SoundPath("held.wav").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A flock lock belongs to the open file description, so it conflicts with the player's own open
  // even though both are in one process. The descriptor stays open until the error has been
  // checked, since closing it frees the lock.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  ::mkdir(p.SoundPath("dir.wav").c_str(), 0755);
  p.Sounds.SoundRoger = u"held.wav";
  p.Sounds.SoundReject = u"dir.wav";
  p.Start();
  p.Player->PlaySound(TJIXSoundKind::Roger);
  ASSERT_TRUE(p.Drain());
  const std::string held = p.SoundPath("held.wav");
  EXPECT_EQ(
      p.TakeErrors(),
      (std::vector<std::string>{"external file \"" + held + "\": error [11] of opening file \"" +
                                held + "\": Resource temporarily unavailable: use [INTERNAL]"}));
  EXPECT_EQ(p.Blocks, 6);
  ::close(fd);
  p.ClearLog();
  p.Player->PlaySound(TJIXSoundKind::Reject);
  ASSERT_TRUE(p.Drain());
  EXPECT_EQ(p.TakeErrors(), (std::vector<std::string>{"external file \"" + p.SoundPath("dir.wav") +
                                                      "\": not found: use [INTERNAL]"}));
  EXPECT_EQ(p.Blocks, 30);
}

TEST(SoundReader, ASoundThatFailsToStartStillReportsItsEnd) {
  TPlayer p;
  // Not one of our exceptions.
  p.SoundStartedHook = [] { throw std::runtime_error("handler failed"); };
  p.Start();
  p.Player->PlaySound(TJIXSoundKind::Reject);
  // The exception comes out of the start handler, yet an end must still be reported: without it
  // Drain would run into its 30 s limit, and an owner waiting for the end would wait for good.
  ASSERT_TRUE(p.Drain());
  EXPECT_EQ(p.Events(), (std::vector<std::string>{"sound 4", "finished"}));
  EXPECT_EQ(p.TakeErrors(), (std::vector<std::string>{"Execute: handler failed"}));
  EXPECT_EQ(p.FreeBuffers(), 1050);
}

TEST(SoundReader, AFifoInPlaceOfASoundFileDoesNotHoldThePlayer) {
  TPlayer p;
  const std::string fifo = p.SoundPath("fifo.wav");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  p.Sounds.SoundCourtesy = u"fifo.wav";
  // Should an open wait for a writer, this one comes after 10 s and lets
  // it go on, so that the test fails instead of hanging.
  std::atomic<bool> done{false};
  std::atomic<bool> released{false};
  std::thread watchdog([&] {
    // These 10 s are well under the 30 s of Drain, so a player stuck in open is freed before Drain
    // gives up.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!done.load() && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done.load()) return;
    released = true;
    // Unblocks both a player waiting in open and the player's next opens.
    for (int i = 0; i < 50 && !done.load(); ++i) {
      // With O_NONBLOCK, opening a FIFO for writing fails at once when no reader has it open, so
      // the watchdog cannot get stuck itself. Closing again straight away leaves a freed reader
      // with an end of file.
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  p.Start();
  p.Player->PlaySound(TJIXSoundKind::Courtesy);
  const bool drained = p.Drain();
  p.Player->AddFile(U(fifo));
  p.Player->AddFile(U(fifo));
  p.Player->PlayFiles();
  // Two ends, because the log was not cleared: one from the service sound, one from the playlist.
  const bool drainedList = p.Drain(2);
  // The watchdog is stopped and joined before the first ASSERT. An ASSERT that returned with the
  // thread still joinable would end the whole program through std::terminate.
  done = true;
  watchdog.join();
  EXPECT_FALSE(released.load());
  ASSERT_TRUE(drained);
  ASSERT_TRUE(drainedList);
  // Opened at once; a FIFO has no position, so it is refused as a file
  // that cannot be read.
  const std::string seek = "error [29] of seeking on the file \"" + fifo + "\": Illegal seek";
  EXPECT_EQ(p.TakeErrors(),
            (std::vector<std::string>{
                "external file \"" + fifo + "\": " + seek + ": use [INTERNAL]",
                "file \"" + fifo + "\": " + seek, "file \"" + fifo + "\": " + seek}));
  // The blocks come from the clip that stood in for the service sound. The two playlist entries
  // are skipped without a replacement, which is also why their texts lack "use [INTERNAL]".
  EXPECT_EQ(p.Blocks, 6);
}

TEST(SoundReader, APlaylistPlaysEveryUsableFileAndSkipsTheRest) {
  audio_test::RequireTools({"sox"});
  for (const bool convert : {true, false}) {
    SCOPED_TRACE(convert);
    TPlayer p;
    p.System.AudioFilesConvert = convert;
    const std::string stereo = p.Dir / "stereo44100.wav";
    // Half a second at 44100 Hz in two channels, which becomes about 4000 samples at 8000 Hz, or
    // 12.5 blocks; the bounds below therefore allow 12 or 13.
    Fixture({"wav", stereo, "44100", "2", "16", "0.5"});
    p.WriteSound("one.wav", PcmWav(Ramp(700)));
    p.WriteSound("three.wav", SoxGsm(p.Dir, 3200));
    p.Start();
    const std::vector<std::string> files{p.SoundPath("one.wav"), stereo, p.SoundPath("three.wav")};
    for (const auto& f : files) p.Player->AddFile(U(f));
    EXPECT_EQ(p.Player->QueuedFileCount(), 3);
    p.Player->PlayFiles();
    ASSERT_TRUE(p.Drain());
    std::vector<std::string> started;
    // Takes the names in the order the files were started, until none is left. A skipped file does
    // not appear, so with conversion off only the first and third come out.
    for (UnicodeString s; p.Player->PopStartedFile(s);) started.push_back(A(s));
    if (convert) {
      EXPECT_TRUE(p.TakeErrors().empty());
      EXPECT_EQ(started, files);
      EXPECT_EQ(p.Events(), (std::vector<std::string>{"file", "file", "file", "finished"}));
      // 700 samples, about 4000 converted ones and 10 GSM blocks; each file
      // ends in a block of its own.
      EXPECT_GE(p.Blocks, 3 + 12 + 10);
      EXPECT_LE(p.Blocks, 3 + 13 + 10);
    } else {
      EXPECT_EQ(p.TakeErrors(), (std::vector<std::string>{"external file \"" + stereo +
                                                          "\": sample rate is not 8000"}));
      EXPECT_EQ(started, (std::vector<std::string>{files[0], files[2]}));
      EXPECT_EQ(p.Blocks, 3 + 10);
    }
    EXPECT_EQ(p.Player->QueuedFileCount(), 0);
  }
}

TEST(SoundReader, UnusableQueuedFilesAreReportedAndSkipped) {
  TPlayer p;
  p.WriteSound("good.wav", PcmWav(Ramp(320)));
  p.WriteSound("float.wav", Riff(Chunk("fmt ", FmtBody(3, 1, 8000, 4, 32)) +
                                 Chunk("data", std::string(40, '\0'))));
  p.WriteSound("nochan.wav", Riff(Chunk("fmt ", FmtBody(1, 0, 8000, 2, 16)) +
                                  Chunk("data", std::string(40, '\0'))));
  p.WriteSound("bits12.wav", Riff(Chunk("fmt ", FmtBody(1, 1, 8000, 2, 12)) +
                                  Chunk("data", std::string(40, '\0'))));
  p.Start();
  const std::string missing = p.SoundPath("missing.wav");
  // The unusable files stand both before and after the good one, so the list must go on past a
  // failure and also end properly on one. The float file is queued twice and is reported twice.
  for (const std::string& f : std::vector<std::string>{
           missing, p.SoundPath("float.wav"), p.SoundPath("nochan.wav"), p.SoundPath("bits12.wav"),
           p.SoundPath("good.wav"), p.SoundPath("float.wav")}) {
    p.Player->AddFile(U(f));
  }
  p.Player->PlayFiles();
  ASSERT_TRUE(p.Drain());
  EXPECT_EQ(p.Blocks, 1);
  EXPECT_EQ(p.TakeErrors(),
            (std::vector<std::string>{
                "external file \"" + missing + "\": No such file or directory",
                "external file \"" + p.SoundPath("float.wav") + "\": unknown format{1}",
                "external file \"" + p.SoundPath("nochan.wav") + "\": not mono",
                "file \"" + p.SoundPath("bits12.wav") + "\": Header of wave file is corrupted",
                "external file \"" + p.SoundPath("float.wav") + "\": unknown format{1}",
            }));
  // A playlist of nothing usable ends at once.
  p.ClearLog();
  p.Player->AddFile(U(missing));
  p.Player->PlayFiles();
  ASSERT_TRUE(p.Drain());
  EXPECT_EQ(p.Blocks, 0);
  EXPECT_EQ(p.Events(), (std::vector<std::string>{"finished"}));
}

TEST(SoundReader, BusyWhilePlayingAndStopMakesItIdleWithoutAStaleEnd) {
  TPlayer p;
  p.WriteSound("long.wav", PcmWav(std::vector<int16_t>(320 * 40, 9)));
  p.Start();
  // Pausing first keeps the playlist from advancing, so the busy checks below cannot race with its
  // end.
  p.Player->Pause();
  p.Player->AddFile(U(p.SoundPath("long.wav")));
  p.Player->AddFile(U(p.SoundPath("long.wav")));
  p.Player->PlayFiles();
  ASSERT_TRUE(p.WaitUntil([&] { return p.Player->Algorithm() == SOUND_ALGORITHM_FILES; }));
  EXPECT_EQ(p.Player->ReadyBlockCount(), 0);  // paused: nothing made
  try {
    p.Player->PlaySound(TJIXSoundKind::Roger);
    ADD_FAILURE() << "not refused";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "SoundReader: busy");
  }
  EXPECT_THROW(p.Player->PlayFiles(), Exception);
  // The first file left the queue when it was started, and the second still waits; the refused
  // calls changed nothing.
  EXPECT_EQ(p.Player->QueuedFileCount(), 1);

  // Some blocks made, then stopped with blocks still in the ring.
  p.Player->Resume();
  ASSERT_TRUE(p.WaitUntil([&] { return p.Player->ReadyBlockCount() >= 10; }));
  // The checks that follow do not wait, so Stop itself must return only once the player is idle,
  // the ring and the queue are empty and the buffers are back in the pool.
  p.Player->Stop();
  EXPECT_EQ(p.Player->Algorithm(), SOUND_ALGORITHM_IDLE);
  EXPECT_EQ(p.Player->ReadyBlockCount(), 0);
  EXPECT_EQ(p.Player->QueuedFileCount(), 0);
  EXPECT_EQ(p.FreeBuffers(), 1050);

  // The next sound is taken, and only its own end is reported.
  p.ClearLog();
  p.Player->PlaySound(TJIXSoundKind::Roger);
  ASSERT_TRUE(p.Drain());
  EXPECT_EQ(p.Blocks, 6);
  // An end left over from the stopped playlist would show up here as a second "finished".
  EXPECT_EQ(p.Events(), (std::vector<std::string>{"sound 2", "finished"}));
  // Stop while idle is harmless.
  p.Player->Stop();
  EXPECT_EQ(p.Player->Algorithm(), SOUND_ALGORITHM_IDLE);
  EXPECT_TRUE(p.TakeErrors().empty());
}

TEST(SoundReader, AStopAlsoDropsASoundAskedForBeforeIt) {
  TPlayer p;
  p.Sounds.SoundError = u"missing.wav";
  // The player is held inside the first sound's error report while a second
  // sound is asked for and then stopped.
  std::mutex m;
  std::condition_variable cv;
  bool inside = false, release = false;
  p.ErrorHook = [&] {
    std::unique_lock<std::mutex> lock(m);
    inside = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  p.Start();
  p.Player->PlaySound(TJIXSoundKind::Error);
  {
    std::unique_lock<std::mutex> lock(m);
    // Waiting with a condition also covers a hook that was entered, and signalled, before this
    // thread got here.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return inside; }));
  }
  p.Player->PlaySound(TJIXSoundKind::Roger);  // still idle: taken
  p.Player->Stop();                           // not confirmed while held
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  p.Player->Stop();  // confirmed: the first Stop has been served too
  EXPECT_EQ(p.Player->Algorithm(), SOUND_ALGORITHM_IDLE);
  p.Player->PlaySound(TJIXSoundKind::ServerEOT);
  ASSERT_TRUE(p.Drain());
  // There is no "sound 2", so the Roger sound never started, and the single end belongs to the
  // last sound. The first sound's end was dropped by the Stop as well.
  EXPECT_EQ(p.Events(), (std::vector<std::string>{"sound 6", "sound 9", "finished"}));
  EXPECT_EQ(p.Blocks, 6);
}

TEST(SoundReader, ProductionHoldsAtTheHighMarkUntilTheLowMark) {
  TPlayer p;
  p.WriteSound("long.wav", PcmWav(std::vector<int16_t>(320 * 300, 3)));
  p.Start();
  p.Player->AddFile(U(p.SoundPath("long.wav")));
  p.Player->PlayFiles();
  // The drain takes blocks only once the ring holds 56 (its high mark).
  ASSERT_TRUE(p.Drain(1, 56));
  EXPECT_EQ(p.Blocks, 300);
  // Draining at 56 proves that the ring gets that full, since a lower limit would leave Drain
  // waiting until it fails; this check proves that it gets no fuller.
  EXPECT_EQ(p.MaxReady, 56);
  EXPECT_EQ(p.FreeBuffers(), 1050);
}

TEST(SoundReader, APoolThatRunsDryIsReportedOnceAndPlayingGoesOn) {
  // Twenty buffers are fewer than the 56 blocks the ring is otherwise filled to, so here the pool
  // runs out first.
  TPlayer p(20);
  p.WriteSound("long.wav", PcmWav(std::vector<int16_t>(320 * 50, 4)));
  p.Start();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    p.ClearLog();
    p.Player->AddFile(U(p.SoundPath("long.wav")));
    p.Player->PlayFiles();
    // 50 blocks through 20 buffers: the pool runs dry with all 20 in the
    // ring, the player waits quietly for buffers and goes on.
    ASSERT_TRUE(p.WaitUntil([&] { return !p.Errors.empty(); }));
    EXPECT_EQ(p.Player->ReadyBlockCount(), 20);
    ASSERT_TRUE(p.Drain());
    EXPECT_EQ(p.Blocks, 50);
    // One report per playlist, however long the shortage lasts; the second round reports it anew.
    EXPECT_EQ(p.TakeErrors(), (std::vector<std::string>{"Execute: pointer buffer underflow"}));
    EXPECT_EQ(p.FreeBuffers(), 20);
  }
}

TEST(SoundReader, DestroyingAPlayingPlayerGivesEveryBufferBack) {
  TPlayer p;
  p.WriteSound("long.wav", PcmWav(std::vector<int16_t>(320 * 300, 3)));
  p.Start();
  p.Player->AddFile(U(p.SoundPath("long.wav")));
  p.Player->PlayFiles();
  ASSERT_TRUE(p.WaitUntil([&] { return p.Player->ReadyBlockCount() >= 56; }));
  EXPECT_TRUE(p.Player->BodyStarted());
  // The ring still holds at least 56 blocks that were not popped, and the player has to hand them
  // back while it is being destroyed. The pool belongs to TPlayer and is still there to be
  // counted.
  p.Player.reset();
  EXPECT_EQ(p.FreeBuffers(), 1050);
}

TEST(SoundReader, QueriesAndPaths) {
  TPlayer p;
  p.Sounds.EnableCourtesy = true;
  p.Sounds.EnableRoger = false;
  p.Sounds.SoundsDir = u"../snd";
  // Built directly and not started: the queries and path functions work without the thread.
  p.Player = std::make_unique<TJIXSoundReader>(p.Pool(), p.System, p.Sounds);
  EXPECT_TRUE(p.Player->IsSoundEnabled(TJIXSoundKind::Courtesy));
  EXPECT_TRUE(p.Player->IsSoundDisabled(TJIXSoundKind::Roger));
  // ServerEOT is 9, so 10 is past the last kind and counts as not enabled.
  EXPECT_FALSE(p.Player->IsSoundEnabled(static_cast<TJIXSoundKind>(10)));
  UnicodeString path;
  p.Player->ExpandSoundPath(path, u"a/../b.wav");
  // The relative SoundsDir is applied to WriteDir and the dots are resolved: with a directory
  // /tmp/x, "../snd" and "a/../b.wav" give /tmp/snd/b.wav. No snd directory is created, so the
  // path need not exist.
  const std::string parent = p.Dir.Path().substr(0, p.Dir.Path().rfind('/'));
  EXPECT_EQ(A(path), parent + "/snd/b.wav");
  p.Player->ExpandSoundPath(path, u"/abs/c.wav");
  EXPECT_EQ(A(path), "/abs/c.wav");
  // Small buffers are refused.
  TNuvPoolBuffers small(320, 4);
  EXPECT_THROW(TJIXSoundReader(small, p.System, p.Sounds), Exception);
}

}  // namespace
