// File copies, directory trees, paths, file searches and unique names.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <random>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_clock.h"
#include "foundation/nuv_fileutils.h"
#include "foundation/nuv_hex.h"

namespace {

// 256 KiB, the buffer size both for tree copies, where one buffer serves all the files, and for
// the TryCopyFile form without a caller's buffer.
constexpr size_t kTreeCopyBufferSize = 262144;
constexpr int kUniqueNameTries = 127;

// Call it right after the failed system call, before anything else can change errno. EIO stands in
// for an errno of 0, so that a failure is not returned as 0, which means success here.
int LastError() {
  return errno != 0 ? errno : EIO;
}

// Stripping dir first gives one slash between the parts: "a//" and "b" give "a/b", and "/" and "b"
// give "/b".
AnsiString JoinPath(const AnsiString& dir, const AnsiString& name) {
  return ExcludeTrailingSlash(dir) + "/" + name;
}

// The last name of a path without trailing "/"; empty for "/".
AnsiString LastName(const AnsiString& path) {
  size_t slash = path.rfind('/');
  return slash == AnsiString::npos ? path : path.substr(slash + 1);
}

// True when the path names the root directory, however it is spelled.
bool IsRootDir(const AnsiString& path) {
  // A path made only of slashes is the root, an empty one is not. Other spellings, such as
  // "/usr/..", need realpath. If that fails the answer is false, and the callers' own lstat then
  // reports the error.
  if (ExcludeTrailingSlash(path).empty()) return !path.empty();
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr && std::strcmp(resolved, "/") == 0;
}

// The names in a directory other than "." and "..". With noFollow, a symbolic
// link in place of the directory gives ENOTDIR instead of being followed.
int ListDir(const AnsiString& dir, bool noFollow, std::vector<AnsiString>& names) {
  names.clear();
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0);
  int fd = ::open(dir.c_str(), flags);
  // ELOOP is what open gives for a link refused by O_NOFOLLOW; callers see it as "not a
  // directory".
  if (fd < 0) return errno == ELOOP ? ENOTDIR : LastError();
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    // The error is saved before close, which may change errno. Once fdopendir has succeeded the
    // stream owns fd, and closedir closes both.
    int e = LastError();
    ::close(fd);
    return e;
  }
  int result = 0;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before every call.
    errno = 0;
    struct dirent* ent = ::readdir(d);
    if (ent == nullptr) {
      if (errno != 0) result = errno;
      break;
    }
    // Without this the recursive walks would enter the directory itself and its parent again.
    if (IsDotName(ent->d_name)) continue;
    names.emplace_back(ent->d_name);
  }
  ::closedir(d);
  return result;
}

// Copies an open source into a new target (private while it is written, the
// source's mode bits at the end). A failed copy deletes the target. The
// source stays open. With noFollow a link in place of the target is not
// written through.
int CopyOpenFile(TNuvFile& src, const AnsiString& targetName, ptrdiff_t bufferSize, void* buffer,
                 bool noFollow, TFileOperationObserver* observer) noexcept {
  // The mode is read from the open descriptor, so it belongs to the file whose data is copied,
  // even if the name has since been given to another file.
  struct stat st;
  if (::fstat(src.Handle(), &st) != 0) return LastError();
  TNuvFile dst;
  int e = nuv_detail::TryOpenFileFlags(
      dst, targetName, O_RDWR | O_CREAT | O_TRUNC | (noFollow ? O_NOFOLLOW : 0), 0600, observer);
  if (e != 0) return e;
  try {
    // INT64_MAX as the count means "until the end of the source". The call raises on a bad buffer,
    // and this function is noexcept, so the exception becomes an error number below.
    e = CopyFileData(src, dst, INT64_MAX, bufferSize, buffer, observer);
  } catch (...) {
    e = EINVAL;
  }
  // The mode is set after the last write because writing can clear the set-user-ID and
  // set-group-ID bits. The mask drops the file type: 0100644 becomes 0644.
  if (e == 0 && ::fchmod(dst.Handle(), st.st_mode & 07777) != 0) e = LastError();
  // The close error counts only if nothing failed earlier, since a delayed write error may first
  // show up here. The target is deleted after this, once the final result is known.
  int ce = TryCloseFile(dst, observer);
  if (e == 0) e = ce;
  if (e != 0) (void)TryDeleteFile(targetName, observer);
  return e;
}

