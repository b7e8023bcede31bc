// The recorder's command queue: what the protocol thread hands to the
// recorder thread. Each command is one record owned by the queue until it is
// taken, and whatever is still queued is freed with the queue.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/nuv_fifo_ts.h"
#include "foundation/nuv_types.h"

enum class TJIXSoundWriterCommand : uint8_t { Open = 0, Data = 1, Close = 2 };

// One command. The fields of the other commands stay empty.
struct TJIXSoundWriterRec {
  TJIXSoundWriterCommand Command = TJIXSoundWriterCommand::Close;
  // Open and data: the recorder's millisecond clock when the command was
  // queued (the time the audio arrived), which times the writes to disk.
  TTickMs Tick = 0;
  // Open: 0 the gateway's own transmission from the radio, 1 audio received
  // from the server; and the talker's five texts.
  uint8_t Direction = 0;
  UnicodeString BandChannel;
  UnicodeString Description;
  UnicodeString Name;
  UnicodeString City;
  UnicodeString Country;
  // Data: the length asked for. Up to MAX_DATA_LENGTH the bytes are in Data;
  // a longer block is refused: Data stays empty and the recorder reports it.
  int32_t Length = 0;
  std::vector<uint8_t> Data;
};

class TJIXSoundWriterQueue {
 public:
  static constexpr int32_t ITEMS_PER_BLOCK = 128;
  // The longest audio block a data command carries.
  static constexpr int32_t MAX_DATA_LENGTH = 3200;

  TJIXSoundWriterQueue();
  TJIXSoundWriterQueue(const TJIXSoundWriterQueue&) = delete;
  TJIXSoundWriterQueue& operator=(const TJIXSoundWriterQueue&) = delete;

  void PushOpen(uint8_t Direction, const UnicodeString& BandChannel,
                const UnicodeString& Description, const UnicodeString& Name,
                const UnicodeString& City, const UnicodeString& Country, TTickMs Tick = 0);
  // Copies Len bytes. Len below 1 (or no buffer) queues a length of 0; Len
  // above MAX_DATA_LENGTH queues the refused length and reads nothing.
  void PushData(const void* Buffer, int32_t Len, TTickMs Tick = 0);
  void PushClose();

  // The oldest command, or null.
  std::unique_ptr<TJIXSoundWriterRec> Pop();
  // Frees every queued command.
  void Clear();
  int32_t Count() const;

 private:
  void Push(std::unique_ptr<TJIXSoundWriterRec> rec);

  TFifoOwning<TJIXSoundWriterRec> f_Fifo;
};
