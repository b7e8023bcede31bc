// A stream over a file on disk, opened by name with an open mode that also
// carries the sharing wanted by the caller.
#pragma once

#include <cstdint>

#include "audio/nuv_stream.h"
#include "foundation/nuv_fileutils.h"
#include "foundation/nuv_types.h"

// Open modes: the access in the low two bits, the sharing in bits 4..6, and
// kStreamCreate in the high byte to create (or truncate) the file.
constexpr uint16_t kStreamOpenRead = 0x0000;
constexpr uint16_t kStreamOpenWrite = 0x0001;
constexpr uint16_t kStreamOpenReadWrite = 0x0002;
constexpr uint16_t kStreamShareExclusive = 0x0010;
constexpr uint16_t kStreamShareDenyWrite = 0x0020;
constexpr uint16_t kStreamShareDenyNone = 0x0040;
constexpr uint16_t kStreamCreate = 0xFF00;

// The sharing is kept with an advisory lock (flock) on the open file:
// exclusive takes an exclusive lock, deny-write a shared one, so that two
// programs honouring the locks never write a file the other is reading. A
// lock held by someone else makes the open fail (EWOULDBLOCK).
class TJIXFileStream : public TStream {
 public:
  // Closed (handle -1); Open needs a name and mode first.
  TJIXFileStream() = default;
  TJIXFileStream(const UnicodeString& fileName, uint16_t mode, uint32_t rights = 0644);
  // Closes an open file.
  ~TJIXFileStream() override;

  void SetFileName(const UnicodeString& fileName) { f_FileName = fileName; }
  void SetMode(uint16_t mode) noexcept { f_Mode = mode; }
  void SetRights(uint32_t rights) noexcept { f_Rights = rights; }
  const UnicodeString& FileName() const noexcept { return f_FileName; }
  uint16_t Mode() const noexcept { return f_Mode; }

  // With the mode's high byte 0xFF the file is created with the rights (a
  // failure raises the file-create error), otherwise opened (the file-open
  // error). An open stream is closed first.
  void Open();
  void Open(const UnicodeString& fileName, uint16_t mode);
  void Close() noexcept;
  bool IsOpen() const noexcept { return f_File.IsOpen(); }
  int Handle() const noexcept { return f_File.Handle(); }

  // Failures raise the read, write and seek errors of the file utilities.
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;

 private:
  UnicodeString f_FileName;
  AnsiString f_SysName;  // the name in the system charset, as opened
  uint16_t f_Mode = kStreamOpenRead;
  uint32_t f_Rights = 0644;
  TNuvFile f_File;
};