// Copies a regular file of a tree, opened without following a link and
// without blocking on a FIFO put in its place.
int CopyTreeFile(const AnsiString& source, const AnsiString& target, std::vector<char>& buffer,
                 TFileOperationObserver* observer) {
  TNuvFile src;
  int e =
      nuv_detail::TryOpenFileFlags(src, source, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0, observer);
  if (e != 0) return e;
  struct stat st;
  // The type is checked again on the descriptor, because the name may have changed hands since the
  // caller's lstat. A failing fstat is reported as ENOTSUP too.
  if (::fstat(src.Handle(), &st) != 0 || !S_ISREG(st.st_mode)) {
    e = ENOTSUP;
  } else {
    // The first regular file allocates the buffer and later ones reuse it. A failed allocation
    // raises, and TryCopyDirTree turns that into ENOMEM.
    if (buffer.empty()) buffer.resize(kTreeCopyBufferSize);
    e = CopyOpenFile(src, target, static_cast<ptrdiff_t>(buffer.size()), buffer.data(), true,
                     observer);
  }
  (void)TryCloseFile(src, observer);
  return e;
}

// Declared ahead because CopyDirTo and CopyDirContents call each other, once per directory level.
int CopyDirContents(const AnsiString& source, const AnsiString& target, std::vector<char>& buffer,
                    TFileOperationObserver* observer);

// Copies the directory source to the directory target, creating target with
// source's mode bits when it does not exist.
int CopyDirTo(const AnsiString& source, const AnsiString& target, uint32_t mode,
              std::vector<char>& buffer, TFileOperationObserver* observer) {
  struct stat st;
  // lstat makes a link at target count as "not a directory", so nothing is copied through it. A
  // directory already there is merged into and keeps its own mode bits.
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) return LastError();
    // Private until it has the source's bits.
    int e = TryCreateDirMode(target, 0700, observer);
    if (e == 0) e = TrySetFileAttr(target, mode, observer);
    if (e != 0) return e;
  } else if (!S_ISDIR(st.st_mode)) {
    return ENOTDIR;
  }
  return CopyDirContents(source, target, buffer, observer);
}

int CopyDirContents(const AnsiString& source, const AnsiString& target, std::vector<char>& buffer,
                    TFileOperationObserver* observer) {
  std::vector<AnsiString> names;
  // The whole list is read and the directory closed before the loop, so a deep tree does not hold
  // one descriptor per level.
  int e = ListDir(source, true, names);
  if (e != 0) return e;
  for (const AnsiString& name : names) {
    const AnsiString from = JoinPath(source, name);
    const AnsiString to = JoinPath(target, name);
    if (observer != nullptr) {
      // The lstat below is called directly, so the observer is told by hand. TryGetFileAttr would
      // not do here, as it follows links.
      if ((e = observer->NotifyGetAttr(from)) != 0) return e;
    }
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) return LastError();
    if (S_ISDIR(st.st_mode)) {
      e = CopyDirTo(from, to, static_cast<uint32_t>(st.st_mode), buffer, observer);
    } else if (S_ISREG(st.st_mode)) {
      e = CopyTreeFile(from, to, buffer, observer);
      if (e == 0) e = TrySetFileAttr(to, static_cast<uint32_t>(st.st_mode), observer);
    } else if (S_ISLNK(st.st_mode)) {
      // The link itself, never what it points to.
      std::vector<char> link(static_cast<size_t>(PATH_MAX) + 1);
      // readlink adds no terminator and cuts a longer text without an error, so one byte is kept
      // back for the zero written below.
      ssize_t n = ::readlink(from.c_str(), link.data(), link.size() - 1);
      if (n < 0) return LastError();
      link[static_cast<size_t>(n)] = '\0';
      if (observer != nullptr) {
        // Links have no notification of their own; making one is announced as creating a file.
        if ((e = observer->NotifyOpenFile(to)) != 0) return e;
      }
      e = ::symlink(link.data(), to.c_str()) == 0 ? 0 : LastError();
      if (e == EEXIST && ::lstat(to.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // An earlier copy's link is replaced; anything else stays an error.
        e = ::unlink(to.c_str()) == 0 && ::symlink(link.data(), to.c_str()) == 0 ? 0 : LastError();
      }
    } else {
      // Devices, FIFOs and sockets have no place in a copied tree.
      e = ENOTSUP;
    }
    // The first error ends the walk. Entries copied before it stay in the target.
    if (e != 0) return e;
  }
  return 0;
}

