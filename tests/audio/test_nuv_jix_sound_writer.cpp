// labels: unit real-peer
// timeout: 120
// The recorder thread with real files: every WAV it writes is read back by
// soxi and sox and compared sample for sample with what was queued. Names
// and directories come from an injected date; the post-recording script is a
// real python3 script; write failures come from a real file-size limit.
#include "audio/nuv_jix_sound_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_process.h"
#include "support/jix_state_files_support.h"
#include "support/jix_test_process.h"
#include "tests/audio/audio_test_tools.h"
#include "tests/audio/recorder_test_fixture.h"

using namespace recorder_test;

namespace {

// Drives the recorder through its caller-side methods: an open, blocks of audio and a stop go into
// a command queue, and the recorder's own thread serves them in order. Results come back as two
// growing lists, announced files and reported errors, so a test waits on a list or on an empty
// queue before it checks anything. The injected clock is shared state that the thread reads when
// it serves an open; a test that moves it while a writer is running therefore drains the queue
// first. The letter that ends the time stamp gives the direction: S for received audio, R for the
// gateway's own transmission.
class RecorderTest : public TRecorderFixture {};

}  // namespace

// The RIFF size counts everything after its own first 8 bytes, so it is the data size plus the
// remaining 36 header bytes: 64000 + 36 = 64036.
TEST(JIXRecordingHeader, HoldsTheFormatAndBothSizes) {
  const auto h = JIXRecordingHeader(64000);
  const std::string bytes(h.begin(), h.end());
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(LE32(bytes, 4), 64036u);
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(LE32(bytes, 16), 16u);
  // Two 16-bit fields are read as one little-endian word: the lower offset lands in the low half,
  // the next field in the high half.
  EXPECT_EQ(LE32(bytes, 20), 1u | 1u << 16);  // PCM, one channel
  EXPECT_EQ(LE32(bytes, 24), 8000u);
  // Bytes per second: 8000 samples of 2 bytes each.
  EXPECT_EQ(LE32(bytes, 28), 16000u);
  EXPECT_EQ(LE32(bytes, 32), 2u | 16u << 16);  // block align, bits
  EXPECT_EQ(bytes.substr(36, 4), "data");
  EXPECT_EQ(LE32(bytes, 40), 64000u);
}

TEST_F(RecorderTest, AHundredBlocksMakeOneFileNamedByTheDate) {
  auto w = Make();
  EXPECT_TRUE(jix_test::WaitUntil([&] { return w->ExecuteStarted(); }, 10000));
  // 100 blocks come to 64000 bytes, so a block is 320 samples or 640 bytes, which is 40 ms at 8000
  // Hz. The whole recording therefore lasts the 4 seconds that soxi reports below.
  const std::vector<int16_t> samples = TestSamples(100 * kBlockSamples, 1);
  Open(*w, TJIXRecorderFeed::DIR_RECEIVED);
  Feed(*w, samples);
  // The stop is only queued here; the file is complete once the thread has closed and announced
  // it, hence the wait that follows.
  w->StopRecording();
  ASSERT_TRUE(WaitFiles(1));
  const std::string expected = f_Dir / "recorder/2024/03/05/20240305140709250S.wav";
  EXPECT_EQ(Files(), std::vector<std::string>{expected});
  EXPECT_EQ(jix_test::ReadAll(expected).size(), 44u + 64000u);
  ExpectRecording(expected, samples);
  EXPECT_EQ(Soxi("-D", expected, f_Dir / "check"), "4.000000");
  EXPECT_EQ(Errors(), std::vector<std::string>{});
}

