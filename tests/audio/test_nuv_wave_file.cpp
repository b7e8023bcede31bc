// labels: unit
// The RIFF/WAVE walker, the two readers' header checks on hand-made broken
// headers, the probe and the two streams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/nuv_jix_filestream.h"
#include "audio/nuv_mapped_memory_stream.h"
#include "audio/nuv_wave_file.h"
#include "audio/nuv_wave_file_gsm.h"
#include "audio/nuv_wave_file_pcm.h"
#include "tests/audio/wave_test_tools.h"

namespace {

using namespace wave_test;

// Feeds WAVE images built in memory to the generic, PCM and GSM readers, to the probe and to the
// streams they read from. Small helpers glue chunks into a byte string, a memory stream presents
// it, and Open walks the chunks up to the audio data before the chosen reader checks the format.
// Tables pair each damaged image with the exact exception class and text, or each probe input with
// its result. The last tests check the seek, read and error rules of the memory and file streams.
enum class TReaderKind { Wave, Pcm, Gsm };

// All readers come back as the base type, so the tests call them through the common interface. The
// default branch serves the generic reader.
std::unique_ptr<TWaveFile> MakeReader(TReaderKind kind) {
  switch (kind) {
    case TReaderKind::Pcm:
      return std::make_unique<TWaveFilePcm>();
    case TReaderKind::Gsm:
      return std::make_unique<TWaveFileGsm>();
    default:
      return std::make_unique<TWaveFile>();
  }
}

// The arguments are format tag, channels, sample rate, block align and bits per sample. The broken
// cases below change one of them at a time, so this line shows the valid values.
const std::string kPcmFmt = Chunk("fmt ", FmtBody(1, 1, 8000, 2, 16));
const std::string kSomeData = Chunk("data", std::string(64, '\x01'));
// The length is given because the literal contains zero bytes, which would otherwise end the
// string early. The bytes are 320 in little-endian order, the samples of the one 65-byte GSM block
// in kGsmData.
const std::string kGsmFact = Chunk("fact", std::string("\x40\x01\x00\x00", 4));
const std::string kGsmData = Chunk("data", std::string(65, '\0'));

// An empty chunk is just its 8-byte header, so 40 of them make 320 bytes in which no single chunk
// is too long. This makes the walk stop on the total and not on one size.
std::string ManyChunks(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += Chunk("junk", "");
  return s;
}

// Class name and message are both compared in full. The image is a std::string and not a C string
// because headers contain zero bytes.
struct TBrokenCase {
  const char* Name;
  TReaderKind Reader;
  std::string Image;
  const char* ClassName;
  const char* Message;
};

// Each image departs from a valid one in a single respect where it can. In pcm_align_wrapped,
// 20000 channels of 4 bytes need 80000 bytes per frame, which becomes 14464 in the 16-bit field;
// the reader must multiply in a wider type, or the wrapped value would match. In
// pcm_align_mismatch two 16-bit channels need 4 bytes, but the field says 2.
std::vector<TBrokenCase> BrokenCases() {
  // The cut images end at chosen places. The RIFF and WAVE words take 12 bytes and the chunk
  // header 8, so cutting at 30 leaves 10 of the 16 format bytes. The fmt_150_bytes body is 16
  // bytes plus 134 of filler.
  const char* corrupted = "EWaveFileErrorWaveCorrupted";
  // The same class as for a failed walk but another text, so the message tells whether the walk or
  // the PCM check refused the file.
  const char* pcmCorrupted = "Header of wave file is corrupted";
  return {
      // The walk, for every reader.
      {"not_riff", TReaderKind::Wave, Riff(kPcmFmt + kSomeData, "WAVE", "RIFX"),
       "EWaveFileErrorNotRiff", "File is not RIFF"},
      {"not_wave", TReaderKind::Pcm, Riff(kPcmFmt + kSomeData, "AVI "), "EWaveFileErrorNotWave",
       "File is not WAVE"},
      {"empty", TReaderKind::Pcm, "", corrupted, "WAVE file is corrupted"},
      {"cut_in_riff_header", TReaderKind::Wave, "RIFF\x10\x00", corrupted,
       "WAVE file is corrupted"},
      {"cut_in_fmt_body", TReaderKind::Pcm, Riff(kPcmFmt).substr(0, 30), corrupted,
       "WAVE file is corrupted"},
      {"fmt_150_bytes", TReaderKind::Wave,
       Riff(Chunk("fmt ", FmtBody(1, 1, 8000, 2, 16, std::string(134, 'x'))) + kSomeData),
       "EWaveFileErrorHeaderIsTooLong", "WAVE file header is too long"},
      {"fmt_without_data", TReaderKind::Wave, Riff(kPcmFmt), corrupted, "WAVE file is corrupted"},
      {"data_without_fmt", TReaderKind::Pcm, Riff(kSomeData), corrupted, "WAVE file is corrupted"},
      {"second_fmt", TReaderKind::Wave, Riff(kPcmFmt + kPcmFmt + kSomeData), corrupted,
       "WAVE file is corrupted"},
      {"chunk_size_top_bit", TReaderKind::Wave,
       Riff(kPcmFmt + Chunk("LIST", "", 0x80000000u) + kSomeData), "EWaveFileErrorHeaderIsTooLong",
       "WAVE file header is too long"},
      {"endless_small_chunks", TReaderKind::Wave, Riff(kPcmFmt + ManyChunks(40) + kSomeData),
       "EWaveFileErrorHeaderIsTooLong", "WAVE file header is too long"},
      {"fact_too_long", TReaderKind::Wave,
       Riff(kPcmFmt + Chunk("fact", std::string(100, 'f')) + kSomeData),
       "EWaveFileErrorHeaderIsTooLong", "WAVE file header is too long"},
      {"skipped_chunk_past_end", TReaderKind::Wave, Riff(kPcmFmt + Chunk("LIST", "", 5000)),
       corrupted, "WAVE file is corrupted"},
      // The PCM reader's check: no field is trusted.
      {"pcm_fmt_14_bytes", TReaderKind::Pcm,
       Riff(Chunk("fmt ", FmtBody(1, 1, 8000, 2, 16).substr(0, 14)) + kSomeData), corrupted,
       pcmCorrupted},
      {"pcm_float", TReaderKind::Pcm, Riff(Chunk("fmt ", FmtBody(3, 1, 8000, 4, 32)) + kSomeData),
       "EWaveFileErrorNotWave", "Not PCM wave"},
      {"pcm_gsm_tag", TReaderKind::Pcm, Riff(Chunk("fmt ", GsmFmtBody()) + kGsmFact + kGsmData),
       "EWaveFileErrorNotWave", "Not PCM wave"},
      {"pcm_extensible_float", TReaderKind::Pcm,
       Riff(Chunk("fmt ", ExtensibleBody(2, 8000, 32, 3)) + kSomeData), "EWaveFileErrorNotWave",
       "Not PCM wave"},
      {"pcm_extensible_without_guid", TReaderKind::Pcm,
       Riff(Chunk("fmt ", FmtBody(0xFFFE, 1, 8000, 2, 16, std::string("\0\0", 2))) + kSomeData),
       "EWaveFileErrorNotWave", "Not PCM wave"},
      {"pcm_channels_0", TReaderKind::Pcm,
       Riff(Chunk("fmt ", FmtBody(1, 0, 8000, 2, 16)) + kSomeData), corrupted, pcmCorrupted},
      {"pcm_block_align_0", TReaderKind::Pcm,
       Riff(Chunk("fmt ", FmtBody(1, 1, 8000, 0, 16)) + kSomeData), corrupted, pcmCorrupted},
      {"pcm_bits_0", TReaderKind::Pcm, Riff(Chunk("fmt ", FmtBody(1, 1, 8000, 2, 0)) + kSomeData),
       corrupted, pcmCorrupted},
      {"pcm_bits_12", TReaderKind::Pcm, Riff(Chunk("fmt ", FmtBody(1, 1, 8000, 2, 12)) + kSomeData),
       corrupted, pcmCorrupted},
      {"pcm_rate_0", TReaderKind::Pcm, Riff(Chunk("fmt ", FmtBody(1, 1, 0, 2, 16)) + kSomeData),
       corrupted, pcmCorrupted},
      {"pcm_align_mismatch", TReaderKind::Pcm,
       Riff(Chunk("fmt ", FmtBody(1, 2, 8000, 2, 16)) + kSomeData), corrupted, pcmCorrupted},
      {"pcm_bits_40", TReaderKind::Pcm, Riff(Chunk("fmt ", FmtBody(1, 1, 8000, 5, 40)) + kSomeData),
       corrupted, "Unsupported sample size of wave file"},
      {"pcm_align_wrapped", TReaderKind::Pcm,
       Riff(Chunk("fmt ", FmtBody(1, 20000, 8000, 80000 & 0xFFFF, 32)) + kSomeData), corrupted,
       pcmCorrupted},
      {"pcm_rate_10", TReaderKind::Pcm, Riff(Chunk("fmt ", FmtBody(1, 1, 10, 2, 16)) + kSomeData),
       corrupted, "Unsupported sample rate of wave file"},
      {"pcm_rate_4000000000", TReaderKind::Pcm,
       Riff(Chunk("fmt ", FmtBody(1, 1, 4000000000u, 2, 16)) + kSomeData), corrupted,
       "Unsupported sample rate of wave file"},
      {"pcm_rate_3_000_000", TReaderKind::Pcm,
       Riff(Chunk("fmt ", FmtBody(1, 1, 3000000, 2, 16)) + kSomeData), corrupted,
       "Unsupported sample rate of wave file"},
      // The GSM reader's check.
      {"gsm_fmt_16_bytes", TReaderKind::Gsm,
       Riff(Chunk("fmt ", GsmFmtBody().substr(0, 16)) + kGsmFact + kGsmData),
       "EWaveGsmFileErrorCorrupted", "Header of wave gsm 610 file is corrupted"},
      {"gsm_pcm_tag", TReaderKind::Gsm,
       Riff(Chunk("fmt ", FmtBody(1, 1, 8000, 2, 16, std::string("\x02\x00\x40\x01", 4))) +
            kGsmFact + kGsmData),
       "EWaveGsmFileErrorNotGSM", "Not GSM format"},
      {"gsm_stereo", TReaderKind::Gsm, Riff(Chunk("fmt ", GsmFmtBody(2)) + kGsmFact + kGsmData),
       "EWaveGsmFileErrorInvalidChannelsNumber", "Not mono sound"},
      {"gsm_16000_hz", TReaderKind::Gsm,
       Riff(Chunk("fmt ", GsmFmtBody(1, 16000)) + kGsmFact + kGsmData),
       "EWaveGsmFileErrorInvalidSampleRate", "Sample rate is not 8000 Hz"},
      {"gsm_block_align_64", TReaderKind::Gsm,
       Riff(Chunk("fmt ", GsmFmtBody(1, 8000, 64)) + kGsmFact + kGsmData),
       "EWaveGsmFileErrorNotGSM", "Not GSM format"},
      {"gsm_160_samples_per_block", TReaderKind::Gsm,
       Riff(Chunk("fmt ", GsmFmtBody(1, 8000, 65, 2, 160)) + kGsmFact + kGsmData),
       "EWaveGsmFileErrorCorrupted", "Unknown format of header of wave gsm 610 file"},
      {"gsm_extra_size_0", TReaderKind::Gsm,
       Riff(Chunk("fmt ", GsmFmtBody(1, 8000, 65, 0)) + kGsmFact + kGsmData),
       "EWaveGsmFileErrorCorrupted", "Unknown format of header of wave gsm 610 file"},
      {"gsm_no_fact", TReaderKind::Gsm, Riff(Chunk("fmt ", GsmFmtBody()) + kGsmData),
       "EWaveGsmFileErrorNoFactChunk", "No \"fact\" chunk in wave"},
      {"gsm_fact_8_bytes", TReaderKind::Gsm,
       Riff(Chunk("fmt ", GsmFmtBody()) + Chunk("fact", std::string(8, '\0')) + kGsmData),
       "EWaveGsmFileErrorNoFactChunk", "No \"fact\" chunk in wave"},
  };
}

TEST(WaveFileHeader, EachBrokenHeaderGivesItsErrorAndNothingElse) {
  // The table is built once and lives for the whole loop, so the image bytes stay in place while
  // the stream and the reader use them.
  for (const TBrokenCase& c : BrokenCases()) {
    SCOPED_TRACE(c.Name);
    TMappedMemoryStream stream(c.Image.data(), static_cast<int64_t>(c.Image.size()));
    auto reader = MakeReader(c.Reader);
    try {
      reader->Open(stream);
      ADD_FAILURE() << "opened";
    } catch (const Exception& e) {
      // The comparison is by name, so a parent or a sibling of the expected class does not pass.
      EXPECT_STREQ(e.ClassName(), c.ClassName);
      EXPECT_STREQ(e.what(), c.Message);
    }
    // A failed open must leave the reader closed, without half-read format fields: the getter
    // throws as it does before any open.
    EXPECT_FALSE(reader->IsOpened());
    // Room for the 320 samples of one GSM block, the larger of the two readers' blocks here.
    int16_t dest[320];
    EXPECT_THROW(reader->_get_Channels(), Exception);
    // The generic reader is left out because its ReadBlocks has no implementation and reports that
    // instead.
    if (c.Reader != TReaderKind::Wave) {
      try {
        (void)reader->ReadBlocks(dest, 1);
        ADD_FAILURE() << "read from a closed reader";
      } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "File is not opened");
      }
    }
  }
}

