// labels: unit real-peer
// labels(RecorderKilled.*): slow
// timeout: 120
// A recording outlives the process that writes it: the header is on disk
// from the open, and the audio of a talk reaches the disk within a second,
// the header's sizes brought up to date with it. On the recorder's virtual
// clock a test sees each second arrive on disk; a real child process killed
// with SIGKILL in the middle of a talk leaves a file that sox reads, holding
// all but the last second of what it was given.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "audio/nuv_jix_sound_writer.h"
#include "tests/audio/recorder_test_fixture.h"

using namespace recorder_test;

namespace {

int64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

std::vector<int16_t> FirstBlocks(const std::vector<int16_t>& samples, size_t blocks) {
  return std::vector<int16_t>(samples.begin(),
                              samples.begin() + static_cast<long>(blocks * kBlockSamples));
}

class RecorderOnDisk : public TRecorderFixture {
 protected:
  std::unique_ptr<TJIXSoundWriter> MakeOnVirtualClock() {
    return Make([this] { return f_Tick.load(); });
  }

  // The talk on the virtual clock: block i arrives at tick, and the test
  // goes on only once the recorder has taken it, so each block is served
  // before the clock moves on.
  void Arrive(TJIXSoundWriter& w, const std::vector<int16_t>& samples, size_t block, TTickMs tick) {
    f_Tick.store(tick);
    w.WriteData(samples.data() + block * kBlockSamples, static_cast<int32_t>(kBlockBytes));
    ASSERT_TRUE(jix_test::WaitUntil([&] { return w.QueuedCommands() == 0; }, 20000)) << block;
  }

  // Blocks from..to-1 of a steady talk: block i at t0 + 40 ms * i.
  void ArriveEvery40Ms(TJIXSoundWriter& w, const std::vector<int16_t>& samples, size_t from,
                       size_t to, TTickMs t0) {
    for (size_t i = from; i < to; ++i) {
      ASSERT_NO_FATAL_FAILURE(Arrive(w, samples, i, t0 + 40 * static_cast<TTickMs>(i)));
    }
  }

  // Waits for the file on disk to hold the header and these blocks, then
  // reads it the way a player would after a crash.
  void ExpectOnDisk(const std::vector<int16_t>& samples, size_t blocks) {
    SCOPED_TRACE(std::to_string(blocks) + " blocks on disk");
    const std::string path = Path();
    const int64_t size = static_cast<int64_t>(44 + blocks * kBlockBytes);
    ASSERT_TRUE(jix_test::WaitUntil([&] { return FileSize(path) == size; }, 20000))
        << "size " << FileSize(path) << ", expected " << size;
    ExpectRecording(path, FirstBlocks(samples, blocks));
  }

  // The recording of the current case.
  std::string Path() const {
    return f_Dir / (Utf8(f_Cfg.Dir) + "/2024/03/05/20240305140709250S.wav");
  }

  std::atomic<TTickMs> f_Tick{0};
};

}  // namespace

// Three seconds of talk ending in a pause, on a clock that starts at an
// ordinary value and on one that wraps in the second second.
TEST_F(RecorderOnDisk, EverySecondOfATalkIsOnDiskWithTheHeaderUpToDate) {
  for (const TTickMs t0 : {TTickMs{5000}, TTickMs{0xFFFFFA00u}}) {
    SCOPED_TRACE(t0);
    f_Cfg.Dir = u"rec" + IntToStrU(static_cast<int>(t0 & 0xFFFF));
    const std::vector<int16_t> samples = TestSamples(60 * kBlockSamples, 80);
    f_Tick.store(t0);
    auto w = MakeOnVirtualClock();
    Open(*w, TJIXRecorderFeed::DIR_RECEIVED);
    // A kill right after the open leaves an empty recording that reads.
    ASSERT_NO_FATAL_FAILURE(ExpectOnDisk(samples, 0));

    // Nothing more is written before the first second is over; the block
    // that arrives after it finds that second on disk.
    ASSERT_NO_FATAL_FAILURE(ArriveEvery40Ms(*w, samples, 0, 25, t0));
    EXPECT_EQ(FileSize(Path()), 44);
    ASSERT_NO_FATAL_FAILURE(Arrive(*w, samples, 25, t0 + 1000));
    ASSERT_NO_FATAL_FAILURE(ExpectOnDisk(samples, 25));

    ASSERT_NO_FATAL_FAILURE(ArriveEvery40Ms(*w, samples, 26, 50, t0));
    EXPECT_EQ(FileSize(Path()), static_cast<int64_t>(44 + 25 * kBlockBytes));
    ASSERT_NO_FATAL_FAILURE(Arrive(*w, samples, 50, t0 + 2000));
    ASSERT_NO_FATAL_FAILURE(ExpectOnDisk(samples, 50));

    // One late block, then a pause: with no block to wake it, the recorder
    // still puts the third second on disk when it is over.
    ASSERT_NO_FATAL_FAILURE(Arrive(*w, samples, 51, t0 + 2990));
    f_Tick.store(t0 + 3000);
    ASSERT_NO_FATAL_FAILURE(ExpectOnDisk(samples, 52));

    // The end of the talk makes the file it has always made.
    ASSERT_NO_FATAL_FAILURE(Arrive(*w, samples, 52, t0 + 3010));
    w->StopRecording();
    ASSERT_TRUE(WaitFiles(1));
    EXPECT_EQ(Files(), std::vector<std::string>{Path()});
    ExpectRecording(Path(), FirstBlocks(samples, 53));
    w.reset();
    f_Files.clear();
  }
  EXPECT_EQ(Errors(), std::vector<std::string>{});
}

