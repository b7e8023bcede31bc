// The sound player thread: turns the gateway's local sounds into pooled
// 640-byte audio blocks (320 samples at 8000 Hz) for the manager.
//
// It plays either one of the ten service sounds (TJIXSoundKind), each from
// its configured WAV file or, when that is not set or cannot be used, from
// one of three built-in clips; or a playlist of WAV files queued by AddFile.
// Decoded blocks wait in the player's own output ring until the manager
// takes them with PopBlocks and hands them to the audio thread.
//
// Life: construct, assign the events, Start(); destruction stops and joins
// the thread. Requests and queries are for one other thread (the manager's);
// every event runs on the player thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "audio/nuv_jix_filestream.h"
#include "audio/nuv_mapped_memory_stream.h"
#include "audio/nuv_wave_file_gsm.h"
#include "audio/nuv_wave_file_pcm.h"
#include "foundation/nuv_buffer_ptr.h"
#include "foundation/nuv_fifo_string_u_ts.h"
#include "foundation/nuv_pool_buffers.h"
#include "foundation/nuv_thread.h"
#include "foundation/nuv_waiter2_socket.h"
#include "settings/nuv_jix_setup.h"

// What the player is doing.
constexpr uint8_t SOUND_ALGORITHM_IDLE = 0;
constexpr uint8_t SOUND_ALGORITHM_SOUND = 1;  // a service sound
constexpr uint8_t SOUND_ALGORITHM_FILES = 2;  // the queued files

class TJIXSoundReader : public TNuvThread {
 public:
  static constexpr int32_t BLOCK_SAMPLES = 320;
  static constexpr int32_t BLOCK_BYTES = 640;
  static constexpr int32_t OUTPUT_CAPACITY = 75;  // low mark 19, high mark 56
  static constexpr uint32_t STOP_ACK_MS = 1000;

  // pool: buffers of at least BLOCK_BYTES (else Exception); system and
  // sounds: the [System] and [Sounds] records, read while the player lives.
  TJIXSoundReader(TNuvPoolBuffers& pool, const TJIXSystemParameters& system,
                  const TJIXSoundParameters& sounds);
  // StopThread, waits for the thread; blocks still held go back to the pool.
  ~TJIXSoundReader() override;

  // Marks the thread terminated and wakes it.
  void StopThread() noexcept;

  // Requests. PlaySound and PlayFiles raise Exception "SoundReader: busy"
  // unless the player is idle.
  void PlaySound(TJIXSoundKind kind);
  void PlayFiles();
  void AddFile(const UnicodeString& fileName);
  int32_t QueuedFileCount() const { return f_Files.Count(); }
  // Ends whatever plays, and a sound requested before and not begun yet:
  // both queues emptied, the output ring back to the pool, the player idle;
  // no OnFinished follows for what was stopped. Waits up to STOP_ACK_MS for
  // the thread to confirm (not when called on the player thread).
  void Stop();
  // No more blocks until Resume.
  void Pause() noexcept { f_Paused.store(1, std::memory_order_release); }
  void Resume();

  // Queries.
  int32_t ReadyBlockCount() const noexcept { return f_Output.Count(); }
  // Moves up to maxCount ready blocks (at most the room left) into a batch
  // of the player's pool, oldest first; returns how many.
  template <int32_t N>
  int32_t PopBlocks(TNuvPoolBlocks<N>& into, int32_t maxCount) {
    return into.TakeFrom(f_Output, maxCount);
  }
  // The next name of a file that started playing.
  bool PopStartedFile(UnicodeString& fileName) { return f_StartedFiles.PopString(fileName); }
  bool IsSoundEnabled(TJIXSoundKind kind) const noexcept;
  bool IsSoundDisabled(TJIXSoundKind kind) const noexcept { return !IsSoundEnabled(kind); }
  // The expanded name of the file the kind last played from; empty when the
  // kind never played or played its built-in clip.
  void GetSoundFileName(UnicodeString& fileName, TJIXSoundKind kind) const;
  // The sounds directory ([Sounds] SoundsDir, else "sounds", below the write
  // directory) and name resolved against it.
  void ExpandSoundPath(UnicodeString& path, const UnicodeString& name) const;
  uint8_t Algorithm() const noexcept { return f_Algorithm.load(std::memory_order_acquire); }
  // The thread body has begun.
  bool BodyStarted() const noexcept { return f_BodyStarted.load(std::memory_order_acquire) != 0; }

