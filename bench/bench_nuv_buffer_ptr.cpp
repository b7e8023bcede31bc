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

// The same as BM_PoolRingOneBlockAtATime with the owning handle instead of
// the bare pointer: the handle must cost nothing measurable beside the locks.
void BM_PoolRingOneBlockAtATimeHandle(benchmark::State& state) {
  TNuvPoolBuffers pool(640, 1050);
  TNuvBufferPtr ring(1500, 4);
  pool.SetOnFreeLow([] {});
  pool.SetOnFreeHigh([] {});
  for (auto _ : state) {
    for (int i = 0; i < kBlocksPerSecond; ++i) {
      TNuvPoolBlock b(pool);
      b.PushTo(ring);
      TNuvPoolBlock back = TNuvPoolBlock::PopFrom(pool, ring);
      benchmark::DoNotOptimize(back.Data());
    }
  }
  state.counters["audio_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PoolRingOneBlockAtATimeHandle);

// A capture step's batch with bare pointers: take from the pool, hand into a
// ring, take out on the other side, give back.
void BM_PoolRingBatchRaw(benchmark::State& state) {
  TNuvPoolBuffers pool(640, 1050);
  TNuvBufferPtr ring(1500, 4);
  void* taken[kBlocksPerSecond];
  void* got[kBlocksPerSecond];
  for (auto _ : state) {
    const int n = pool.FreeList.PopMany(taken, kBlocksPerSecond);
    const int pushed = ring.PushMany(taken, n);
    if (pushed < n) pool.FreeList.PushMany(taken + pushed, n - pushed);
    const int m = ring.PopMany(got, kBlocksPerSecond);
    benchmark::DoNotOptimize(got[0]);
    pool.FreeList.PushMany(got, m);
  }
  state.counters["audio_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PoolRingBatchRaw);

// The same with TNuvPoolBlocks: one lock per move, as above.
void BM_PoolRingBatchHandle(benchmark::State& state) {
  TNuvPoolBuffers pool(640, 1050);
  TNuvBufferPtr ring(1500, 4);
  for (auto _ : state) {
    {
      TNuvPoolBlocks<kBlocksPerSecond> taken(pool);
      taken.TakeFromPool();
      taken.ReleaseTo(ring);
    }
    TNuvPoolBlocks<kBlocksPerSecond> got(pool);
    got.TakeFrom(ring);
    benchmark::DoNotOptimize(got[0]);
  }
  state.counters["audio_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PoolRingBatchHandle);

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
