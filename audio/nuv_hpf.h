// Butterworth high-pass filter with its corner at 300 Hz for 8000 Hz audio,
// order 2 to 10, run in place over 16-bit blocks. One state per direction;
// the filter runs continuously across blocks until the order is set again.
#pragma once

#include <cstdint>

constexpr int32_t HpfMinOrder = 2;
constexpr int32_t HpfMaxOrder = 10;

struct THPFState {
  double x[HpfMaxOrder + 1];  // scaled input history, x[0] oldest .. x[order] newest
  double y[HpfMaxOrder + 1];  // output history (not limited), same layout
  int32_t order;              // 2..10; anything else filters nothing
};

// Zero the whole state (order 0: nothing is filtered until HpfSetOrder).
void HpfInit(THPFState& state) noexcept;
void HpfDone(THPFState& state) noexcept;
// Zero the state and set the order, limited to 2..10.
void HpfSetOrder(THPFState& state, int32_t order) noexcept;
// Filter count samples in place with the state's order. Should the filter
// ever produce a value that is not finite, the whole block becomes silence and
// the history is cleared so that the next block starts afresh.
void HpfProcess(THPFState& state, int16_t* samples, int32_t count) noexcept;

// One routine per order, with the same steps.
void HpfFilterOrder2(THPFState& state, int16_t* samples, int32_t count) noexcept;
void HpfFilterOrder3(THPFState& state, int16_t* samples, int32_t count) noexcept;
void HpfFilterOrder4(THPFState& state, int16_t* samples, int32_t count) noexcept;
void HpfFilterOrder5(THPFState& state, int16_t* samples, int32_t count) noexcept;
void HpfFilterOrder6(THPFState& state, int16_t* samples, int32_t count) noexcept;
void HpfFilterOrder7(THPFState& state, int16_t* samples, int32_t count) noexcept;
void HpfFilterOrder8(THPFState& state, int16_t* samples, int32_t count) noexcept;
void HpfFilterOrder9(THPFState& state, int16_t* samples, int32_t count) noexcept;
void HpfFilterOrder10(THPFState& state, int16_t* samples, int32_t count) noexcept;

// The design of one order: input scale g (the reciprocal of the gain at
// 4000 Hz), output coefficients b[k] applying to y[k] (oldest first) and the
// numerator's binomial coefficients with their signs, applying to x[k].
struct THpfCoefficients {
  double g;
  double b[HpfMaxOrder];
  double c[HpfMaxOrder + 1];
};
// The coefficients of an order in 2..10 (nullptr for any other order).
const THpfCoefficients* HpfCoefficients(int32_t order) noexcept;
