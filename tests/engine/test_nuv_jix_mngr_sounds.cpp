// labels: unit slow real-peer
// timeout: 240
// Local sounds of the engine: the service sound after a carrier drop, hour
// announcements with their names, lateness and the script's files, and the
// informer playlists. Every scenario ends with the PTT wire released (the
// rig checks it when it goes).
#include <fstream>

#include "foundation/nuv_fileutils.h"
#include "mngr_rig.h"

using namespace mngr_rig;

namespace {

// The stream is a temporary, so the script is written and closed by the end of its statement,
// before chmod makes it executable. The ASSERT returns only from this helper: after a failed chmod
// the calling test records the failure and runs on.
void WriteScript(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// The sound after a carrier drop while not connected: NO CONNECTION.

struct TCarrierCase {
  const char* Name;
  // Handed to SoundBench as its first argument; both rows below set it, so they differ only in
  // Enabled.
  bool Audio;
  bool Enabled;
  bool Plays;
};

// GoogleTest finds this overload by argument lookup and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const TCarrierCase& c, std::ostream* os) { *os << c.Name; }

class LocalSoundAfterCarrier : public ::testing::TestWithParam<TCarrierCase> {};

// Raises and drops the carrier with no server started, then checks either the whole sound from
// start to released PTT or that nothing was played or keyed.
TEST_P(LocalSoundAfterCarrier, PlaysWithPttOnlyWhenItCanPlayAndReleasesIt) {
  const TCarrierCase& c = GetParam();
  TRig rig(SoundBench(c.Audio, false, false));
  rig.Setup().Sounds.EnableNoConnection = c.Enabled;
  rig.Create();
  rig.Carrier(true);
  // Waiting here before the carrier drops fixes the event order: carrier on is event 0 and carrier
  // off event 1, so the sound has to be event 2.
  ASSERT_TRUE(rig.WaitEvent("OnCarrierOn"));
  rig.Carrier(false);
  ASSERT_TRUE(rig.WaitEvent("OnCarrierOff"));
  if (c.Plays) {
    ASSERT_TRUE(rig.WaitEvent("OnServiceSoundStarted"));
    EXPECT_EQ(rig.Events()[2], "OnServiceSoundStarted:3");
    ASSERT_TRUE(rig.WaitEvent("OnServiceSoundStopped"));
    // The stop event may arrive before the wire is let go, so the release is polled for up to 3
    // seconds rather than checked once.
    EXPECT_TRUE(rig.PumpUntil([&] { return !PathPresent(rig.PttPath()); }, 3000));
    EXPECT_TRUE(rig.PttSeen()) << "the sound played without PTT";
  } else {
    // A sound that must not come offers no event to wait for, so the engine gets time to act
    // before the counts are read.
    rig.Settle();
    EXPECT_EQ(rig.Count("OnServiceSoundStarted"), 0);
    EXPECT_FALSE(rig.PttSeen());
  }
  EXPECT_TRUE(rig.PumpUntil([&] { return rig.M().SoundMode() == 0; }, 3000));
  EXPECT_FALSE(PathPresent(rig.PttPath()));
}

INSTANTIATE_TEST_SUITE_P(Cases, LocalSoundAfterCarrier,
                         ::testing::Values(TCarrierCase{"Enabled", true, true, true},
                                           TCarrierCase{"Disabled", true, false, false}),
                         [](const auto& i) { return std::string(i.param.Name); });

// Both passes must end alike, with a stop event, PTT released and the sound mode back at 0; just
// the error line tells them apart. Each pass builds its own rig, so no events or log lines carry
// over.
TEST(LocalSound, ConfiguredFileIsPlayedAndABrokenOneFallsBackWithoutStuckPtt) {
  for (bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "broken file" : "good file");
    TRig rig(SoundBench(true, false, false));
    if (broken) {
      std::ofstream(rig.Path("nc.wav")) << "not a wave file at all";
    } else {
      MakeWav(rig.Path("nc.wav"), 400);
    }
    rig.Setup().Sounds.SoundNoConnection = Wide(rig.Path("nc.wav"));
    rig.Create();
    rig.Carrier(true);
    ASSERT_TRUE(rig.WaitEvent("OnCarrierOn"));
    rig.Carrier(false);
    ASSERT_TRUE(rig.WaitEvent("OnServiceSoundStopped"));
    EXPECT_TRUE(rig.PumpUntil([&] { return !PathPresent(rig.PttPath()) && rig.M().SoundMode() == 0; }, 3000));
    // The comparison works both ways: the broken file must log a reader error, and the good file
    // must not.
    EXPECT_EQ(broken, rig.HasLine("error", "READER: ")) << "a broken file is reported";
  }
}

// ---------------------------------------------------------------------------
// Hour announcements

struct THourCase {
  const char* Name;
  const char* Interval;
  bool Debug;
  int64_t From;  // local time at start
  int64_t To;    // local time moved to
  const char* File;  // announced file, or "" for none
};

void PrintTo(const THourCase& c, std::ostream* os) { *os << c.Name; }

class HourAnnouncement : public ::testing::TestWithParam<THourCase> {};

// Starts the engine at From, moves the clock to To in one step, and expects the named file or
// silence.
TEST_P(HourAnnouncement, AnnouncesTheSlotThatBeginsWhileRunning) {
  const THourCase& c = GetParam();
  TRig rig(SoundBench());
  TJIXHoursParameters& h = rig.Setup().Hours;
  h.Enabled = true;
  h.Interval = Wide(c.Interval);
  h.Debug = c.Debug;
  ForceDirectories(AnsiString((rig.Dir() + "/hours").c_str()));
  // 13_15 exists beside 13_00, so the debug case proves which name is chosen rather than a
  // fallback to the only file. 13_00 also exists for the stall case, so its silence cannot come
  // from a missing file.
  for (const char* n : {"10_00", "10_15", "10_30", "11_00", "13_00", "13_15"}) {
    MakeWav(rig.Path(std::string("hours/") + n + ".wav"), 300);
  }
  // Set before Create so that the engine first sees From; the slot already running then must stay
  // silent.
  rig.SetLocal(c.From);
  rig.Create();
  rig.Settle();
  EXPECT_EQ(rig.Count("OnExternalSoundStarted"), 0) << "the running slot is never announced";
  rig.SetLocal(c.To);
  if (*c.File == 0) {
    rig.Settle();
    EXPECT_EQ(rig.Count("OnExternalSoundStarted"), 0);
    return;
  }
  ASSERT_TRUE(rig.WaitEvent("OnExternalSoundStarted"));
  EXPECT_EQ(rig.Events()[0], std::string("OnExternalSoundStarted:") + c.File);
  ASSERT_TRUE(rig.WaitEvent("OnExternalSoundStopped"));
  EXPECT_TRUE(rig.PttSeen());
  EXPECT_TRUE(rig.PumpUntil([&] { return !PathPresent(rig.PttPath()); }, 3000));
  // The same slot is not announced twice.
  rig.SetLocal(c.To + 2000);
  // For OnTheHour the clock now reads 11:00:02.100. A start 4 seconds late is still played in
  // another case, so silence here means the slot was remembered, not that it was too old.
  rig.Settle();
  EXPECT_EQ(rig.Count("OnExternalSoundStarted"), 1);
}

// Lateness counts from the start of the slot, not from the size of the jump: 10:30:00 to 13:00:01
// lands 1 second into a slot and plays, while 10:59:59 to 13:20:00 lands 20 minutes into one and
// does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, HourAnnouncement,
    ::testing::Values(THourCase{"OnTheHour", "60", false, At(10, 59, 59, 500), At(11, 0, 0, 100), "11_00.wav"},
                      THourCase{"QuarterPast", "15", false, At(10, 14, 59), At(10, 15, 0, 50), "10_15.wav"},
                      THourCase{"HalfPast", "15", false, At(10, 29, 59), At(10, 30, 0, 50), "10_30.wav"},
                      THourCase{"DebugNamesEndInZero", "15", true, At(13, 14, 59), At(13, 15, 0, 50), "13_00.wav"},
                      THourCase{"AFewSecondsLateStillPlays", "60", false, At(10, 59, 59), At(11, 0, 4), "11_00.wav"},
                      THourCase{"AfterAStallNothingOld", "60", false, At(10, 59, 59), At(13, 20, 0), ""},
                      THourCase{"ClockJumpToASlotStartPlaysOnce", "60", false, At(10, 30, 0), At(13, 0, 1), "13_00.wav"}),
    [](const auto& i) { return std::string(i.param.Name); });