// The subdir mode decides how year, month and day are split into directories, while the format
// decides whether the name keeps the milliseconds. The instant set below has single-digit fields,
// so missing zero padding would show: 7 ms must become 007.
TEST_F(RecorderTest, DirectoriesAndNamesFollowTheSubdirModeAndFormat) {
  struct TCase {
    TJIXWriterSubdirMode Mode;
    TJIXFileFormat Format;
    const char* Path;
  } cases[] = {
      {TJIXWriterSubdirMode::NO, TJIXFileFormat::LONG, "20240305090403007R.wav"},
      {TJIXWriterSubdirMode::Y_M_D, TJIXFileFormat::LONG, "2024/03/05/20240305090403007R.wav"},
      {TJIXWriterSubdirMode::YM_D, TJIXFileFormat::SHORT, "202403/05/20240305090403R.wav"},
      {TJIXWriterSubdirMode::YMD, TJIXFileFormat::LONG, "20240305/20240305090403007R.wav"},
      {TJIXWriterSubdirMode::Y_MD, TJIXFileFormat::SHORT, "2024/0305/20240305090403R.wav"},
  };
  SetNow({2024, 3, 5, 9, 4, 3, 7});
  const std::vector<int16_t> samples = TestSamples(kBlockSamples, 2);
  size_t n = 0;
  for (const TCase& c : cases) {
    f_Cfg.SubdirMode = c.Mode;
    f_Cfg.FileNameFormat = c.Format;
    // Each mode gets its own base directory, so a file left by an earlier row cannot stand in for
    // the one expected now.
    f_Cfg.Dir = u"rec" + IntToStrU(static_cast<int>(c.Mode)) + u"/";  // a trailing "/" is dropped
    auto w = Make();
    Open(*w, TJIXRecorderFeed::DIR_OWN_TX);
    Feed(*w, samples);
    w->StopRecording();
    // The list of files carries over from row to row, so the count to wait for grows by one each
    // time and the newest entry belongs to this row.
    ASSERT_TRUE(WaitFiles(++n)) << c.Path;
    const std::string expected =
        f_Dir / ("rec" + std::to_string(static_cast<int>(c.Mode)) + "/" + c.Path);
    EXPECT_EQ(Files().back(), expected);
    ExpectRecording(expected, samples);
  }
  EXPECT_EQ(Errors(), std::vector<std::string>{});
}

TEST_F(RecorderTest, AnAbsoluteDirIsUsedAsItIs) {
  TTempDir other;
  f_Cfg.Dir = Text(other.Path());
  f_Cfg.SubdirMode = TJIXWriterSubdirMode::NO;
  auto w = Make();
  EXPECT_EQ(Utf8(w->BaseDir()), other.Path() + "/");
  // No audio is fed between open and stop: an empty recording is still kept and announced, as a
  // valid file with no samples.
  Open(*w, TJIXRecorderFeed::DIR_OWN_TX);
  w->StopRecording();
  ASSERT_TRUE(WaitFiles(1));
  EXPECT_EQ(Files()[0], other / "20240305140709250R.wav");
  ExpectRecording(Files()[0], {});
}

TEST_F(RecorderTest, ASecondOpenClosesThePreviousRecordingFirst) {
  auto w = Make();
  const std::vector<int16_t> a = TestSamples(10 * kBlockSamples, 3);
  const std::vector<int16_t> b = TestSamples(20 * kBlockSamples, 4);
  Open(*w, TJIXRecorderFeed::DIR_RECEIVED);
  Feed(*w, a);
  // The first open must be served before the clock moves, otherwise the first file would carry the
  // second one's time.
  ASSERT_TRUE(jix_test::WaitUntil([&] { return w->QueuedCommands() == 0; }, 10000));
  SetNow({2024, 3, 5, 14, 7, 12, 0});
  Open(*w, TJIXRecorderFeed::DIR_OWN_TX);
  // Nothing has stopped the first recording explicitly, so its announcement here can only come
  // from the second open.
  ASSERT_TRUE(WaitFiles(1));
  const std::string first = f_Dir / "recorder/2024/03/05/20240305140709250S.wav";
  EXPECT_EQ(Files()[0], first);
  ExpectRecording(first, a);
  Feed(*w, b);
  w->StopRecording();
  ASSERT_TRUE(WaitFiles(2));
  const std::string second = f_Dir / "recorder/2024/03/05/20240305140712000R.wav";
  EXPECT_EQ(Files()[1], second);
  ExpectRecording(second, b);
}

