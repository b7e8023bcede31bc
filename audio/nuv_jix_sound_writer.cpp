#include "audio/nuv_jix_sound_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_process.h"

namespace {

constexpr uint32_t kSampleRate = 8000;
constexpr uint16_t kBitsPerSample = 16;
constexpr uint16_t kChannels = 1;
// The largest data size the RIFF size field can still describe.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

void PutLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

void PutLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The data size a header can give for this much audio.
uint32_t HeaderDataSize(uint64_t audio) {
  if (audio > kMaxDataBytes) audio = kMaxDataBytes & ~static_cast<uint64_t>(1);
  return static_cast<uint32_t>(audio);
}

// An interval on the millisecond clock; a start after now (a tick taken on
// another thread a moment later) counts as no time.
TTickMs Since(TTickMs now, TTickMs start) {
  const TTickMs d = now - start;
  return static_cast<int32_t>(d) < 0 ? 0 : d;
}

// Writes all count bytes at offset, leaving the file position where it is.
int TryWriteAt(const TNuvFile& file, const void* data, size_t count, off_t offset) noexcept {
  if (!file.IsOpen()) return EBADF;
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    const ssize_t n = ::pwrite(file.Handle(), p, count, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    count -= static_cast<size_t>(n);
    offset += n;
  }
  return 0;
}

UnicodeString RecordingBaseDir(const UnicodeString& dir, const UnicodeString& writeDir) {
  const UnicodeString d = ExcludeTrailingSlashU(dir.empty() ? UnicodeString(u"recorder") : dir);
  return IncludeTrailingSlashU(ResolveRelativePath(d, writeDir));
}

}  // namespace

std::array<uint8_t, TJIXSoundWriter::WAV_HEADER_SIZE> JIXRecordingHeader(uint32_t dataBytes) {
  std::array<uint8_t, TJIXSoundWriter::WAV_HEADER_SIZE> h{};
  uint8_t* p = h.data();
  std::memcpy(p, "RIFF", 4);
  PutLE32(p + 4, dataBytes + 36);
  std::memcpy(p + 8, "WAVE", 4);
  std::memcpy(p + 12, "fmt ", 4);
  PutLE32(p + 16, 16);
  PutLE16(p + 20, 1);  // PCM
  PutLE16(p + 22, kChannels);
  PutLE32(p + 24, kSampleRate);
  PutLE32(p + 28, kSampleRate * kChannels * (kBitsPerSample / 8));
  PutLE16(p + 32, kChannels * (kBitsPerSample / 8));
  PutLE16(p + 34, kBitsPerSample);
  std::memcpy(p + 36, "data", 4);
  PutLE32(p + 40, dataBytes);
  return h;
}

// ---------------------------------------------------------------------------
// Construction and the front end

TJIXSoundWriter::TJIXSoundWriter(const TJIXWriterCfgParams& Cfg, const TJIXSystemParameters& System,
                                 TDateTimeSource Now, TTickSource Clock)
    : TNuvThread(DEFAULT_STACK_SIZE, "recorder"),
      f_Enabled(Cfg.Enabled),
      f_Direction(Cfg.Direction),
      f_FileNameFormat(Cfg.FileNameFormat),
      f_SubdirMode(Cfg.SubdirMode),
      f_Script(Cfg.Script),
      // The resolved write directory: an unset WriteDir stands for the
      // program's directory, never for "/".
      f_WriteDir(SysToUnicodeProc(GetWriteDirectory(System))),
      f_BaseDir(RecordingBaseDir(Cfg.Dir, f_WriteDir)),
      f_Now(Now ? std::move(Now) : TDateTimeSource(&NowLocal)),
      f_Clock(Clock ? std::move(Clock) : TTickSource(&GetTickMs)),
      f_Buffer(OUTPUT_BUFFER_SIZE) {}

TJIXSoundWriter::~TJIXSoundWriter() {
  StopThread();
  WaitFor();
}

void TJIXSoundWriter::StartRecording(uint8_t Direction, const UnicodeString& BandChannel,
                                     const UnicodeString& Description, const UnicodeString& Name,
                                     const UnicodeString& City, const UnicodeString& Country) {
  if (!f_Enabled) return;
  if (Direction != DIR_OWN_TX && Direction != DIR_RECEIVED) return;
  if (f_Direction == TJIXRecDir::SERVER && Direction != DIR_RECEIVED) return;
  if (f_Direction == TJIXRecDir::RADIO && Direction != DIR_OWN_TX) return;
  f_Queue.PushOpen(Direction, BandChannel, Description, Name, City, Country, f_Clock());
  (void)f_Waiter.TrySignal();
}

void TJIXSoundWriter::WriteData(const void* Buffer, int32_t Len) {
  if (!f_Enabled) return;
  f_Queue.PushData(Buffer, Len, f_Clock());
  (void)f_Waiter.TrySignal();
}

void TJIXSoundWriter::StopRecording() {
  f_Queue.PushClose();
  (void)f_Waiter.TrySignal();
}

void TJIXSoundWriter::StopThread() noexcept {
  Terminate();
  (void)f_Waiter.TrySignal();
}

