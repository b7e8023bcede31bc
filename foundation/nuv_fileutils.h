// Files, directories and paths, with one family of error texts.
//
// Almost every operation comes in two forms: TryX returns 0 or an error number
// (an errno value) and never raises; X calls it and raises EFileException (or
// EFileExceptionOpenError when opening fails) whose text names the error
// number, the operation, the file name in double quotes and the system's text
// for the error. Clean-up paths use the Try forms.
//
// File names are 8-bit text in the system charset. An empty file name gives
// ENOENT without touching the file system. Descriptors are close-on-exec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/nuv_types.h"

// A file error. Raised by the raising forms with the error number they
// failed with, which callers that report numbers (rather than texts) take
// from ErrorCode(); 0 when the failure has no number.
class EFileException : public Exception {
 public:
  explicit EFileException(UnicodeString message, int errorCode = 0)
      : Exception(std::move(message)), f_ErrorCode(errorCode) {}
  explicit EFileException(const AnsiString& message, int errorCode = 0)
      : Exception(message), f_ErrorCode(errorCode) {}
  explicit EFileException(const char* message, int errorCode = 0)
      : Exception(message), f_ErrorCode(errorCode) {}
  const char* ClassName() const noexcept override { return "EFileException"; }
  int ErrorCode() const noexcept { return f_ErrorCode; }

 private:
  int f_ErrorCode = 0;
};
// Raised only when opening a file fails.
NUV_DECLARE_EXCEPTION(EFileExceptionOpenError, EFileException);

// ---------------------------------------------------------------------------
// Observer of file operations. The operations that take one call its
// notification for that kind of operation first, with the file name (and the
// byte count for block transfers). A notification returns 0 to let the
// operation go on, or an error number, which the operation then returns
// without doing anything (a seam for tests of the callers' error paths).
// Notifications must not raise.
class TFileOperationObserver {
 public:
  virtual ~TFileOperationObserver() = default;
  // Opening or creating a file of either kind.
  virtual int NotifyOpenFile(const AnsiString& name) = 0;
  virtual int NotifyCloseFile(const AnsiString& name) = 0;
  virtual int NotifyRename(const AnsiString& oldName, const AnsiString& newName) = 0;
  virtual int NotifyCreateDir(const AnsiString& name) = 0;
  virtual int NotifyRemoveDir(const AnsiString& name) = 0;
  virtual int NotifyReadBlock(const AnsiString& name, size_t count) = 0;
  virtual int NotifyWriteBlock(const AnsiString& name, size_t count) = 0;
  virtual int NotifySetAttr(const AnsiString& name, uint32_t attr) = 0;
  virtual int NotifyGetAttr(const AnsiString& name) = 0;
  virtual int NotifyDeleteFile(const AnsiString& name) = 0;
};

// ---------------------------------------------------------------------------
// Untyped files: a descriptor, block reads and writes.

class TNuvFile {
 public:
  TNuvFile() noexcept = default;
  // Closes an open file, ignoring errors.
  ~TNuvFile();
  TNuvFile(const TNuvFile&) = delete;
  TNuvFile& operator=(const TNuvFile&) = delete;

  bool IsOpen() const noexcept { return f_Fd >= 0; }
  int Handle() const noexcept { return f_Fd; }
  const AnsiString& Name() const noexcept { return f_Name; }

 private:
  friend struct TNuvFileAccess;
  int f_Fd = -1;
  AnsiString f_Name;
};

// Modes of TryOpenFile.
constexpr int kFileModeRead = 0;
constexpr int kFileModeWrite = 1;
constexpr int kFileModeReadWrite = 2;

[[nodiscard]] int TryOpenFile(TNuvFile& file, const AnsiString& name, int mode,
                              TFileOperationObserver* observer = nullptr) noexcept;
void OpenFile(TNuvFile& file, const AnsiString& name, int mode,
              TFileOperationObserver* observer = nullptr);
