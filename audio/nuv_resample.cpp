/*
 * Converts blocks of 16-bit mono samples from one rate to another through either libresample or
 * libsamplerate, chosen by quality. ResampleConverterOpen picks the library and stores its state
 * in a TResampleConverter; TryResampleInt16 then widens each block to float, runs the library and
 * rounds the result back to 16 bits. Filter history lives in that state between calls, so the
 * blocks of one signal must go through the same converter in order. The libresample core sits
 * behind a tagged handle whose functions turn bad arguments into error codes.
 */
#include "audio/nuv_resample.h"

#include <libresample.h>

#include <new>

// Owns the core from a successful open until resample_close. The factor range is kept so that each
// process call can be checked before it reaches the core.
struct TResampleHandle {
  double MinFactor;
  double MaxFactor;
  void* Core;
  uint32_t Tag;
};

namespace {

constexpr uint32_t kHandleTag = 0x4A585253u;  // "JXRS"

// A library's message text, widened byte by byte.
UnicodeString AsciiToText(const char* s) { return s != nullptr ? AnsiToUnicodeRaw(s) : UnicodeString(); }

// The tag is read through the pointer, so h must be null or point to readable memory.
bool IsValidHandle(const TResampleHandle* h) noexcept {
  return h != nullptr && h->Tag == kHandleTag && h->Core != nullptr;
}

// Nearest integer, halves to even, for |v| < 2^22: adding and removing
// 1.5 x 2^23 rounds in the default rounding mode without a library call.
inline int32_t RoundSmall(float v) noexcept {
  // Floats between 2^23 and 2^24 are spaced 1 apart, so the addition itself drops the fraction:
  // 2.5 gives 12582914.5, which rounds to the even 12582914 and leaves 2, while 3.5 leaves 4.
  // Compiler options that let float sums be reordered would cancel the two constants and lose the
  // rounding.
  return static_cast<int32_t>((v + 12582912.0f) - 12582912.0f);
}

}  // namespace

// ---------------------------------------------------------------------------

int resample_open(int highQuality, TResampleHandle** handle, double minFactor,
                  double maxFactor) noexcept {
  // Written as a negated comparison so that NaN is refused as well as zero and negative values.
  if (!(minFactor > 0.0)) return RESAMPLE_INVALID_MIN_FACTOR;
  if (!(maxFactor > 0.0)) return RESAMPLE_INVALID_MAX_FACTOR;
  // Equal limits are allowed; ResampleConverterOpen passes the same ratio for both.
  if (maxFactor < minFactor) return RESAMPLE_INVALID_FACTORS;
  if (handle == nullptr) return RESAMPLE_INVALID_HANDLE;
  auto* h = new (std::nothrow) TResampleHandle{minFactor, maxFactor, nullptr, 0};
  if (h == nullptr) return RESAMPLE_OUT_OF_MEMORY;
  // The three arguments select the library's function; the four-argument overload is the one
  // defined here.
  h->Core = ::resample_open(highQuality, minFactor, maxFactor);
  if (h->Core == nullptr) {
    delete h;
    return RESAMPLE_OUT_OF_MEMORY;
  }
  // Tagged only once the core exists, and *handle is written only on success, so a failed open
  // leaves the caller's variable as it was.
  h->Tag = kHandleTag;
  *handle = h;
  return RESAMPLE_SUCCESS;
}

int resample_process(TResampleHandle* handle, double factor, const float* inBuffer, int inBufferLen,
                     int lastFlag, int* inBufferUsed, float* outBuffer, int outBufferLen,
                     int* error) noexcept {
  int dummyError = 0;
  int dummyUsed = 0;
  if (error == nullptr) error = &dummyError;
  if (inBufferUsed == nullptr) inBufferUsed = &dummyUsed;
  *inBufferUsed = 0;
  if (!IsValidHandle(handle)) {
    *error = RESAMPLE_INVALID_HANDLE;
    return -1;
  }
  // NaN fails both comparisons, so it is refused here too.
  if (!(factor >= handle->MinFactor && factor <= handle->MaxFactor)) {
    *error = RESAMPLE_INVALID_FACTOR;
    return -1;
  }
  // A missing buffer or negative length counts as empty, so a call without input can still collect
  // output that waits in the core.
  if (inBufferLen < 0 || inBuffer == nullptr) inBufferLen = 0;
  if (outBufferLen < 0 || outBuffer == nullptr) outBufferLen = 0;
  // The core only reads its input.
  const int n = ::resample_process(handle->Core, factor, const_cast<float*>(inBuffer), inBufferLen,
                                   lastFlag, inBufferUsed, outBuffer, outBufferLen);
  if (n < 0) {
    *error = RESAMPLE_OUTPUT_OVERFLOW;
    return -1;
  }
  *error = RESAMPLE_SUCCESS;
  return n;
}