// Each row sends the same two transmissions and differs only in the settings. With SERVER only the
// received one leaves a file, with RADIO only the own one, and with recording disabled neither
// does, whatever the direction says.
TEST_F(RecorderTest, TheDirectionSettingPicksWhatIsRecorded) {
  struct TCase {
    bool Enabled;
    TJIXRecDir Direction;
    bool Received;
    bool Own;
  } cases[] = {
      {true, TJIXRecDir::BOTH, true, true},
      {true, TJIXRecDir::SERVER, true, false},
      {true, TJIXRecDir::RADIO, false, true},
      {false, TJIXRecDir::BOTH, false, false},
  };
  const std::vector<int16_t> received = TestSamples(5 * kBlockSamples, 5);
  const std::vector<int16_t> own = TestSamples(7 * kBlockSamples, 6);
  int row = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(row);
    f_Cfg.Enabled = c.Enabled;
    f_Cfg.Direction = c.Direction;
    f_Cfg.Dir = u"dir" + IntToStrU(row++);
    auto w = Make();
    // Files of earlier rows stay in the list; this count marks where the current row's files
    // begin.
    const size_t before = Files().size();
    // A received transmission, then one of the gateway's own, each followed by
    // the close the protocol sends. An open of an unwanted direction is not
    // queued, so its audio finds no recording and is dropped.
    Open(*w, TJIXRecorderFeed::DIR_RECEIVED);
    Feed(*w, received);
    w->StopRecording();
    // The clock is read when the thread opens the file.
    ASSERT_TRUE(jix_test::WaitUntil([&] { return w->QueuedCommands() == 0; }, 10000));
    SetNow({2024, 3, 5, 14, 8, 0, 0});
    Open(*w, TJIXRecorderFeed::DIR_OWN_TX);
    Feed(*w, own);
    w->StopRecording();
    // Everything taken is served before the thread ends.
    ASSERT_TRUE(jix_test::WaitUntil([&] { return w->QueuedCommands() == 0; }, 10000));
    // Destroying the writer ends its thread, so the list read next is final and an unwanted late
    // file would be in it.
    w.reset();
    const std::vector<std::string> all = Files();
    const std::vector<std::string> files(all.begin() + static_cast<long>(before), all.end());
    // The row counter was already advanced when the directory was named, so this row's directory
    // carries row - 1.
    const std::string base = f_Dir / ("dir" + std::to_string(row - 1) + "/2024/03/05/");
    std::vector<std::string> expected;
    if (c.Received) expected.push_back(base + "20240305140709250S.wav");
    if (c.Own) expected.push_back(base + "20240305140800000R.wav");
    EXPECT_EQ(files, expected);
    if (c.Received) {
      ExpectRecording(base + "20240305140709250S.wav", received);
    }
    if (c.Own) {
      ExpectRecording(base + "20240305140800000R.wav", own);
    }
    // A disabled recorder must not even create the directories.
    if (!c.Enabled) {
      EXPECT_FALSE(DirectoryExists(base));
    }
    // Back to the time that the next row's received file is expected to carry.
    SetNow({2024, 3, 5, 14, 7, 9, 250});
  }
  EXPECT_EQ(Errors(), std::vector<std::string>{});
}

// With the short format, no subdirectories and a fixed clock, every open asks for the same name
// per direction. A taken name gets _1, _2 and so on until one is free: the received takes end up
// as S, S_1 and S_3, since the link occupies _2, and the own take becomes R_1.
TEST_F(RecorderTest, RecordingsWithTheSameNameNeverOverwriteAnything) {
  f_Cfg.FileNameFormat = TJIXFileFormat::SHORT;
  f_Cfg.SubdirMode = TJIXWriterSubdirMode::NO;
  const std::string dir = f_Dir / "recorder/";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  // Something else holds the own-transmission name already, and a link
  // stands in the way of the third received one.
  ASSERT_TRUE(jix_test::WriteAll(dir + "20240305140709R.wav", "precious"));
  ASSERT_TRUE(jix_test::WriteAll(f_Dir / "target", "target"));
  // Opening through this link would overwrite the file it points to, so a link has to count as a
  // taken name.
  ASSERT_EQ(::symlink((f_Dir / "target").c_str(), (dir + "20240305140709S_2.wav").c_str()), 0);
  auto w = Make();
  std::vector<std::vector<int16_t>> takes;
  for (uint32_t i = 0; i < 4; ++i) {
    // Length and seed differ for each take, so audio that ended up in the wrong file would be
    // noticed.
    takes.push_back(TestSamples((i + 1) * kBlockSamples, 10 + i));
    Open(*w, i < 3 ? TJIXRecorderFeed::DIR_RECEIVED : TJIXRecorderFeed::DIR_OWN_TX);
    Feed(*w, takes.back());
    w->StopRecording();
  }
  ASSERT_TRUE(WaitFiles(4));
  const std::vector<std::string> expected = {
      dir + "20240305140709S.wav", dir + "20240305140709S_1.wav", dir + "20240305140709S_3.wav",
      dir + "20240305140709R_1.wav"};
  EXPECT_EQ(Files(), expected);
  for (size_t i = 0; i < expected.size(); ++i) ExpectRecording(expected[i], takes[i]);
  EXPECT_EQ(jix_test::ReadAll(dir + "20240305140709R.wav"), "precious");
  EXPECT_EQ(jix_test::ReadAll(f_Dir / "target"), "target");
  EXPECT_EQ(Errors(), std::vector<std::string>{});
}