TEST(WaveFileHeader, SkipsOtherChunksWithTheirPadBytesAndStopsAtTheData) {
  // Five samples make 10 data bytes, the number that the position and DataLeft checks below rely
  // on.
  const std::vector<int16_t> samples{1, -2, 3, -4, 5};
  // 200 bytes are fine for a chunk that is skipped, while a format chunk of 150 or a fact chunk of
  // 100 is refused as too long.
  const std::string list200 = Chunk("LIST", std::string(200, 'L'));
  const std::string odd = Chunk("junk", std::string(7, 'j'));  // with its pad byte
  // 17 bytes is an odd size, so a pad byte follows that the size field does not count. Without
  // skipping it, the walk would read the next chunk's name one byte off.
  const std::string fmt17 = Chunk("fmt ", FmtBody(1, 1, 8000, 2, 16, std::string(1, '\0')));
  const std::string cases[] = {
      Riff(list200 + kPcmFmt + Chunk("data", Samples16(samples))),
      Riff(odd + fmt17 + odd + Chunk("fact", std::string("\x05\x00\x00", 3)) +
           Chunk("data", Samples16(samples))),
  };
  // Guards the helper itself: 8 header bytes, 17 body bytes and the pad byte. Without the pad the
  // second image would not test what it is meant to.
  ASSERT_EQ(fmt17.size(), 8u + 17 + 1);
  for (const std::string& image : cases) {
    TMappedMemoryStream stream(image.data(), static_cast<int64_t>(image.size()));
    TWaveFile wave;
    wave.Open(stream);
    // The data chunk is last and its size is even, so the audio starts exactly 10 bytes before the
    // end. Open must leave the stream there, as reading goes on from that place.
    EXPECT_EQ(stream.Position(), static_cast<int64_t>(image.size() - 10));
    EXPECT_EQ(wave._get_Channels(), 1);
    EXPECT_EQ(wave._get_SampleRate(), 8000u);
    EXPECT_EQ(wave._get_FormatTag(), 1);
    EXPECT_EQ(wave._get_BytesPerSample(), 2);
    EXPECT_EQ(wave.DataLeft(), 10);
    // The image is decoded a second time from its start, independently of the reader opened above.
    EXPECT_EQ(DecodePcm(image), samples);
  }
}

