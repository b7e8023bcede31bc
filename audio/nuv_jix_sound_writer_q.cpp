/*
 * Turns each recorder call into one heap-allocated record and passes it through a FIFO, so a
 * recording's open, data and close commands come out in the order they were pushed. Audio bytes
 * are copied on the way in, so the caller may reuse its buffer once the push returns.
 */
#include "audio/nuv_jix_sound_writer_q.h"

#include <cstring>
#include <utility>

TJIXSoundWriterQueue::TJIXSoundWriterQueue() : f_Fifo(ITEMS_PER_BLOCK) {}

void TJIXSoundWriterQueue::Push(std::unique_ptr<TJIXSoundWriterRec> rec) {
  f_Fifo.Push(std::move(rec));
}

void TJIXSoundWriterQueue::PushOpen(uint8_t Direction, const UnicodeString& BandChannel,
                                    const UnicodeString& Description, const UnicodeString& Name,
                                    const UnicodeString& City, const UnicodeString& Country,
                                    TTickMs Tick) {
  auto rec = std::make_unique<TJIXSoundWriterRec>();
  rec->Command = TJIXSoundWriterCommand::Open;
  rec->Tick = Tick;
  rec->Direction = Direction;
  rec->BandChannel = BandChannel;
  rec->Description = Description;
  rec->Name = Name;
  rec->City = City;
  rec->Country = Country;
  Push(std::move(rec));
}

void TJIXSoundWriterQueue::PushData(const void* Buffer, int32_t Len, TTickMs Tick) {
  auto rec = std::make_unique<TJIXSoundWriterRec>();
  rec->Command = TJIXSoundWriterCommand::Data;
  rec->Tick = Tick;
  // A negative Len or a null Buffer becomes 0; the record is still queued, and WriteBlock ignores
  // it because Data is empty.
  rec->Length = Len < 1 || Buffer == nullptr ? 0 : Len;
  // A refused block is not read at all.
  if (rec->Length > 0 && rec->Length <= MAX_DATA_LENGTH) {
    // A Len of 3200 is copied whole; 3201 keeps its Length but leaves Data empty, which makes
    // WriteBlock throw.
    rec->Data.resize(static_cast<size_t>(rec->Length));
    std::memcpy(rec->Data.data(), Buffer, rec->Data.size());
  }
  Push(std::move(rec));
}

void TJIXSoundWriterQueue::PushClose() {
  auto rec = std::make_unique<TJIXSoundWriterRec>();
  rec->Command = TJIXSoundWriterCommand::Close;
  Push(std::move(rec));
}

std::unique_ptr<TJIXSoundWriterRec> TJIXSoundWriterQueue::Pop() { return f_Fifo.Pop(); }

void TJIXSoundWriterQueue::Clear() { f_Fifo.Clear(); }

int32_t TJIXSoundWriterQueue::Count() const { return f_Fifo.Count(); }
