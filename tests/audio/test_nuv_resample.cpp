// Resampling and sample conversion: the resampler interface's codes and
// texts, the float/integer conversions against libsamplerate, the quality
// table, and the signal-to-noise ratio of each converter in each direction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "audio/nuv_resample.h"
#include "tests/audio/audio_test_tools.h"

namespace {

// Checks the resampling layer from the bottom up: the handle-based resampler, the sample
// conversions, the small libsamplerate helpers, the table from quality to converter, and the
// converter that joins them. The conversions are compared with fixed edge values and with
// libsamplerate's own output. The converter is opened for a quality and a ratio, then fed blocks
// and asked how much it used and produced. The last test runs a sine through each quality in both
// directions and demands a minimum signal-to-noise ratio.
TEST(Resampler, OpenChecksTheFactors) {
  // Code 3 blames the minimum, 4 the maximum and 5 a minimum above the maximum, as in 0.5 and
  // 0.25. NaN must give 3 as well, which a plain "minF <= 0" would miss, since comparisons with
  // NaN are false. Equal factors are a valid range.
  const struct {
    double minF, maxF;
    int code;
  } cases[] = {{0.5, 0.25, 5}, {0.0, 1.0, 3}, {-1.0, 1.0, 3}, {0.5, 0.0, 4},
               {0.5, -2.0, 4}, {NAN, 1.0, 3}, {0.5, 0.5, 0},  {0.1, 6.0, 0}};
  for (const auto& c : cases) {
    // Starts null, so the check below shows that a refused open leaves no handle behind.
    TResampleHandle* h = nullptr;
    EXPECT_EQ(resample_open(0, &h, c.minF, c.maxF), c.code) << c.minF << " " << c.maxF;
    EXPECT_EQ(h != nullptr, c.code == 0);
    if (h != nullptr) {
      EXPECT_EQ(resample_close(&h), 0);
    }
  }
  EXPECT_EQ(resample_open(0, nullptr, 0.5, 0.5), RESAMPLE_INVALID_HANDLE);
}

TEST(Resampler, ProcessAndCloseCheckTheHandle) {
  TResampleHandle* h = nullptr;
  ASSERT_EQ(resample_open(1, &h, 0.5, 0.5), 0);
  float in[64] = {};
  float out[64] = {};
  int used = 123;
  int err = 0;
  // The handle was opened for the factor 0.5 alone, so 2.0 is out of range. The call must also
  // overwrite the 123 in used with 0, so that a caller does not skip input that was not consumed.
  EXPECT_EQ(resample_process(h, 2.0, in, 64, 0, &used, out, 64, &err), -1);
  EXPECT_EQ(err, RESAMPLE_INVALID_FACTOR);
  EXPECT_EQ(used, 0);
  // The result is the number of samples produced. It is not pinned down because a filter may hold
  // output back, but all 64 input samples must be taken.
  EXPECT_GE(resample_process(h, 0.5, in, 64, 0, &used, out, 64, &err), 0);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(used, 64);
  // Close takes the address of the handle so that it can set it to null; the second close then
  // reports an invalid handle instead of freeing twice.
  EXPECT_EQ(resample_close(&h), 0);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(resample_close(&h), RESAMPLE_INVALID_HANDLE);
  EXPECT_EQ(resample_close(nullptr), RESAMPLE_INVALID_HANDLE);
  err = 0;
  EXPECT_EQ(resample_process(nullptr, 0.5, in, 64, 0, &used, out, 64, &err), -1);
  EXPECT_EQ(err, RESAMPLE_INVALID_HANDLE);
}

TEST(Resampler, ErrorTexts) {
  // The position in this array is the error code, so the order is part of what is tested.
  const char* const texts[] = {"Success",
                               "Invalid handle",
                               "Out of memory",
                               "Invalid min factor",
                               "Invalid max factor",
                               "Invalid factors",
                               "Invalid factor",
                               "Output array overflow"};
  for (int code = 0; code < 8; ++code) EXPECT_STREQ(resample_error_text(code), texts[code]);
  // 8 is the first code past the table and -1 lies before it; both must give the fallback text
  // without indexing the table.
  for (int code : {8, -1, 1000}) EXPECT_STREQ(resample_error_text(code), "Unknown error");
  EXPECT_EQ(ResamplerErrorText(6), u"Invalid factor");
  EXPECT_EQ(ResamplerErrorText(-1), u"Unknown error");
}

TEST(SampleConversion, FloatToInt16Clip) {
  // Input is already in 16-bit units. Halves round to the even neighbour (2.5 gives 2, 3.5 gives
  // 4), the limits are symmetric at 32767 and -32767, and NaN becomes 0.
  const struct {
    float in;
    int16_t out;
  } cases[] = {{32767.5f, 32767},
               {-40000.0f, -32767},
               {2.5f, 2},
               {3.5f, 4},
               {-2.5f, -2},
               {-3.5f, -4},
               {0.49f, 0},
               {-32767.0f, -32767},
               {-32767.4f, -32767},
               {-32768.0f, -32767},
               {32767.0f, 32767},
               {std::numeric_limits<float>::infinity(), 32767},
               {-std::numeric_limits<float>::infinity(), -32767},
               {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& c : cases) {
    // 1 is not an expected result in the table, so an output that was not written shows up.
    int16_t out = 1;
    FloatToInt16Clip(&c.in, &out, 1);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(SampleConversion, FloatToInt16ScaledEdges) {
  // Here full scale is 1.0 and the factor 32768: 1.0 would give 32768 and is clipped to 32767,
  // while -1.0 gives -32768, which fits. Unlike the clip above, this conversion does reach -32768.
  // Halves again go to the even neighbour, so 1.5 and 2.5 steps both give 2.
  const struct {
    float in;
    int16_t out;
  } cases[] = {{1.0f, 32767},     {-1.0f, -32768},
               {0.5f, 16384},     {2.0f, 32767},
               {-3.0f, -32768},   {-0.00001f, 0},
               {0.0f, 0},         {1.5f / 32768, 2},
               {2.5f / 32768, 2}, {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& c : cases) {
    int16_t out = 1;
    FloatToInt16Scaled(&c.in, &out, 1);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(SampleConversion, FloatToInt16ScaledEqualsLibsamplerate) {
  // The fixed seed gives the same inputs in each run, so a mismatch can be reproduced.
  std::mt19937 rng(2024);
  // The range goes past full scale, so about a fifth of these values must be clipped.
  std::uniform_real_distribution<float> wide(-1.25f, 1.25f);
  std::uniform_int_distribution<int> step(-32800, 32800);
  std::vector<float> in;
  for (int i = 0; i < 200000; ++i) in.push_back(wide(rng));
  // Values on and next to the rounding points and the limits.
  for (int i = 0; i < 200000; ++i) {
    // A step plus one half, divided by a power of two, is exact in a float, so v is a true tie:
    // step 2 gives 2.5 / 32768. Its two neighbours pushed below must round down and up.
    const float v = (static_cast<float>(step(rng)) + 0.5f) / 32768.0f;
    in.push_back(v);
    in.push_back(std::nextafter(v, 2.0f));
    in.push_back(std::nextafter(v, -2.0f));
  }
  for (float v :
       {1.0f, -1.0f, 32767.0f / 32768, 32767.5f / 32768, -32768.5f / 32768, 0.0f, -0.0f}) {
    in.push_back(v);
  }
  std::vector<int16_t> ours(in.size());
  std::vector<short> theirs(in.size());
  FloatToInt16Scaled(in.data(), ours.data(), static_cast<int32_t>(in.size()));
  src_float_to_short_array(in.data(), theirs.data(), static_cast<int>(in.size()));
  // ASSERT ends the test at the first difference; with about 800,000 inputs an EXPECT could flood
  // the log.
  for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(ours[i], theirs[i]) << in[i];
}

TEST(SampleConversion, IntegersSurviveTheFloatRoundTrips) {
  std::vector<int16_t> all;
  // The counter is an int because an int16_t could not pass 32767 and the loop would not end.
  for (int v = -32768; v <= 32767; ++v) all.push_back(static_cast<int16_t>(v));
  const auto n = static_cast<int32_t>(all.size());
  std::vector<float> f(all.size());
  std::vector<int16_t> back(all.size());
  // libsamplerate's conversion divides by 32768 and so pairs with the scaled routine. Int16ToFloat
  // below keeps the integer values and pairs with the clip; swapping the pairs would change the
  // level by 32768.
  src_short_to_float_array(all.data(), f.data(), n);
  FloatToInt16Scaled(f.data(), back.data(), n);
  EXPECT_EQ(back, all);
  Int16ToFloat(all.data(), f.data(), n);
  EXPECT_EQ(f.front(), -32768.0f);
  EXPECT_EQ(f.back(), 32767.0f);
  FloatToInt16Clip(f.data(), back.data(), n);
  EXPECT_EQ(back[0], -32767);  // the clip never gives -32768
  EXPECT_TRUE(std::equal(back.begin() + 1, back.end(), all.begin() + 1));
}

TEST(SrcData, SetAndGet) {
  EXPECT_EQ(src_data_set(nullptr, nullptr, nullptr, 1, 1.0, 1, false), 3);
  EXPECT_EQ(src_data_get(nullptr, nullptr, nullptr), 3);
  SRC_DATA d;
  // The junk fill makes sure that the fields checked below were written by src_data_set and were
  // not zero by chance.
  std::memset(&d, 0xff, sizeof(d));
  float in[4];
  float out[8];
  EXPECT_EQ(src_data_set(&d, in, out, 4, 2.0, 8, true), 0);
  EXPECT_EQ(d.data_in, in);
  EXPECT_EQ(d.data_out, out);
  EXPECT_EQ(d.input_frames, 4);
  EXPECT_EQ(d.output_frames, 8);
  EXPECT_EQ(d.end_of_input, 1);
  EXPECT_EQ(d.src_ratio, 2.0);
  // No conversion runs here; the two result fields are filled by hand to test the getter alone.
  d.input_frames_used = 3;
  d.output_frames_gen = 6;
  long used = 0;
  long gen = 0;
  EXPECT_EQ(src_data_get(&d, &used, &gen), 0);
  EXPECT_EQ(used, 3);
  EXPECT_EQ(gen, 6);
  SRC_STATE* s = nullptr;
  // Freeing a null state must do nothing. After a real free the caller's variable is null, so a
  // repeated free is harmless.
  FreeResampler(s);
  int err = 0;
  s = src_new(SRC_LINEAR, 1, &err);
  ASSERT_NE(s, nullptr);
  FreeResampler(s);
  EXPECT_EQ(s, nullptr);
}

TEST(ResampleModes, QualityTable) {
  // For the SRC kind, Param is the libsamplerate converter type. NONE still converts, by repeating
  // samples, and MEDIUM is the one quality that goes through the other resampler.
  EXPECT_EQ(ResampleModeOf(TJIXQuality::NONE).Kind, RESAMPLE_KIND_SRC);
  EXPECT_EQ(ResampleModeOf(TJIXQuality::NONE).Param, SRC_ZERO_ORDER_HOLD);
  EXPECT_EQ(ResampleModeOf(TJIXQuality::LOW).Param, SRC_LINEAR);
  EXPECT_EQ(ResampleModeOf(TJIXQuality::MEDIUM).Kind, RESAMPLE_KIND_RESAMPLER);
  EXPECT_EQ(ResampleModeOf(TJIXQuality::MEDIUM).Param, 0);
  EXPECT_EQ(ResampleModeOf(TJIXQuality::HIGH).Param, SRC_SINC_FASTEST);
  EXPECT_EQ(ResampleModeOf(static_cast<TJIXQuality>(4)).Kind, RESAMPLE_KIND_NONE);
  // The output rate comes first. The quotient is taken in float and then widened, so the exact
  // comparison needs the same float division; dividing doubles would differ in the last digits.
  EXPECT_EQ(ResampleRatio(8000, 44100), static_cast<double>(8000.0f / 44100.0f));
  EXPECT_EQ(ResampleRatio(48000, 8000), 6.0);
}

TEST(ResampleConverter, OpenCloseAndErrors) {
  TResampleConverter c;
  std::vector<int16_t> in(320, 0), out(2000);
  std::vector<float> fin(320), fout(2000);
  int32_t used = 5, gen = 5;
  // A converter that was not opened returns -1 and must reset both counters, which start at 5.
  EXPECT_EQ(
      TryResampleInt16(c, in.data(), 320, fin.data(), fout.data(), out.data(), 2000, used, gen),
      -1);
  EXPECT_EQ(used + gen, 0);
  try {
    ResampleConverterOpen(c, static_cast<TJIXQuality>(7), 6.0);
    FAIL();
  } catch (const EResampleError& e) {
    EXPECT_STREQ(e.what(), "Resample mode {3}");
  }
  try {
    // The ratio is handed on as the resampler's factor, so -1.0 is refused by resample_open and
    // its text appears behind the function's name.
    ResampleConverterOpen(c, TJIXQuality::MEDIUM, -1.0);
    FAIL();
  } catch (const EResampleError& e) {
    EXPECT_STREQ(e.what(), "resample_open: Invalid min factor");
  }
  // Both failed opens must leave the converter in its closed state, ready for the next open.
  EXPECT_EQ(c.Kind, RESAMPLE_KIND_NONE);
  ResampleConverterOpen(c, TJIXQuality::HIGH, 6.0);
  EXPECT_EQ(c.Kind, RESAMPLE_KIND_SRC);
  EXPECT_NE(c.Src, nullptr);
  ResampleConverterOpen(c, TJIXQuality::MEDIUM, 6.0);  // the old one is closed first
  EXPECT_EQ(c.Kind, RESAMPLE_KIND_RESAMPLER);
  EXPECT_EQ(c.Src, nullptr);
  EXPECT_NE(c.Handle, nullptr);
  EXPECT_EQ(c.Ratio, 6.0);
  // libsamplerate's text for its own codes.
  ResampleConverterOpen(c, TJIXQuality::LOW, 1000.0);
  // Opening with a ratio of 1000 succeeds, but libsamplerate accepts ratios up to 256, so the
  // error appears only when samples are processed.
  const int rc =
      TryResampleInt16(c, in.data(), 320, fin.data(), fout.data(), out.data(), 2000, used, gen);
  EXPECT_NE(rc, 0);
  const std::string text = src_strerror(rc);
  EXPECT_EQ(ResampleConverterErrorText(c, rc), UnicodeString(text.begin(), text.end()));
  ResampleConverterClose(c);
  EXPECT_EQ(c.Kind, RESAMPLE_KIND_NONE);
  // Closing a closed converter is allowed.
  ResampleConverterClose(c);
}

// Converts a 1 kHz sine of half full scale from inRate to outRate in buffers
// of 40 ms as the audio thread does (input a converter leaves unused is given
// again), and measures the output's signal-to-noise ratio against the best
// fitting 1 kHz sine.
double SineSnrDb(TJIXQuality q, int inRate, int outRate) {
  TResampleConverter c;
  ResampleConverterOpen(c, q, ResampleRatio(outRate, inRate));
  const int seconds = 2;
  std::vector<double> v;
  audio_test::AddSine(v, 0, static_cast<size_t>(inRate * seconds), 1000.0, 16384.0, inRate);
  const auto in = audio_test::ToSamples(v);
  // A 25th of a second is 40 ms: 320 samples at 8000 Hz, 1764 at 44100 Hz.
  const int inBuf = inRate / 25;
  const int outBuf = outRate / 25;
  std::vector<float> fin(inBuf), fout(outBuf);
  std::vector<int16_t> piece(outBuf);
  std::vector<double> out;
  size_t pos = 0;
  // The position advances by what was used and not by the buffer size, so unused input comes first
  // in the next call. A tail shorter than one buffer is left out.
  while (pos + inBuf <= in.size()) {
    int32_t used = 0, gen = 0;
    const int rc = TryResampleInt16(c, in.data() + pos, inBuf, fin.data(), fout.data(),
                                    piece.data(), outBuf, used, gen);
    EXPECT_EQ(rc, 0);
    // ASSERT cannot be used in a function that returns a value. 0 dB lies below each required
    // minimum, so the caller's check fails too.
    if (rc != 0) return 0.0;
    pos += static_cast<size_t>(used);
    out.insert(out.end(), piece.begin(), piece.begin() + gen);
  }
  // Skip the first quarter second (filter delay and start-up).
  const size_t from = static_cast<size_t>(outRate / 4);
  // The last tenth of a second is left out as well. The subtraction is unsigned, so the output
  // must be longer than 0.35 s; two seconds of input give far more.
  const size_t n = out.size() - from - static_cast<size_t>(outRate / 10);
  // Sums for a least-squares fit of a * sin + b * cos. With both terms free, the converter's delay
  // and gain go into a and b and are not counted as noise.
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  for (size_t i = 0; i < n; ++i) {
    const double t = 2.0 * audio_test::kPi * 1000.0 * static_cast<double>(from + i) / outRate;
    const double s = std::sin(t), co = std::cos(t), y = out[from + i];
    ss += s * s, sc += s * co, cc += co * co, ys += y * s, yc += y * co;
  }
  // The two normal equations are solved by determinants. Over some 1600 whole periods sine and
  // cosine are nearly orthogonal, so det is far from zero.
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det;
  const double b = (yc * ss - ys * sc) / det;
  double sig = 0, err = 0;
  for (size_t i = 0; i < n; ++i) {
    const double t = 2.0 * audio_test::kPi * 1000.0 * static_cast<double>(from + i) / outRate;
    const double fit = a * std::sin(t) + b * std::cos(t);
    sig += fit * fit;
    err += (out[from + i] - fit) * (out[from + i] - fit);
  }
  // The floor keeps the quotient finite if the output matches the fit exactly.
  return 10.0 * std::log10(sig / std::max(err, 1e-9));
}

TEST(ResampleConverter, SineSignalToNoiseForEveryQuality) {
  // The minima rise with the quality and are set apart for the two directions, as the simple
  // converters do worse when raising the rate: NONE needs 10 dB up but 20 dB down.
  const struct {
    TJIXQuality q;
    double minSnrUp;    // 8000 Hz to the device rate
    double minSnrDown;  // device rate to 8000 Hz
  } cases[] = {{TJIXQuality::NONE, 10.0, 20.0},
               {TJIXQuality::LOW, 25.0, 50.0},
               {TJIXQuality::MEDIUM, 55.0, 65.0},
               {TJIXQuality::HIGH, 70.0, 70.0}};
  for (const auto& c : cases) {
    for (int rate : {44100, 48000, 16000}) {
      SCOPED_TRACE(testing::Message() << "quality " << static_cast<int>(c.q) << " rate " << rate);
      const double up = SineSnrDb(c.q, 8000, rate);
      const double down = SineSnrDb(c.q, rate, 8000);
      EXPECT_GE(up, c.minSnrUp);
      EXPECT_GE(down, c.minSnrDown);
      // Puts the measured pair into the test report, so a slow loss of quality can be seen before
      // a limit is broken.
      RecordProperty("snr_" + std::to_string(static_cast<int>(c.q)) + "_" + std::to_string(rate),
                     std::to_string(up) + "/" + std::to_string(down));
    }
  }
}

}  // namespace
