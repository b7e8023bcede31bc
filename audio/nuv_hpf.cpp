#include "audio/nuv_hpf.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace {

// Digital Butterworth high-pass, bilinear transform with pre-warping, corner
// 0.0375 of the sampling rate. b[] is minus the normalised denominator
// coefficient of y[k], rounded to 10 decimals; g is the reciprocal of the
// gain at half the sampling rate, not rounded.
const THpfCoefficients kCoefficients[HpfMaxOrder - HpfMinOrder + 1] = {
    {0.846459254252434, {-0.7166338735, 1.6692031429}, {1, -2, 1}},
    {0.7896456856649838, {0.6235385946, -2.1638197464, 2.5298071437}, {-1, 3, -3, 1}},
    {0.7344079982365748,
     {-0.5393551283, 2.4891382938, -4.3370618174, 3.3849727283},
     {1, -4, 6, -4, 1}},
    {0.6822662296175633,
     {0.4654872078, -2.6821254658, 6.2124935034, -7.2343877545, 4.2380254154},
     {-1, 5, -10, 10, -5, 1}},
    {0.6334827027899586,
     {-0.4013003348, 2.7729679274, -8.0151654582, 12.4083795123, -10.8550364252, 5.0900433244},
     {1, -6, 15, -20, 15, -6, 1}},
    {0.5880085369266783,
     {0.3457540396, -2.7862667558, 9.6540770674, -18.6476272458, 21.6912256573, -15.1986646127,
      5.9414773609},
     {-1, 7, -21, 35, -35, 21, -7, 1}},
    {0.5456962271698993,
     {-0.2977843725, 2.7418349049, -11.0754467361, 25.639414226, -37.2107924, 34.6753158909,
      -20.265096273, 6.7925493799},
     {1, -8, 28, -56, 70, -56, 28, -8, 1}},
    {0.5063657376272361,
     {0.2564062602, -2.6555018617, 12.2526762614, -33.0618887119, 57.5022986183, -66.8580068057,
      51.9748657704, -26.0542320435, 7.6433813308},
     {-1, 9, -36, 84, -126, 126, -84, 36, -9, 1}},
    {0.4698292982506835,
     {-0.2207395696, 2.539819366, -13.1785686734, 40.6121844054, -82.3226284417, 114.7024954772,
      -111.2646525431, 74.2040555114, -32.5660116438, 8.494045852},
     {1, -10, 45, -120, 210, -252, 210, -120, 45, -10, 1}},
};

inline int16_t LimitToSample(double v) noexcept {
  if (v < -32767.0) return -32767;
  if (v > 32767.0) return 32767;
  return static_cast<int16_t>(std::lrint(v));  // nearest, halves to even
}

// y[N] = sum of c[k] x[k] for k = 0..N, then plus b[k] y[k] for k = 0..N-1,
// added in that order; spelled out per order so that every order compiles to
// straight-line code.
template <int N, size_t... K>
inline double Sum(const THpfCoefficients& co, const double* xs, const double* ys,
                  std::index_sequence<K...>) noexcept {
  double acc = 0.0;
  ((acc += co.c[K] * xs[K]), ...);
  acc += co.c[N] * xs[N];
  ((acc += co.b[K] * ys[K]), ...);
  return acc;
}

