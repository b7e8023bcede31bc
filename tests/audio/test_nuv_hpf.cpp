// High-pass filter: response against its design, stability, limits, and
// block-size independence of the in-place filtering.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "audio/nuv_hpf.h"
#include "tests/audio/audio_test_tools.h"

namespace {

using audio_test::AddSine;
using audio_test::Rms;
using audio_test::ToSamples;

// Gain in dB of the filter at freq: 2 s of sine, the second second measured.
double GainDb(int order, double freq) {
  THPFState st;
  HpfSetOrder(st, order);
  std::vector<double> v;
  AddSine(v, 0, 16000, freq, 16000.0);
  std::vector<int16_t> in = ToSamples(v);
  std::vector<int16_t> out = in;
  for (size_t i = 0; i < out.size(); i += 320) HpfProcess(st, out.data() + i, 320);
  return 20.0 * std::log10(Rms(out.data() + 8000, 8000) / Rms(in.data() + 8000, 8000));
}

TEST(HpfResponse, OrderTwoMatchesItsDesign) {
  EXPECT_NEAR(GainDb(2, 300.0), -3.01, 0.05);
  EXPECT_NEAR(GainDb(2, 100.0), -19.2, 0.05);
  EXPECT_NEAR(GainDb(2, 1000.0), -0.03, 0.05);
}

// Every order is a Butterworth high-pass with its corner at 300 Hz: -3 dB
// there, flat in the voice band, and steeper below the corner as the order grows.
TEST(HpfResponse, EveryOrderHasItsCornerAt300Hz) {
  double previous = 0.0;
  for (int order = HpfMinOrder; order <= HpfMaxOrder; ++order) {
    SCOPED_TRACE(order);
    EXPECT_NEAR(GainDb(order, 300.0), -3.01, 0.05);
    EXPECT_NEAR(GainDb(order, 1500.0), 0.0, 0.05);
    // Butterworth: 20 x N x log10(150 / 300) below the corner, roughly.
    const double at150 = GainDb(order, 150.0);
    EXPECT_LT(at150, previous - 4.0);
    previous = at150;
  }
}

TEST(HpfStability, OrderTenSettlesAfterAnImpulseAndPassesVoice) {
  THPFState st;
  HpfSetOrder(st, 10);
  std::vector<int16_t> buf(320 * 100, 0);
  buf[0] = 32767;
  for (size_t i = 0; i < buf.size(); i += 320) HpfProcess(st, buf.data() + i, 320);
  // After four seconds of silence the response has died away completely.
  for (size_t i = buf.size() - 320; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0) << i;
  for (double y : st.y) EXPECT_LT(std::fabs(y), 1e-3);
  EXPECT_NEAR(GainDb(10, 1000.0), 0.0, 0.1);
}

TEST(HpfStability, DirectCurrentDecaysToZero) {
  for (int order : {2, 5, 10}) {
    THPFState st;
    HpfSetOrder(st, order);
    std::vector<int16_t> buf(320 * 50, 20000);
    for (size_t i = 0; i < buf.size(); i += 320) HpfProcess(st, buf.data() + i, 320);
    for (size_t i = buf.size() - 320; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0) << order;
  }
}

TEST(HpfSetOrder, LimitsTheOrderAndClearsTheHistory) {
  const struct {
    int in, out;
  } cases[] = {{1, 2}, {-5, 2}, {2, 2}, {5, 5}, {10, 10}, {11, 10}, {1000, 10}};
  for (const auto& c : cases) {
    THPFState st;
    HpfInit(st);
    st.x[3] = 1.0;
    st.y[7] = 2.0;
    HpfSetOrder(st, c.in);
    EXPECT_EQ(st.order, c.out) << c.in;
    for (int k = 0; k <= HpfMaxOrder; ++k) EXPECT_EQ(st.x[k] + st.y[k], 0.0);
  }
}

TEST(HpfProcess, UnsetFilterLeavesTheBlockAlone) {
  THPFState st;
  HpfInit(st);
  std::vector<int16_t> buf = {1, -2, 300, 32767, -32768};
  const auto copy = buf;
  HpfProcess(st, buf.data(), static_cast<int32_t>(buf.size()));
  EXPECT_EQ(buf, copy);
  HpfDone(st);
  EXPECT_EQ(st.order, 0);
}

TEST(HpfProcess, OutputIsLimitedTo32767) {
  for (int order = HpfMinOrder; order <= HpfMaxOrder; ++order) {
    THPFState st;
    HpfSetOrder(st, order);
    std::vector<int16_t> buf(640, 0);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = (i / 40) % 2 ? -32768 : 32767;
    HpfProcess(st, buf.data(), 320);
    HpfProcess(st, buf.data() + 320, 320);
    bool limited = false;
    for (int16_t s : buf) {
      ASSERT_GE(s, -32767) << order;
      limited = limited || s == -32767 || s == 32767;
    }
    EXPECT_TRUE(limited) << order;
  }
}

// The straightforward form of the filter: shift both histories by one for
// every sample. Block size and chunking must not change a single output.
std::vector<int16_t> ReferenceFilter(int order, const std::vector<int16_t>& in) {
  const THpfCoefficients* co = HpfCoefficients(order);
  double x[HpfMaxOrder + 1] = {};
  double y[HpfMaxOrder + 1] = {};
  std::vector<int16_t> out(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    for (int k = 0; k < order; ++k) {
      x[k] = x[k + 1];
      y[k] = y[k + 1];
    }
    x[order] = co->g * in[i];
    double acc = 0.0;
    for (int k = 0; k <= order; ++k) acc += co->c[k] * x[k];
    for (int k = 0; k < order; ++k) acc += co->b[k] * y[k];
    y[order] = acc;
    out[i] = acc < -32767.0  ? -32767
             : acc > 32767.0 ? 32767
                             : static_cast<int16_t>(std::lrint(acc));
  }
  return out;
}

TEST(HpfProcess, BlockSizesGiveTheSameOutputAsSampleBySampleFiltering) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> d(-32768, 32767);
  std::vector<int16_t> in(2000);
  for (auto& s : in) s = static_cast<int16_t>(d(rng) / 3);
  for (int order = HpfMinOrder; order <= HpfMaxOrder; ++order) {
    const auto expected = ReferenceFilter(order, in);
    for (int block : {1, 3, 160, 161, 320, 2000}) {
      THPFState st;
      HpfSetOrder(st, order);
      auto buf = in;
      for (size_t i = 0; i < buf.size(); i += block) {
        const int n = static_cast<int>(std::min<size_t>(block, buf.size() - i));
        HpfProcess(st, buf.data() + i, n);
      }
      ASSERT_EQ(buf, expected) << "order " << order << " block " << block;
    }
  }
}