TEST(HourAnnouncementScript, PlaysTheFilesTheScriptNamesAndRefusesNamesOutsideItsDirectory) {
  TRig rig(SoundBench());
  TJIXHoursParameters& h = rig.Setup().Hours;
  h.Enabled = true;
  h.ExtEnabled = true;
  h.ExtScript = Wide(rig.Path("hour.sh"));
  // A relative name, resolved against the rig's directory: the files expected to play are created
  // in ext below it.
  h.ExtDir = u"ext";
  ForceDirectories(AnsiString((rig.Dir() + "/hours").c_str()));
  ForceDirectories(AnsiString((rig.Dir() + "/ext").c_str()));
  MakeWav(rig.Path("hours/11_00.wav"), 600);
  MakeWav(rig.Path("ext/a.wav"), 200);
  MakeWav(rig.Path("ext/b.WAV"), 200);
  // This file really exists where ../outside leads from ext, so its absence from the playlist
  // shows a refusal and not a failed lookup.
  MakeWav(rig.Path("outside.wav"), 200);
  // $3 is the parameter (the hour's name), $2 the output file.
  WriteScript(rig.Path("hour.sh"),
              "echo \"$3\" > \"" + rig.Path("param") + "\"\n"
              "printf 'a\\nb.WAV\\n../outside\\n/etc/passwd\\n' > \"$2\"\n");
  rig.SetLocal(At(10, 59, 59, 800));
  rig.Create();
  rig.Settle();
  rig.SetLocal(At(11, 0, 0, 10));
  // Three starts are expected, the hour itself and two script files; the wait is long because a
  // real shell process has to run in between.
  ASSERT_TRUE(rig.WaitEvent("OnExternalSoundStarted", 3, 15000));
  ASSERT_TRUE(rig.WaitEvent("OnExternalSoundStopped", 1, 15000));
  const auto ev = rig.Events();
  std::vector<std::string> started;
  for (auto& e : ev) {
    // 23 is the length of the prefix "OnExternalSoundStarted:", which leaves the bare file name.
    if (e.rfind("OnExternalSoundStarted:", 0) == 0) started.push_back(e.substr(23));
  }
  // The hour comes first, then the script's files in their listed order. The entry "a" gains .wav,
  // while "b.WAV" keeps its own upper-case extension.
  EXPECT_EQ(started, (std::vector<std::string>{"11_00.wav", "a.wav", "b.WAV"}));
  std::ifstream param(rig.Path("param"));
  std::string p;
  std::getline(param, p);
  EXPECT_EQ(p, "11_00");
  EXPECT_TRUE(rig.HasLine("warning", "../outside"));
  EXPECT_TRUE(rig.HasLine("warning", "/etc/passwd"));
  EXPECT_TRUE(rig.PumpUntil([&] { return !PathPresent(rig.PttPath()) && rig.M().SoundMode() == 0; }, 3000));
}

