/*
 * Keeps the stream's address and clears any earlier stop request.
 */
#include "audio/nuv_sound_file.h"

void TSoundReader::Open(TStream& stream) {
  f_Stream = &stream;
  f_Stop.store(0, std::memory_order_release);
}