TEST(WaveFileHeader, TheDataChunkSizeIsHonouredAndClampedToTheFile) {
  const std::vector<int16_t> samples{100, 200, 300, 400};
  // Four samples are 8 bytes; the false sizes below are measured against that.
  const std::string data = Samples16(samples);
  // A list with an inner text of odd length 5 and its pad byte, 18 bytes in all. The length is
  // spelled out because of the zero bytes inside.
  const std::string list = Chunk("LIST", std::string("INFOISFT\x05\x00\x00\x00sox!!\x00", 18));
  // Chunks after the audio are not audio.
  EXPECT_EQ(
      DecodePcm(Riff(kPcmFmt + Chunk("data", data) + list + Chunk("id3 ", std::string(33, 'i')))),
      samples);
  // Sizes past the end (a file cut short, or a length never filled in).
  for (uint32_t size : {12u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(size);
    // The third argument replaces the size written in the chunk header while the body stays 8
    // bytes long. Sizes with the top bit set are refused for a skipped chunk but clamped here, so
    // the size must not be treated as a negative number.
    EXPECT_EQ(DecodePcm(Riff(kPcmFmt + Chunk("data", data, size))), samples);
  }
  // A data chunk shorter than the bytes after it.
  EXPECT_EQ(DecodePcm(Riff(kPcmFmt + Chunk("data", data, 4) + std::string(20, '\x7f'))),
            (std::vector<int16_t>{100, 200}));
  // An odd data size: the last half sample is dropped.
  EXPECT_EQ(DecodePcm(Riff(kPcmFmt + Chunk("data", data.substr(0, 7)))),
            (std::vector<int16_t>{100, 200, 300}));
}

TEST(WaveFileHeader, TheGenericReaderOpensOnceAndDecodesNothing) {
  const std::string image = Riff(kPcmFmt + kSomeData);
  // One image and one stream serve all three refusals: asking before the open, opening twice, and
  // decoding.
  TMappedMemoryStream stream(image.data(), static_cast<int64_t>(image.size()));
  TWaveFile wave;
  try {
    (void)wave._get_SampleRate();
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "File is not opened");
  }
  wave.Open(stream);
  try {
    // The second open is refused because the reader still holds its first stream; Close has to
    // come first.
    wave.Open(stream);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "already opened");
  }
  int16_t dest[4];
  try {
    (void)wave.ReadBlocks(dest, 1);
    ADD_FAILURE();
  } catch (const Exception& e) {
    // The generic reader parses the header only. Decoding belongs to the derived readers, so even
    // an opened one must raise here.
    EXPECT_STREQ(e.what(), "TWaveFile.ReadBlocks: no implementation");
  }
  wave.Close();
  EXPECT_FALSE(wave.IsOpened());
}