// Creates or truncates, opened for reading and writing (mode 0666 less umask).
[[nodiscard]] int TryCreateFile(TNuvFile& file, const AnsiString& name,
                                TFileOperationObserver* observer = nullptr) noexcept;
void CreateFile(TNuvFile& file, const AnsiString& name, TFileOperationObserver* observer = nullptr);
// The same with the permission bits of a new file given.
[[nodiscard]] int TryCreateFileMode(TNuvFile& file, const AnsiString& name, uint32_t perm,
                                    TFileOperationObserver* observer = nullptr) noexcept;
// Reads up to count bytes; fewer only at the end of the file.
[[nodiscard]] int TryReadFileBlock(TNuvFile& file, void* buffer, size_t count, size_t& bytesRead,
                                   TFileOperationObserver* observer = nullptr) noexcept;
// Writes all count bytes.
[[nodiscard]] int TryWriteFileBlock(TNuvFile& file, const void* buffer, size_t count,
                                    TFileOperationObserver* observer = nullptr) noexcept;
void WriteFileBlock(TNuvFile& file, const void* buffer, size_t count,
                    TFileOperationObserver* observer = nullptr);
[[nodiscard]] int TrySeekFile(TNuvFile& file, int64_t position) noexcept;
void SeekFile(TNuvFile& file, int64_t position);
[[nodiscard]] int TryGetFileSize(TNuvFile& file, int64_t& size) noexcept;
// Closing a file that is not open gives EBADF.
int TryCloseFile(TNuvFile& file, TFileOperationObserver* observer = nullptr) noexcept;

// ---------------------------------------------------------------------------
// Text files: line-oriented, buffered. A line ends at LF, CR or CR LF.

class TNuvTextFile {
 public:
  TNuvTextFile() noexcept = default;
  // Closes an open file (writing out what is buffered), ignoring errors.
  ~TNuvTextFile();
  TNuvTextFile(const TNuvTextFile&) = delete;
  TNuvTextFile& operator=(const TNuvTextFile&) = delete;

  bool IsOpen() const noexcept { return f_Fd >= 0; }
  bool IsForWrite() const noexcept { return f_Fd >= 0 && f_Writing; }
  bool IsForRead() const noexcept { return f_Fd >= 0 && !f_Writing; }
  const AnsiString& Name() const noexcept { return f_Name; }

 private:
  friend struct TNuvTextFileAccess;
  int f_Fd = -1;
  bool f_Writing = false;
  bool f_Eof = false;
  bool f_SkipLf = false;  // the last line ended with CR: a following LF belongs to it
  AnsiString f_Name;
  std::vector<char> f_OwnBuffer;
  char* f_Buffer = nullptr;
  size_t f_BufferSize = 0;
  size_t f_Pos = 0;  // reading: next byte; writing: bytes buffered
  size_t f_Len = 0;  // reading: bytes in the buffer
};

// Gives a closed text file the name that TryRewriteText opens.
void AssignText(TNuvTextFile& file, const AnsiString& name);

[[nodiscard]] int TryOpenTextForRead(TNuvTextFile& file, const AnsiString& name,
                                     TFileOperationObserver* observer = nullptr) noexcept;
// The caller's buffer must outlive the open file.
[[nodiscard]] int TryOpenTextForReadBuf(TNuvTextFile& file, const AnsiString& name, void* buffer,
                                        size_t bufferSize,
                                        TFileOperationObserver* observer = nullptr) noexcept;
void OpenTextForRead(TNuvTextFile& file, const AnsiString& name,
                     TFileOperationObserver* observer = nullptr);
void OpenTextForReadBuf(TNuvTextFile& file, const AnsiString& name, void* buffer, size_t bufferSize,
                        TFileOperationObserver* observer = nullptr);
