/*
 * Walks the RIFF chunks up to "data", keeping header bytes in f_Header and noting where the "fmt "
 * and "fact" bodies start. The getters decode fields from those offsets on demand instead of from
 * parsed copies. Open resets the offsets, runs the walk, lets CheckHeader veto the result and only
 * then sets f_Opened. From there ReadData hands out audio and counts f_DataLeft down.
 * ProbeSoundFile runs the same walk on a temporary reader and turns the outcome into a code.
 */
#include "audio/nuv_wave_file.h"

#include <samplerate.h>

#include <cstring>

namespace {

// A chunk size with this bit set would turn negative once stored as int32_t.
constexpr uint32_t kTopBit = 0x80000000u;

// The tail that every standard sub-format GUID shares after its first two
// bytes (the format code): xxxx0000-0000-0010-8000-00AA00389B71.
constexpr uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                   0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

bool IdIs(const uint8_t* p, const char* id) noexcept {
  return std::memcmp(p, id, 4) == 0;
}

// Reads until count bytes are in or the stream ends.
int32_t ReadFully(TStream& stream, void* buffer, int32_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  int32_t got = 0;
  while (got < count) {
    const int32_t n = stream.Read(p + got, count - got);
    // Zero or a negative result ends the loop; the caller learns of the shortfall from the
    // returned count.
    if (n <= 0) break;
    got += n;
  }
  return got;
}

}  // namespace

// ---------------------------------------------------------------------------

void TWaveFile::RequireOpened() const {
  if (!f_Opened) throw Exception(u"File is not opened");
}

void TWaveFile::RaiseNoImplementation(const char* operation) const {
  throw Exception(AnsiString(ReaderName()) + "." + operation + ": no implementation");
}

int32_t TWaveFile::_get_Channels() {
  RequireOpened();
  return FmtU16(2);
}

uint32_t TWaveFile::_get_SampleRate() {
  RequireOpened();
  return FmtU32(4);
}

int32_t TWaveFile::_get_FormatTag() {
  RequireOpened();
  return FmtU16(0);
}

int32_t TWaveFile::_get_BytesPerSample() {
  RequireOpened();
  return BitsPerSample() >> 3;
}

int32_t TWaveFile::_get_BlockAlign() {
  // Has no open check: with no "fmt " body recorded, FmtU16 gives 0.
  return FmtU16(12);
}

int32_t TWaveFile::_get_BytesPerBlock() {
  RaiseNoImplementation("_get_BytesPerBlock");
}

int32_t TWaveFile::_get_SamplesPerBlock() {
  RaiseNoImplementation("_get_SamplesPerBlock");
}

int32_t TWaveFile::ReadBlocks(void* /*dest*/, int32_t /*count*/) {
  RaiseNoImplementation("ReadBlocks");
}

