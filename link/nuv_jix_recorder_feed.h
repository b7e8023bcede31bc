// What the protocol thread hands to the recorder: the start of a recording
// with the talker's texts, 640-byte audio blocks, and the end. The recorder
// lives above the link layer, so the protocol sees it only through this
// interface; every call merely queues work and returns at once.
#pragma once

#include <cstdint>

#include "foundation/nuv_types.h"

class TJIXRecorderFeed {
 public:
  // Direction of a recording: the gateway's own transmission from the radio,
  // or audio received from the server.
  static constexpr uint8_t DIR_OWN_TX = 0;
  static constexpr uint8_t DIR_RECEIVED = 1;

  virtual ~TJIXRecorderFeed() = default;
  virtual void StartRecording(uint8_t Direction, const UnicodeString& BandChannel,
                              const UnicodeString& Description, const UnicodeString& Name,
                              const UnicodeString& City, const UnicodeString& Country) = 0;
  virtual void WriteData(const void* Buffer, int32_t Len) = 0;
  virtual void StopRecording() = 0;
};
