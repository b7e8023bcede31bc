// The cost of moving audio blocks through the pool and a ring, per second of
// audio (25 blocks of 40 ms), as the capture and playback paths do it.
#include <benchmark/benchmark.h>

#include "foundation/nuv_buffer_ptr.h"
#include "foundation/nuv_fifo_string_u_ts.h"
#include "foundation/nuv_pool_buffers.h"

namespace {

constexpr int kBlocksPerSecond = 25;

// One block at a time: take from the pool, queue in the ring, take it out,
// give it back.
void BM_PoolRingOneBlockAtATime(benchmark::State& state) {
  TNuvPoolBuffers pool(640, 1050);
  TNuvBufferPtr ring(1500, 4);
  pool.SetOnFreeLow([] {});
  pool.SetOnFreeHigh([] {});
  for (auto _ : state) {
    for (int i = 0; i < kBlocksPerSecond; ++i) {
      void* b = pool.FreeList.Pop();
      ring.Push(b);
      pool.FreeList.Push(ring.Pop());
    }
  }
  state.counters["audio_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PoolRingOneBlockAtATime);

// A second of audio gathered in one ring and handed back in one move.
void BM_PoolRingMoveASecond(benchmark::State& state) {
  TNuvPoolBuffers pool(640, 1050);
  TNuvBufferPtr ring(1500, 4);
  void* blocks[kBlocksPerSecond];
  for (auto _ : state) {
    const int n = pool.FreeList.PopMany(blocks, kBlocksPerSecond);
    ring.PushMany(blocks, n);
    benchmark::DoNotOptimize(pool.FreeList.MoveAllFrom(ring));
  }
  state.counters["audio_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PoolRingMoveASecond);

// A log line through a string FIFO.
void BM_StringFifoLine(benchmark::State& state) {
  TFifoStringThreadSafeU fifo(16);
  const UnicodeString line = u"2026-01-01 12:00:00.000: PROTO: a typical log line";
  UnicodeString out;
  for (auto _ : state) {
    fifo.PushString(line);
    fifo.PopString(out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_StringFifoLine);

}  // namespace

BENCHMARK_MAIN();
