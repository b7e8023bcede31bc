// The signal chain of one direction against the filter and AGC routines
// called directly, the way the receive and transmit loops called them: the
// same samples block for block, where each chain is set up afresh, and each
// direction with a history of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/nuv_jix_signal_chain.h"

namespace {

constexpr int32_t N = TJIXSignalChain::BLOCK_SAMPLES;
using TBlock = std::vector<int16_t>;

// Speech-like test audio: a 180 Hz hum under a 1 kHz tone with a DC offset,
// its loudness swinging over the blocks so that the AGC has work to do, and
// a little noise.
std::vector<TBlock> Signal(int32_t blocks, uint32_t seed) {
  std::vector<TBlock> out(static_cast<size_t>(blocks), TBlock(N));
  uint32_t r = seed;
  for (int32_t b = 0; b < blocks; ++b) {
    const double loud = 0.05 + 0.6 * (0.5 + 0.5 * std::sin(b * 0.7));
    for (int32_t i = 0; i < N; ++i) {
      const double t = (b * N + i) / 8000.0;
      r = r * 1664525u + 1013904223u;
      const double noise = (static_cast<int32_t>(r >> 16) - 32768) / 32768.0 * 0.02;
      const double v =
          0.3 * std::sin(2 * M_PI * 180 * t) + loud * std::sin(2 * M_PI * 1000 * t) + 0.1 + noise;
      out[static_cast<size_t>(b)][static_cast<size_t>(i)] =
          static_cast<int16_t>(std::lround(v * 12000));
    }
  }
  return out;
}

// The loops as the engine wrote them inline: one filter state and one AGC
// state, set up when asked and then run continuously.
struct TReference {
  TJIXSignalChainSettings S;
  THPFState Hpf{};
  TAGCState Agc{};
  bool HpfReady = false;
  bool AgcActive = false;
  explicit TReference(const TJIXSignalChainSettings& s) : S(s) { HpfInit(Hpf); }
  ~TReference() { HpfDone(Hpf); }
  void Process(int16_t* samples) {
    if (S.HpfEnabled) {
      if (!HpfReady) {
        HpfSetOrder(Hpf, S.HpfOrder);
        HpfReady = true;
      }
      HpfProcess(Hpf, samples, N);
    }
    if (S.Agc.Enabled) {
      if (!AgcActive) {
        AgcSetup(Agc, S.Agc);
        AgcActive = true;
      }
      AgcProcess(TAGCBlock{samples, N}, Agc);
    }
  }
};

TJIXSignalChainSettings Chain(bool hpf, int32_t order, bool agc, int32_t level = 80,
                              float maxGain = 24.0f) {
  TJIXSignalChainSettings s;
  s.HpfEnabled = hpf;
  s.HpfOrder = order;
  s.Agc.Enabled = agc;
  s.Agc.Level = level;
  s.Agc.MaxGain = maxGain;
  return s;
}

}  // namespace

TEST(SignalChain, ProcessesAsTheFilterAndAgcCalledDirectly) {
  struct {
    const char* Name;
    TJIXSignalChainSettings S;
  } const cases[] = {
      {"filter only, order 2", Chain(true, 2, false)},
      {"filter only, order 10", Chain(true, 10, false)},
      {"AGC only", Chain(false, 5, true)},
      {"filter and AGC", Chain(true, 5, true, 95, 30.0f)},
      {"filter and AGC, mode 0x102",
       [] {
         TJIXSignalChainSettings s = Chain(true, 7, true, 60, 12.0f);
         s.Agc.Mode = 0x102;
         s.Agc.TimeConst = 5;
         return s;
       }()},
  };
  const std::vector<TBlock> input = Signal(40, 7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TJIXSignalChain chain(c.S);
    TReference ref(c.S);
    for (size_t b = 0; b < input.size(); ++b) {
      TBlock got = input[b], want = input[b];
      chain.Process(got.data(), N);
      ref.Process(want.data());
      ASSERT_EQ(got, want) << "block " << b;
      if (b == 0) {
        EXPECT_NE(got, input[b]) << "the chain must change the audio";
      }
    }
  }
}