// ---------------------------------------------------------------------------
// Probe.

TEST(WaveFileProbe, GivesTheFormatTagOrTheReasonAndRestoresThePosition) {
  // Want is either the file's format tag or one of the SOUND_PROBE codes. Convert tells the probe
  // that other sample rates can be converted.
  struct TCase {
    const char* Name;
    std::string Image;
    bool Convert;
    int32_t Want;
  };
  // Converting lifts the limit to 8000 Hz but not the range check: 44100 passes, while 10 and 0
  // are still refused. Stereo passes and zero channels does not. An extensible format with the PCM
  // subtype reports 0xFFFE, with the float subtype 0. An 8-byte format chunk is enough, as tag,
  // channels and rate fit into it; a 2-byte one has no rate.
  const TCase cases[] = {
      {"pcm_mono_8000", Riff(kPcmFmt + kSomeData), false, 1},
      {"pcm_stereo_8000", Riff(Chunk("fmt ", FmtBody(1, 2, 8000, 4, 16)) + kSomeData), false, 1},
      {"channels_0", Riff(Chunk("fmt ", FmtBody(1, 0, 8000, 2, 16)) + kSomeData), false,
       SOUND_PROBE_CHANNELS},
      {"pcm_44100", Riff(Chunk("fmt ", FmtBody(1, 2, 44100, 4, 16)) + kSomeData), false,
       SOUND_PROBE_RATE},
      {"pcm_44100_convert", Riff(Chunk("fmt ", FmtBody(1, 2, 44100, 4, 16)) + kSomeData), true, 1},
      {"rate_10_convert", Riff(Chunk("fmt ", FmtBody(1, 1, 10, 2, 16)) + kSomeData), true,
       SOUND_PROBE_RATE},
      {"rate_0_convert", Riff(Chunk("fmt ", FmtBody(1, 1, 0, 2, 16)) + kSomeData), true,
       SOUND_PROBE_RATE},
      {"extensible_pcm", Riff(Chunk("fmt ", ExtensibleBody(1, 8000, 24, 1)) + kSomeData), false,
       0xFFFE},
      {"extensible_float", Riff(Chunk("fmt ", ExtensibleBody(1, 8000, 32, 3)) + kSomeData), false,
       0},
      {"gsm", Riff(Chunk("fmt ", GsmFmtBody()) + kGsmFact + kGsmData), false, 0x31},
      {"float", Riff(Chunk("fmt ", FmtBody(3, 1, 8000, 4, 32)) + kSomeData), false, 3},
      {"fmt_8_bytes",
       Riff(Chunk("fmt ", std::string("\x01\x00\x01\x00\x40\x1f\x00\x00", 8)) + kSomeData), false,
       1},
      {"fmt_2_bytes", Riff(Chunk("fmt ", std::string("\x01\x00", 2)) + kSomeData), true,
       SOUND_PROBE_RATE},
      {"not_riff", "this is not a sound file at all", true, SOUND_PROBE_UNKNOWN},
      {"empty", "", true, SOUND_PROBE_UNKNOWN},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Three bytes in front make the sound start at position 3. A probe that read from the stream's
    // beginning, or went back to 0 afterwards, would fail.
    const std::string image = "pre" + c.Image;
    TMappedMemoryStream stream(image.data(), static_cast<int64_t>(image.size()));
    stream.SetPosition(3);
    EXPECT_EQ(ProbeSoundFile(stream, c.Convert), c.Want);
    EXPECT_EQ(stream.Position(), 3);
  }
}