TEST(HourAnnouncement, WithoutAudioNothingPlaysAndPttStaysReleased) {
  TRig rig(SoundBench(false, true, false));
  rig.Setup().Hours.Enabled = true;
  ForceDirectories(AnsiString((rig.Dir() + "/hours").c_str()));
  MakeWav(rig.Path("hours/11_00.wav"), 300);
  rig.SetLocal(At(10, 59, 59, 800));
  rig.Create();
  rig.Settle();
  rig.SetLocal(At(11, 0, 0, 10));
  rig.Settle();
  // Passes the limit after which a sound that never started is given up, so even a sound wrongly
  // requested would have to be over before the mode is checked.
  rig.Advance(TJIXManager::LOCAL_SOUND_START_MS);
  rig.Settle();
  EXPECT_EQ(rig.M().SoundMode(), 0);
  EXPECT_FALSE(rig.PttSeen());
  // PttSeen covers the whole run on the wire; this asks the engine for its own present view.
  EXPECT_FALSE(rig.M().PttState());
}

TEST(HourAnnouncementScript, AScriptThatCannotStartIsLoggedAndTheHourStillPlays) {
  TRig rig(SoundBench());
  TJIXHoursParameters& h = rig.Setup().Hours;
  h.Enabled = true;
  h.ExtEnabled = true;
  h.ExtScript = Wide(rig.Path("missing.sh"));
  ForceDirectories(AnsiString((rig.Dir() + "/hours").c_str()));
  MakeWav(rig.Path("hours/11_00.wav"), 300);
  rig.SetLocal(At(10, 59, 59, 800));
  rig.Create();
  rig.Settle();
  rig.SetLocal(At(11, 0, 0, 10));
  ASSERT_TRUE(rig.WaitEvent("OnExternalSoundStopped"));
  // Exactly one start: the hour file plays although the script does not exist, and nothing is
  // added after it.
  EXPECT_EQ(rig.Count("OnExternalSoundStarted"), 1);
  EXPECT_TRUE(rig.PumpUntil([&] { return !PathPresent(rig.PttPath()); }, 3000));
}

// ---------------------------------------------------------------------------
// Informer

