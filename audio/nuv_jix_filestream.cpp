/*
 * Opens or creates a file from a name and a mode, holds a sharing lock on it, and turns the error
 * codes of the file utilities into raised errors. Open first closes what was open, converts the
 * name, opens the file and then locks it; if the lock is refused, the file is closed again before
 * the error is raised. The converted name is kept, because the errors of later reads, writes and
 * seeks are raised with it.
 */
#include "audio/nuv_jix_filestream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/nuv_ansi_unicode_converter.h"

namespace {

int LastErrno() noexcept {
  // A failed call that left errno at 0 is reported as EIO, since the callers take 0 for success.
  return errno != 0 ? errno : EIO;
}

// The flock operation for the sharing bits; 0 for none.
int LockFor(uint16_t share) noexcept {
  // A create with mode 0xFFFF arrives here as 0xFF. Its sharing bits are 0x70, which match none of
  // the cases below, so the whole byte is tested first and means exclusive.
  if (share == 0xFF || (share & 0x70) == kStreamShareExclusive) return LOCK_EX | LOCK_NB;
  if ((share & 0x70) == kStreamShareDenyWrite || (share & 0x70) == 0x30) return LOCK_SH | LOCK_NB;
  return 0;
}

}  // namespace

TJIXFileStream::TJIXFileStream(const UnicodeString& fileName, uint16_t mode, uint32_t rights)
    : f_FileName(fileName), f_Mode(mode), f_Rights(rights) {}

TJIXFileStream::~TJIXFileStream() {
  Close();
}

void TJIXFileStream::Open(const UnicodeString& fileName, uint16_t mode) {
  Close();
  f_FileName = fileName;
  f_Mode = mode;
  Open();
}

void TJIXFileStream::Open() {
  Close();
  f_SysName = UnicodeToSysProc(f_FileName);
  const bool create = (f_Mode & 0xFF00) == kStreamCreate;
  int e;
  uint16_t share;
  if (create) {
    // The whole low byte is kept, not just bits 4..6, so that LockFor can recognise 0xFF.
    share = static_cast<uint16_t>(f_Mode & 0xFF);
    e = TryCreateFileMode(f_File, f_SysName, f_Rights & 07777);
  } else {
    share = static_cast<uint16_t>(f_Mode & 0x70);
    e = TryOpenFile(f_File, f_SysName, f_Mode & 0x03);
  }
  if (e == 0) {
    if (const int op = LockFor(share); op != 0 && ::flock(f_File.Handle(), op) != 0) {
      e = LastErrno();
      (void)TryCloseFile(f_File);
    }
  }
  if (e != 0) {
    if (create) RaiseFileCreateError(e, f_SysName);
    RaiseFileOpenError(e, f_SysName);
  }
}

void TJIXFileStream::Close() noexcept {
  if (f_File.IsOpen()) (void)TryCloseFile(f_File);
}

int32_t TJIXFileStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  size_t got = 0;
  if (const int e = TryReadFileBlock(f_File, buffer, static_cast<size_t>(count), got)) {
    RaiseFileReadError(e, f_SysName);
  }
  return static_cast<int32_t>(got);
}

int32_t TJIXFileStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  if (const int e = TryWriteFileBlock(f_File, buffer, static_cast<size_t>(count))) {
    RaiseFileWriteError(e, f_SysName);
  }
  return count;
}

int64_t TJIXFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int whence = SEEK_SET;
  if (origin == TSeekOrigin::soCurrent) whence = SEEK_CUR;
  if (origin == TSeekOrigin::soEnd) whence = SEEK_END;
  if (!f_File.IsOpen()) RaiseFileSeekError(EBADF, f_SysName);
  const off_t r = ::lseek(f_File.Handle(), static_cast<off_t>(offset), whence);
  if (r < 0) RaiseFileSeekError(LastErrno(), f_SysName);
  return static_cast<int64_t>(r);
}

int64_t TJIXFileStream::Size() {
  int64_t size = 0;
  if (const int e = TryGetFileSize(f_File, size)) RaiseFileSeekError(e, f_SysName);
  return size;
}