// Reads the next line without its end. gotLine is false at the end of the file.
[[nodiscard]] int TryReadTextLine(TNuvTextFile& file, AnsiString& line, bool& gotLine) noexcept;
// Returns false at the end of the file; a read error raises the read text.
bool ReadTextLine(TNuvTextFile& file, AnsiString& line);
// Creates or truncates a text file for writing (mode 0666 less umask).
[[nodiscard]] int TryCreateText(TNuvTextFile& file, const AnsiString& name,
                                TFileOperationObserver* observer = nullptr) noexcept;
[[nodiscard]] int TryCreateTextBuf(TNuvTextFile& file, const AnsiString& name, void* buffer,
                                   size_t bufferSize,
                                   TFileOperationObserver* observer = nullptr) noexcept;
[[nodiscard]] int TryCreateTextMode(TNuvTextFile& file, const AnsiString& name, uint32_t perm,
                                    TFileOperationObserver* observer = nullptr) noexcept;
void CreateText(TNuvTextFile& file, const AnsiString& name,
                TFileOperationObserver* observer = nullptr);
void CreateTextBuf(TNuvTextFile& file, const AnsiString& name, void* buffer, size_t bufferSize,
                   TFileOperationObserver* observer = nullptr);
// Opens an existing text file for appending.
[[nodiscard]] int TryAppendText(TNuvTextFile& file, const AnsiString& name,
                                TFileOperationObserver* observer = nullptr) noexcept;
void AppendText(TNuvTextFile& file, const AnsiString& name,
                TFileOperationObserver* observer = nullptr);
// Truncates and opens for writing the file named by AssignText.
[[nodiscard]] int TryRewriteText(TNuvTextFile& file,
                                 TFileOperationObserver* observer = nullptr) noexcept;
void RewriteText(TNuvTextFile& file, TFileOperationObserver* observer = nullptr);
// Appends, or creates the file when appending fails.
[[nodiscard]] int TryOpenTextForAppend(TNuvTextFile& file, const AnsiString& name,
                                       TFileOperationObserver* observer = nullptr) noexcept;
void OpenTextForAppend(TNuvTextFile& file, const AnsiString& name,
                       TFileOperationObserver* observer = nullptr);
// Copies the bytes into the file's buffer, writing it out whenever it is full.
// A file not opened for writing or a failed write raises the write text.
void WriteTextBytes(TNuvTextFile& file, const void* buffer, size_t count);
void WriteTextBytes(TNuvTextFile& file, const AnsiString& bytes);
// Writes out what is buffered.
[[nodiscard]] int TryFlushText(TNuvTextFile& file) noexcept;
void FlushText(TNuvTextFile& file);
// Writes out what is buffered and closes; the first error is returned.
int TryCloseText(TNuvTextFile& file, TFileOperationObserver* observer = nullptr) noexcept;

// ---------------------------------------------------------------------------
// Files and directories by name.

[[nodiscard]] int TryDeleteFile(const AnsiString& name,
                                TFileOperationObserver* observer = nullptr) noexcept;
void DeleteFile(const AnsiString& name, TFileOperationObserver* observer = nullptr);
// One directory; a trailing "/" is removed; the parents must exist. Mode 0777
// less umask unless given.
[[nodiscard]] int TryCreateDir(const AnsiString& name,
                               TFileOperationObserver* observer = nullptr) noexcept;
[[nodiscard]] int TryCreateDirMode(const AnsiString& name, uint32_t perm,
                                   TFileOperationObserver* observer = nullptr) noexcept;
void CreateDir(const AnsiString& name, TFileOperationObserver* observer = nullptr);
// A directory and all missing parents; -1 for an empty name.
[[nodiscard]] int TryForceDirectories(const AnsiString& name,
                                      TFileOperationObserver* observer = nullptr) noexcept;
void ForceDirectories(const AnsiString& name, TFileOperationObserver* observer = nullptr);
// Removes one empty directory.
[[nodiscard]] int TryRemoveDir(const AnsiString& name,
                               TFileOperationObserver* observer = nullptr) noexcept;