TEST(Informer, TwoFilesAlternateAndOneFileRepeats) {
  // The third play is the telling one: with two files the list must wrap round to one.wav, and
  // with one file it must not run dry.
  for (int files : {2, 1}) {
    SCOPED_TRACE(files);
    TRig rig(SoundBench());
    rig.Setup().Informer.Enabled = 1;
    rig.Setup().Informer.Interval = 60;
    ForceDirectories(AnsiString((rig.Dir() + "/informer").c_str()));
    MakeWav(rig.Path("informer/one.wav"), 200);
    if (files == 2) MakeWav(rig.Path("informer/two.wav"), 200);
    rig.Create();
    std::vector<std::string> played;
    for (int i = 1; i <= 3; ++i) {
      // 60000 ms is exactly the configured interval of 60 seconds, so each step makes one play
      // due.
      rig.Advance(60000);
      ASSERT_TRUE(rig.WaitEvent("OnExternalSoundStopped", i));
      // The next step waits until the sound mode is back at 0, otherwise the next file would fall
      // due while the last one is still finishing.
      ASSERT_TRUE(rig.PumpUntil([&] { return rig.M().SoundMode() == 0; }, 3000));
    }
    for (auto& e : rig.Events()) {
      if (e.rfind("OnExternalSoundStarted:", 0) == 0) played.push_back(e.substr(23));
    }
    if (files == 2) {
      EXPECT_EQ(played, (std::vector<std::string>{"one.wav", "two.wav", "one.wav"}));
    } else {
      EXPECT_EQ(played, (std::vector<std::string>{"one.wav", "one.wav", "one.wav"}));
    }
  }
}

// The start at 10:57:30 is 150 seconds before the hour, outside the 120-second guard. When the
// informer falls due it is 90 seconds before, inside the guard, so it has to hold back.
TEST(Informer, DoesNotStartWithinTheGuardTimeBeforeAnAnnouncement) {
  TRig rig(SoundBench());
  rig.Setup().Informer.Enabled = 1;
  rig.Setup().Informer.Interval = 60;
  rig.Setup().Hours.Enabled = true;
  rig.Setup().Hours.GuardTime = 120;
  ForceDirectories(AnsiString((rig.Dir() + "/informer").c_str()));
  MakeWav(rig.Path("informer/one.wav"), 200);
  rig.SetLocal(At(10, 57, 30));
  rig.Create();
  rig.Advance(60000);  // 10:58:30, within two minutes of the hour
  rig.Settle();
  EXPECT_EQ(rig.Count("OnExternalSoundStarted"), 0);
}

// Eight plays from five files force repeats, but only neighbours must differ: a, b, a is allowed
// and a, a is not.
TEST(Informer, RandomModeNeverRepeatsAFileTwiceInARow) {
  TRig rig(SoundBench());
  rig.Setup().Informer.Enabled = 1;
  rig.Setup().Informer.Interval = 60;
  rig.Setup().Informer.Mode = 1;
  ForceDirectories(AnsiString((rig.Dir() + "/informer").c_str()));
  for (const char* n : {"a", "b", "c", "d", "e"}) MakeWav(rig.Path(std::string("informer/") + n + ".wav"), 100);
  rig.Create();
  for (int i = 1; i <= 8; ++i) {
    rig.Advance(60000);
    ASSERT_TRUE(rig.WaitEvent("OnExternalSoundStopped", i));
    ASSERT_TRUE(rig.PumpUntil([&] { return rig.M().SoundMode() == 0; }, 3000));
  }
  std::vector<std::string> played;
  for (auto& e : rig.Events()) {
    if (e.rfind("OnExternalSoundStarted:", 0) == 0) played.push_back(e.substr(23));
  }
  // Fixing the count first ensures that the loop below really compares seven pairs; with an empty
  // list it would pass without checking anything.
  ASSERT_EQ(played.size(), 8u);
  for (size_t i = 1; i < played.size(); ++i) EXPECT_NE(played[i], played[i - 1]) << "at " << i;
  EXPECT_TRUE(rig.PumpUntil([&] { return !PathPresent(rig.PttPath()); }, 3000));
}

TEST(Informer, TheSilenceInformerPlaysOnlyAfterTheSilenceInterval) {
  TRig rig(SoundBench());
  // The interval informer is off, so a start can come only from the silence informer.
  rig.Setup().Informer.Enabled = 0;
  rig.Setup().Informer.SilenceEnabled = 1;
  rig.Setup().Informer.SilenceInterval = 120;
  ForceDirectories(AnsiString((rig.Dir() + "/informer").c_str()));
  MakeWav(rig.Path("informer/one.wav"), 100);
  rig.Create();
  rig.Advance(60000);
  rig.Settle();
  EXPECT_EQ(rig.Count("OnExternalSoundStarted"), 0) << "played before the silence interval";
  // The second minute brings the silence to 120 seconds, exactly the interval, which must already
  // be enough to play.
  rig.Advance(60000);
  ASSERT_TRUE(rig.WaitEvent("OnExternalSoundStopped"));
  EXPECT_EQ(rig.Count("OnExternalSoundStarted"), 1);
  EXPECT_TRUE(rig.PumpUntil([&] { return !PathPresent(rig.PttPath()) && rig.M().SoundMode() == 0; }, 3000));
}