TEST_F(RecorderTest, AFailedDirectoryIsReportedAndItsAudioDropped) {
  // A file where the recordings' directory should be.
  ASSERT_TRUE(jix_test::WriteAll(f_Dir / "recorder", "in the way"));
  auto w = Make();
  Open(*w, TJIXRecorderFeed::DIR_RECEIVED);
  Feed(*w, TestSamples(10 * kBlockSamples, 20));
  w->StopRecording();
  ASSERT_TRUE(WaitErrors(1));
  // Error 20 is ENOTDIR: a regular file stands where a parent directory is needed. The message
  // names the full directory that was wanted, not the component that failed.
  EXPECT_EQ(Errors()[0], "error [20] of creating directory \"" + (f_Dir / "recorder/2024/03/05") +
                             "\": Not a directory");
  // The error appears as soon as the open fails, while the blocks and the stop may still be
  // queued. They must be used up before the obstacle is removed and the clock moved.
  ASSERT_TRUE(jix_test::WaitUntil([&] { return w->QueuedCommands() == 0; }, 10000));
  // With the way clear, the next open records only what follows it.
  ASSERT_EQ(::unlink((f_Dir / "recorder").c_str()), 0);
  SetNow({2024, 3, 5, 14, 9, 0, 0});
  const std::vector<int16_t> later = TestSamples(3 * kBlockSamples, 21);
  Open(*w, TJIXRecorderFeed::DIR_RECEIVED);
  Feed(*w, later);
  w->StopRecording();
  ASSERT_TRUE(WaitFiles(1));
  EXPECT_EQ(Files()[0], f_Dir / "recorder/2024/03/05/20240305140900000S.wav");
  ExpectRecording(Files()[0], later);
  // Still the one error from the failed open: the ten dropped blocks add none of their own.
  EXPECT_EQ(Errors().size(), 1u);
}

TEST_F(RecorderTest, AWriteFailureClosesTheRecordingWithAHeaderThatFitsTheFile) {
  // 200 blocks are 128000 bytes, far beyond the 30000-byte limit set below, so the write is
  // certain to fail partway through the talk.
  const std::vector<int16_t> samples = TestSamples(200 * kBlockSamples, 30);
  const std::string path = f_Dir / "recorder/2024/03/05/20240305140709250R.wav";
  {
    auto w = Make();
    TFileSizeLimit limit(30000);
    ASSERT_TRUE(limit.Ok());
    Open(*w, TJIXRecorderFeed::DIR_OWN_TX);
    Feed(*w, samples);
    // No stop has been sent yet, so it is the failed write itself that closes and announces the
    // file.
    ASSERT_TRUE(WaitFiles(1));
    ASSERT_TRUE(WaitErrors(1));
    // The rest of the transmission finds no recording; its close does nothing.
    w->StopRecording();
    ASSERT_TRUE(jix_test::WaitUntil([&] { return w->QueuedCommands() == 0; }, 10000));
    w.reset();
    // The limit stays in force until the writer is gone, so closing the recording also has to work
    // under it.
    limit.Lift();
  }
  EXPECT_EQ(Files(), std::vector<std::string>{path});
  EXPECT_EQ(Errors(),
            std::vector<std::string>{"error [27] of writing file \"" + path + "\": File too large"});
  // The file holds what fitted below the limit, and says so.
  const size_t kept = (30000 - 44) / 2;
  // 29956 bytes of audio fit after the header, or 14978 samples. That is 46 whole blocks and 258
  // samples of the next, so a partly written block is kept and counted in the header.
  ExpectRecording(path, std::vector<int16_t>(samples.begin(), samples.begin() + kept));
}