// Works from the bottom up, since a directory can be removed only when empty. The names are
// collected first, so entries are not deleted while the directory is being read.
int DeleteTree(const AnsiString& dir, TFileOperationObserver* observer) {
  std::vector<AnsiString> names;
  int e = ListDir(dir, true, names);
  if (e != 0) return e;
  for (const AnsiString& name : names) {
    const AnsiString full = JoinPath(dir, name);
    struct stat st;
    if (::lstat(full.c_str(), &st) != 0) {
      // An entry that vanished after the listing is already what the caller wants, so it is no
      // error.
      if (errno == ENOENT) continue;
      return LastError();
    }
    // lstat reports a link to a directory as a link, so it goes to TryDeleteFile and its
    // destination is left alone.
    e = S_ISDIR(st.st_mode) ? DeleteTree(full, observer) : TryDeleteFile(full, observer);
    if (e != 0) return e;
  }
  return TryRemoveDir(dir, observer);
}

// Lexically resolves "." and ".." of an absolute path; a trailing "/" stays.
AnsiString NormalizeAbsolute(const AnsiString& path) {
  std::vector<AnsiString> parts;
  size_t i = 0;
  // Example: "/a/./b/../c/" is cut into "", "a", ".", "b", "..", "c" and "". The ".." takes "b"
  // away again, leaving "/a/c/".
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == AnsiString::npos) j = path.size();
    AnsiString part = path.substr(i, j - i);
    if (part == "..") {
      // A ".." at the root has nothing to take away and is dropped, so "/../x" gives "/x".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  AnsiString out;
  for (const AnsiString& p : parts) out += "/" + p;
  if (out.empty()) return "/";
  if (!path.empty() && path.back() == '/') out += "/";
  return out;
}

AnsiString CurrentDir() {
  std::vector<char> buf(PATH_MAX);
  // Only ERANGE, a buffer that is too small, is worth another try. The four tries use 1, 4, 16 and
  // 64 times PATH_MAX; after that, or on another error, the result is "/".
  for (int i = 0; i < 4; ++i) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return AnsiString(buf.data());
    if (errno != ERANGE) break;
    buf.resize(buf.size() * 4);
  }
  return "/";
}

// The result is absolute and normalized. An empty path gives the current directory with a trailing
// "/".
AnsiString ExpandPath(const AnsiString& path) {
  if (!path.empty() && path[0] == '/') return NormalizeAbsolute(path);
  return NormalizeAbsolute(IncludeTrailingSlash(CurrentDir()) + path);
}