  // The file used for the CONNECT sound instead of [Sounds] SoundConnect
  // when not empty; written by the manager.
  void SetExternalConnectSound(const UnicodeString& fileName);
  UnicodeString ExternalConnectSound() const;

  // Events, raised on the player thread when assigned.
  std::function<void()> OnBlocksReady;
  std::function<void()> OnFinished;
  std::function<void(TJIXSoundKind kind)> OnSoundStarted;
  std::function<void()> OnFileStarted;
  std::function<void(const UnicodeString& msg)> OnError;

 protected:
  void Execute() override;

 private:
  // One pass of the body; false ends the loop.
  bool Step();
  void ReadSound(uint8_t kind);
  // Makes the kind's built-in clip the current sound.
  void OpenClip(uint8_t kind);
  // Opens the reader for the format tag over the current stream.
  void OpenReader(int32_t tag, TStream& stream);
  bool NextFile();
  void ProduceBlock();
  // A read failed: true when playing goes on from another source.
  bool RecoverFromReadFailure(const UnicodeString& message);
  void FinishPlayback();
  void ResetPlayback();
  void CloseReaders() noexcept;
  void ReturnOutput() noexcept;
  void Error(const UnicodeString& msg) noexcept;
  void PauseAfterFailure() noexcept;
  bool StopPending() const noexcept { return f_StopRequest.load(std::memory_order_acquire) != 0; }
  UnicodeString ConfiguredName(uint8_t kind) const;

  TNuvPoolBuffers& f_Pool;
  const TJIXSystemParameters& f_System;
  const TJIXSoundParameters& f_Sounds;

  mutable std::mutex f_ExternalLock;
  UnicodeString f_ExternalConnectSound;

  TWaiter2Socket f_WakeWaiter{0};
  TWaiter2Socket f_AckWaiter{0};
  TNuvBufferPtr f_Output{OUTPUT_CAPACITY, 4};
  TMappedMemoryStream f_ClipB;
  TMappedMemoryStream f_ClipC;
  TMappedMemoryStream f_ClipD;
  TWaveFilePcm f_Pcm{8000};
  TWaveFileGsm f_Gsm;
  TJIXFileStream f_FileStream;
  TFifoStringThreadSafeU f_Files{32};
  TFifoStringThreadSafeU f_StartedFiles{32};

  std::atomic<uint8_t> f_PlaySoundRequest{0};
  std::atomic<uint8_t> f_PlayFilesRequest{0};
  std::atomic<uint8_t> f_ResumeRequest{0};
  std::atomic<uint8_t> f_StopRequest{0};
  std::atomic<uint32_t> f_StopGeneration{0};  // Stop calls so far
  std::atomic<uint8_t> f_RequestedKind{0};
  std::atomic<uint8_t> f_Paused{0};
  std::atomic<uint8_t> f_OutputFull{0};
  std::array<std::atomic<uint8_t>, JIX_SOUND_KIND_COUNT> f_FileInUse{};
  std::atomic<uint8_t> f_Algorithm{SOUND_ALGORITHM_IDLE};
  std::atomic<uint8_t> f_BodyStarted{0};

  // Player thread only.
  TSoundReader* f_Reader = nullptr;
  int32_t f_ReaderBlocksPerAudioBlock = 1;
  uint8_t f_Kind = 0;                 // the service sound playing
  bool f_FromClip = false;            // it plays its built-in clip
  bool f_Produced = false;            // a block of the current source went out
  UnicodeString f_SourceName;         // the file playing (for messages)
  bool f_PoolStarved = false;         // the last production found the pool empty
  bool f_StarvationReported = false;  // for the sound playing
};