TEST_F(RecorderTest, TheScriptGetsTheFileTheLetterAndTheFiveTextsVerbatim) {
  ASSERT_TRUE(jix_test::WriteScript(f_Dir / "after.py", jix_test::ArgvDumpScript(f_Dir / "argv")));
  f_Cfg.Script = u"after.py";  // below the write directory
  auto w = Make();
  // Each text holds something that a shell or careless quoting would alter: a command
  // substitution, a command separator, both kinds of quotes, a line break, and a non-ASCII letter
  // with backquotes.
  const UnicodeString texts[5] = {u"$(touch pwned)", u"a; rm -rf /", u"'single' \"double\"",
                                  u"two\nlines", u"Z\u00fcrich `id`"};
  w->StartRecording(TJIXRecorderFeed::DIR_OWN_TX, texts[0], texts[1], texts[2], texts[3], texts[4]);
  Feed(*w, TestSamples(2 * kBlockSamples, 40));
  w->StopRecording();
  ASSERT_TRUE(WaitFiles(1));
  // The script runs as a separate process, so the file's announcement does not mean that it has
  // run; its dump is awaited on its own.
  ASSERT_TRUE(jix_test::WaitUntil([&] { return ::access((f_Dir / "argv").c_str(), F_OK) == 0; },
                                  10000));
  std::vector<std::string> args;
  ASSERT_TRUE(jix_test::ReadArgvDump(f_Dir / "argv", args));
  std::vector<std::string> expected = {f_Dir / "recorder/2024/03/05/20240305140709250R.wav", "R"};
  // The texts reach the script in the system charset, so the expected arguments go through the
  // same conversion.
  for (const UnicodeString& t : texts) expected.push_back(UnicodeToSysCharset(t));
  EXPECT_EQ(args, expected);
  EXPECT_EQ(::access((f_Dir / "pwned").c_str(), F_OK), -1);
  EXPECT_TRUE(jix_test::WaitUntil([] { return DetachedChildCount() == 0; }, 10000));
  EXPECT_EQ(Errors(), std::vector<std::string>{});
}

TEST_F(RecorderTest, AScriptThatCannotStartIsReportedAfterTheFileIsAnnounced) {
  f_Cfg.Script = Text(f_Dir / "missing.sh");
  auto w = Make();
  Open(*w, TJIXRecorderFeed::DIR_RECEIVED);
  w->StopRecording();
  // Waiting for the error and then finding the file without a further wait is what proves the
  // order: the announcement came first.
  ASSERT_TRUE(WaitErrors(1));
  EXPECT_EQ(Files().size(), 1u);
  EXPECT_EQ(Errors()[0], Utf8(FormatExecuteError(ENOENT, f_Dir / "missing.sh")));
}

TEST_F(RecorderTest, AnOversizedBlockIsRefusedAndTheRecordingGoesOn) {
  auto w = Make();
  const std::vector<int16_t> a = TestSamples(1600, 50);  // 3200 bytes: the largest block
  const std::vector<int16_t> b = TestSamples(kBlockSamples, 51);
  std::vector<int16_t> big(1601, 7);
  Open(*w, TJIXRecorderFeed::DIR_RECEIVED);
  w->WriteData(a.data(), 3200);
  // One sample too many: the block is refused whole, not cut to 3200 bytes. The sizes 0 and -1
  // that follow are ignored without an error, as the single message expected below shows.
  w->WriteData(big.data(), 3202);
  w->WriteData(big.data(), 0);
  w->WriteData(big.data(), -1);
  Feed(*w, b);
  w->StopRecording();
  ASSERT_TRUE(WaitFiles(1));
  EXPECT_EQ(Errors(),
            std::vector<std::string>{"Audio block of 3202 bytes refused: more than 3200 bytes"});
  // The recording holds the blocks on either side of the refused one with no gap: 1600 + 320 =
  // 1920 samples.
  std::vector<int16_t> both = a;
  both.insert(both.end(), b.begin(), b.end());
  ExpectRecording(Files()[0], both);
}