[[nodiscard]] int TryRenameFile(const AnsiString& oldName, const AnsiString& newName,
                                TFileOperationObserver* observer = nullptr) noexcept;
void RenameFile(const AnsiString& oldName, const AnsiString& newName,
                TFileOperationObserver* observer = nullptr);
// Attributes are the file's st_mode (symbolic links followed).
[[nodiscard]] int TryGetFileAttr(const AnsiString& name, uint32_t& attr,
                                 TFileOperationObserver* observer = nullptr) noexcept;
uint32_t GetFileAttr(const AnsiString& name, TFileOperationObserver* observer = nullptr);
// Sets the permission bits (attr & 07777).
[[nodiscard]] int TrySetFileAttr(const AnsiString& name, uint32_t attr,
                                 TFileOperationObserver* observer = nullptr) noexcept;
bool AttrIsDirectory(uint32_t attr) noexcept;
bool AttrIsNotDirectory(uint32_t attr) noexcept;
// An existing file that is not a directory (symbolic links followed).
bool FileExists(const AnsiString& name) noexcept;
bool FileExistsU(const UnicodeString& name) noexcept;
bool DirectoryExists(const AnsiString& name) noexcept;
bool DirectoryExistsU(const UnicodeString& name) noexcept;

// Copies up to count bytes from source to target through the caller's buffer;
// stops with 0 at the end of the source. A bufferSize below 1 raises
// EFileException "invalid buffer size", a null buffer "invalid buffer".
int CopyFileData(TNuvFile& source, TNuvFile& target, int64_t count, ptrdiff_t bufferSize,
                 void* buffer, TFileOperationObserver* observer = nullptr);
// Copies a file's data and mode bits. A failed copy leaves no target. A null
// buffer or a bufferSize below 1 gives EINVAL.
[[nodiscard]] int TryCopyFile(const AnsiString& sourceName, const AnsiString& targetName,
                              ptrdiff_t bufferSize, void* buffer,
                              TFileOperationObserver* observer = nullptr) noexcept;
// The same with a buffer of its own.
[[nodiscard]] int TryCopyFile(const AnsiString& sourceName, const AnsiString& targetName,
                              TFileOperationObserver* observer = nullptr) noexcept;

// Directory trees. The walk never follows a symbolic link: a link inside the
// tree is copied or deleted as a link. "/" itself is refused with EPERM.
// Copies the directory source into targetParent, giving
// targetParent/<last name of source>, keeping mode bits.
[[nodiscard]] int TryCopyDirTree(const AnsiString& source, const AnsiString& targetParent,
                                 TFileOperationObserver* observer = nullptr) noexcept;
// Deletes dir with everything in it. A dir that is not an existing directory
// gives ENOENT or ENOTDIR.
[[nodiscard]] int TryDeleteDirTree(const AnsiString& dir,
                                   TFileOperationObserver* observer = nullptr) noexcept;

// ---------------------------------------------------------------------------
// Error texts.

// The system's text for an error number.
UnicodeString SysErrorText(int code);
// Each raises EFileException (the open error EFileExceptionOpenError) with
// its text; nothing happens when code is 0.
void RaiseFileWriteError(int code, const AnsiString& name);
void RaiseTextWriteError(int code, const TNuvTextFile& file);
void RaiseFileReadError(int code, const AnsiString& name);
void RaiseFileOpenError(int code, const AnsiString& name);
void RaiseFileCreateError(int code, const AnsiString& name);
void RaiseFileSeekError(int code, const AnsiString& name);
void RaiseFileOpenCreateError(int code, const AnsiString& name);
void RaiseCreateDirError(int code, const AnsiString& name);
void RaiseDeleteFileError(int code, const AnsiString& name);
void RaiseGetAttrError(int code, const AnsiString& name);
void RaiseRenameError(int code, const AnsiString& oldName, const AnsiString& newName);
// "error [code] of execute \"name\": text", not raised.
UnicodeString FormatExecuteError(int code, const AnsiString& name);