int resample_close(TResampleHandle** handle) noexcept {
  if (handle == nullptr || !IsValidHandle(*handle)) return RESAMPLE_INVALID_HANDLE;
  TResampleHandle* h = *handle;
  ::resample_close(h->Core);
  // Core and tag are cleared before the memory is released, and the caller's variable is emptied
  // after, so a second close through that variable returns RESAMPLE_INVALID_HANDLE.
  h->Core = nullptr;
  h->Tag = 0;
  delete h;
  *handle = nullptr;
  return RESAMPLE_SUCCESS;
}

const char* resample_error_text(int code) noexcept {
  switch (code) {
    case RESAMPLE_SUCCESS:
      return "Success";
    case RESAMPLE_INVALID_HANDLE:
      return "Invalid handle";
    case RESAMPLE_OUT_OF_MEMORY:
      return "Out of memory";
    case RESAMPLE_INVALID_MIN_FACTOR:
      return "Invalid min factor";
    case RESAMPLE_INVALID_MAX_FACTOR:
      return "Invalid max factor";
    case RESAMPLE_INVALID_FACTORS:
      return "Invalid factors";
    case RESAMPLE_INVALID_FACTOR:
      return "Invalid factor";
    case RESAMPLE_OUTPUT_OVERFLOW:
      return "Output array overflow";
    default:
      return "Unknown error";
  }
}

UnicodeString ResamplerErrorText(int code) {
  return AsciiToText(resample_error_text(code));
}

// ---------------------------------------------------------------------------

void Int16ToFloat(const int16_t* source, float* dest, int32_t count) noexcept {
  // Each 16-bit value fits a float exactly, so nothing is lost here.
  for (int32_t i = 0; i < count; ++i) dest[i] = static_cast<float>(source[i]);
}

void FloatToInt16Clip(const float* source, int16_t* dest, int32_t count) noexcept {
  for (int32_t i = 0; i < count; ++i) {
    const float v = source[i];
    int32_t r;
    // Clipping comes before rounding, which keeps the value within RoundSmall's range. NaN fails
    // both limit tests and v == v, and so ends as 0.
    if (v < -32767.0f) {
      r = -32767;
    } else if (v > 32767.0f) {
      r = 32767;
    } else if (v == v) {
      r = RoundSmall(v);
    } else {
      r = 0;
    }
    dest[i] = static_cast<int16_t>(r);
  }
}

void FloatToInt16Scaled(const float* source, int16_t* dest, int32_t count) noexcept {
  for (int32_t i = 0; i < count; ++i) {
    // Full scale is 32768: 0.5 becomes 16384 and -1.0 becomes -32768, but 1.0 becomes 32768, one
    // too many for 16 bits, and is held at 32767.
    const float v = source[i] * 32768.0f;
    int32_t r;
    if (v >= 32767.0f) {
      r = 32767;
    } else if (v <= -32768.0f) {
      r = -32768;
    } else if (v == v) {
      r = RoundSmall(v);
    } else {
      r = 0;
    }
    dest[i] = static_cast<int16_t>(r);
  }
}

// ---------------------------------------------------------------------------

void FreeResampler(SRC_STATE*& state) noexcept {
  if (state != nullptr) src_delete(state);
  state = nullptr;
}

int src_data_set(SRC_DATA* data, const float* input, float* output, long inputFrames, double ratio,
                 long outputFrames, bool endOfInput) noexcept {
  if (data == nullptr) return 3;
  data->data_in = input;
  data->data_out = output;
  data->input_frames = inputFrames;
  data->output_frames = outputFrames;
  // Cleared so that counts from an earlier block cannot be taken for results of this one.
  data->input_frames_used = 0;
  data->output_frames_gen = 0;
  data->end_of_input = endOfInput ? 1 : 0;
  data->src_ratio = ratio;
  return 0;
}

int src_data_get(const SRC_DATA* data, long* inputFramesUsed,
                 long* outputFramesGenerated) noexcept {
  if (data == nullptr) return 3;
  if (inputFramesUsed != nullptr) *inputFramesUsed = data->input_frames_used;
  if (outputFramesGenerated != nullptr) *outputFramesGenerated = data->output_frames_gen;
  return 0;
}

// ---------------------------------------------------------------------------

const TResampleMode ResampleModes[4] = {
    {RESAMPLE_KIND_SRC, SRC_ZERO_ORDER_HOLD},
    {RESAMPLE_KIND_SRC, SRC_LINEAR},
    {RESAMPLE_KIND_RESAMPLER, 0},
    {RESAMPLE_KIND_SRC, SRC_SINC_FASTEST},
};

TResampleMode ResampleModeOf(TJIXQuality quality) noexcept {
  const auto q = static_cast<uint8_t>(quality);
  // Guards the table index against a quality value cast from an out-of-range number.
  if (q >= 4) return {RESAMPLE_KIND_NONE, 0};
  return ResampleModes[q];
}

