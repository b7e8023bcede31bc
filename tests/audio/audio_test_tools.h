// Helpers of the audio tests: tone synthesis, levels, and running the fixture
// script and the reference decoder.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/jix_test_net.h"

extern char** environ;

namespace audio_test {

constexpr double kPi = 3.14159265358979323846;

// Peak amplitude of a level in dB below full scale.
inline double DbfsToAmplitude(double dbfs) {
  return 32767.0 * std::pow(10.0, dbfs / 20.0);
}

inline void AddSine(std::vector<double>& buf, size_t from, size_t count, double freq,
                    double amplitude, double rate = 8000.0, double phase = 0.0) {
  if (buf.size() < from + count) buf.resize(from + count, 0.0);
  for (size_t i = 0; i < count; ++i) {
    buf[from + i] += amplitude * std::sin(2.0 * kPi * freq * static_cast<double>(i) / rate + phase);
  }
}

inline std::vector<int16_t> ToSamples(const std::vector<double>& v) {
  std::vector<int16_t> r(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    double x = std::nearbyint(v[i]);
    if (x > 32767) x = 32767;
    if (x < -32768) x = -32768;
    r[i] = static_cast<int16_t>(x);
  }
  return r;
}

inline double Rms(const int16_t* p, size_t n) {
  double s = 0;
  for (size_t i = 0; i < n; ++i) s += static_cast<double>(p[i]) * p[i];
  return n ? std::sqrt(s / static_cast<double>(n)) : 0.0;
}

// True when name is an installed program.
inline bool HaveProgram(const std::string& name) { return !jix_test::FindProgram(name).empty(); }

// Runs a program by argv (no shell) with standard input from /dev/null and
// standard output into outFile (or /dev/null); returns its exit status, or -1.
inline int RunProgram(const std::vector<std::string>& args, const std::string& outFile = "") {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outFile.empty() ? "/dev/null" : outFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::vector<int16_t> ReadRaw(const std::string& path) {
  const std::string bytes = jix_test::ReadTextFile(path);
  std::vector<int16_t> r(bytes.size() / 2);
  for (size_t i = 0; i < r.size(); ++i) {
    r[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return r;
}

inline std::string FixtureScript() {
  return std::string(JIX_FIXTURES_DIR) + "/audio/make-fixtures.sh";
}

// Fails the test (never skips) when a tool the fixtures need is missing.
inline void RequireTools(const std::vector<std::string>& tools) {
  for (const auto& t : tools)
    ASSERT_TRUE(HaveProgram(t)) << t << " is missing: run tools/install-deps";
}

// Runs the fixture script with args; the file it makes is returned as samples.
inline std::vector<int16_t> MakeFixture(const std::vector<std::string>& args,
                                        const std::string& out) {
  std::vector<std::string> argv{FixtureScript()};
  argv.insert(argv.end(), args.begin(), args.end());
  const int rc = RunProgram(argv);
  EXPECT_EQ(rc, 0) << "make-fixtures.sh " << (args.empty() ? "" : args[0]) << " failed";
  return ReadRaw(out);
}

}  // namespace audio_test
