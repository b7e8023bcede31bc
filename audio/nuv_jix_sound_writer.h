// The recorder: one WAV file per transmission, received audio ("S") and the
// gateway's own transmissions ("R") told apart by a letter in the file name,
// in a directory tree by date. Each file is announced when it is closed and
// may be handed to a configured script.
//
// The protocol thread feeds it through the three calls of TJIXRecorderFeed,
// which only queue commands and wake the recorder thread; all file work
// happens on the recorder thread, so a slow disk never holds up the protocol.
//
// Files: the 44-byte header of 8000 Hz, 16-bit, one-channel PCM, then the
// audio bytes unchanged. A recording never replaces another file: the file is
// created only if its name is free, and a name taken already gets a suffix
// ("..._1.wav").
//
// A recording survives the process that writes it being killed or crashing
// (not a power cut: nothing is forced out of the page cache). The header is
// written with the file, and audio waits in memory for at most
// SYNC_INTERVAL_MS before it goes to disk with the header's sizes brought up
// to date, so the file always reads as a whole WAV and loses at most its
// last second. That costs one write of the audio and one of the header a
// second; the close writes what is left and the final header.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "audio/nuv_jix_sound_writer_q.h"
#include "foundation/nuv_clock.h"
#include "foundation/nuv_fileutils.h"
#include "foundation/nuv_thread.h"
#include "foundation/nuv_waiter2_socket.h"
#include "link/nuv_jix_recorder_feed.h"
#include "settings/nuv_jix_setup.h"

class TJIXSoundWriter : public TNuvThread, public TJIXRecorderFeed {
 public:
  static constexpr size_t OUTPUT_BUFFER_SIZE = 65536;
  static constexpr size_t WAV_HEADER_SIZE = 44;
  // The idle sleep; the thread is woken by every queued command.
  static constexpr uint32_t IDLE_WAIT_MS = 80000000;
  // Suffixes tried when a recording's name is taken already.
  static constexpr int MAX_NAME_SUFFIX = 999;
  // The longest that audio of an open recording stays in memory only.
  static constexpr uint32_t SYNC_INTERVAL_MS = 1000;

  // Copies the [Recorder] settings and the write directory of [System] (the
  // recordings' directory and the script are taken relative to it). Now gives
  // the local date and time that names the files (the clock when empty).
  // Clock gives the milliseconds that time the writes to disk (GetTickMs when
  // empty); it is read on the threads that queue commands and on the recorder
  // thread. The thread is not started yet: assign the events, then call
  // Start().
  TJIXSoundWriter(const TJIXWriterCfgParams& Cfg, const TJIXSystemParameters& System,
                  TDateTimeSource Now = {}, TTickSource Clock = {});
  // Stops the thread and waits for it (an open recording is closed by the
  // thread); commands still queued are freed unserved.
  ~TJIXSoundWriter() override;

  // Protocol thread: queues the start of a recording when recording is
  // enabled and the direction (DIR_OWN_TX, DIR_RECEIVED) is one the settings
  // want; nothing otherwise.
  void StartRecording(uint8_t Direction, const UnicodeString& BandChannel,
                      const UnicodeString& Description, const UnicodeString& Name,
                      const UnicodeString& City, const UnicodeString& Country) override;
  // Protocol thread: queues a copy of Len bytes when recording is enabled.
  // Blocks longer than TJIXSoundWriterQueue::MAX_DATA_LENGTH are refused (not
  // read) and reported by the recorder thread.
  void WriteData(const void* Buffer, int32_t Len) override;
  // Protocol or manager thread: queues the end of the recording (also when
  // recording is disabled).
  void StopRecording() override;

  // Asks the thread to end and wakes it.
  void StopThread() noexcept;

  // True once the thread body has begun.
  bool ExecuteStarted() const noexcept {
    return f_ExecuteStarted.load(std::memory_order_acquire) != 0;
  }
  bool Enabled() const noexcept { return f_Enabled; }
  // The directory the date subdirectories go below, with a trailing "/".
  const UnicodeString& BaseDir() const noexcept { return f_BaseDir; }
  int32_t QueuedCommands() const { return f_Queue.Count(); }

  // Raised on the recorder thread with the full name of a closed recording.
  std::function<void(const UnicodeString& FileName)> OnFileWritten;
  // Raised on the recorder thread with the message of a failed command.
  std::function<void(const UnicodeString& Msg)> OnError;

 protected:
  void Execute() override;

 private:
  void Serve(const TJIXSoundWriterRec& rec);
  void OpenRecording(const TJIXSoundWriterRec& rec);
  void WriteBlock(const TJIXSoundWriterRec& rec);
  // Closes an open recording: flushes, patches the header with the audio
  // bytes the file holds, announces it and starts the script. Raises the
  // first failure after doing all it can; the recording is closed in any case.
  void CloseRecording();
  // Closes after a failure, reporting what the close itself raises.
  void CloseReportingErrors() noexcept;
  void AppendBytes(const void* data, size_t count);
  [[nodiscard]] int FlushBuffer() noexcept;
  // With the queue empty: puts the audio still in memory on disk when it has
  // waited SYNC_INTERVAL_MS; gives how long the thread may sleep.
  uint32_t SyncWhenDue(TTickMs now);
  // Writes the buffer and the header with the sizes of all audio so far;
  // a failure closes the recording and is raised.
  void SyncToDisk(TTickMs now);
  void StartScript();
  UnicodeString SubdirFor(const TNuvDateTime& t) const;
  void ReportError(const UnicodeString& msg) noexcept;
  void ReportCurrentException() noexcept;

  // Settings, fixed at construction.
  const bool f_Enabled;
  const TJIXRecDir f_Direction;
  const TJIXFileFormat f_FileNameFormat;
  const TJIXWriterSubdirMode f_SubdirMode;
  const UnicodeString f_Script;
  const UnicodeString f_WriteDir;
  const UnicodeString f_BaseDir;
  const TDateTimeSource f_Now;
  const TTickSource f_Clock;

  TWaiter2Socket f_Waiter{0};
  TJIXSoundWriterQueue f_Queue;
  std::vector<uint8_t> f_Buffer;
  size_t f_BufferUsed = 0;

  // The open recording; the recorder thread's own.
  uint8_t f_RecDirection = 0;  // 0 none, 1 radio, 2 server
  char f_Letter = 0;
  std::array<UnicodeString, 5> f_Texts;
  AnsiString f_FileName;
  UnicodeString f_FileNameU;
  TNuvFile f_File;
  uint64_t f_BytesWritten = 0;
  std::array<uint8_t, WAV_HEADER_SIZE> f_Header{};
  // Audio not yet described on disk, and the tick of its oldest block; the
  // tick of the last write to disk (or of the open).
  bool f_Unsynced = false;
  TTickMs f_UnsyncedSince = 0;
  TTickMs f_LastSync = 0;

  std::atomic<uint8_t> f_ExecuteStarted{0};
};

// The header of a recording holding dataBytes of audio.
std::array<uint8_t, TJIXSoundWriter::WAV_HEADER_SIZE> JIXRecordingHeader(uint32_t dataBytes);