// ---------------------------------------------------------------------------
// The recorder thread

void TJIXSoundWriter::Execute() {
  f_ExecuteStarted.store(1, std::memory_order_release);
  while (!Terminated()) {
    while (!Terminated()) {
      std::unique_ptr<TJIXSoundWriterRec> rec = f_Queue.Pop();
      if (!rec) break;
      try {
        Serve(*rec);
      } catch (...) {
        ReportCurrentException();
      }
    }
    if (Terminated()) break;
    uint32_t wait = IDLE_WAIT_MS;
    try {
      wait = SyncWhenDue(f_Clock());
    } catch (...) {
      ReportCurrentException();
    }
    try {
      (void)f_Waiter.WaitForSignal(wait);
    } catch (...) {
      ReportCurrentException();
    }
  }
  try {
    CloseRecording();
  } catch (...) {
    ReportCurrentException();
  }
}

void TJIXSoundWriter::Serve(const TJIXSoundWriterRec& rec) {
  switch (rec.Command) {
    case TJIXSoundWriterCommand::Open:
      OpenRecording(rec);
      return;
    case TJIXSoundWriterCommand::Data:
      WriteBlock(rec);
      return;
    case TJIXSoundWriterCommand::Close:
      CloseRecording();
      return;
  }
  // Only a record made outside the queue's pushes could get here.
  throw Exception("Unknown commdand");
}

UnicodeString TJIXSoundWriter::SubdirFor(const TNuvDateTime& t) const {
  const UnicodeString y = ZeroPaddedStrU(t.Year, 4);
  const UnicodeString m = ZeroPaddedStrU(t.Month, 2);
  const UnicodeString d = ZeroPaddedStrU(t.Day, 2);
  switch (f_SubdirMode) {
    case TJIXWriterSubdirMode::NO:
      return UnicodeString();
    case TJIXWriterSubdirMode::Y_M_D:
      return y + u"/" + m + u"/" + d + u"/";
    case TJIXWriterSubdirMode::YM_D:
      return y + m + u"/" + d + u"/";
    case TJIXWriterSubdirMode::YMD:
      return y + m + d + u"/";
    case TJIXWriterSubdirMode::Y_MD:
      return y + u"/" + m + d + u"/";
  }
  throw Exception("Unknown subdir mode");
}

void TJIXSoundWriter::OpenRecording(const TJIXSoundWriterRec& rec) {
  // What closing the previous recording raises does not stop the new one.
  if (f_RecDirection != 0) CloseReportingErrors();

  const bool radio = rec.Direction == DIR_OWN_TX;
  const char letter = radio ? 'R' : 'S';
  const uint8_t code = radio ? 1 : 2;
  const TNuvDateTime t = f_Now();
  const UnicodeString dirU = f_BaseDir + SubdirFor(t);
  const AnsiString dir = UnicodeToSysCharset(dirU);
  const AnsiString dirName = ExcludeTrailingSlash(dir);
  RaiseCreateDirError(TryForceDirectories(dirName), dirName);

  const AnsiString stamp =
      f_FileNameFormat == TJIXFileFormat::SHORT ? DateTimeToStamp14(t) : DateTimeToStamp17(t);
  AnsiString leaf;
  AnsiString name;
  int e = EEXIST;
  // Never over another file: a name that is taken (another recording of
  // the same second or millisecond, or anything else) gets the next suffix.
  for (int n = 0; n <= MAX_NAME_SUFFIX && e == EEXIST; ++n) {
    leaf = stamp + letter + (n == 0 ? AnsiString() : "_" + IntToStrA(n)) + ".wav";
    name = dir + leaf;
    e = nuv_detail::TryOpenFileFlags(f_File, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644,
                                     nullptr);
  }
  RaiseFileCreateError(e, name);

  f_Letter = letter;
  f_Texts = {rec.BandChannel, rec.Description, rec.Name, rec.City, rec.Country};
  f_FileName = name;
  f_FileNameU = dirU + AnsiToUnicodeRaw(leaf);
  f_BytesWritten = 0;
  f_BufferUsed = 0;
  f_Header = JIXRecordingHeader(0);
  // The header goes to disk with the file: a recording cut short at once
  // still reads, as an empty one.
  const int headerError = TryWriteFileBlock(f_File, f_Header.data(), f_Header.size());
  if (headerError != 0) {
    (void)TryCloseFile(f_File);
    RaiseFileWriteError(headerError, name);
  }
  f_Unsynced = false;
  f_LastSync = rec.Tick;
  f_RecDirection = code;
}

