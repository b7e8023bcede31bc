// Error texts, untyped files, text files and the by-name operations.
#include "foundation/nuv_fileutils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/nuv_ansi_unicode_converter.h"

// The build asks for 64-bit offsets and inode numbers (_FILE_OFFSET_BITS=64):
// with 32-bit ones, as on armhf by default, stat and readdir fail with
// EOVERFLOW and seeks past 2 GiB are cut short.
static_assert(sizeof(off_t) == 8 && sizeof(ino_t) == 8, "64-bit file offsets are required");

// The open and close functions need write access to the file's own fields, so these hand out
// references: assigning through one changes the TNuvFile itself.
struct TNuvFileAccess {
  static int& Fd(TNuvFile& f) { return f.f_Fd; }
  static AnsiString& Name(TNuvFile& f) { return f.f_Name; }
};

// Same kind of access for text files. Pos and Len change meaning with the direction: when reading,
// the unread bytes are those from Pos up to Len; when writing, Pos counts the bytes waiting to be
// written and Len is not used.
struct TNuvTextFileAccess {
  static int& Fd(TNuvTextFile& f) { return f.f_Fd; }
  static bool& Writing(TNuvTextFile& f) { return f.f_Writing; }
  static bool& Eof(TNuvTextFile& f) { return f.f_Eof; }
  // Set after a line that ended in '\r', so that the next read can swallow a '\n' belonging to the
  // same line end.
  static bool& SkipLf(TNuvTextFile& f) { return f.f_SkipLf; }
  static AnsiString& Name(TNuvTextFile& f) { return f.f_Name; }
  static std::vector<char>& OwnBuffer(TNuvTextFile& f) { return f.f_OwnBuffer; }
  // Points into OwnBuffer or at memory of the caller; null while the file is closed.
  static char*& Buffer(TNuvTextFile& f) { return f.f_Buffer; }
  static size_t& BufferSize(TNuvTextFile& f) { return f.f_BufferSize; }
  static size_t& Pos(TNuvTextFile& f) { return f.f_Pos; }
  static size_t& Len(TNuvTextFile& f) { return f.f_Len; }
};

