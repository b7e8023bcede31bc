// Sample-rate conversion between a device or file rate and the program's
// 8000 Hz, and the conversions between 16-bit samples and floats.
//
// Each quality selects a converter: libsamplerate's zero-order hold (NONE),
// linear (LOW) or fastest sinc (HIGH) converter, or the medium-quality
// resampler (MEDIUM) over the libresample filter core, whose interface below
// reports every failure as an error code.
#pragma once

#include <samplerate.h>

#include <cstdint>

#include "foundation/nuv_types.h"
#include "settings/nuv_jix_cfg_tables.h"

NUV_DECLARE_EXCEPTION(EResampleError, Exception);

// ---------------------------------------------------------------------------
// Medium-quality resampler.

// Error codes of the resampler interface.
constexpr int RESAMPLE_SUCCESS = 0;
constexpr int RESAMPLE_INVALID_HANDLE = 1;
constexpr int RESAMPLE_OUT_OF_MEMORY = 2;
constexpr int RESAMPLE_INVALID_MIN_FACTOR = 3;
constexpr int RESAMPLE_INVALID_MAX_FACTOR = 4;
constexpr int RESAMPLE_INVALID_FACTORS = 5;
constexpr int RESAMPLE_INVALID_FACTOR = 6;
constexpr int RESAMPLE_OUTPUT_OVERFLOW = 7;

// Opaque; starts with the minimum and maximum factor, ends with a validity tag.
struct TResampleHandle;

// Opens a resampler for factors in [minFactor, maxFactor] (highQuality 0:
// 11 zero crossings, else 35). 3: minFactor <= 0, 4: maxFactor <= 0, 5:
// maxFactor < minFactor, 2: out of memory (nothing is left allocated).
int resample_open(int highQuality, TResampleHandle** handle, double minFactor,
                  double maxFactor) noexcept;
// Consumes up to inBufferLen values into the filter history and returns up to
// outBufferLen output values (those it cannot hand out yet wait for the next
// call), or -1 with *error set: 1 bad handle, 6 factor outside the handle's
// range, 7 internal output buffer overflow. *error is 0 on success.
int resample_process(TResampleHandle* handle, double factor, const float* inBuffer, int inBufferLen,
                     int lastFlag, int* inBufferUsed, float* outBuffer, int outBufferLen,
                     int* error) noexcept;
// Frees the handle and empties the variable; 1 for a missing or bad handle.
int resample_close(TResampleHandle** handle) noexcept;
// "Success", "Invalid handle", ... ; "Unknown error" for any other code.
const char* resample_error_text(int code) noexcept;

// The resampler's text for code as text.
UnicodeString ResamplerErrorText(int code);

// ---------------------------------------------------------------------------
// Sample conversions.

// Unscaled: -32768..32767.
void Int16ToFloat(const int16_t* source, float* dest, int32_t count) noexcept;
// Below -32767.0 gives -32767, above 32767.0 gives 32767, otherwise the
// nearest integer, halves to even (-32768 is never produced).
void FloatToInt16Clip(const float* source, int16_t* dest, int32_t count) noexcept;
// Full-scale floats (-1..1) to samples, saturating at -32768 and 32767 and
// rounding to the nearest integer, halves to even: the same results as
// libsamplerate's src_float_to_short_array. A float that is not a number
// gives 0.
void FloatToInt16Scaled(const float* source, int16_t* dest, int32_t count) noexcept;

// ---------------------------------------------------------------------------
// libsamplerate helpers.

// Deletes the state when there is one and empties the variable.
void FreeResampler(SRC_STATE*& state) noexcept;
// Fill and read a request record; 3 when data is missing, else 0.
int src_data_set(SRC_DATA* data, const float* input, float* output, long inputFrames, double ratio,
                 long outputFrames, bool endOfInput) noexcept;
int src_data_get(const SRC_DATA* data, long* inputFramesUsed, long* outputFramesGenerated) noexcept;

// ---------------------------------------------------------------------------
// Converter per quality, and one converter in use.

constexpr uint8_t RESAMPLE_KIND_NONE = 0;       // no converter
constexpr uint8_t RESAMPLE_KIND_RESAMPLER = 1;  // medium-quality resampler
constexpr uint8_t RESAMPLE_KIND_SRC = 2;        // libsamplerate

struct TResampleMode {
  uint8_t Kind;
  int32_t Param;  // resampler: HighQuality; libsamplerate: converter type
};
// Indexed by TJIXQuality: NONE zero-order hold, LOW linear, MEDIUM resampler
// (normal quality), HIGH fastest sinc.
extern const TResampleMode ResampleModes[4];
// The row of a quality; kind 0 for a value outside the table.
TResampleMode ResampleModeOf(TJIXQuality quality) noexcept;

// Output rate / input rate in single precision, kept as a double.
double ResampleRatio(int32_t outputRate, int32_t inputRate) noexcept;

struct TResampleConverter {
  uint8_t Kind = RESAMPLE_KIND_NONE;
  SRC_STATE* Src = nullptr;
  SRC_DATA Data{};
  TResampleHandle* Handle = nullptr;
  int32_t Param = 0;
  double Ratio = 1.0;

  TResampleConverter() = default;
  TResampleConverter(const TResampleConverter&) = delete;
  TResampleConverter& operator=(const TResampleConverter&) = delete;
  ~TResampleConverter();
};

// Closes the converter in use (if any); the kind becomes 0.
void ResampleConverterClose(TResampleConverter& conv) noexcept;
// Closes the old converter and sets up the quality's converter for ratio.
// Raises EResampleError: "resample_open: " + the resampler's text,
// "SRC_new: " + libsamplerate's text, or "Resample mode {3}" for a quality
// without a converter.
void ResampleConverterOpen(TResampleConverter& conv, TJIXQuality quality, double ratio);

// Converts one buffer of samples, not as the last one:
// resampler: Int16ToFloat, resample_process, FloatToInt16Clip;
// libsamplerate: src_short_to_float_array, src_process, FloatToInt16Scaled.
// inFloat holds inCount values and outFloat outCapacity values (work space);
// out[0 .. generated) receives the result. Returns 0, the resampler's or
// libsamplerate's error code (see ResampleConverterErrorText), or -1 when
// no converter is set up. On an error used and generated are 0.
int TryResampleInt16(TResampleConverter& conv, const int16_t* in, int32_t inCount, float* inFloat,
                     float* outFloat, int16_t* out, int32_t outCapacity, int32_t& used,
                     int32_t& generated) noexcept;
// The text of a code returned for this converter's kind.
UnicodeString ResampleConverterErrorText(const TResampleConverter& conv, int code);
