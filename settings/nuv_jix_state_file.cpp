/*
 * Reads and writes small line-based state files and checks the fields that go into their lines.
 * Reading hands one line at a time to a callback. Writing puts a whole list of lines into a fresh
 * file and deletes that file if a step fails. RewriteStateFile runs a caller's writer on a work
 * file and commits it afterwards. The functions share no state.
 */
#include "settings/nuv_jix_state_file.h"

#include <cerrno>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_file_protect_rewrite.h"
#include "foundation/nuv_fileutils.h"

bool ReadStateFileLines(const AnsiString& FileName,
                        const std::function<void(const AnsiString& line)>& OnLine) {
  TNuvTextFile file;
  const int rc = TryOpenTextForRead(file, FileName);
  // Only a missing file counts as "nothing stored"; any other open error, such as denied access,
  // must not look like an empty state.
  if (rc == ENOENT) return false;
  RaiseFileOpenError(rc, FileName);
  AnsiString line;
  bool got = false;
  for (;;) {
    const int read_rc = TryReadTextLine(file, line, got);
    if (read_rc != 0) {
      (void)TryCloseText(file);
      RaiseFileReadError(read_rc, FileName);
    }
    if (!got) break;
    // Lines go out as they are read, so a later read error can follow calls already made.
    OnLine(line);
  }
  (void)TryCloseText(file);
  return true;
}

void WriteStateFileLines(const AnsiString& FileName, const std::vector<AnsiString>& Lines,
                         uint32_t Perm) {
  TNuvTextFile file;
  // Creation stays outside the try, so a file that could not be opened is not deleted.
  RaiseFileCreateError(TryCreateTextMode(file, FileName, Perm), FileName);
  try {
    // O_TRUNC keeps the bits of a file that existed; they must be ours.
    RaiseFileWriteError(TrySetFileAttr(FileName, Perm), FileName);
    for (const AnsiString& line : Lines) {
      WriteTextBytes(file, line);
      WriteTextBytes(file, "\r\n", 2);
    }
    // Closing belongs to the write: an error reported only here still deletes the file.
    RaiseFileWriteError(TryCloseText(file), FileName);
  } catch (...) {
    (void)TryCloseText(file);
    (void)TryDeleteFile(FileName);
    throw;
  }
}

bool IsStateFieldWritable(const AnsiString& Field) noexcept {
  return Field.find_first_of("|\r\n") == AnsiString::npos;
}

const char16_t* FirstUnwritableStateField(std::initializer_list<TStateField> Fields) noexcept {
  for (const TStateField& f : Fields) {
    if (!IsStateFieldWritable(f.Value)) return f.Name;
  }
  return nullptr;
}

AnsiString StateStampNow(const TDateTimeSource& Now) {
  return DateTimeToStamp14(Now ? Now() : NowLocal());
}

void RewriteStateFile(const AnsiString& FileName,
                      const std::function<void(const AnsiString& workFile)>& WriteWork) {
  try {
    TFileRewriteProtector protector(FileName);
    WriteWork(protector.WorkFileName());
    // Reached only when WriteWork returned normally; a throw skips the commit.
    protector.Commit();
  } catch (const Exception& e) {
    // The protector is gone here: the old file is back in place.
    throw EStateFileRewriteError(u"error of rewriting file \"" + SysCharsetToUnicode(FileName) +
                                 u"\": " + e.Message());
  }
}