TEST(WaveFileProbe, Texts) {
  const UnicodeString n = u"/s/a.wav";
  EXPECT_EQ(SoundProbeText(n, SOUND_PROBE_NOT_FOUND), u"external file \"/s/a.wav\": not found");
  EXPECT_EQ(SoundProbeText(n, SOUND_PROBE_UNKNOWN),
            u"external file \"/s/a.wav\": unknown audio format");
  // 3 is the format tag of float audio and not a probe code; a tag without a text of its own gives
  // the unknown format text.
  EXPECT_EQ(SoundProbeText(n, 3), u"external file \"/s/a.wav\": unknown audio format");
  EXPECT_EQ(SoundProbeText(n, SOUND_PROBE_CHANNELS), u"external file \"/s/a.wav\": not mono");
  EXPECT_EQ(SoundProbeText(n, SOUND_PROBE_RATE),
            u"external file \"/s/a.wav\": sample rate is not 8000");
}

// ---------------------------------------------------------------------------
// Streams.

TEST(MappedMemoryStream, ReadsSeeksAndStoresNothing) {
  const char data[] = "0123456789";
  // The size leaves out the literal's closing zero, so the stream ends after the digit 9.
  TMappedMemoryStream s(data, 10);
  char buf[16] = {};
  EXPECT_EQ(s.Size(), 10);
  EXPECT_EQ(s.Read(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  // Four bytes were read, so two further on is 6, and the read of 16 gets just the last four
  // bytes.
  EXPECT_EQ(s.Seek(2, TSeekOrigin::soCurrent), 6);
  EXPECT_EQ(s.Read(buf, 16), 4);
  EXPECT_EQ(std::string(buf, 4), "6789");
  EXPECT_EQ(s.Read(buf, 1), 0);
  // Going past the end is allowed, and a read there returns 0 instead of raising an error.
  EXPECT_EQ(s.Seek(100, TSeekOrigin::soBeginning), 100);
  EXPECT_EQ(s.Read(buf, 1), 0);
  EXPECT_EQ(s.Seek(-3, TSeekOrigin::soEnd), 7);
  // The stream is read-only: a write reports 0 bytes and leaves the position at 7, so the next
  // read still gets "789".
  EXPECT_EQ(s.Write("xyz", 3), 0);
  EXPECT_EQ(s.Read(buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "789");
  // Eleven back from an end at 10 would be -1. The seek throws, and the position must still be 10
  // afterwards.
  EXPECT_THROW(s.Seek(-11, TSeekOrigin::soEnd), EMemoryStreamError);
  EXPECT_EQ(s.Position(), 10);
}

TEST(JIXFileStream, OpensCreatesReadsAndReportsWithTheFileName) {
  jix_test::TTempDir dir;
  const std::string name = dir / "s.bin";
  // The constructor only takes the name and the mode; the file is created by Open. The last
  // argument is the Unix permission, read and write for the owner.
  TJIXFileStream w(AnsiToUnicodeRaw(name), kStreamCreate | 0xFF, 0600);
  w.Open();
  EXPECT_EQ(w.Write("abcdef", 6), 6);
  EXPECT_EQ(w.Size(), 6);
  w.Close();
  EXPECT_FALSE(w.IsOpen());

  TJIXFileStream r;
  r.Open(AnsiToUnicodeRaw(name), kStreamOpenRead | kStreamShareDenyWrite);
  char buf[8] = {};
  EXPECT_EQ(r.Seek(2, TSeekOrigin::soBeginning), 2);
  // Six bytes less the two skipped leave four, although eight are asked for; the next read returns
  // 0 at the end of the file.
  EXPECT_EQ(r.Read(buf, 8), 4);
  EXPECT_EQ(std::string(buf, 4), "cdef");
  EXPECT_EQ(r.Read(buf, 8), 0);
  EXPECT_EQ(r.Seek(-1, TSeekOrigin::soEnd), 5);
  try {
    // The position is 5, so ten back would lie before the start. The message must name the file,
    // which the bare system error would not do.
    r.Seek(-10, TSeekOrigin::soCurrent);
    ADD_FAILURE();
  } catch (const EFileException& e) {
    EXPECT_NE(std::string(e.what()).find("of seeking on the file \"" + name + "\""),
              std::string::npos)
        << e.what();
  }
  // The exclusive open fails while the shared lock is held.
  TJIXFileStream x(AnsiToUnicodeRaw(name), kStreamOpenRead | kStreamShareExclusive);
  // Only Open can throw here, since r above is still open and constructing x does not touch the
  // file.
  EXPECT_THROW(x.Open(), EFileExceptionOpenError);

  TJIXFileStream missing(AnsiToUnicodeRaw(dir / "missing.wav"), kStreamOpenRead);
  try {
    missing.Open();
    ADD_FAILURE();
  } catch (const EFileExceptionOpenError& e) {
    // 2 is the system's error number for a missing file, and the text after the colon is the
    // system's own.
    EXPECT_EQ(std::string(e.what()), "error [2] of opening file \"" + dir / "missing.wav" +
                                         "\": No such file or directory");
  }
  TJIXFileStream bad(AnsiToUnicodeRaw(dir / "no/such/dir/x"), kStreamCreate);
  try {
    bad.Open();
    ADD_FAILURE();
  } catch (const EFileException& e) {
    // A missing directory makes the creation fail, and the text says creating where the case above
    // says opening. Only a part is compared, so the error number and the path are left free.
    EXPECT_NE(std::string(e.what()).find("of creating file"), std::string::npos) << e.what();
  }
}

}  // namespace
