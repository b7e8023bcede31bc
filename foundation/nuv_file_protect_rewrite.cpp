#include "foundation/nuv_file_protect_rewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "foundation/nuv_ansi_unicode_converter.h"

namespace {

std::atomic<TFileMoverStepHook> g_StepHook{nullptr};

void Step(const char* name) {
  if (TFileMoverStepHook hook = g_StepHook.load(std::memory_order_acquire)) hook(name);
}

UnicodeString NameText(const AnsiString& name) { return SysToUnicodeProc(name); }

[[noreturn]] void Fail(const UnicodeString& text) { throw Exception(text); }

[[noreturn]] void FailPath(const char16_t* format_head, const AnsiString& path) {
  Fail(UnicodeString(format_head) + u"\"" + NameText(path) + u"\"");
}

AnsiString Join(const AnsiString& dir, const AnsiString& name) {
  return IncludeTrailingSlash(dir) + name;
}

// The directory part of a full name ("/" for a file in the root).
AnsiString DirOf(const AnsiString& path) {
  const size_t at = path.rfind('/');
  if (at == AnsiString::npos) return AnsiString();
  if (at == 0) return "/";
  return path.substr(0, at);
}

AnsiString LastName(const AnsiString& path) {
  const size_t at = path.rfind('/');
  return at == AnsiString::npos ? path : path.substr(at + 1);
}

bool IsAbsoluteCleanPath(const AnsiString& path) {
  return !path.empty() && path[0] == '/' && IsCleanPath(path);
}

bool PathExists(const AnsiString& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Flushes a file or a directory to disk; 0 or the error number.
int FsyncPath(const AnsiString& path, bool directory) noexcept {
  const int fd = ::open(path.c_str(),
                        O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (directory ? O_DIRECTORY : 0));
  if (fd < 0) return errno;
  int rc = 0;
  if (::fsync(fd) != 0) rc = errno;
  ::close(fd);
  return rc;
}

// Where a sync's staging area is created (in the base directory) ...
AnsiString StagingPath(const TFileMoverSync* sync) {
  return Join(sync->Mover->BaseDir, sync->StagingName);
}

// ... and where CopyUp puts it (in the target directory).
AnsiString RaisedPath(const TFileMoverSync* sync) { return Join(sync->Directory, sync->StagingName); }

// The name under which the previous version of Target is kept while the
// transaction runs: the staging name, a dot and the file's own name, in the
// file's directory.
AnsiString BackupNameOf(const TFileMoverSync* sync, const AnsiString& target) {
  return Join(DirOf(target), sync->StagingName + "." + LastName(target));
}

void CheckMover(const TFileMoverData* mover) {
  if (mover == nullptr) Fail(u"Mover=NIL");
  if (mover->Magic != FILE_MOVER_MAGIC) Fail(u"Invalid mover context");
}

void CheckSync(const TFileMoverSync* sync) {
  if (sync == nullptr) Fail(u"Syncro=NIL");
  if (sync->Magic != FILE_MOVER_SYNC_MAGIC) Fail(u"Invalid syncro context");
  CheckMover(sync->Mover);
}

// Drawn from the system's entropy on every call, so that processes started
// from one parent (fork) never share a sequence of staging names.
uint32_t RandomBelow2147483647() {
  std::random_device device;
  return std::uniform_int_distribution<uint32_t>(0, 2147483646u)(device);
}

}  // namespace

void SetFileMoverStepHook(TFileMoverStepHook hook) noexcept {
  g_StepHook.store(hook, std::memory_order_release);
}

AnsiString MakeTempSubdir(const AnsiString& BaseDir, const AnsiString& Prefix, int32_t& Counter,
                          TFileOperationObserver* Observer) {
  for (int attempt = 1;; ++attempt) {
    ++Counter;
    if (attempt > 128) {
      Fail(u"unable create temporary subdirectory at directory \"" + NameText(BaseDir) + u"\"");
    }
    const uint32_t first = RandomBelow2147483647();
    const uint32_t second = RandomBelow2147483647();
    AnsiString name = "." + (Prefix.empty() ? AnsiString("TMP") : Prefix) + "$" +
                      MakeUniqueName(static_cast<int32_t>(second), Counter, BaseDir,
                                     std::to_string(first));
    while (name.size() >= 2 && name[0] == '.' && name[1] == '.') name.erase(0, 1);
    const AnsiString path = Join(BaseDir, name);
    // Nobody else needs to look into a staging area; it may hold secrets.
    const int rc = TryCreateDirMode(path, 0700, Observer);
    if (rc == EEXIST) continue;
    if (rc != 0) RaiseCreateDirError(rc, path);
    return name;
  }
}

TFileMoverData* FileMoverCreate(const AnsiString& Prefix, TFileOperationObserver* Observer,
                                const AnsiString& BaseDir) {
  AnsiString base = BaseDir.empty() ? GetTempDir() : BaseDir;
  if (!IsAbsoluteCleanPath(base)) FailPath(u"Relative path is not allowed: ", base);
  base = ExcludeTrailingSlash(base);
  auto mover = std::make_unique<TFileMoverData>();
  mover->Prefix = Prefix;
  mover->BaseDir = base.empty() ? AnsiString("/") : base;
  mover->Observer = Observer;
  // The caller owns it until FileMoverFree.
  return mover.release();
}

TFileMoverSync* FileMoverAddSync(TFileMoverData* Mover, const AnsiString& Directory) {
  CheckMover(Mover);
  if (Mover->State != FILE_MOVER_OPEN) Fail(u"Unable add synchro");
  if (!IsAbsoluteCleanPath(Directory)) FailPath(u"Relative path is not allowed: ", Directory);
  // The staging name must be free in the target directory too, where the
  // staging area moves and where a crashed run may have left its own.
  AnsiString name;
  for (int attempt = 1;; ++attempt) {
    name = MakeTempSubdir(Mover->BaseDir, Mover->Prefix, Mover->Counter, Mover->Observer);
    if (!PathExists(Join(Directory, name))) break;
    (void)TryDeleteDirTree(Join(Mover->BaseDir, name), Mover->Observer);
    if (attempt >= 128) {
      Fail(u"unable create temporary subdirectory at directory \"" + NameText(Directory) + u"\"");
    }
  }
  const AnsiString staging = Join(Mover->BaseDir, name);
  for (const char* sub : {"M", "S"}) {
    const AnsiString path = Join(staging, sub);
    const int rc = TryCreateDir(path, Mover->Observer);
    if (rc != 0) {
      (void)TryDeleteDirTree(staging, Mover->Observer);
      RaiseCreateDirError(rc, path);
    }
  }
  auto sync = std::make_unique<TFileMoverSync>();
  sync->Mover = Mover;
  sync->StagingName = name;
  sync->Directory = Directory;
  Mover->Syncs.push_back(std::move(sync));
  return Mover->Syncs.back().get();
}

AnsiString FileMoverAddFile(TFileMoverSync* Sync, const AnsiString& Name) {
  CheckSync(Sync);
  TFileMoverData* mover = Sync->Mover;
  if (mover->State != FILE_MOVER_OPEN) Fail(u"Unable add file");
  if (!Sync->MasterFiles.empty()) {
    FailPath(u"Master file is already set for Syncro=", Sync->Directory);
  }
  if (Name.empty() || Name.back() == '/') FailPath(u"Invalid file name: ", Name);
  const AnsiString target = Join(Sync->Directory, Name);
  const AnsiString staged = Join(Join(StagingPath(Sync), "M"), Name);
  if (!IsCleanPath(target)) FailPath(u"Relative path is not allowed: ", target);
  if (!IsCleanPath(staged)) FailPath(u"Relative path is not allowed: ", staged);
  const AnsiString parent = DirOf(staged);
  const int rc = TryForceDirectories(parent, mover->Observer);
  if (rc != 0) RaiseCreateDirError(rc, parent);
  auto rec = std::make_unique<TFileMoverFileRec>();
  rec->Name = Name;
  Sync->MasterFiles.push_back(std::move(rec));
  return staged;
}

namespace {

// Remembers the staged files' permission bits before the tree may be copied,
// so that a copy cannot widen them.
void RecordModes(TFileMoverSync* sync) {
  const AnsiString staging = StagingPath(sync);
  const struct {
    TFileMoverFiles& Files;
    const char* Sub;
  } lists[] = {{sync->SecondaryFiles, "S"}, {sync->MasterFiles, "M"}};
  for (const auto& list : lists) {
    for (const std::unique_ptr<TFileMoverFileRec>& rec : list.Files) {
      struct stat st {};
      if (::stat(Join(Join(staging, list.Sub), rec->Name).c_str(), &st) == 0) {
        rec->Mode = static_cast<uint32_t>(st.st_mode & 07777);
      }
    }
  }
}

void CopyUpSync(TFileMoverSync* sync) {
  TFileMoverData* mover = sync->Mover;
  const int rc = TryForceDirectories(sync->Directory, mover->Observer);
  if (rc != 0) RaiseCreateDirError(rc < 0 ? EIO : rc, sync->Directory);
  const AnsiString from = StagingPath(sync);
  const AnsiString to = RaisedPath(sync);
  if (!PathExists(from)) return;
  RecordModes(sync);
  if (TryRenameFile(from, to, mover->Observer) == 0) {
    Step("copyup-renamed");
    return;
  }
  // Another file system: the staging tree is copied into the target's own
  // directory, so that the final step is still a rename within one file system.
  const int copy_rc = TryCopyDirTree(from, sync->Directory, mover->Observer);
  if (copy_rc == 0) {
    Step("copyup-copied");
    (void)TryDeleteDirTree(from, mover->Observer);
    return;
  }
  (void)TryDeleteDirTree(from, mover->Observer);
  (void)TryDeleteDirTree(to, mover->Observer);
  Fail(u"Unable copy directory \"" + NameText(from) + u"\" into \"" + NameText(to) + u"\": " +
       SysErrorText(copy_rc));
}

// Puts one staged file in place with a single rename over the target.
void MoveUpFile(TFileMoverSync* sync, TFileMoverFileRec* rec, const char* sub) {
  TFileMoverData* mover = sync->Mover;
  const AnsiString from = Join(Join(RaisedPath(sync), sub), rec->Name);
  const AnsiString to = Join(sync->Directory, rec->Name);
  const AnsiString to_dir = DirOf(to);
  int rc = TryForceDirectories(to_dir, mover->Observer);
  if (rc != 0) RaiseCreateDirError(rc < 0 ? EIO : rc, to_dir);

  struct stat old_st {};
  bool exists = false;
  if (::lstat(to.c_str(), &old_st) == 0) {
    exists = true;
  } else if (errno != ENOENT) {
    RaiseGetAttrError(errno, to);
  }

  // The new content reaches the disk before it can replace anything; its
  // permission bits never exceed those of the file it replaces.
  const int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) RaiseFileOpenError(errno, from);
  struct stat new_st {};
  rc = ::fstat(fd, &new_st) == 0 ? 0 : errno;
  if (rc == 0) {
    uint32_t mode = rec->Mode != 0 ? rec->Mode : static_cast<uint32_t>(new_st.st_mode & 07777);
    if (exists && !S_ISLNK(old_st.st_mode)) mode &= static_cast<uint32_t>(old_st.st_mode & 07777);
    if ((new_st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) rc = errno;
  }
  if (rc == 0 && ::fsync(fd) != 0) rc = errno;
  ::close(fd);
  if (rc != 0) RaiseFileWriteError(rc, from);
  Step("moveup-flushed");

  // The undo record comes first, so that whatever happens from here on,
  // Rollback knows the backup name.
  sync->UndoList.push_back(std::make_unique<TFileMoverObjectRec>());
  TFileMoverObjectRec* undo = sync->UndoList.back().get();
  undo->Target = to;
  undo->Backup = exists ? BackupNameOf(sync, to) : AnsiString();
  undo->Sync = sync;
  if (exists) {
    // The old file stays where it is; a second name keeps it for Rollback.
    if (::link(to.c_str(), undo->Backup.c_str()) != 0) {
      const int link_rc = errno;
      if (link_rc != EPERM && link_rc != EMLINK && link_rc != EOPNOTSUPP && link_rc != ENOSYS) {
        RaiseRenameError(link_rc, to, undo->Backup);
      }
      // A file system without hard links: keep a copy instead.
      const int copy_rc = TryCopyFile(to, undo->Backup, mover->Observer);
      if (copy_rc != 0) RaiseFileWriteError(copy_rc, undo->Backup);
    }
    Step("moveup-backup");
  }

  RenameFile(from, to, mover->Observer);
  rec->Moved = true;
  undo->Moved = true;
  Step("moveup-renamed");
  rc = FsyncPath(to_dir, true);
  if (rc != 0) RaiseFileWriteError(rc, to_dir);
  Step("moveup-dirsynced");
}

// Gives one target its previous content back; 0 or the error number. The
// backup is only ever renamed over the target or, while the target still is
// the old file, deleted: the last copy of the old content is never deleted.
int UndoObject(const TFileMoverObjectRec* undo, TFileOperationObserver* observer,
               AnsiString& failed_name) noexcept {
  int rc = 0;
  if (!undo->Backup.empty()) {
    if (!undo->Moved && PathExists(undo->Target)) {
      (void)TryDeleteFile(undo->Backup, observer);
    } else {
      rc = TryRenameFile(undo->Backup, undo->Target, observer);
      if (rc != 0) failed_name = undo->Backup;
    }
  } else if (undo->Moved) {
    (void)TryDeleteFile(undo->Target, observer);
  }
  (void)FsyncPath(DirOf(undo->Target), true);
  return rc;
}

void RollbackQuiet(TFileMoverData* mover) noexcept {
  try {
    FileMoverRollback(mover);
  } catch (...) {
  }
}

}  // namespace

void FileMoverCopyUp(TFileMoverData* Mover) {
  CheckMover(Mover);
  if (Mover->State != FILE_MOVER_OPEN) Fail(u"Unable do CopyUp procedure");
  try {
    for (const std::unique_ptr<TFileMoverSync>& sync : Mover->Syncs) {
      if (!sync->Directory.empty()) CopyUpSync(sync.get());
    }
  } catch (...) {
    Mover->State = FILE_MOVER_COPIED_UP;  // so that Rollback looks at the targets too
    RollbackQuiet(Mover);
    throw;
  }
  Mover->State = FILE_MOVER_COPIED_UP;
}

void FileMoverMoveUp(TFileMoverData* Mover) {
  CheckMover(Mover);
  if (Mover->State != FILE_MOVER_COPIED_UP) Fail(u"Unable fullfil MoveUp without previous CopyUp");
  try {
    for (const std::unique_ptr<TFileMoverSync>& sync : Mover->Syncs) {
      if (sync->Directory.empty()) continue;
      for (const std::unique_ptr<TFileMoverFileRec>& rec : sync->SecondaryFiles) {
        MoveUpFile(sync.get(), rec.get(), "S");
      }
      for (const std::unique_ptr<TFileMoverFileRec>& rec : sync->MasterFiles) {
        MoveUpFile(sync.get(), rec.get(), "M");
      }
    }
  } catch (...) {
    RollbackQuiet(Mover);
    throw;
  }
  Mover->State = FILE_MOVER_MOVED_UP;
}

void FileMoverCommit(TFileMoverData* Mover) {
  CheckMover(Mover);
  if (Mover->State == FILE_MOVER_COMMITTED) return;
  if (Mover->State == FILE_MOVER_ROLLED_BACK) Fail(u"Unable perform Commit after Rollback");
  if (Mover->State != FILE_MOVER_MOVED_UP) Fail(u"Unable perform Commit without MoveUp");
  for (const std::unique_ptr<TFileMoverSync>& sync : Mover->Syncs) {
    for (auto undo = sync->UndoList.rbegin(); undo != sync->UndoList.rend(); ++undo) {
      if (!(*undo)->Backup.empty()) (void)TryDeleteFile((*undo)->Backup, Mover->Observer);
    }
    Step("commit-backups-deleted");
    if (!sync->Directory.empty()) (void)TryDeleteDirTree(RaisedPath(sync.get()), Mover->Observer);
  }
  for (const std::unique_ptr<TFileMoverSync>& sync : Mover->Syncs) {
    const AnsiString staging = StagingPath(sync.get());
    if (PathExists(staging)) (void)TryDeleteDirTree(staging, Mover->Observer);
  }
  Mover->State = FILE_MOVER_COMMITTED;
  Step("committed");
}

void FileMoverRollback(TFileMoverData* Mover) {
  CheckMover(Mover);
  if (Mover->State == FILE_MOVER_ROLLED_BACK) return;
  if (Mover->State == FILE_MOVER_COMMITTED) Fail(u"File mover data are already commited");
  int first_rc = 0;
  AnsiString failed_backup, failed_target;
  if (Mover->State == FILE_MOVER_COPIED_UP || Mover->State == FILE_MOVER_MOVED_UP) {
    for (const std::unique_ptr<TFileMoverSync>& sync : Mover->Syncs) {
      // Newest first: a file moved twice gets its oldest content back last.
      for (auto undo = sync->UndoList.rbegin(); undo != sync->UndoList.rend(); ++undo) {
        AnsiString failed;
        const int rc = UndoObject(undo->get(), Mover->Observer, failed);
        if (rc != 0 && first_rc == 0) {
          first_rc = rc;
          failed_backup = failed;
          failed_target = (*undo)->Target;
        }
      }
      sync->UndoList.clear();
      Step("rollback-undone");
    }
  }
  for (const std::unique_ptr<TFileMoverSync>& sync : Mover->Syncs) {
    const AnsiString raised = RaisedPath(sync.get());
    if (!sync->Directory.empty() && PathExists(raised)) {
      (void)TryDeleteDirTree(raised, Mover->Observer);
    }
    const AnsiString staging = StagingPath(sync.get());
    if (PathExists(staging)) (void)TryDeleteDirTree(staging, Mover->Observer);
  }
  Mover->State = FILE_MOVER_ROLLED_BACK;
  if (first_rc != 0) RaiseRenameError(first_rc, failed_backup, failed_target);
}

void FileMoverRun(TFileMoverData* Mover) {
  FileMoverCopyUp(Mover);
  FileMoverMoveUp(Mover);
  FileMoverCommit(Mover);
}

void FileMoverFree(TFileMoverData*& Mover) noexcept {
  if (Mover == nullptr) return;
  if (Mover->Magic == FILE_MOVER_MAGIC) {
    std::unique_ptr<TFileMoverData> owned(Mover);
    if (owned->State < FILE_MOVER_ROLLED_BACK) RollbackQuiet(owned.get());
  }
  Mover = nullptr;
}

// ---------------------------------------------------------------------------

TFileRewriteProtector::TFileRewriteProtector(const AnsiString& FileName) : f_FileName(FileName) {
  if (FileName.empty() || FileName[0] != '/') {
    FailPath(u"Relative path is not allowed: ", FileName);
  }
  const AnsiString name = LastName(FileName);
  if (name.empty()) FailPath(u"Invalid file name: ", FileName);
  Mover = FileMoverCreate("tmp", nullptr, AnsiString());
  try {
    Sync = FileMoverAddSync(Mover, DirOf(FileName));
    f_WorkFileName = FileMoverAddFile(Sync, name);
  } catch (...) {
    FileMoverFree(Mover);
    Sync = nullptr;
    throw;
  }
}

TFileRewriteProtector::~TFileRewriteProtector() {
  FileMoverFree(Mover);
  Sync = nullptr;
}

void TFileRewriteProtector::Commit() {
  if (Mover == nullptr || Mover->State == FILE_MOVER_COMMITTED) return;
  // The mover's own error passes on unchanged: its class (a file error of the
  // file utilities, or the general one) and its text are what callers log.
  FileMoverRun(Mover);
}