// Draws the names of MakeUniqueFileName and hands each full path to tryName,
// which returns 0 (taken), EEXIST (next name) or another error.
template <class F>
int DrawUniqueNames(const AnsiString& dir, const AnsiString& prefix, F tryName) {
  std::random_device rd;
  std::mt19937 gen(rd() ^ static_cast<uint32_t>(GetTickMs()));
  std::uniform_int_distribution<int32_t> dist(0, 2147483645);
  for (int tryNo = 1; tryNo <= kUniqueNameTries; ++tryNo) {
    int32_t r = dist(gen);
    // The try number goes into the name as well as the random number. The leading "." makes the
    // file hidden, so FindFiles reports it only with kFindHidden.
    AnsiString name = "." + prefix + MakeUniqueName(r, tryNo, dir, IntToStrA(r) + IntToStrA(tryNo));
    int e = tryName(name, IncludeTrailingSlash(dir) + name);
    // Only EEXIST draws again. Another error, such as a missing directory when creating, would
    // come back for each name, so it ends the loop at once.
    if (e != EEXIST) return e;
  }
  return -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Copies

int CopyFileData(TNuvFile& source, TNuvFile& target, int64_t count, ptrdiff_t bufferSize,
                 void* buffer, TFileOperationObserver* observer) {
  if (bufferSize < 1) throw EFileException("invalid buffer size");
  if (buffer == nullptr) throw EFileException("invalid buffer");
  while (count > 0) {
    // With count 10 and bufferSize 4 the reads ask for 4, 4 and 2 bytes. A count of 0 or less
    // copies nothing.
    size_t want = count < bufferSize ? static_cast<size_t>(count) : static_cast<size_t>(bufferSize);
    size_t got = 0;
    int e = TryReadFileBlock(source, buffer, want, got, observer);
    if (e != 0) return e;
    if (got == 0) return 0;
    e = TryWriteFileBlock(target, buffer, got, observer);
    if (e != 0) return e;
    count -= static_cast<int64_t>(got);
  }
  return 0;
}

int TryCopyFile(const AnsiString& sourceName, const AnsiString& targetName, ptrdiff_t bufferSize,
                void* buffer, TFileOperationObserver* observer) noexcept {
  if (buffer == nullptr || bufferSize < 1) return EINVAL;
  TNuvFile src;
  int e = TryOpenFile(src, sourceName, kFileModeRead, observer);
  if (e != 0) return e;
  // Unlike in a tree copy, a link at targetName is followed and the file it points to is written.
  e = CopyOpenFile(src, targetName, bufferSize, buffer, false, observer);
  (void)TryCloseFile(src, observer);
  return e;
}

int TryCopyFile(const AnsiString& sourceName, const AnsiString& targetName,
                TFileOperationObserver* observer) noexcept {
  // The nothrow form is needed because an exception leaving this noexcept function would end the
  // program.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kTreeCopyBufferSize]);
  if (!buffer) return ENOMEM;
  return TryCopyFile(sourceName, targetName, static_cast<ptrdiff_t>(kTreeCopyBufferSize),
                     buffer.get(), observer);
}

int TryCopyDirTree(const AnsiString& source, const AnsiString& targetParent,
                   TFileOperationObserver* observer) noexcept {
  try {
    if (source.empty() || targetParent.empty()) return ENOENT;
    // Tested before the slashes are stripped, as "/" would become an empty name.
    if (IsRootDir(source)) return EPERM;
    const AnsiString src = ExcludeTrailingSlash(source);
    const AnsiString name = LastName(src);
    // A last name of "." or ".." would make the target targetParent itself or its parent instead
    // of a new entry in it.
    if (IsDotName(name)) return EINVAL;
    if (observer != nullptr) {
      if (int e = observer->NotifyGetAttr(src)) return e;
    }
    struct stat st;
    // The stripped name matters: with a trailing "/" lstat would follow a link and report the
    // directory behind it.
    if (::lstat(src.c_str(), &st) != 0) return LastError();
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    // A tree is never copied into itself.
    char realSrc[PATH_MAX], realParent[PATH_MAX];
    if (::realpath(src.c_str(), realSrc) == nullptr) return LastError();
    if (::realpath(targetParent.c_str(), realParent) == nullptr) return LastError();
    // Both paths are resolved and end in "/", so the prefix test compares whole names: source
    // "/a/b" refuses the parents "/a/b" and "/a/b/c" but not "/a/bc".
    const AnsiString inside = IncludeTrailingSlash(realSrc);
    if (IncludeTrailingSlash(realParent).compare(0, inside.size(), inside) == 0) return EINVAL;
    std::vector<char> buffer;  // allocated with the first file
    return CopyDirTo(src, JoinPath(targetParent, name), static_cast<uint32_t>(st.st_mode), buffer,
                     observer);
  } catch (...) {
    return ENOMEM;
  }
}

int TryDeleteDirTree(const AnsiString& dir, TFileOperationObserver* observer) noexcept {
  try {
    if (dir.empty()) return ENOENT;
    if (IsRootDir(dir)) return EPERM;
    const AnsiString d = ExcludeTrailingSlash(dir);
    struct stat st;
    if (::lstat(d.c_str(), &st) != 0) return LastError();
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    return DeleteTree(d, observer);
  } catch (...) {
    return ENOMEM;
  }
}

// ---------------------------------------------------------------------------
// Paths

AnsiString IncludeTrailingSlash(const AnsiString& path) {
  if (!path.empty() && path.back() == '/') return path;
  return path + "/";
}

UnicodeString IncludeTrailingSlashU(const UnicodeString& path) {
  if (!path.empty() && path.back() == u'/') return path;
  return path + u"/";
}

AnsiString ExcludeTrailingSlash(const AnsiString& path) {
  size_t n = path.size();
  while (n > 0 && path[n - 1] == '/') --n;
  return path.substr(0, n);
}

UnicodeString ExcludeTrailingSlashU(const UnicodeString& path) {
  size_t n = path.size();
  while (n > 0 && path[n - 1] == u'/') --n;
  return path.substr(0, n);
}

bool IsCleanPath(const AnsiString& path) noexcept {
  try {
    // The added "/" lets a final ".." or "." match too: "a/.." becomes "a/../".
    const AnsiString p = path + "/";
    return p.find("/../") == AnsiString::npos && p.find("/./") == AnsiString::npos;
  } catch (...) {
    return false;
  }
}

bool IsDotName(const AnsiString& name) noexcept {
  return name == "." || name == "..";
}

AnsiString GetExeFileName() {
  std::vector<char> buf(PATH_MAX + 1);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  // Empty when the link cannot be read; GetExeDir then falls back to the current directory.
  if (n <= 0) return AnsiString();
  return AnsiString(buf.data(), static_cast<size_t>(n));
}

AnsiString GetExeDir() {
  AnsiString exe = GetExeFileName();
  size_t slash = exe.rfind('/');
  if (slash == AnsiString::npos) return ExcludeTrailingSlash(CurrentDir());
  return exe.substr(0, slash);
}

AnsiString GetExePath() {
  return IncludeTrailingSlash(GetExeDir());
}

AnsiString GetTempDir() {
  static const char* const kNames[] = {"TEMP", "TMP", "TMPDIR", "TEMPDIR"};
  AnsiString dir;
  for (const char* name : kNames) {
    dir = GetEnvVar(name);
    // The first non-empty variable decides. If it names no directory, the later ones are not
    // tried.
    if (!dir.empty()) break;
  }
  if (!dir.empty()) {
    dir = ExcludeTrailingSlash(ExpandPath(dir));
    // Stripping turned the root into an empty text, which would be taken as "not set" below.
    if (dir.empty()) dir = "/";
    if (!DirectoryExists(dir)) dir.clear();
  }
  if (dir.empty()) dir = GetExeDir();
  return IncludeTrailingSlash(dir);
}

int GetPathKindU(const UnicodeString& path) noexcept {
  return !path.empty() && path[0] == u'/' ? 2 : 0;
}

UnicodeString ResolveRelativePath(const UnicodeString& path, const UnicodeString& baseDir) {
  if (GetPathKindU(path) == 2) return path;
  // Base "/a/b" with "../c" gives "/a/c". A relative baseDir is itself taken from the current
  // directory.
  return SysToUnicodeProc(ExpandPath(UnicodeToSysProc(IncludeTrailingSlashU(baseDir) + path)));
}

int TryFindFiles(const AnsiString& dir, const AnsiString& mask, uint32_t attributes,
                 std::vector<AnsiString>& list) noexcept {
  try {
    std::vector<AnsiString> names;
    int e = ListDir(dir, false, names);
    if (e != 0) return e;
    std::sort(names.begin(), names.end());
    for (const AnsiString& name : names) {
      // Only the kFindHidden bit of attributes is looked at. The test is needed because fnmatch
      // with flags 0 lets "*" match a leading ".".
      if (name[0] == '.' && (attributes & kFindHidden) == 0) continue;
      if (::fnmatch(mask.c_str(), name.c_str(), 0) != 0) continue;
      const AnsiString full = JoinPath(dir, name);
      struct stat st;
      // stat follows links, so a link to a file is found, while a dangling one or one to a
      // directory is skipped.
      if (::stat(full.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
      // Entries are added behind what list already holds; it is not cleared.
      list.push_back(full);
    }
    return 0;
  } catch (...) {
    return ENOMEM;
  }
}

void FindFiles(const AnsiString& dir, const AnsiString& mask, uint32_t attributes,
               std::vector<AnsiString>& list) {
  (void)TryFindFiles(dir, mask, attributes, list);
}

// ---------------------------------------------------------------------------
// Unique names

AnsiString MakeUniqueName(int32_t a, int32_t b, const AnsiString& textA, const AnsiString& textB) {
  const double now = DateTimeToValue(NowLocal());
  // Two checksums over the same time but with different start values, numbers and texts form the
  // lower 32 and upper 31 bits of one value.
  uint32_t low = Crc32Update(0, &now, sizeof now);
  low = Crc32Update(low, &a, sizeof a);
  low = Crc32UpdateA(low, textA);
  uint32_t high = Crc32Update(0xFFFFFFFFu, &now, sizeof now);
  high = Crc32Update(high, &b, sizeof b);
  high = Crc32UpdateA(high, textB) & 0x7FFFFFFFu;
  uint64_t value = (static_cast<uint64_t>(high) << 32) | low;
  static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  AnsiString out;
  while (out.size() < 10) {
    // Digits come out lowest first and small values are filled with zeros: 37 gives "1100000000".
    // Ten digits keep the value modulo 36 to the power of 10.
    out += kDigits[value % 36];
    value /= 36;
  }
  return out;
}

int MakeUniqueFileName(const AnsiString& dir, const AnsiString& prefix, AnsiString& name) noexcept {
  name.clear();
  try {
    return DrawUniqueNames(dir, prefix, [&](const AnsiString& candidate, const AnsiString& full) {
      struct stat st;
      // lstat makes a dangling link count as taken. A missing dir gives ENOENT as well, so the
      // name then passes as free.
      if (::lstat(full.c_str(), &st) == 0) return EEXIST;
      if (errno != ENOENT) return LastError();
      name = candidate;
      return 0;
    });
  } catch (...) {
    return ENOMEM;
  }
}

int TryCreateUniqueFile(TNuvFile& file, const AnsiString& dir, const AnsiString& prefix,
                        TFileOperationObserver* observer) noexcept {
  if (file.IsOpen()) return EBUSY;
  try {
    return DrawUniqueNames(dir, prefix, [&](const AnsiString&, const AnsiString& full) {
      // O_EXCL fails with EEXIST if the name exists, even as a link, and that is the result on
      // which DrawUniqueNames draws the next name.
      return nuv_detail::TryOpenFileFlags(file, full, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600,
                                          observer);
    });
  } catch (...) {
    return ENOMEM;
  }
}

int TryCreateUniqueText(TNuvTextFile& file, const AnsiString& dir, const AnsiString& prefix,
                        TFileOperationObserver* observer) noexcept {
  // An open file is refused before a name is drawn, since the opener needs a closed one.
  if (file.IsOpen()) return EBUSY;
  try {
    return DrawUniqueNames(dir, prefix, [&](const AnsiString&, const AnsiString& full) {
      return nuv_detail::TryOpenTextWriteFlags(file, full, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                                               0600, nullptr, 0, observer);
    });
  } catch (...) {
    return ENOMEM;
  }
}