namespace {

using TA = TNuvTextFileAccess;

// Size of the file's own buffer, taken when the caller supplies none.
constexpr size_t kTextBufferSize = 4096;

// Zero means success throughout these functions, so a failed call must not yield it: with errno at
// 0 the result is EIO. Call it right after the failure, before another library call can change
// errno.
int LastError() {
  return errno != 0 ? errno : EIO;
}

// Retries a system call interrupted by a signal.
template <class F>
auto Retry(F f) {
  // A failure other than EINTR is returned with errno untouched, ready for LastError.
  for (;;) {
    auto r = f();
    if (r >= 0 || errno != EINTR) return r;
  }
}

// File names are bytes in the system charset, while the error texts are UTF-16.
UnicodeString NameText(const AnsiString& name) {
  return SysToUnicodeProc(name);
}

// Builds the text shared by most errors here: code 2 with "opening file" and the name /a gives:
// error [2] of opening file "/a": followed by the system's text for 2.
UnicodeString FileErrorText(int code, const char16_t* what, const AnsiString& name) {
  return u"error [" + IntToStrU(code) + u"] of " + what + u" \"" + NameText(name) + u"\": " +
         SysErrorText(code);
}

// write may accept less than it was given, so the loop carries on with the rest: if 4096 of 10000
// bytes are taken, p moves on by 4096 and 5904 remain. After an error the part already written
// stays in the file.
int WriteAll(int fd, const char* p, size_t count) {
  while (count > 0) {
    ssize_t n = Retry([&] { return ::write(fd, p, count); });
    if (n < 0) return LastError();
    // Without this a write that makes no progress would keep the loop running forever.
    if (n == 0) return EIO;
    p += n;
    count -= static_cast<size_t>(n);
  }
  return 0;
}

// Puts the file into its closed state without closing the descriptor, so a caller that still needs
// it must have saved it first. The name is kept on purpose: error texts and TryRewriteText use it
// after closing.
void ResetText(TNuvTextFile& f) {
  TA::Fd(f) = -1;
  TA::Writing(f) = false;
  TA::Eof(f) = false;
  TA::SkipLf(f) = false;
  TA::Buffer(f) = nullptr;
  TA::BufferSize(f) = 0;
  TA::Pos(f) = 0;
  TA::Len(f) = 0;
  // Buffer was cleared above, so no pointer into this memory is left once it is given up. A
  // caller's buffer is not freed.
  TA::OwnBuffer(f).clear();
  TA::OwnBuffer(f).shrink_to_fit();
}

// Gives the text file its buffer: the caller's, or one of its own.
void SetTextBuffer(TNuvTextFile& f, void* buffer, size_t bufferSize) {
  // The memory is borrowed, not copied: it has to stay valid until the file is closed, since
  // closing a written file still flushes from it.
  if (buffer != nullptr && bufferSize > 0) {
    TA::Buffer(f) = static_cast<char*>(buffer);
    TA::BufferSize(f) = bufferSize;
  } else {
    // May throw when memory runs out; OpenText turns that into ENOMEM.
    TA::OwnBuffer(f).assign(kTextBufferSize, '\0');
    TA::Buffer(f) = TA::OwnBuffer(f).data();
    TA::BufferSize(f) = kTextBufferSize;
  }
}

// Checks the name, lets the observer veto and opens with O_CLOEXEC added: 0
// with the descriptor, or the error number.
int OpenDescriptor(const AnsiString& name, int flags, uint32_t perm,
                   TFileOperationObserver* observer, int& fd) noexcept {
  if (name.empty()) return ENOENT;
  if (observer != nullptr) {
    // A nonzero answer from the observer is a veto and becomes the function's own error number;
    // the system call is then not made. The other observer calls below work the same way.
    if (int e = observer->NotifyOpenFile(name)) return e;
  }
  // The permission bits matter to open when it creates a file, and the process's umask is taken
  // off them; without O_CREAT they are ignored.
  fd = Retry([&] { return ::open(name.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(perm)); });
  return fd < 0 ? LastError() : 0;
}

// Opens a closed text file with its buffer: for reading when flags are
// O_RDONLY (a directory is refused), otherwise for writing.
int OpenText(TNuvTextFile& f, const AnsiString& name, int flags, uint32_t perm, void* buffer,
             size_t bufferSize, TFileOperationObserver* observer) noexcept {
  // Opening over an open file would lose its descriptor and the text still buffered.
  if (f.IsOpen()) return EBUSY;
  int fd = -1;
  if (int e = OpenDescriptor(name, flags, perm, observer, fd)) return e;
  // The access mode is a two-bit field, not a set of flags, so it has to be masked out: O_WRONLY |
  // O_CREAT | O_TRUNC leaves O_WRONLY, which counts as writing.
  const bool writing = (flags & O_ACCMODE) != O_RDONLY;
  struct stat st;
  // open succeeds on a directory when reading, and the failure would come only with the first
  // read. For writing, open refuses a directory by itself.
  if (!writing && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return EISDIR;
  }
  // Allocating the buffer and copying the name can throw. The descriptor is still in the local
  // variable here, so the handler has to close it, and the file object stays closed.
  try {
    ResetText(f);
    SetTextBuffer(f, buffer, bufferSize);
    TA::Name(f) = name;
  } catch (...) {
    ::close(fd);
    ResetText(f);
    return ENOMEM;
  }
  // Stored last, when nothing can fail any more: from here on the file object owns the descriptor
  // and its destructor closes it.
  TA::Fd(f) = fd;
  TA::Writing(f) = writing;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Error texts

UnicodeString SysErrorText(int code) {
  char buf[256];
  // This is the GNU form of strerror_r, which returns the text; it may point to a constant string
  // and leave buf unused, so the return value must be used, not buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  return SysToUnicodeProc(SysToAnsiProc(AnsiString(text)));
}

// Code 0 returns quietly, so the result of a Try function can be passed straight in; this is how
// the raising variants in this unit are built on the non-raising ones. The code also travels in
// the exception beside the text.
void RaiseFileWriteError(int code, const AnsiString& name) {
  if (code != 0) throw EFileException(FileErrorText(code, u"writing file", name), code);
}

void RaiseTextWriteError(int code, const TNuvTextFile& file) {
  RaiseFileWriteError(code, file.Name());
}

void RaiseFileReadError(int code, const AnsiString& name) {
  if (code != 0) throw EFileException(FileErrorText(code, u"reading file", name), code);
}

// Throws a class of its own, unlike its neighbours, so that a handler can tell a failed opening
// from other file errors.
void RaiseFileOpenError(int code, const AnsiString& name) {
  if (code != 0) throw EFileExceptionOpenError(FileErrorText(code, u"opening file", name), code);
}

void RaiseFileCreateError(int code, const AnsiString& name) {
  if (code != 0) throw EFileException(FileErrorText(code, u"creating file", name), code);
}

void RaiseFileSeekError(int code, const AnsiString& name) {
  if (code != 0) throw EFileException(FileErrorText(code, u"seeking on the file", name), code);
}

void RaiseFileOpenCreateError(int code, const AnsiString& name) {
  if (code != 0) throw EFileException(FileErrorText(code, u"opening or creating file", name), code);
}

void RaiseCreateDirError(int code, const AnsiString& name) {
  if (code != 0) throw EFileException(FileErrorText(code, u"creating directory", name), code);
}

void RaiseDeleteFileError(int code, const AnsiString& name) {
  if (code != 0) throw EFileException(FileErrorText(code, u"deleting file", name), code);
}

void RaiseGetAttrError(int code, const AnsiString& name) {
  if (code != 0)
    throw EFileException(FileErrorText(code, u"getting attributes of file", name), code);
}

void RaiseRenameError(int code, const AnsiString& oldName, const AnsiString& newName) {
  if (code != 0)
    throw EFileException(u"error [" + IntToStrU(code) + u"] of renaming file/dir \"" +
                             NameText(oldName) + u"\" to \"" + NameText(newName) + u"\": " +
                             SysErrorText(code),
                         code);
}

// Returns the text instead of throwing, and does so for code 0 as well.
UnicodeString FormatExecuteError(int code, const AnsiString& name) {
  return FileErrorText(code, u"execute", name);
}

// ---------------------------------------------------------------------------
// Untyped files

TNuvFile::~TNuvFile() {
  // A destructor cannot report a failed close, so the result is dropped. Callers who need to know
  // must call TryCloseFile themselves.
  if (f_Fd >= 0) (void)TryCloseFile(*this);
}

int nuv_detail::TryOpenFileFlags(TNuvFile& file, const AnsiString& name, int flags, uint32_t perm,
                                 TFileOperationObserver* observer) noexcept {
  if (file.IsOpen()) return EBUSY;
  int fd = -1;
  if (int e = OpenDescriptor(name, flags, perm, observer, fd)) return e;
  try {
    // Copying the name may throw after the file is open; the handler then closes the descriptor,
    // which nobody else knows yet.
    TNuvFileAccess::Name(file) = name;
  } catch (...) {
    ::close(fd);
    return ENOMEM;
  }
  TNuvFileAccess::Fd(file) = fd;
  return 0;
}

int TryOpenFile(TNuvFile& file, const AnsiString& name, int mode,
                TFileOperationObserver* observer) noexcept {
  int flags;
  switch (mode) {
    case kFileModeRead:
      flags = O_RDONLY;
      break;
    case kFileModeWrite:
      flags = O_WRONLY;
      break;
    case kFileModeReadWrite:
      flags = O_RDWR;
      break;
    default:
      return EINVAL;
  }
  // Permission 0 has no effect, as none of the three modes creates a file.
  return nuv_detail::TryOpenFileFlags(file, name, flags, 0, observer);
}

void OpenFile(TNuvFile& file, const AnsiString& name, int mode, TFileOperationObserver* observer) {
  RaiseFileOpenError(TryOpenFile(file, name, mode, observer), name);
}

int TryCreateFile(TNuvFile& file, const AnsiString& name,
                  TFileOperationObserver* observer) noexcept {
  return TryCreateFileMode(file, name, 0666, observer);
}

int TryCreateFileMode(TNuvFile& file, const AnsiString& name, uint32_t perm,
                      TFileOperationObserver* observer) noexcept {
  // An existing file is emptied and keeps its permissions; perm applies to a newly created one,
  // less the umask. The file can be read back through the same descriptor.
  return nuv_detail::TryOpenFileFlags(file, name, O_RDWR | O_CREAT | O_TRUNC, perm, observer);
}

void CreateFile(TNuvFile& file, const AnsiString& name, TFileOperationObserver* observer) {
  RaiseFileCreateError(TryCreateFile(file, name, observer), name);
}

// Reads until count bytes are there or the file ends. A short read is not an error: asking for 16
// bytes of a 10-byte file returns 0 with bytesRead 10, so callers must compare the counts. After a
// read error bytesRead still tells how many bytes arrived before it.
int TryReadFileBlock(TNuvFile& file, void* buffer, size_t count, size_t& bytesRead,
                     TFileOperationObserver* observer) noexcept {
  bytesRead = 0;
  if (!file.IsOpen()) return EBADF;
  if (observer != nullptr) {
    if (int e = observer->NotifyReadBlock(file.Name(), count)) return e;
  }
  char* p = static_cast<char*>(buffer);
  while (bytesRead < count) {
    ssize_t n = Retry([&] { return ::read(file.Handle(), p + bytesRead, count - bytesRead); });
    if (n < 0) return LastError();
    if (n == 0) break;
    bytesRead += static_cast<size_t>(n);
  }
  return 0;
}

int TryWriteFileBlock(TNuvFile& file, const void* buffer, size_t count,
                      TFileOperationObserver* observer) noexcept {
  if (!file.IsOpen()) return EBADF;
  if (observer != nullptr) {
    if (int e = observer->NotifyWriteBlock(file.Name(), count)) return e;
  }
  return WriteAll(file.Handle(), static_cast<const char*>(buffer), count);
}

void WriteFileBlock(TNuvFile& file, const void* buffer, size_t count,
                    TFileOperationObserver* observer) {
  RaiseFileWriteError(TryWriteFileBlock(file, buffer, count, observer), file.Name());
}

int TrySeekFile(TNuvFile& file, int64_t position) noexcept {
  if (!file.IsOpen()) return EBADF;
  if (position < 0) return EINVAL;
  // lseek accepts a position beyond the end of the file; the size does not change until something
  // is written there.
  if (::lseek(file.Handle(), static_cast<off_t>(position), SEEK_SET) < 0) return LastError();
  return 0;
}

void SeekFile(TNuvFile& file, int64_t position) {
  RaiseFileSeekError(TrySeekFile(file, position), file.Name());
}

int TryGetFileSize(TNuvFile& file, int64_t& size) noexcept {
  size = 0;
  if (!file.IsOpen()) return EBADF;
  struct stat st;
  if (fstat(file.Handle(), &st) != 0) return LastError();
  size = static_cast<int64_t>(st.st_size);
  return 0;
}

int TryCloseFile(TNuvFile& file, TFileOperationObserver* observer) noexcept {
  if (!file.IsOpen()) return EBADF;
  if (observer != nullptr) {
    // After a veto the file is still open and keeps its descriptor.
    if (int e = observer->NotifyCloseFile(file.Name())) return e;
  }
  int fd = file.Handle();
  // Cleared before the close, so that a failing close cannot lead to a second one on a number the
  // system may have given to another file.
  TNuvFileAccess::Fd(file) = -1;
  // The descriptor is gone after close() whatever it returns; EINTR is not
  // retried for that reason.
  if (::close(fd) != 0 && errno != EINTR) return LastError();
  return 0;
}

// ---------------------------------------------------------------------------
// Text files

TNuvTextFile::~TNuvTextFile() {
  // Closing flushes the buffered text, and a failure of that is lost here. Whoever writes a file
  // that matters must close it explicitly and check the result.
  if (f_Fd >= 0) (void)TryCloseText(*this);
}

void AssignText(TNuvTextFile& file, const AnsiString& name) {
  // Ignored while the file is open, since the name then belongs to the open descriptor. On a
  // closed file it sets what TryRewriteText will create.
  if (!file.IsOpen()) TA::Name(file) = name;
}

int TryOpenTextForRead(TNuvTextFile& file, const AnsiString& name,
                       TFileOperationObserver* observer) noexcept {
  return OpenText(file, name, O_RDONLY, 0, nullptr, 0, observer);
}

int TryOpenTextForReadBuf(TNuvTextFile& file, const AnsiString& name, void* buffer,
                          size_t bufferSize, TFileOperationObserver* observer) noexcept {
  return OpenText(file, name, O_RDONLY, 0, buffer, bufferSize, observer);
}

void OpenTextForRead(TNuvTextFile& file, const AnsiString& name, TFileOperationObserver* observer) {
  RaiseFileOpenError(TryOpenTextForRead(file, name, observer), name);
}

void OpenTextForReadBuf(TNuvTextFile& file, const AnsiString& name, void* buffer, size_t bufferSize,
                        TFileOperationObserver* observer) {
  RaiseFileOpenError(TryOpenTextForReadBuf(file, name, buffer, bufferSize, observer), name);
}

// Accepts "\n", "\r\n" and a lone "\r" as line ends and strips them. gotLine tells an empty line
// (true) from the end of the file (false); a last line without a line end still counts as a line.
// If a read fails in the middle of a line, line may hold its first part.
int TryReadTextLine(TNuvTextFile& file, AnsiString& line, bool& gotLine) noexcept {
  line.clear();
  gotLine = false;
  if (!file.IsForRead()) return EBADF;
  char* buf = TA::Buffer(file);
  // References, so that the position is kept in the file object for the next call.
  size_t& pos = TA::Pos(file);
  size_t& len = TA::Len(file);
  try {
    for (;;) {
      if (pos >= len) {
        // Once the end has been seen no further read is made, so text added to the file later is
        // not picked up.
        if (TA::Eof(file)) return 0;
        ssize_t n = Retry([&] { return ::read(TA::Fd(file), buf, TA::BufferSize(file)); });
        if (n < 0) return LastError();
        pos = 0;
        len = static_cast<size_t>(n);
        if (n == 0) {
          TA::Eof(file) = true;
          return 0;
        }
      }
      // Checked after the refill because "\r" and "\n" may fall into different buffer loads. With
      // "a\r\nb" the first call returns "a" and sets the mark; the second skips the "\n" and
      // returns "b" instead of an empty line.
      if (TA::SkipLf(file)) {
        TA::SkipLf(file) = false;
        if (buf[pos] == '\n') {
          ++pos;
          continue;
        }
      }
      size_t i = pos;
      while (i < len && buf[i] != '\n' && buf[i] != '\r') ++i;
      line.append(buf + pos, i - pos);
      // Set even when nothing was appended, as for an empty line.
      gotLine = true;
      if (i < len) {
        TA::SkipLf(file) = buf[i] == '\r';
        pos = i + 1;
        return 0;
      }
      // No line end in this load: the rest of the line follows in the next one, so a line may be
      // longer than the buffer.
      pos = len;
    }
  } catch (...) {
    return ENOMEM;
  }
}

bool ReadTextLine(TNuvTextFile& file, AnsiString& line) {
  bool got = false;
  RaiseFileReadError(TryReadTextLine(file, line, got), file.Name());
  return got;
}

int nuv_detail::TryOpenTextWriteFlags(TNuvTextFile& file, const AnsiString& name, int flags,
                                      uint32_t perm, void* buffer, size_t bufferSize,
                                      TFileOperationObserver* observer) noexcept {
  return OpenText(file, name, flags, perm, buffer, bufferSize, observer);
}

int TryCreateText(TNuvTextFile& file, const AnsiString& name,
                  TFileOperationObserver* observer) noexcept {
  return TryCreateTextMode(file, name, 0666, observer);
}

int TryCreateTextBuf(TNuvTextFile& file, const AnsiString& name, void* buffer, size_t bufferSize,
                     TFileOperationObserver* observer) noexcept {
  // The buffer is borrowed until the file is closed.
  return nuv_detail::TryOpenTextWriteFlags(file, name, O_WRONLY | O_CREAT | O_TRUNC, 0666, buffer,
                                           bufferSize, observer);
}

int TryCreateTextMode(TNuvTextFile& file, const AnsiString& name, uint32_t perm,
                      TFileOperationObserver* observer) noexcept {
  return nuv_detail::TryOpenTextWriteFlags(file, name, O_WRONLY | O_CREAT | O_TRUNC, perm, nullptr,
                                           0, observer);
}

void CreateText(TNuvTextFile& file, const AnsiString& name, TFileOperationObserver* observer) {
  RaiseFileCreateError(TryCreateText(file, name, observer), name);
}

void CreateTextBuf(TNuvTextFile& file, const AnsiString& name, void* buffer, size_t bufferSize,
                   TFileOperationObserver* observer) {
  RaiseFileCreateError(TryCreateTextBuf(file, name, buffer, bufferSize, observer), name);
}

int TryAppendText(TNuvTextFile& file, const AnsiString& name,
                  TFileOperationObserver* observer) noexcept {
  // There is no O_CREAT, so a missing file is an error here. With O_APPEND each write goes to the
  // current end of the file, even if another process has extended it.
  return nuv_detail::TryOpenTextWriteFlags(file, name, O_WRONLY | O_APPEND, 0, nullptr, 0,
                                           observer);
}

void AppendText(TNuvTextFile& file, const AnsiString& name, TFileOperationObserver* observer) {
  RaiseFileOpenError(TryAppendText(file, name, observer), name);
}

// Creates the file again under the name it already carries, from AssignText or from an earlier
// opening.
int TryRewriteText(TNuvTextFile& file, TFileOperationObserver* observer) noexcept {
  if (file.IsOpen()) return EBUSY;
  AnsiString name;
  try {
    name = file.Name();
  } catch (...) {
    return ENOMEM;
  }
  return TryCreateText(file, name, observer);
}

void RewriteText(TNuvTextFile& file, TFileOperationObserver* observer) {
  RaiseFileOpenError(TryRewriteText(file, observer), file.Name());
}

int TryOpenTextForAppend(TNuvTextFile& file, const AnsiString& name,
                         TFileOperationObserver* observer) noexcept {
  if (TryAppendText(file, name, observer) == 0) return 0;
  // When appending fails, the caller gets the result of this second attempt, not the first error.
  return TryCreateText(file, name, observer);
}

void OpenTextForAppend(TNuvTextFile& file, const AnsiString& name,
                       TFileOperationObserver* observer) {
  RaiseFileOpenCreateError(TryOpenTextForAppend(file, name, observer), name);
}

int TryFlushText(TNuvTextFile& file) noexcept {
  if (!file.IsForWrite()) return EBADF;
  size_t& pos = TA::Pos(file);
  // Nothing is waiting, so no system call is made.
  if (pos == 0) return 0;
  int e = WriteAll(TA::Fd(file), TA::Buffer(file), pos);
  // What could not be written is dropped, as it would be again next time.
  pos = 0;
  return e;
}

void FlushText(TNuvTextFile& file) {
  RaiseTextWriteError(TryFlushText(file), file);
}

// Text reaches the file when the buffer fills up, on a flush or on closing; a normal return does
// not mean that it has been written.
void WriteTextBytes(TNuvTextFile& file, const void* buffer, size_t count) {
  if (!file.IsForWrite()) RaiseTextWriteError(EBADF, file);
  const char* p = static_cast<const char*>(buffer);
  char* buf = TA::Buffer(file);
  size_t size = TA::BufferSize(file);
  size_t& pos = TA::Pos(file);
  while (count > 0) {
    // There is room for at least one byte here, because a full buffer is flushed at once and Pos
    // goes back to 0. With size 4096, Pos 4000 and 200 bytes to add, 96 are copied and flushed,
    // then the other 104 start the buffer anew.
    size_t n = size - pos < count ? size - pos : count;
    std::memcpy(buf + pos, p, n);
    pos += n;
    p += n;
    count -= n;
    if (pos == size) RaiseTextWriteError(TryFlushText(file), file);
  }
}

void WriteTextBytes(TNuvTextFile& file, const AnsiString& bytes) {
  WriteTextBytes(file, bytes.data(), bytes.size());
}

int TryCloseText(TNuvTextFile& file, TFileOperationObserver* observer) noexcept {
  if (!file.IsOpen()) return EBADF;
  if (observer != nullptr) {
    if (int e = observer->NotifyCloseFile(file.Name())) return e;
  }
  // The flush must come before ResetText, which drops the buffer and the count of waiting bytes;
  // the descriptor is saved for the same reason.
  int result = file.IsForWrite() ? TryFlushText(file) : 0;
  int fd = TA::Fd(file);
  ResetText(file);
  // The first error wins: a close error is reported if the flush went well, but the descriptor is
  // closed in either case.
  if (::close(fd) != 0 && errno != EINTR && result == 0) result = LastError();
  return result;
}

// ---------------------------------------------------------------------------
// By name

int TryDeleteFile(const AnsiString& name, TFileOperationObserver* observer) noexcept {
  if (name.empty()) return ENOENT;
  if (observer != nullptr) {
    if (int e = observer->NotifyDeleteFile(name)) return e;
  }
  // unlink removes a name: a symbolic link goes itself, not its target, and a process that has the
  // file open can go on using it.
  return ::unlink(name.c_str()) == 0 ? 0 : LastError();
}

void DeleteFile(const AnsiString& name, TFileOperationObserver* observer) {
  RaiseDeleteFileError(TryDeleteFile(name, observer), name);
}

int TryCreateDir(const AnsiString& name, TFileOperationObserver* observer) noexcept {
  return TryCreateDirMode(name, 0777, observer);
}

int TryCreateDirMode(const AnsiString& name, uint32_t perm,
                     TFileOperationObserver* observer) noexcept {
  AnsiString dir;
  try {
    dir = ExcludeTrailingSlash(name);
  } catch (...) {
    return ENOMEM;
  }
  // Nothing left after stripping the slash means the root directory, which exists; a name that was
  // empty from the start is reported as missing.
  if (dir.empty()) return name.empty() ? ENOENT : EEXIST;
  if (observer != nullptr) {
    if (int e = observer->NotifyCreateDir(dir)) return e;
  }
  return ::mkdir(dir.c_str(), static_cast<mode_t>(perm)) == 0 ? 0 : LastError();
}

void CreateDir(const AnsiString& name, TFileOperationObserver* observer) {
  RaiseCreateDirError(TryCreateDir(name, observer), name);
}

// Works from the top down: for /a/b/c with just /a present it calls itself for /a/b, which finds
// /a and creates /a/b, and then /a/b/c is made. Directories created before a failure are left in
// place. The result -1, for an empty name or an exception, is not a system error number.
int TryForceDirectories(const AnsiString& name, TFileOperationObserver* observer) noexcept {
  try {
    AnsiString dir = ExcludeTrailingSlash(name);
    if (dir.empty()) return name.empty() ? -1 : 0;  // "/" exists
    if (DirectoryExists(dir)) return 0;
    size_t slash = dir.rfind('/');
    // A slash at position 0 means the parent is the root, and no slash means a plain relative
    // name; neither has a parent to create.
    if (slash != AnsiString::npos && slash > 0) {
      int e = TryForceDirectories(dir.substr(0, slash), observer);
      if (e != 0) return e;
    }
    int e = TryCreateDir(dir, observer);
    // Another process may have made it in the meantime.
    if (e == EEXIST && DirectoryExists(dir)) return 0;
    // A file in the way: the path cannot become a directory.
    if (e == EEXIST) return ENOTDIR;
    return e;
  } catch (...) {
    return -1;
  }
}

void ForceDirectories(const AnsiString& name, TFileOperationObserver* observer) {
  RaiseCreateDirError(TryForceDirectories(name, observer), name);
}

int TryRemoveDir(const AnsiString& name, TFileOperationObserver* observer) noexcept {
  if (name.empty()) return ENOENT;
  if (observer != nullptr) {
    if (int e = observer->NotifyRemoveDir(name)) return e;
  }
  // rmdir refuses a directory that still has entries.
  return ::rmdir(name.c_str()) == 0 ? 0 : LastError();
}

int TryRenameFile(const AnsiString& oldName, const AnsiString& newName,
                  TFileOperationObserver* observer) noexcept {
  if (oldName.empty() || newName.empty()) return ENOENT;
  if (observer != nullptr) {
    if (int e = observer->NotifyRename(oldName, newName)) return e;
  }
  // An existing file under the new name is replaced in one step, so others see either the old or
  // the new one. Between file systems rename fails with EXDEV; nothing is copied here.
  return ::rename(oldName.c_str(), newName.c_str()) == 0 ? 0 : LastError();
}

void RenameFile(const AnsiString& oldName, const AnsiString& newName,
                TFileOperationObserver* observer) {
  RaiseRenameError(TryRenameFile(oldName, newName, observer), oldName, newName);
}

int TryGetFileAttr(const AnsiString& name, uint32_t& attr,
                   TFileOperationObserver* observer) noexcept {
  attr = 0;
  if (name.empty()) return ENOENT;
  if (observer != nullptr) {
    if (int e = observer->NotifyGetAttr(name)) return e;
  }
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return LastError();
  // Holds the file type as well as the permission bits, which is what AttrIsDirectory relies on.
  // stat follows symbolic links, so the values are those of the target.
  attr = static_cast<uint32_t>(st.st_mode);
  return 0;
}

uint32_t GetFileAttr(const AnsiString& name, TFileOperationObserver* observer) {
  uint32_t attr = 0;
  RaiseGetAttrError(TryGetFileAttr(name, attr, observer), name);
  return attr;
}

int TrySetFileAttr(const AnsiString& name, uint32_t attr,
                   TFileOperationObserver* observer) noexcept {
  if (name.empty()) return ENOENT;
  if (observer != nullptr) {
    if (int e = observer->NotifySetAttr(name, attr)) return e;
  }
  // The mask drops the file type, so a value from TryGetFileAttr can be passed back as it is:
  // octal 0100644 becomes 0644. The observer has seen the unmasked value.
  return ::chmod(name.c_str(), static_cast<mode_t>(attr & 07777)) == 0 ? 0 : LastError();
}

bool AttrIsDirectory(uint32_t attr) noexcept {
  return S_ISDIR(static_cast<mode_t>(attr));
}
// The 0 that TryGetFileAttr leaves on failure also counts as not a directory, so check its result
// first.
bool AttrIsNotDirectory(uint32_t attr) noexcept {
  return !AttrIsDirectory(attr);
}

// True for whatever is not a directory, devices and pipes included. False may also mean that stat
// failed, for example for lack of access or on a dangling link, so it does not prove that the name
// is free.
bool FileExists(const AnsiString& name) noexcept {
  struct stat st;
  return !name.empty() && ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const AnsiString& name) noexcept {
  struct stat st;
  return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A name whose conversion to the system charset throws is reported as not existing.
bool FileExistsU(const UnicodeString& name) noexcept {
  try {
    return FileExists(UnicodeToSysProc(name));
  } catch (...) {
    return false;
  }
}

bool DirectoryExistsU(const UnicodeString& name) noexcept {
  try {
    return DirectoryExists(UnicodeToSysProc(name));
  } catch (...) {
    return false;
  }
}