// The history is worked on in a local window so that no array is shifted per
// sample: w[i .. i+N] is the history x[0..N] of output i.
template <int N>
void FilterOrder(THPFState& state, int16_t* samples, int32_t count) noexcept {
  const THpfCoefficients& co = kCoefficients[N - HpfMinOrder];
  constexpr int32_t kChunk = 160;
  double xw[N + 1 + kChunk];
  double yw[N + 1 + kChunk];
  std::memcpy(xw, state.x, sizeof(double) * (N + 1));
  std::memcpy(yw, state.y, sizeof(double) * (N + 1));
  const double g = co.g;
  int16_t* p = samples;
  int32_t left = count;
  while (left > 0) {
    const int32_t n = left < kChunk ? left : kChunk;
    for (int32_t i = 0; i < n; ++i) {
      xw[N + 1 + i] = g * static_cast<double>(p[i]);
      const double* xs = xw + i + 1;
      const double* ys = yw + i + 1;
      const double acc = Sum<N>(co, xs, ys, std::make_index_sequence<N>());
      yw[N + 1 + i] = acc;
      p[i] = LimitToSample(acc);
    }
    std::memmove(xw, xw + n, sizeof(double) * (N + 1));
    std::memmove(yw, yw + n, sizeof(double) * (N + 1));
    p += n;
    left -= n;
  }
  bool finite = true;
  for (int k = 0; k <= N; ++k) finite = finite && std::isfinite(yw[k]) && std::isfinite(xw[k]);
  if (!finite) {
    // The arithmetic broke down: this block is silence and the filter restarts.
    std::memset(samples, 0, sizeof(int16_t) * static_cast<size_t>(count));
    std::memset(state.x, 0, sizeof(state.x));
    std::memset(state.y, 0, sizeof(state.y));
    return;
  }
  std::memcpy(state.x, xw, sizeof(double) * (N + 1));
  std::memcpy(state.y, yw, sizeof(double) * (N + 1));
}

}  // namespace

void HpfInit(THPFState& state) noexcept {
  std::memset(&state, 0, sizeof(state));
}

void HpfDone(THPFState& state) noexcept {
  std::memset(&state, 0, sizeof(state));
}

void HpfSetOrder(THPFState& state, int32_t order) noexcept {
  std::memset(&state, 0, sizeof(state));
  if (order < HpfMinOrder) order = HpfMinOrder;
  if (order > HpfMaxOrder) order = HpfMaxOrder;
  state.order = order;
}

void HpfFilterOrder2(THPFState& s, int16_t* p, int32_t n) noexcept {
  FilterOrder<2>(s, p, n);
}
void HpfFilterOrder3(THPFState& s, int16_t* p, int32_t n) noexcept {
  FilterOrder<3>(s, p, n);
}
void HpfFilterOrder4(THPFState& s, int16_t* p, int32_t n) noexcept {
  FilterOrder<4>(s, p, n);
}
void HpfFilterOrder5(THPFState& s, int16_t* p, int32_t n) noexcept {
  FilterOrder<5>(s, p, n);
}
void HpfFilterOrder6(THPFState& s, int16_t* p, int32_t n) noexcept {
  FilterOrder<6>(s, p, n);
}
void HpfFilterOrder7(THPFState& s, int16_t* p, int32_t n) noexcept {
  FilterOrder<7>(s, p, n);
}
void HpfFilterOrder8(THPFState& s, int16_t* p, int32_t n) noexcept {
  FilterOrder<8>(s, p, n);
}
void HpfFilterOrder9(THPFState& s, int16_t* p, int32_t n) noexcept {
  FilterOrder<9>(s, p, n);
}
void HpfFilterOrder10(THPFState& s, int16_t* p, int32_t n) noexcept {
  FilterOrder<10>(s, p, n);
}

void HpfProcess(THPFState& state, int16_t* samples, int32_t count) noexcept {
  if (samples == nullptr || count <= 0) return;
  switch (state.order) {
    case 2:
      HpfFilterOrder2(state, samples, count);
      break;
    case 3:
      HpfFilterOrder3(state, samples, count);
      break;
    case 4:
      HpfFilterOrder4(state, samples, count);
      break;
    case 5:
      HpfFilterOrder5(state, samples, count);
      break;
    case 6:
      HpfFilterOrder6(state, samples, count);
      break;
    case 7:
      HpfFilterOrder7(state, samples, count);
      break;
    case 8:
      HpfFilterOrder8(state, samples, count);
      break;
    case 9:
      HpfFilterOrder9(state, samples, count);
      break;
    case 10:
      HpfFilterOrder10(state, samples, count);
      break;
    default:
      break;  // not set up: the block passes unchanged
  }
}

const THpfCoefficients* HpfCoefficients(int32_t order) noexcept {
  if (order < HpfMinOrder || order > HpfMaxOrder) return nullptr;
  return &kCoefficients[order - HpfMinOrder];
}
