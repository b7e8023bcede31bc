// The RIFF/WAVE header walker that the PCM and GSM readers share, and the
// probe that tells which reader a file needs.
//
// Every header byte kept (the RIFF header, the WAVE id, each chunk header and
// the bodies of "fmt " and "fact") goes into a fixed 128-byte buffer; other
// chunks before "data" are skipped in the stream with their pad byte. The
// walk ends at "data": the audio is exactly the data chunk (clamped to what
// the stream holds), so chunks after it (LIST, id3) are never played.
#pragma once

#include <cstdint>

#include "audio/nuv_sound_file.h"
#include "foundation/nuv_types.h"

NUV_DECLARE_EXCEPTION(EWaveFileError, Exception);
NUV_DECLARE_EXCEPTION(EWaveFileErrorNotRiff, EWaveFileError);
NUV_DECLARE_EXCEPTION(EWaveFileErrorNotWave, EWaveFileError);
NUV_DECLARE_EXCEPTION(EWaveFileErrorWaveCorrupted, EWaveFileError);
NUV_DECLARE_EXCEPTION(EWaveFileErrorHeaderIsTooLong, EWaveFileError);

constexpr int32_t WAVE_FORMAT_PCM = 0x0001;
constexpr int32_t WAVE_FORMAT_GSM610 = 0x0031;
constexpr int32_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

class TWaveFile : public TSoundReader {
 public:
  static constexpr int32_t HEADER_CAPACITY = 128;

  TWaveFile() = default;

  // From the "fmt " body; the first four raise "File is not opened" before
  // Open. A field the body is too short for reads as 0.
  int32_t _get_Channels() override;
  uint32_t _get_SampleRate() override;
  int32_t _get_FormatTag() override;
  // Bits per sample shr 3.
  int32_t _get_BytesPerSample() override;
  int32_t _get_BlockAlign() override;
  // Raise "<class>.<operation>: no implementation" here.
  int32_t _get_BytesPerBlock() override;
  int32_t _get_SamplesPerBlock() override;
  int32_t ReadBlocks(void* dest, int32_t count) override;
  // Accepts any header.
  void CheckHeader() override {}

  // "already opened" when open. Walks the header (see the top of this file),
  // calls CheckHeader and leaves the stream at the first audio byte. Every
  // header problem raises; the reader then stays closed.
  void Open(TStream& stream) override;
  void Close() override { f_Opened = false; }

  bool IsOpened() const noexcept { return f_Opened; }
  // Header details for the readers' checks (valid during and after Open).
  int32_t FmtSize() const noexcept { return f_FmtSize; }
  int32_t BitsPerSample() const noexcept { return FmtU16(14); }
  bool HasFact() const noexcept { return f_FactBodyAt >= 0; }
  int32_t FactSize() const noexcept { return f_FactSize; }
  uint32_t FactValue() const noexcept;
  // The sub-format code of a WAVE_FORMAT_EXTENSIBLE header whose sub-format
  // GUID is one of the standard ones; 0 for anything else.
  int32_t ExtensibleSubFormat() const noexcept;
  // Audio bytes of the data chunk not read yet.
  int64_t DataLeft() const noexcept { return f_DataLeft; }

 protected:
  // Little-endian fields of the "fmt " body; 0 past its end.
  uint16_t FmtU16(int32_t offset) const noexcept;
  uint32_t FmtU32(int32_t offset) const noexcept;
  // Reads up to count audio bytes, never past the data chunk; 0 at its end.
  int32_t ReadData(void* buffer, int32_t count);
  // The class name in the no-implementation texts.
  virtual const char* ReaderName() const noexcept { return "TWaveFile"; }
  [[noreturn]] void RaiseNoImplementation(const char* operation) const;
  void RequireOpened() const;

 private:
  // Appends n bytes from the stream to the header buffer; its offset.
  int32_t ReadHeaderBytes(uint32_t n);
  void SkipBytes(uint32_t n);
  uint32_t HeaderU32(int32_t at) const noexcept;

  uint8_t f_Header[HEADER_CAPACITY] = {};
  int32_t f_HeaderUsed = 0;
  int32_t f_FmtHeaderAt = -1;
  int32_t f_FmtBodyAt = -1;
  int32_t f_FmtSize = 0;
  int32_t f_FactHeaderAt = -1;
  int32_t f_FactBodyAt = -1;
  int32_t f_FactSize = 0;
  int32_t f_DataHeaderAt = -1;
  int64_t f_DataLeft = 0;
  bool f_Opened = false;
};

// ---------------------------------------------------------------------------
// Probe.

constexpr int32_t SOUND_PROBE_UNKNOWN = 0;     // no readable header, or no usable format
constexpr int32_t SOUND_PROBE_RATE = -1;       // the sample rate cannot be used
constexpr int32_t SOUND_PROBE_CHANNELS = -2;   // no channels
constexpr int32_t SOUND_PROBE_NOT_FOUND = -3;  // only for SoundProbeText: no such file

// The format tag of a usable file, or one of the codes above. Without
// convert the rate must be 8000 Hz, with it the conversion to 8000 Hz must be
// one libsamplerate can do. A WAVE_FORMAT_EXTENSIBLE file counts only with
// the PCM sub-format. The stream's position is restored in every case.
int32_t ProbeSoundFile(TStream& stream, bool convert);

// "external file \"<name>\"" followed by ": not found", ": unknown audio
// format", ": not mono" or ": sample rate is not 8000" for a probe code.
UnicodeString SoundProbeText(const UnicodeString& fileName, int32_t probe);