// ---------------------------------------------------------------------------
// Paths.

// Appends "/" unless present ("" gives "/").
AnsiString IncludeTrailingSlash(const AnsiString& path);
UnicodeString IncludeTrailingSlashU(const UnicodeString& path);
// Removes every trailing "/" ("/" gives "").
AnsiString ExcludeTrailingSlash(const AnsiString& path);
UnicodeString ExcludeTrailingSlashU(const UnicodeString& path);
// False when path + "/" contains "/../" or "/./".
bool IsCleanPath(const AnsiString& path) noexcept;
bool IsDotName(const AnsiString& name) noexcept;
// Absolute name of the running program, its directory with and without "/".
AnsiString GetExeFileName();
AnsiString GetExePath();
AnsiString GetExeDir();
// First non-empty of TEMP, TMP, TMPDIR, TEMPDIR made absolute; the program's
// directory when none is set or the one found is not a directory. Ends in "/".
AnsiString GetTempDir();
// 2 for an absolute path, 0 for a relative one.
int GetPathKindU(const UnicodeString& path) noexcept;
// An absolute path unchanged; a relative one joined to baseDir, made absolute
// with "." and ".." resolved (without touching the file system).
UnicodeString ResolveRelativePath(const UnicodeString& path, const UnicodeString& baseDir);
// Attributes of FindFiles: kFindHidden also finds names beginning with ".".
constexpr uint32_t kFindHidden = 0x02;
constexpr uint32_t kFindAnyFile = 0x3F;
// Adds dir + "/" + name of every entry of dir matching the shell mask (files,
// no directories), sorted by name.
[[nodiscard]] int TryFindFiles(const AnsiString& dir, const AnsiString& mask, uint32_t attributes,
                               std::vector<AnsiString>& list) noexcept;
// The same ignoring errors (a missing directory adds nothing).
void FindFiles(const AnsiString& dir, const AnsiString& mask, uint32_t attributes,
               std::vector<AnsiString>& list);

// 10 characters of 0-9 and A-Z from the time, a, b and the two texts.
AnsiString MakeUniqueName(int32_t a, int32_t b, const AnsiString& textA, const AnsiString& textB);
// A name "." + prefix + MakeUniqueName(...) that does not exist in dir yet
// (the bare name, without dir). -1 after 127 names that all exist.
[[nodiscard]] int MakeUniqueFileName(const AnsiString& dir, const AnsiString& prefix,
                                     AnsiString& name) noexcept;
// The same names, the file created in the same step (O_CREAT|O_EXCL|
// O_NOFOLLOW, mode 0600) so that no other process can take the name in
// between; a new name is drawn on EEXIST. file.Name() is dir + "/" + name.
[[nodiscard]] int TryCreateUniqueFile(TNuvFile& file, const AnsiString& dir,
                                      const AnsiString& prefix,
                                      TFileOperationObserver* observer = nullptr) noexcept;
[[nodiscard]] int TryCreateUniqueText(TNuvTextFile& file, const AnsiString& dir,
                                      const AnsiString& prefix,
                                      TFileOperationObserver* observer = nullptr) noexcept;

namespace nuv_detail {
// Opens an untyped file with the given open(2) flags (O_CLOEXEC is added) and
// permission bits; the file must be closed. The other openers go through it.
[[nodiscard]] int TryOpenFileFlags(TNuvFile& file, const AnsiString& name, int flags, uint32_t perm,
                                   TFileOperationObserver* observer) noexcept;
// The same for a text file opened for writing.
[[nodiscard]] int TryOpenTextWriteFlags(TNuvTextFile& file, const AnsiString& name, int flags,
                                        uint32_t perm, void* buffer, size_t bufferSize,
                                        TFileOperationObserver* observer) noexcept;
}  // namespace nuv_detail