TEST_F(RecorderTest, StoppingTheThreadClosesAnOpenRecording) {
  const std::vector<int16_t> samples = TestSamples(10 * kBlockSamples, 60);
  // Taken before the writer exists, so that whatever the writer opens shows up as a difference.
  const std::vector<int> before = jix_test::OpenDescriptors();
  auto w = Make();
  Open(*w, TJIXRecorderFeed::DIR_OWN_TX);
  Feed(*w, samples);
  const std::string path = f_Dir / "recorder/2024/03/05/20240305140709250R.wav";
  ASSERT_TRUE(jix_test::WaitUntil([&] { return w->QueuedCommands() == 0; }, 10000));
  ASSERT_TRUE(jix_test::WaitUntil([&] { return ::access(path.c_str(), F_OK) == 0; }, 10000));
  // The waiter's pipe and the open recording are close-on-exec.
  EXPECT_EQ(jix_test::NewInheritableDescriptors(before), std::vector<int>{});
  // The file is on disk but still open, and a recording is announced only when it is closed.
  EXPECT_TRUE(Files().empty());
  w->StopThread();
  EXPECT_TRUE(w->WaitFor(20000));
  EXPECT_EQ(Files(), std::vector<std::string>{path});
  ExpectRecording(path, samples);
  w.reset();
  // Once the writer is destroyed, the set of open descriptors is back to what it was: neither the
  // recording nor the thread's own descriptors are left behind.
  EXPECT_EQ(jix_test::OpenDescriptors(), before);
}

// The base directory is known right after construction, without a running thread. It ends in
// exactly one slash, and dot-dot parts are resolved: "rel" and "x/../y/" below "/e" give
// "/e/rel/y/".
TEST_F(RecorderTest, TheBaseDirectoryIsTakenBelowTheWriteDirectory) {
  struct TCase {
    const char16_t* WriteDir;
    const char16_t* Dir;
    const char16_t* Base;
  } cases[] = {
      {u"/w", u"recorder", u"/w/recorder/"},
      {u"/w/", u"", u"/w/recorder/"},           // empty Dir: "recorder"
      {u"", u"rec", u"/e/rec/"},                // no WriteDir: the program's directory
      {u"rel", u"x/../y/", u"/e/rel/y/"},       // a relative WriteDir is below it too
      {u"/w", u"/abs/dir//", u"/abs/dir/"},     // absolute: unchanged
  };
  for (const TCase& c : cases) {
    f_Sys.WriteDir = c.WriteDir;
    f_Sys.ExeDir = u"/e";
    f_Cfg.Dir = c.Dir;
    TJIXSoundWriter w(f_Cfg, f_Sys);  // never started
    EXPECT_EQ(w.BaseDir(), UnicodeString(c.Base)) << Utf8(c.Dir);
  }
}

TEST_F(RecorderTest, AnUnknownSubdirModeFailsTheOpen) {
  // A value outside the modes used elsewhere here, as a bad configuration number could produce.
  f_Cfg.SubdirMode = static_cast<TJIXWriterSubdirMode>(7);
  auto w = Make();
  Open(*w, TJIXRecorderFeed::DIR_RECEIVED);
  Feed(*w, TestSamples(kBlockSamples, 70));
  w->StopRecording();
  ASSERT_TRUE(WaitErrors(1));
  ASSERT_TRUE(jix_test::WaitUntil([&] { return w->QueuedCommands() == 0; }, 10000));
  // Ending the thread before the checks makes both lists final, so an extra error from the dropped
  // block or the stop would be seen.
  w.reset();
  EXPECT_EQ(Errors(), std::vector<std::string>{"Unknown subdir mode"});
  EXPECT_EQ(Files(), std::vector<std::string>{});
  // The open fails before anything is created: not even the base directory exists.
  EXPECT_EQ(jix_test::ListDir(f_Dir.Path()), std::vector<std::string>{});
}