TEST(SignalChain, BlocksOfOneCallKeepTheirOrderAndDisabledPartsLeaveTheAudio) {
  const TJIXSignalChainSettings s = Chain(true, 5, true);
  const std::vector<TBlock> input = Signal(64, 3);
  std::vector<TBlock> got = input, want = input;
  TNuvPoolBuffers pool(N * 2, 64);  // blocks as the manager hands them
  TNuvPoolBlocks<64> batch(pool);
  ASSERT_EQ(batch.TakeFromPool(), 64);
  for (int32_t i = 0; i < 64; ++i) std::memcpy(batch.Samples(i), input[static_cast<size_t>(i)].data(), N * 2);
  TJIXSignalChain chain(s);
  chain.ProcessBlocks(batch);
  for (int32_t i = 0; i < 64; ++i) std::memcpy(got[static_cast<size_t>(i)].data(), batch.Samples(i), N * 2);
  TReference ref(s);
  for (TBlock& b : want) ref.Process(b.data());
  EXPECT_EQ(got, want);

  TJIXSignalChain off(Chain(false, 5, false));
  std::vector<TBlock> same = input;
  for (TBlock& b : same) off.Process(b.data(), N);
  EXPECT_EQ(same, input);
}

// Restart, Invalidate and AgcOff, each at block 10 of a sequence, against a
// reference whose state is set up again at the same point (or, for the
// filter across AgcOff, not).
TEST(SignalChain, ResetsSetThePartsUpAfreshWhereToldAndNowhereElse) {
  const TJIXSignalChainSettings s = Chain(true, 4, true, 90, 20.0f);
  const std::vector<TBlock> input = Signal(24, 11);
  enum TReset { RESTART, INVALIDATE, AGC_OFF };
  for (TReset reset : {RESTART, INVALIDATE, AGC_OFF}) {
    SCOPED_TRACE(reset);
    TJIXSignalChain chain(s);
    chain.Restart();
    TReference ref(s);
    TReference untouched(s);
    for (size_t b = 0; b < input.size(); ++b) {
      if (b == 10) {
        if (reset == RESTART) chain.Restart();
        if (reset == INVALIDATE) chain.Invalidate();
        if (reset == AGC_OFF) chain.AgcOff();
        ref.AgcActive = false;
        ref.HpfReady = reset == AGC_OFF;
      }
      TBlock got = input[b], want = input[b], cont = input[b];
      chain.Process(got.data(), N);
      ref.Process(want.data());
      untouched.Process(cont.data());
      ASSERT_EQ(got, want) << "block " << b;
      if (b == 10) {
        EXPECT_NE(got, cont) << "the reset must matter for this signal";
      }
    }
  }
}

TEST(SignalChain, EachDirectionKeepsItsOwnHistory) {
  const TJIXSignalChainSettings rxSettings = Chain(true, 5, true, 95, 30.0f);
  const TJIXSignalChainSettings txSettings = Chain(true, 8, true, 70, 10.0f);
  const std::vector<TBlock> rxIn = Signal(30, 1), txIn = Signal(30, 2);
  TJIXSignalChain rx(rxSettings), tx(txSettings);
  TReference rxAlone(rxSettings), txAlone(txSettings);
  rx.Restart();
  // Transmit blocks between receive blocks, as when a reception follows an
  // own transmission closely: neither chain sees the other's blocks.
  for (size_t b = 0; b < rxIn.size(); ++b) {
    TBlock r = rxIn[b], rr = rxIn[b], t = txIn[b], tt = txIn[b];
    rx.Process(r.data(), N);
    if (b % 3 == 0) tx.Invalidate();
    tx.Process(t.data(), N);
    rxAlone.Process(rr.data());
    if (b % 3 == 0) txAlone.HpfReady = txAlone.AgcActive = false;
    txAlone.Process(tt.data());
    ASSERT_EQ(r, rr) << "receive block " << b;
    ASSERT_EQ(t, tt) << "transmit block " << b;
  }
  EXPECT_TRUE(rx.HpfReady());
  EXPECT_TRUE(rx.AgcActive());
}

TEST(SignalChain, NewSettingsApplyFromTheNextSetUp) {
  TJIXSignalChain chain(Chain(true, 3, false));
  chain.Restart();
  const std::vector<TBlock> input = Signal(4, 5);
  TBlock first = input[0];
  chain.Process(first.data(), N);
  const TJIXSignalChainSettings next = Chain(true, 9, true);
  chain.SetSettings(next);
  TReference ref(next);
  for (size_t b = 1; b < input.size(); ++b) {
    TBlock got = input[b], want = input[b];
    chain.Process(got.data(), N);
    ref.Process(want.data());
    EXPECT_EQ(got, want) << "block " << b;
  }
}
