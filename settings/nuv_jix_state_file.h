// What the small state files (backup servers, dynamic passwords) share: 8-bit
// text, one record per line, "|" between fields, CR LF line ends, a 14-digit
// local time stamp, and a rewrite of the whole file through
// TFileRewriteProtector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "foundation/nuv_clock.h"
#include "foundation/nuv_types.h"

// Calls OnLine with every line of the file (without its end). False, and no
// call, when the file does not exist; open and read errors raise the file
// errors.
bool ReadStateFileLines(const AnsiString& FileName,
                        const std::function<void(const AnsiString& line)>& OnLine);

// Creates or replaces FileName (permission bits Perm, also when it existed)
// and writes every line followed by CR LF. On a failure the file is closed and
// deleted and the error raised.
void WriteStateFileLines(const AnsiString& FileName, const std::vector<AnsiString>& Lines,
                         uint32_t Perm);

// False when the field holds "|", CR or LF: the format has no escaping.
bool IsStateFieldWritable(const AnsiString& Field) noexcept;

// One field of an entry about to be written, named for the error text.
struct TStateField {
  const char16_t* Name;
  const AnsiString& Value;
};
// The name of the first field that is not writable, or nullptr.
const char16_t* FirstUnwritableStateField(std::initializer_list<TStateField> Fields) noexcept;

// The length of the time stamp field.
constexpr size_t JIX_STATE_STAMP_LENGTH = 14;

// DateTimeToStamp14 of Now(), or of the local time when Now is empty.
AnsiString StateStampNow(const TDateTimeSource& Now);

// A rewrite that failed: the text names the file and carries the cause.
NUV_DECLARE_EXCEPTION(EStateFileRewriteError, Exception);

// Rewrites FileName whole: WriteWork writes the complete new content into the
// work file it is given; then the new file replaces the old one in one step.
// When anything fails the old file stays as it was and EStateFileRewriteError
// is raised: "error of rewriting file \"<FileName>\": " + the cause (whose own
// text names only the staging area).
void RewriteStateFile(const AnsiString& FileName,
                      const std::function<void(const AnsiString& workFile)>& WriteWork);
