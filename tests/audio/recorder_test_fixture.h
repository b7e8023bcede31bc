// The recorder with real files, as its tests drive it: samples that differ
// from block to block, soxi and sox reading a file back, and a fixture that
// makes a recorder over a temporary write directory with an injected date
// (and, when a test gives one, an injected millisecond clock), recording the
// files it announces and the errors it reports; and a file-size limit that
// makes writes fail.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "audio/nuv_jix_sound_writer.h"
#include "foundation/nuv_ansi_unicode_converter.h"
#include "support/jix_state_files_support.h"
#include "support/jix_test_process.h"
#include "tests/audio/audio_test_tools.h"

namespace recorder_test {

using jix_test::TTempDir;

constexpr size_t kBlockBytes = 640;
constexpr size_t kBlockSamples = kBlockBytes / 2;

// Samples that use the whole range, extremes included, and differ from block
// to block.
inline std::vector<int16_t> TestSamples(size_t count, uint32_t seed) {
  std::vector<int16_t> s(count);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < count; ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = static_cast<int16_t>(x >> 16);
  }
  if (count > 2) {
    s[0] = -32768;
    s[1] = 32767;
  }
  return s;
}

inline std::string Utf8(const UnicodeString& s) { return UnicodeToUtf8(s); }

inline uint32_t LE32(const std::string& bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

// One value that soxi reports about a file.
inline std::string Soxi(const std::string& flag, const std::string& path,
                        const std::string& scratch) {
  const std::string out = scratch + ".soxi";
  EXPECT_EQ(audio_test::RunProgram({"soxi", flag, path}, out), 0) << "soxi " << flag << " " << path;
  std::string v = jix_test::ReadAll(out);
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
  return v;
}

// The samples sox decodes from a file.
inline std::vector<int16_t> SoxSamples(const std::string& path, const std::string& scratch) {
  const std::string raw = scratch + ".raw";
  EXPECT_EQ(audio_test::RunProgram({"sox", path, "-t", "raw", "-e", "signed-integer", "-b", "16",
                                    "-L", raw}),
            0)
      << "sox " << path;
  return audio_test::ReadRaw(raw);
}

// A file-size limit on the whole process while it lives; SIGXFSZ ignored, so
// that a write past the limit fails with EFBIG instead of ending the process.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &f_Old);
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    ::sigaction(SIGXFSZ, &ign, &f_OldAction);
    struct rlimit lim = f_Old;
    lim.rlim_cur = bytes;
    f_Ok = ::setrlimit(RLIMIT_FSIZE, &lim) == 0;
  }
  ~TFileSizeLimit() { Lift(); }
  void Lift() {
    if (f_Lifted) return;
    ::setrlimit(RLIMIT_FSIZE, &f_Old);
    ::sigaction(SIGXFSZ, &f_OldAction, nullptr);
    f_Lifted = true;
  }
  bool Ok() const { return f_Ok; }

 private:
  struct rlimit f_Old {};
  struct sigaction f_OldAction {};
  bool f_Ok = false;
  bool f_Lifted = false;
};

class TRecorderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    audio_test::RequireTools({"sox", "soxi"});
    f_OldUmask = ::umask(022);
    f_Cfg.Enabled = true;
    f_Cfg.Dir = u"recorder";
    f_Cfg.SubdirMode = TJIXWriterSubdirMode::Y_M_D;
    f_Sys.WriteDir = Text(f_Dir.Path());
    f_Sys.ExeDir = Text(f_Dir.Path());
  }
  void TearDown() override { ::umask(f_OldUmask); }

  static UnicodeString Text(const std::string& s) { return Utf8ToUnicode(s); }

  // A started recorder; Clock empty: the real millisecond clock.
  std::unique_ptr<TJIXSoundWriter> Make(TTickSource Clock = {}) {
    auto w = std::make_unique<TJIXSoundWriter>(
        f_Cfg, f_Sys,
        [this] {
          std::lock_guard<std::mutex> lock(f_Mutex);
          return f_Now;
        },
        std::move(Clock));
    w->OnFileWritten = [this](const UnicodeString& name) {
      std::lock_guard<std::mutex> lock(f_Mutex);
      f_Files.push_back(Utf8(name));
    };
    w->OnError = [this](const UnicodeString& msg) {
      std::lock_guard<std::mutex> lock(f_Mutex);
      f_Errors.push_back(Utf8(msg));
    };
    w->Start();
    return w;
  }

  void SetNow(const TNuvDateTime& t) {
    std::lock_guard<std::mutex> lock(f_Mutex);
    f_Now = t;
  }
  std::vector<std::string> Files() {
    std::lock_guard<std::mutex> lock(f_Mutex);
    return f_Files;
  }
  std::vector<std::string> Errors() {
    std::lock_guard<std::mutex> lock(f_Mutex);
    return f_Errors;
  }
  bool WaitFiles(size_t n) {
    return jix_test::WaitUntil([&] { return Files().size() >= n; }, 20000);
  }
  bool WaitErrors(size_t n) {
    return jix_test::WaitUntil([&] { return Errors().size() >= n; }, 20000);
  }

  static void Feed(TJIXSoundWriter& w, const std::vector<int16_t>& samples) {
    for (size_t i = 0; i < samples.size(); i += kBlockSamples) {
      const size_t n = std::min(kBlockSamples, samples.size() - i);
      w.WriteData(samples.data() + i, static_cast<int32_t>(n * 2));
    }
  }
  static void Open(TJIXSoundWriter& w, uint8_t direction) {
    w.StartRecording(direction, u"band", u"desc", u"name", u"city", u"country");
  }

  // Reads a recording back through soxi and sox and checks it against the
  // samples queued.
  void ExpectRecording(const std::string& path, const std::vector<int16_t>& samples) {
    SCOPED_TRACE(path);
    const std::string bytes = jix_test::ReadAll(path);
    ASSERT_EQ(bytes.size(), 44 + samples.size() * 2);
    EXPECT_EQ(LE32(bytes, 4), samples.size() * 2 + 36);
    EXPECT_EQ(LE32(bytes, 40), samples.size() * 2);
    const std::string scratch = f_Dir / "check";
    EXPECT_EQ(Soxi("-r", path, scratch), "8000");
    EXPECT_EQ(Soxi("-c", path, scratch), "1");
    EXPECT_EQ(Soxi("-b", path, scratch), "16");
    EXPECT_EQ(Soxi("-e", path, scratch), "Signed Integer PCM");
    EXPECT_EQ(Soxi("-s", path, scratch), std::to_string(samples.size()));
    EXPECT_EQ(SoxSamples(path, scratch), samples);
    EXPECT_EQ(jix_test::ModeOf(path), 0644u);
  }

  TTempDir f_Dir;
  TJIXWriterCfgParams f_Cfg;
  TJIXSystemParameters f_Sys;
  mode_t f_OldUmask = 0;
  std::mutex f_Mutex;
  TNuvDateTime f_Now{2024, 3, 5, 14, 7, 9, 250};
  std::vector<std::string> f_Files;
  std::vector<std::string> f_Errors;
};

}  // namespace recorder_test
