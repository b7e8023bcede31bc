// Crash-safe rewrite of whole files, and the file mover underneath it.
//
// A writer never rewrites a state file in place: it writes the complete new
// content into a work file inside a private staging directory, and a commit
// then puts that file into place with one rename, so that after a crash or a
// power failure the file holds either its whole old or its whole new content.
// Until the commit has finished a rollback restores the old state.
//
// The file mover is a transaction over one or more target directories
// ("syncs"), each with files to replace. Its steps:
//   CopyUp  - the staging directory moves next to the target (rename; when the
//             temporary directory lies on another file system its tree is
//             copied into the target's directory instead);
//   MoveUp  - each staged file is flushed to disk and renamed over its target;
//             the previous file stays reachable under a backup name (a hard
//             link, made before the rename), the directory is flushed;
//   Commit  - backups and staging directories are deleted;
//   Rollback- every moved file gets its previous content back (renaming the
//             backup over it), and the staging directories are deleted. The
//             last copy of an old file is never deleted.
// All paths are 8-bit strings in the system charset.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/nuv_fileutils.h"
#include "foundation/nuv_types.h"

// The context marks of a live transaction and a live sync: the operations
// refuse a record without its mark ("Invalid mover context", "Invalid
// syncro context").
constexpr uint32_t FILE_MOVER_MAGIC = 0x88AA5566u;
constexpr uint32_t FILE_MOVER_SYNC_MAGIC = 0x668855AAu;

// TFileMoverData::State
enum : uint8_t {
  FILE_MOVER_OPEN = 0,
  FILE_MOVER_COPIED_UP = 1,
  FILE_MOVER_MOVED_UP = 2,
  FILE_MOVER_ROLLED_BACK = 3,
  FILE_MOVER_COMMITTED = 4,
};

struct TFileMoverSync;
struct TFileMoverData;

// A file to put in place, named relative to the sync's directory.
struct TFileMoverFileRec {
  AnsiString Name;
  bool Moved = false;
  // Permission bits of the staged file, taken before CopyUp can copy it.
  uint32_t Mode = 0;
};

// One file put in place: what Rollback needs to undo it.
struct TFileMoverObjectRec {
  AnsiString Target;  // full name of the file put in place
  AnsiString Backup;  // full name of the previous file's copy, empty for none
  TFileMoverSync* Sync = nullptr;
  bool Moved = false;  // the new file has been renamed over Target
};

using TFileMoverFiles = std::vector<std::unique_ptr<TFileMoverFileRec>>;

// One target directory of a transaction. The records it holds are its own.
struct TFileMoverSync {
  uint32_t Magic = FILE_MOVER_SYNC_MAGIC;
  TFileMoverData* Mover = nullptr;
  TFileMoverFiles SecondaryFiles;  // staged under "S", in the order added
  TFileMoverFiles MasterFiles;     // staged under "M", at most one
  AnsiString StagingName;          // "." + prefix + "$" + unique name
  AnsiString Directory;            // the target directory
  // One record per file put in place, in the order they were moved (undone
  // newest first).
  std::vector<std::unique_ptr<TFileMoverObjectRec>> UndoList;
};

// The transaction. Its syncs are its own.
struct TFileMoverData {
  uint32_t Magic = FILE_MOVER_MAGIC;
  std::vector<std::unique_ptr<TFileMoverSync>> Syncs;  // in the order added
  AnsiString Prefix;                                   // empty stands for "TMP"
  int32_t Counter = 0;
  AnsiString BaseDir;               // holds the staging directories
  uint8_t State = FILE_MOVER_OPEN;
  TFileOperationObserver* Observer = nullptr;
};

// Every operation raises Exception with a fixed text on misuse ("Mover=NIL",
// "Invalid mover context", "Syncro=NIL", "Invalid syncro context", wrong
// state) and passes file errors on. An empty BaseDir means the system
// temporary directory.
TFileMoverData* FileMoverCreate(const AnsiString& Prefix, TFileOperationObserver* Observer,
                                const AnsiString& BaseDir);
// Directory must be an absolute, clean path ("Relative path is not allowed").
TFileMoverSync* FileMoverAddSync(TFileMoverData* Mover, const AnsiString& Directory);
// Returns the full name of the staged file the caller must write.
AnsiString FileMoverAddFile(TFileMoverSync* Sync, const AnsiString& Name);
void FileMoverCopyUp(TFileMoverData* Mover);
void FileMoverMoveUp(TFileMoverData* Mover);
void FileMoverCommit(TFileMoverData* Mover);
void FileMoverRollback(TFileMoverData* Mover);
// CopyUp, MoveUp, Commit.
void FileMoverRun(TFileMoverData* Mover);
// Rolls back when not finished, frees every record, sets Mover to nullptr.
// Never raises.
void FileMoverFree(TFileMoverData*& Mover) noexcept;

// Creates a new staging directory (mode 0700) in BaseDir and returns its name
// (not the full path).
AnsiString MakeTempSubdir(const AnsiString& BaseDir, const AnsiString& Prefix, int32_t& Counter,
                          TFileOperationObserver* Observer);

// Fault injection for tests: when set, called with a short step name at each
// point of a transaction where a crash could happen. Empty by default.
using TFileMoverStepHook = void (*)(const char* step);
void SetFileMoverStepHook(TFileMoverStepHook hook) noexcept;

// The rewrite of one file. Use: construct it for the target, write and close
// WorkFileName(), call Commit(), destroy it in every case (destroying an
// uncommitted protector discards the work file and leaves the target as it
// was).
class TFileRewriteProtector {
 public:
  // FileName: absolute name of the file to rewrite.
  explicit TFileRewriteProtector(const AnsiString& FileName);
  ~TFileRewriteProtector();
  TFileRewriteProtector(const TFileRewriteProtector&) = delete;
  TFileRewriteProtector& operator=(const TFileRewriteProtector&) = delete;

  const AnsiString& WorkFileName() const noexcept { return f_WorkFileName; }
  const AnsiString& FileName() const noexcept { return f_FileName; }
  // CopyUp, MoveUp, Commit; a second call does nothing. A failure rolls the
  // transaction back (the target keeps its old content) and passes the
  // mover's error on as it is.
  void Commit();

  TFileMoverData* Mover = nullptr;
  TFileMoverSync* Sync = nullptr;

 private:
  AnsiString f_FileName;
  AnsiString f_WorkFileName;
};
