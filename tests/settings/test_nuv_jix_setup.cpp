/*
 * Checks how configured values become working values: informer intervals, hour announcement
 * settings, the sound table, and the directories and file names derived from the system
 * parameters. Numeric cases run through small input and output tables that sit on the edges of
 * each range. Path cases set fields of one record step by step, so later expectations in a test
 * depend on the values assigned earlier. One test changes process-wide environment variables and
 * puts them back at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "foundation/nuv_fileutils.h"
#include "settings/nuv_jix_setup.h"
#include "support/jix_state_files_support.h"

TEST(SetupInformer, DefaultsThenMappingToWorkingValues) {
  TJIXInformerCfgParams cfg;
  SetInformerDefaults(cfg);
  EXPECT_EQ(cfg.Enabled, -1);
  EXPECT_EQ(cfg.Dir, u"informer");
  EXPECT_EQ(cfg.ExtDir, u"informer");
  EXPECT_EQ(cfg.ExtTempDir, u"");
  TJIXInformerWorkParams w;
  InformerCfgToWork(cfg, w);
  EXPECT_FALSE(w.Enabled);
  EXPECT_EQ(w.Interval, 900000);
  EXPECT_EQ(w.Mode, 0);
  EXPECT_EQ(w.SilenceInterval, 300000);
  EXPECT_EQ(w.SilenceTime, 2000);
  EXPECT_FALSE(w.SilenceEnabled);
  EXPECT_FALSE(w.ExtEnabled);

  struct I {
    int32_t in;
    int32_t ms;
  };
  // Seconds are limited to 20..7200 and then turned into milliseconds: 10 becomes 20 and gives
  // 20000, 7201 becomes 7200 and gives 7200000. Zero is limited like any small value; -1 selects
  // the default of 900 seconds.
  for (const I& i : {I{-1, 900000}, I{0, 20000}, I{10, 20000}, I{19, 20000}, I{20, 20000},
                     I{300, 300000}, I{7200, 7200000}, I{7201, 7200000}, I{10000, 7200000}}) {
    cfg.Interval = i.in;
    cfg.SilenceInterval = i.in;
    InformerCfgToWork(cfg, w);
    EXPECT_EQ(w.Interval, i.ms) << i.in;
    // Same limits as Interval, but a negative value selects 300 seconds.
    EXPECT_EQ(w.SilenceInterval, i.in < 0 ? 300000 : i.ms) << i.in;
  }
  // This value is already in milliseconds, so it is limited to 100..5000 without scaling.
  for (const I& i :
       {I{-1, 2000}, I{0, 100}, I{50, 100}, I{100, 100}, I{5000, 5000}, I{5001, 5000}}) {
    cfg.SilenceTime = i.in;
    InformerCfgToWork(cfg, w);
    EXPECT_EQ(w.SilenceTime, i.ms) << i.in;
  }
  // Bit 8 is dropped by the mapping, so 0x101 gives mode 1.
  cfg.Mode = 0x101;
  cfg.Enabled = 1;
  cfg.ExtEnabled = 2;
  cfg.ExtScript = u"  run.sh ";
  InformerCfgToWork(cfg, w);
  EXPECT_EQ(w.Mode, 1);
  EXPECT_TRUE(w.Enabled);
  EXPECT_TRUE(w.ExtEnabled);
  EXPECT_EQ(w.ExtScript, u"run.sh");
}

TEST(SetupHours, IntervalAndGuardTime) {
  struct C {
    const char16_t* text;
    int32_t minutes;
  };
  // Accepted values pass unchanged, 1 is raised to 2 and 180 lowered to 120. Numbers between
  // accepted ones, such as 7, 59 and 90, fall back to 60, as do zero, negative, empty and
  // non-numeric texts.
  for (const C& c :
       {C{u"15", 15}, C{u"7", 60},  C{u"1", 2},   C{u"90", 60}, C{u"120", 120}, C{u"180", 120},
        C{u"x", 60},  C{u"0", 60},  C{u"-5", 60}, C{u"", 60},   C{u"2", 2},     C{u"3", 3},
        C{u"4", 4},   C{u"5", 5},   C{u"6", 6},   C{u"10", 10}, C{u"12", 12},   C{u"20", 20},
        C{u"30", 30}, C{u"60", 60}, C{u"59", 60}}) {
    EXPECT_EQ(ParseIntervalText(c.text), c.minutes);
  }
  struct G {
    int32_t in;
    int32_t out;
  };
  // Negative values select the default of 120; the rest are limited to 60..300.
  for (const G& g : {G{-1, 120}, G{-2, 120}, G{0, 60}, G{30, 60}, G{60, 60}, G{300, 300},
                     G{301, 300}, G{500, 300}}) {
    EXPECT_EQ(ClampHoursGuardTime(g.in), g.out) << g.in;
  }
}

TEST(SetupSounds, AccessByKindMatchesTheNamedFields) {
  TJIXSoundParameters s;
  s.SoundFile(TJIXSoundKind::Roger) = u"roger.wav";
  s.SoundEnabled(TJIXSoundKind::ServerEOT) = true;
  EXPECT_EQ(s.SoundRoger, u"roger.wav");
  EXPECT_TRUE(s.EnableServerEOT);
  // Both arrays are indexed by table row, so they need one entry per sound kind in the order of
  // JIXSoundCfgTable.
  const UnicodeString keys[] = {u"Courtesy",  u"CourtesyEmptyNet", u"Roger", u"NoConnection",
                                u"Reject",    u"Connect",          u"Error", u"RadioBOT",
                                u"ServerBOT", u"ServerEOT"};
  const bool defaults[] = {true, false, true, true, true, false, true, false, false, false};
  for (size_t i = 0; i < JIX_SOUND_KIND_COUNT; ++i) {
    EXPECT_EQ(UnicodeString(JIXSoundCfgTable[i].FileKey), u"Sound" + keys[i]);
    EXPECT_EQ(UnicodeString(JIXSoundCfgTable[i].EnableKey), u"Enable" + keys[i]);
    EXPECT_EQ(JIXSoundCfgTable[i].EnableDefault, defaults[i]);
    // The table gives a fresh record its flags: each row its own field.
    EXPECT_EQ(TJIXSoundParameters().*JIXSoundCfgTable[i].Enable, defaults[i]);
    // Compares member pointers pairwise: two rows pointing at the same field could still show the
    // right default, but are caught here.
    for (size_t j = 0; j < i; ++j) {
      EXPECT_NE(JIXSoundCfgTable[i].Enable, JIXSoundCfgTable[j].Enable);
      EXPECT_NE(JIXSoundCfgTable[i].File, JIXSoundCfgTable[j].File);
    }
  }
}

TEST(SetupPaths, WriteAndTempDirectories) {
  TJIXSystemParameters s;
  s.ExeDir = u"/opt/jix";
  EXPECT_EQ(GetWriteDirectory(s), "/opt/jix");
  s.WriteDir = u"state/";
  EXPECT_EQ(GetWriteDirectory(s), "/opt/jix/state");
  s.WriteDir = u"/var/lib/jix//";
  EXPECT_EQ(GetWriteDirectory(s), "/var/lib/jix");
  // A relative directory is joined to ExeDir and ".." is then folded: "/opt/jix/../data" becomes
  // "/opt/data".
  s.WriteDir = u"../data";
  EXPECT_EQ(GetWriteDirectory(s), "/opt/data");
  EXPECT_EQ(FileNameInWriteDir(u"dynpass1.dat", s), "/opt/data/dynpass1.dat");
  EXPECT_EQ(FileNameInWriteDir("x", s), "/opt/data/x");
  EXPECT_EQ(FileNameInWriteDir(u"/abs", s), "/opt/data//abs");  // always below
  try {
    (void)FileNameInWriteDir(u"", s);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"no file name");
    // Pins the exact class, since the catch clause would also accept a derived one.
    EXPECT_STREQ(e.ClassName(), "Exception");
  }

  s.TempDir = u"tmp/";
  EXPECT_EQ(GetTempDirectory(s), "/opt/jix/tmp");
  s.TempDir = u"/scratch";
  EXPECT_EQ(GetTempDirectory(s), "/scratch");

  // Climbing to the root gives the root itself, never an empty directory.
  s.WriteDir = u"../../..";
  EXPECT_EQ(GetWriteDirectory(s), "/");
  // The root already ends in a slash, so no second one may be added before the name.
  EXPECT_EQ(FileNameInWriteDir(u"x", s), "/x");
  s.TempDir = u"../..";
  EXPECT_EQ(GetTempDirectory(s), "/");
}

TEST(SetupPaths, AnEmptyRecordNeverResolvesAgainstTheRoot) {
  const TJIXSystemParameters empty;
  // With ExeDir empty, the directory of the running program takes its place.
  const AnsiString exe = GetExeDir();
  EXPECT_EQ(GetWriteDirectory(empty), exe);
  EXPECT_EQ(FileNameInWriteDir(u"filename", empty), exe + "/filename");
  EXPECT_EQ(GetLogFileName(empty), exe + "/jixclient.log");
  EXPECT_EQ(GetPidFileName(empty), "/var/run/jixclient.pid");
}

TEST(SetupPaths, TempDirectoryFromTheEnvironmentWhenNotConfigured) {
  const jix_test::TTempDir tmp;
  const char* names[] = {"TEMP", "TMP", "TMPDIR", "TEMPDIR"};
  std::string saved[4];
  bool had[4];
  for (int i = 0; i < 4; ++i) {
    const char* v = getenv(names[i]);
    // Remembered separately because a variable set to an empty string must not come back as unset.
    had[i] = v != nullptr;
    if (v) saved[i] = v;
    unsetenv(names[i]);
  }
  setenv("TMPDIR", tmp.Path().c_str(), 1);
  TJIXSystemParameters s;
  s.ExeDir = u"/opt/jix";
  // Must not be an assertion that returns early, or the environment would not be restored below.
  EXPECT_EQ(GetTempDirectory(s), tmp.Path());  // no trailing "/"
  for (int i = 0; i < 4; ++i) {
    if (had[i])
      setenv(names[i], saved[i].c_str(), 1);
    else
      unsetenv(names[i]);
  }
}

TEST(SetupPaths, PidAndLogFileNames) {
  TJIXSystemParameters s;
  s.ExeDir = u"/opt/jix";
  struct C {
    const char16_t* pid;
    const char* expect;
  };
  // A bare name goes to /var/run, a name with a slash is taken relative to ExeDir, and an absolute
  // path stays. That is why "x.pid" and "./x.pid" end up in different directories.
  for (const C& c : {C{u"", "/var/run/jixclient.pid"}, C{u"  ", "/var/run/jixclient.pid"},
                     C{u" x.pid ", "/var/run/x.pid"}, C{u"run/x.pid", "/opt/jix/run/x.pid"},
                     C{u"/tmp/x.pid", "/tmp/x.pid"}, C{u"./x.pid", "/opt/jix/x.pid"}}) {
    s.PidFile = c.pid;
    EXPECT_EQ(GetPidFileName(s), c.expect);
  }
  // Unlike a PID file, a bare log name is placed below ExeDir. The pid member of the row carries
  // the log name here.
  for (const C& c : {C{u"", "/opt/jix/jixclient.log"}, C{u"log/j.log", "/opt/jix/log/j.log"},
                     C{u"j.log", "/opt/jix/j.log"}, C{u"/var/log/j.log", "/var/log/j.log"}}) {
    s.LogFile = c.pid;
    EXPECT_EQ(GetLogFileName(s), c.expect);
  }
}