// The write of a second that the disk refuses ends the recording as any
// failed write does: reported once, the file announced with a header that
// fits what it holds, the rest of the talk dropped.
TEST_F(RecorderOnDisk, AFailedWriteOfASecondClosesTheRecordingWithAHeaderThatFitsTheFile) {
  const std::vector<int16_t> samples = TestSamples(60 * kBlockSamples, 81);
  const TTickMs t0 = 700;
  f_Tick.store(t0);
  {
    auto w = MakeOnVirtualClock();
    TFileSizeLimit limit(20000);
    ASSERT_TRUE(limit.Ok());
    Open(*w, TJIXRecorderFeed::DIR_OWN_TX);
    // The first second fits below the limit, the second does not.
    ASSERT_NO_FATAL_FAILURE(ArriveEvery40Ms(*w, samples, 0, 50, t0));
    ASSERT_NO_FATAL_FAILURE(Arrive(*w, samples, 50, t0 + 2000));
    ASSERT_TRUE(WaitFiles(1));
    ASSERT_TRUE(WaitErrors(1));
    ASSERT_NO_FATAL_FAILURE(ArriveEvery40Ms(*w, samples, 51, 60, t0));
    w->StopRecording();
    ASSERT_TRUE(jix_test::WaitUntil([&] { return w->QueuedCommands() == 0; }, 10000));
    w.reset();
    limit.Lift();
  }
  const std::string path = f_Dir / "recorder/2024/03/05/20240305140709250R.wav";
  EXPECT_EQ(Files(), std::vector<std::string>{path});
  EXPECT_EQ(Errors(), std::vector<std::string>{"error [27] of writing file \"" + path +
                                               "\": File too large"});
  const size_t kept = (20000 - 44) / 2;
  ExpectRecording(path, std::vector<int16_t>(samples.begin(), samples.begin() + kept));
}

namespace {

constexpr size_t kTalkBlocks = 200;      // 8 s
constexpr size_t kKillAfterBlocks = 88;  // 3.52 s, between two seconds

// The child: records a talk of kTalkBlocks blocks at the pace of real time
// (one block every 40 ms, on absolute deadlines), and after each block
// writes its number to the pipe. Never returns.
[[noreturn]] void RecordATalk(const TJIXWriterCfgParams& cfg, const TJIXSystemParameters& sys,
                              const std::vector<int16_t>& samples, int reportFd) {
  try {
    TJIXSoundWriter w(cfg, sys, [] { return TNuvDateTime{2024, 3, 5, 14, 7, 9, 250}; });
    w.Start();
    w.StartRecording(TJIXRecorderFeed::DIR_RECEIVED, u"band", u"desc", u"name", u"city",
                     u"country");
    struct timespec next {};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    for (uint32_t i = 0; i < kTalkBlocks; ++i) {
      w.WriteData(samples.data() + i * kBlockSamples, static_cast<int32_t>(kBlockBytes));
      if (::write(reportFd, &i, sizeof i) != static_cast<ssize_t>(sizeof i)) ::_exit(3);
      next.tv_nsec += 40 * 1000 * 1000;
      if (next.tv_nsec >= 1000 * 1000 * 1000) {
        next.tv_nsec -= 1000 * 1000 * 1000;
        ++next.tv_sec;
      }
      while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
      }
    }
    w.StopRecording();
  } catch (...) {
    ::_exit(2);
  }
  ::_exit(0);
}

class RecorderKilled : public TRecorderFixture {};

}  // namespace

TEST_F(RecorderKilled, MidTalkLeavesAFileThatReadsWithAllButTheLastSecond) {
  const std::vector<int16_t> samples = TestSamples(kTalkBlocks * kBlockSamples, 90);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    RecordATalk(f_Cfg, f_Sys, samples, fds[1]);
  }
  ::close(fds[1]);
  // The kill comes once the child has been given kKillAfterBlocks blocks;
  // what it was given before it died is read after.
  uint32_t last = 0;
  size_t given = 0;
  while (given < kKillAfterBlocks && ::read(fds[0], &last, sizeof last) == sizeof last)
    given = last + 1;
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  while (::read(fds[0], &last, sizeof last) == sizeof last) given = last + 1;
  ::close(fds[0]);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  ASSERT_GE(given, kKillAfterBlocks);
  ASSERT_LT(given, kTalkBlocks);

  const std::string path = f_Dir / "recorder/2024/03/05/20240305140709250S.wav";
  const std::string bytes = jix_test::ReadAll(path);
  ASSERT_GE(bytes.size(), 44u) << path;
  const std::string scratch = f_Dir / "check";
  const double seconds = std::stod(Soxi("-D", path, scratch));
  const double givenSeconds = static_cast<double>(given) * 0.04;
  EXPECT_LE(seconds, givenSeconds);
  EXPECT_GE(seconds, givenSeconds - 1.0) << "given " << givenSeconds << " s";
  // What is there is the talk's beginning, whole blocks that sox reads as
  // the header says.
  const size_t kept = LE32(bytes, 40) / 2;
  EXPECT_EQ(LE32(bytes, 4), LE32(bytes, 40) + 36);
  EXPECT_EQ(bytes.size(), 44 + kept * 2);
  EXPECT_EQ(SoxSamples(path, scratch),
            std::vector<int16_t>(samples.begin(), samples.begin() + static_cast<long>(kept)));
}