uint16_t TWaveFile::FmtU16(int32_t offset) const noexcept {
  // The whole field must lie inside the body. In a 16-byte body, offset 16 gives 16 + 2 > 16 and
  // so reads as 0.
  if (f_FmtBodyAt < 0 || offset < 0 || offset + 2 > f_FmtSize) return 0;
  const uint8_t* p = f_Header + f_FmtBodyAt + offset;
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t TWaveFile::FmtU32(int32_t offset) const noexcept {
  if (f_FmtBodyAt < 0 || offset < 0 || offset + 4 > f_FmtSize) return 0;
  return HeaderU32(f_FmtBodyAt + offset);
}

// Does no range check, so the caller must know that four bytes were stored at this offset.
uint32_t TWaveFile::HeaderU32(int32_t at) const noexcept {
  const uint8_t* p = f_Header + at;
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint32_t TWaveFile::FactValue() const noexcept {
  return f_FactBodyAt >= 0 && f_FactSize >= 4 ? HeaderU32(f_FactBodyAt) : 0;
}

int32_t TWaveFile::ExtensibleSubFormat() const noexcept {
  // cbSize (16) at least 22, and the GUID at 24..39 of the body.
  if (FmtU16(0) != WAVE_FORMAT_EXTENSIBLE || f_FmtSize < 40 || FmtU16(16) < 22) return 0;
  const uint8_t* guid = f_Header + f_FmtBodyAt + 24;
  if (std::memcmp(guid + 2, kGuidTail, sizeof kGuidTail) != 0) return 0;
  // The first two GUID bytes hold the code, low byte first: 01 00 gives 1, WAVE_FORMAT_PCM.
  return guid[0] | guid[1] << 8;
}

// ---------------------------------------------------------------------------
// The walk.

int32_t TWaveFile::ReadHeaderBytes(uint32_t n) {
  // f_HeaderUsed never exceeds the capacity, so the difference cannot go negative. Passing this
  // test also keeps n at 128 or less, which makes the casts below lossless.
  if (n > static_cast<uint32_t>(HEADER_CAPACITY - f_HeaderUsed)) {
    throw EWaveFileErrorHeaderIsTooLong(u"WAVE file header is too long");
  }
  const int32_t at = f_HeaderUsed;
  if (ReadFully(*f_Stream, f_Header + at, static_cast<int32_t>(n)) != static_cast<int32_t>(n)) {
    throw EWaveFileErrorWaveCorrupted(u"WAVE file is corrupted");
  }
  f_HeaderUsed += static_cast<int32_t>(n);
  return at;
}

void TWaveFile::SkipBytes(uint32_t n) {
  if (n > 0) f_Stream->Seek(n, TSeekOrigin::soCurrent);
}

void TWaveFile::Open(TStream& stream) {
  // Tested before any field changes, so a second Open leaves the current file readable.
  if (f_Opened) throw Exception(u"already opened");
  TSoundReader::Open(stream);
  f_HeaderUsed = 0;
  // -1 marks a chunk as not seen, so an earlier file's fields cannot answer for this one.
  f_FmtHeaderAt = f_FmtBodyAt = f_FactHeaderAt = f_FactBodyAt = f_DataHeaderAt = -1;
  f_FmtSize = f_FactSize = 0;
  f_DataLeft = 0;

  const int32_t riff = ReadHeaderBytes(8);
  if (!IdIs(f_Header + riff, "RIFF")) throw EWaveFileErrorNotRiff(u"File is not RIFF");
  const int32_t wave = ReadHeaderBytes(4);
  if (!IdIs(f_Header + wave, "WAVE")) throw EWaveFileErrorNotWave(u"File is not WAVE");

  for (;;) {
    // Headers of skipped chunks use up buffer space too. After the 12 RIFF/WAVE bytes and a
    // 16-byte "fmt " with its header, 92 bytes are left, enough for 11 more chunk headers
    // including "data".
    const int32_t at = ReadHeaderBytes(8);
    const uint32_t size = HeaderU32(at + 4);
    if (IdIs(f_Header + at, "data")) {
      f_DataHeaderAt = at;
      // A data size past the end of the stream (a file cut short, or a
      // header written before the length was known) is cut to what is there.
      const int64_t left = f_Stream->Size() - f_Stream->Position();
      f_DataLeft = left < 0 ? 0 : (static_cast<int64_t>(size) < left ? size : left);
      break;
    }
    // Comes after the "data" case, where a huge size is allowed and clamped. For other chunks it
    // also keeps size + pad below from wrapping to 0.
    if ((size & kTopBit) != 0) throw EWaveFileErrorHeaderIsTooLong(u"WAVE file header is too long");
    // Chunks of odd size are followed by a pad byte that is not counted.
    const uint32_t pad = size & 1u;
    if (IdIs(f_Header + at, "fmt ")) {
      if (f_FmtHeaderAt >= 0) throw EWaveFileErrorWaveCorrupted(u"WAVE file is corrupted");
      f_FmtHeaderAt = at;
      f_FmtBodyAt = ReadHeaderBytes(size);
      f_FmtSize = static_cast<int32_t>(size);
      SkipBytes(pad);
    } else if (IdIs(f_Header + at, "fact")) {
      f_FactHeaderAt = at;
      f_FactBodyAt = ReadHeaderBytes(size);
      f_FactSize = static_cast<int32_t>(size);
      SkipBytes(pad);
    } else {
      SkipBytes(size + pad);
    }
  }
  // "fmt " has to come before "data", because the walk stops there.
  if (f_FmtHeaderAt < 0) throw EWaveFileErrorWaveCorrupted(u"WAVE file is corrupted");
  // Runs while f_Opened is still false, so a throw leaves the reader closed. Overrides must
  // therefore use FmtU16 and FmtU32, since getters that call RequireOpened would throw here.
  CheckHeader();
  f_Opened = true;
}

int32_t TWaveFile::ReadData(void* buffer, int32_t count) {
  if (count <= 0 || f_DataLeft <= 0) return 0;
  // The cast fits because f_DataLeft is below count here. With 100 bytes left, reads of 64 return
  // 64, then 36, then 0.
  if (f_DataLeft < count) count = static_cast<int32_t>(f_DataLeft);
  const int32_t n = ReadFully(*f_Stream, buffer, count);
  // A stream that ends early ends the audio too.
  f_DataLeft = n < count ? 0 : f_DataLeft - n;
  return n;
}

// ---------------------------------------------------------------------------
// Probe.

int32_t ProbeSoundFile(TStream& stream, bool convert) {
  const int64_t position = stream.Position();
  int32_t result = SOUND_PROBE_UNKNOWN;
  {
    // The base class accepts any header, so PCM, GSM and other tags all get through to the tests
    // below.
    TWaveFile wave;
    try {
      wave.Open(stream);
      const uint32_t rate = wave._get_SampleRate();
      const bool rateOk =
          convert ? src_is_valid_ratio(static_cast<double>(rate) / 8000.0) != 0 : rate == 8000;
      // The rate is judged before the channels, so a file failing both reports SOUND_PROBE_RATE. A
      // missing rate reads as 0, which fails either test.
      if (!rateOk) {
        result = SOUND_PROBE_RATE;
      } else if (wave._get_Channels() == 0) {
        result = SOUND_PROBE_CHANNELS;
      } else {
        result = wave._get_FormatTag();
        if (result == WAVE_FORMAT_EXTENSIBLE && wave.ExtensibleSubFormat() != WAVE_FORMAT_PCM) {
          result = SOUND_PROBE_UNKNOWN;
        }
      }
    } catch (const Exception&) {
      result = SOUND_PROBE_UNKNOWN;
    }
    wave.Close();
  }
  stream.SetPosition(position);
  return result;
}

UnicodeString SoundProbeText(const UnicodeString& fileName, int32_t probe) {
  UnicodeString s = u"external file \"" + fileName + u"\"";
  // The default also catches format tags, which are not failures; call this only for a probe that
  // was refused.
  switch (probe) {
    case SOUND_PROBE_NOT_FOUND:
      return s + u": not found";
    case SOUND_PROBE_CHANNELS:
      return s + u": not mono";
    case SOUND_PROBE_RATE:
      return s + u": sample rate is not 8000";
    default:
      return s + u": unknown audio format";
  }
}
