/*
 * Keeps one libgsm state from construction to destruction and runs it twice per block, so blocks
 * must be passed in stream order.
 */
#include "link/nuv_gsmprocessor.h"

#include <gsm.h>

TGSM49Processor::TGSM49Processor() {
  gsm g = gsm_create();
  if (g == nullptr) throw EGSMProcessorCanNotCreateContext();
  int one = 1;
  if (gsm_option(g, GSM_OPT_WAV49, &one) < 0 || gsm_option(g, GSM_OPT_FRAME_CHAIN, &one) < 0) {
    // The destructor does not run when the constructor throws, so the state is freed here.
    gsm_destroy(g);
    throw EGSMProcessorInvalidOperation();
  }
  f_Handle = g;
}

TGSM49Processor::~TGSM49Processor() { gsm_destroy(static_cast<gsm>(f_Handle)); }

bool TGSM49Processor::DecodeBlock(const uint8_t* block, int16_t* samples) noexcept {
  gsm g = static_cast<gsm>(f_Handle);
  // libgsm's prototypes take non-const pointers but never write the input.
  auto* in = const_cast<gsm_byte*>(block);
  if (gsm_decode(g, in, samples) != 0) return false;
  // The first call took 33 bytes and kept the spare half byte for this 32-byte frame.
  return gsm_decode(g, in + 33, samples + FRAME_SAMPLES) == 0;
}

void TGSM49Processor::EncodeBlock(const int16_t* samples, uint8_t* block) noexcept {
  gsm g = static_cast<gsm>(f_Handle);
  auto* in = const_cast<gsm_signal*>(samples);
  gsm_encode(g, in, block);
  gsm_encode(g, in + FRAME_SAMPLES, block + 32);
}