double ResampleRatio(int32_t outputRate, int32_t inputRate) noexcept {
  // The float division fixes the ratio to single precision before widening: 8000 / 16000 is
  // exactly 0.5, but 8000 / 11025 is the nearest float, not the nearest double.
  return static_cast<double>(static_cast<float>(outputRate) / static_cast<float>(inputRate));
}

TResampleConverter::~TResampleConverter() {
  ResampleConverterClose(*this);
}

void ResampleConverterClose(TResampleConverter& conv) noexcept {
  // Each library's state is released only if present, so closing twice, or closing a converter
  // that was never opened, is harmless.
  if (conv.Handle != nullptr) (void)resample_close(&conv.Handle);
  conv.Handle = nullptr;
  FreeResampler(conv.Src);
  conv.Kind = RESAMPLE_KIND_NONE;
}

void ResampleConverterOpen(TResampleConverter& conv, TJIXQuality quality, double ratio) {
  // Closing first sets the kind to none. If a step below throws, the converter stays that way and
  // TryResampleInt16 returns -1.
  ResampleConverterClose(conv);
  const TResampleMode mode = ResampleModeOf(quality);
  if (mode.Kind == RESAMPLE_KIND_RESAMPLER) {
    // With both limits equal to ratio, the handle accepts exactly that factor, the one
    // TryResampleInt16 passes from conv.Ratio.
    const int rc = resample_open(mode.Param, &conv.Handle, ratio, ratio);
    if (rc != RESAMPLE_SUCCESS) {
      conv.Handle = nullptr;
      throw EResampleError(u"resample_open: " + ResamplerErrorText(rc));
    }
  } else if (mode.Kind == RESAMPLE_KIND_SRC) {
    int err = 0;
    // One channel, so frames and samples are the same count throughout.
    conv.Src = src_new(mode.Param, 1, &err);
    if (conv.Src == nullptr) {
      throw EResampleError(u"SRC_new: " + AsciiToText(src_strerror(err)));
    }
  } else {
    throw EResampleError(u"Resample mode {3}");
  }
  // Set last, because the kind is what tells TryResampleInt16 that the state is ready.
  conv.Kind = mode.Kind;
  conv.Param = mode.Param;
  conv.Ratio = ratio;
}

int TryResampleInt16(TResampleConverter& conv, const int16_t* in, int32_t inCount, float* inFloat,
                     float* outFloat, int16_t* out, int32_t outCapacity, int32_t& used,
                     int32_t& generated) noexcept {
  used = 0;
  generated = 0;
  if (inCount < 0) inCount = 0;
  if (outCapacity < 0) outCapacity = 0;
  if (conv.Kind == RESAMPLE_KIND_RESAMPLER) {
    // This path keeps sample units from end to end, so FloatToInt16Clip must undo it, not the
    // scaled version.
    Int16ToFloat(in, inFloat, inCount);
    int err = 0;
    int inUsed = 0;
    // The last flag stays 0 because more blocks may follow. The core may take less than inCount,
    // so the caller must offer the samples after used again.
    const int n = resample_process(conv.Handle, conv.Ratio, inFloat, inCount, 0, &inUsed, outFloat,
                                   outCapacity, &err);
    if (n < 0) return err;
    FloatToInt16Clip(outFloat, out, n);
    used = inUsed;
    generated = n;
    return 0;
  }
  if (conv.Kind == RESAMPLE_KIND_SRC) {
    // libsamplerate's helper divides by 32768, which FloatToInt16Scaled multiplies back; mixing
    // the two paths' conversions would change the volume by that factor.
    src_short_to_float_array(in, inFloat, inCount);
    (void)src_data_set(&conv.Data, inFloat, outFloat, inCount, conv.Ratio, outCapacity, false);
    const int err = src_process(conv.Src, &conv.Data);
    if (err != 0) return err;
    long inUsed = 0;
    long outGen = 0;
    (void)src_data_get(&conv.Data, &inUsed, &outGen);
    FloatToInt16Scaled(outFloat, out, static_cast<int32_t>(outGen));
    // Narrowing is harmless: neither count exceeds the 32-bit inCount or outCapacity given above.
    used = static_cast<int32_t>(inUsed);
    generated = static_cast<int32_t>(outGen);
    return 0;
  }
  return -1;
}

UnicodeString ResampleConverterErrorText(const TResampleConverter& conv, int code) {
  // The two libraries number their errors separately, so a code has meaning only with the
  // converter's kind. The -1 of an unopened converter takes the other branch and gives "Unknown
  // error".
  if (conv.Kind == RESAMPLE_KIND_SRC) return AsciiToText(src_strerror(code));
  return ResamplerErrorText(code);
}