void TJIXSoundWriter::WriteBlock(const TJIXSoundWriterRec& rec) {
  if (rec.Length > TJIXSoundWriterQueue::MAX_DATA_LENGTH) {
    throw Exception(u"Audio block of " + IntToStrU(rec.Length) + u" bytes refused: more than " +
                    IntToStrU(TJIXSoundWriterQueue::MAX_DATA_LENGTH) + u" bytes");
  }
  if (f_RecDirection == 0 || rec.Data.empty()) return;
  // Audio that has waited its second goes to disk before a later block
  // joins it, also when the queue never runs empty.
  if (f_Unsynced && Since(rec.Tick, f_UnsyncedSince) >= SYNC_INTERVAL_MS) SyncToDisk(rec.Tick);
  try {
    AppendBytes(rec.Data.data(), rec.Data.size());
  } catch (...) {
    CloseReportingErrors();
    throw;
  }
  f_BytesWritten += rec.Data.size();
  if (!f_Unsynced) {
    f_Unsynced = true;
    // Never sooner than a second after the last write, so that the disk
    // sees at most one of them a second.
    f_UnsyncedSince = Since(rec.Tick, f_LastSync) > 0 ? rec.Tick : f_LastSync;
  }
}

uint32_t TJIXSoundWriter::SyncWhenDue(TTickMs now) {
  if (f_RecDirection == 0 || !f_Unsynced) return IDLE_WAIT_MS;
  const TTickMs waited = Since(now, f_UnsyncedSince);
  if (waited < SYNC_INTERVAL_MS) return SYNC_INTERVAL_MS - waited;
  SyncToDisk(now);
  return IDLE_WAIT_MS;
}

void TJIXSoundWriter::SyncToDisk(TTickMs now) {
  // The audio first, then the header that describes it: a kill in between
  // leaves a header that gives less than the file holds, never more.
  int e = FlushBuffer();
  if (e == 0) {
    f_Header = JIXRecordingHeader(HeaderDataSize(f_BytesWritten));
    e = TryWriteAt(f_File, f_Header.data(), f_Header.size(), 0);
  }
  if (e != 0) {
    CloseReportingErrors();
    RaiseFileWriteError(e, f_FileName);
  }
  f_Unsynced = false;
  f_LastSync = now;
}

void TJIXSoundWriter::AppendBytes(const void* data, size_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (count > 0) {
    const size_t room = f_Buffer.size() - f_BufferUsed;
    const size_t n = count < room ? count : room;
    std::memcpy(f_Buffer.data() + f_BufferUsed, p, n);
    f_BufferUsed += n;
    p += n;
    count -= n;
    if (f_BufferUsed == f_Buffer.size()) RaiseFileWriteError(FlushBuffer(), f_FileName);
  }
}

int TJIXSoundWriter::FlushBuffer() noexcept {
  const size_t used = f_BufferUsed;
  // What a failed write could not take is gone; the header says what the
  // file holds.
  f_BufferUsed = 0;
  if (used == 0) return 0;
  return TryWriteFileBlock(f_File, f_Buffer.data(), used);
}

void TJIXSoundWriter::CloseRecording() {
  if (f_RecDirection == 0) return;
  const int writeError = FlushBuffer();
  // After a failed write the file holds less than was counted; the header
  // describes what is there (whole samples only).
  uint64_t audio = f_BytesWritten;
  int64_t size = 0;
  if (TryGetFileSize(f_File, size) == 0) {
    const uint64_t inFile =
        size > static_cast<int64_t>(WAV_HEADER_SIZE) ? static_cast<uint64_t>(size) - WAV_HEADER_SIZE : 0;
    if (inFile < audio) audio = inFile & ~static_cast<uint64_t>(1);
  }
  f_Header = JIXRecordingHeader(HeaderDataSize(audio));
  // The header goes over the start through the descriptor that wrote the
  // file, so nothing can be swapped in under the name meanwhile.
  int patchError = TrySeekFile(f_File, 0);
  if (patchError == 0) patchError = TryWriteFileBlock(f_File, f_Header.data(), f_Header.size());
  const int closeError = TryCloseFile(f_File);
  f_RecDirection = 0;
  f_Unsynced = false;
  RaiseFileWriteError(patchError, f_FileName);

  if (OnFileWritten) OnFileWritten(f_FileNameU);
  if (!f_Script.empty()) StartScript();
  RaiseFileWriteError(writeError != 0 ? writeError : closeError, f_FileName);
}

void TJIXSoundWriter::CloseReportingErrors() noexcept {
  try {
    CloseRecording();
  } catch (...) {
    ReportCurrentException();
  }
  f_RecDirection = 0;
  if (f_File.IsOpen()) (void)TryCloseFile(f_File);
}

void TJIXSoundWriter::StartScript() {
  const AnsiString program = UnicodeToSysCharset(ResolveRelativePath(f_Script, f_WriteDir));
  std::vector<AnsiString> args;
  args.reserve(7);
  args.push_back(f_FileName);
  args.push_back(AnsiString(1, f_Letter));
  for (const UnicodeString& text : f_Texts) args.push_back(UnicodeToSysCharset(text));
  const int e = TrySpawnDetached(program, args);
  if (e != 0) ReportError(FormatExecuteError(e, program));
}

void TJIXSoundWriter::ReportError(const UnicodeString& msg) noexcept {
  if (!OnError) return;
  try {
    OnError(msg);
  } catch (...) {
    // A failing handler must not end the thread.
  }
}

void TJIXSoundWriter::ReportCurrentException() noexcept {
  UnicodeString text;
  try {
    text = CurrentExceptionText();
  } catch (...) {
    return;
  }
  ReportError(text);
}