TEST(HpfCoefficients, TableRowsAsDesigned) {
  EXPECT_EQ(HpfCoefficients(1), nullptr);
  EXPECT_EQ(HpfCoefficients(11), nullptr);
  const THpfCoefficients* c2 = HpfCoefficients(2);
  EXPECT_EQ(c2->g, 0.846459254252434);
  EXPECT_EQ(c2->b[0], -0.7166338735);
  EXPECT_EQ(c2->b[1], 1.6692031429);
  const THpfCoefficients* c10 = HpfCoefficients(10);
  EXPECT_EQ(c10->g, 0.4698292982506835);
  EXPECT_EQ(c10->b[9], 8.494045852);
  // The numerator is (1 - z^-1)^N: its coefficients sum to zero (no DC).
  for (int order = HpfMinOrder; order <= HpfMaxOrder; ++order) {
    double sum = 0.0;
    for (int k = 0; k <= order; ++k) sum += HpfCoefficients(order)->c[k];
    EXPECT_EQ(sum, 0.0) << order;
  }
}

// The rows given as literals are used exactly, and every order's row is the
// bilinear-transform Butterworth design with the corner pre-warped to
// 300 Hz at 8000 Hz: b rounded to 10 decimals, g the reciprocal of the gain
// at 4000 Hz.
TEST(HpfCoefficients, EveryRowFollowsTheDesign) {
  const struct {
    int order;
    double g;
    std::vector<double> b;
  } literal[] = {
      {2, 0.846459254252434, {-0.7166338735, 1.6692031429}},
      {3, 0.7896456856649838, {0.6235385946, -2.1638197464, 2.5298071437}},
      {4, 0.7344079982365748, {-0.5393551283, 2.4891382938, -4.3370618174, 3.3849727283}},
      {10,
       0.4698292982506835,
       {-0.2207395696, 2.539819366, -13.1785686734, 40.6121844054, -82.3226284417,
        114.7024954772, -111.2646525431, 74.2040555114, -32.5660116438, 8.494045852}},
  };
  for (const auto& row : literal) {
    const THpfCoefficients* c = HpfCoefficients(row.order);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->g, row.g) << row.order;
    for (int k = 0; k < row.order; ++k) EXPECT_EQ(c->b[k], row.b[k]) << row.order << " " << k;
  }
  const double pi = 3.14159265358979323846;
  const double warped = std::tan(pi * 300.0 / 8000.0);
  for (int order = HpfMinOrder; order <= HpfMaxOrder; ++order) {
    SCOPED_TRACE(order);
    // Denominator prod (1 - z_k z^-1) over the digital poles.
    std::vector<std::complex<double>> a{1.0};
    for (int k = 1; k <= order; ++k) {
      const std::complex<double> p = std::polar(1.0, pi * (2 * k + order - 1) / (2.0 * order));
      const std::complex<double> s = warped / p;
      const std::complex<double> z = (1.0 + s) / (1.0 - s);
      std::vector<std::complex<double>> next(a.size() + 1, 0.0);
      for (size_t i = 0; i < a.size(); ++i) {
        next[i] += a[i];
        next[i + 1] -= z * a[i];
      }
      a = next;
    }
    const THpfCoefficients* c = HpfCoefficients(order);
    double atNyquist = 0.0;
    for (int i = 0; i <= order; ++i) atNyquist += a[i].real() * ((i % 2) ? -1.0 : 1.0);
    EXPECT_NEAR(c->g, atNyquist / std::pow(2.0, order), 1e-9);
    for (int k = 0; k < order; ++k) {
      const double design = std::round(-a[order - k].real() * 1e10) / 1e10;
      EXPECT_NEAR(c->b[k], design, 1e-12) << "b[" << k << "]";
    }
    // (-1)^(N-k) C(N, k).
    double binomial = 1.0;
    for (int k = 0; k <= order; ++k) {
      EXPECT_EQ(c->c[k], ((order - k) % 2 ? -1.0 : 1.0) * binomial) << "c[" << k << "]";
      binomial = binomial * (order - k) / (k + 1);
    }
  }
}

}  // namespace
