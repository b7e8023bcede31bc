// The dynamic-password file: the passwords the system manager service handed
// out, one per account e-mail address and network server host:
//   EMail|ServerHost|Password|TimeStamp
// 8-bit text in the system charset, CR LF, "#" and ";" lines are comments, the
// stamp is 14 digits of local time. It holds passwords: it is owner-only
// (0600) on every path, and no password appears in any error text.
#pragma once

#include <functional>
#include <vector>

#include "foundation/nuv_clock.h"
#include "foundation/nuv_types.h"
#include "settings/nuv_jix_setup.h"

struct TDynPassArrayRecord {
  UnicodeString EMail;
  UnicodeString ServerHost;  // may be empty
  UnicodeString Password;
  AnsiString TimeStamp;  // 14 digits, local time the entry was last written
  bool operator==(const TDynPassArrayRecord&) const = default;
};

using TDynPassArray = std::vector<TDynPassArrayRecord>;

// Raised when an entry cannot be written without corrupting the file.
NUV_DECLARE_EXCEPTION(EDynPassFileError, Exception);

// Receives the text of a failure that did not stop the operation.
using TDynPassErrorEvent = std::function<void(const UnicodeString& message)>;

// One line of the file (without its end). False for comments, blank lines and
// lines without an e-mail address, without a second field or without a
// password. `stamped` is set when the stamp was missing or not 14 characters
// and `nowStamp` was used.
bool ParseDynPassLine(const AnsiString& line, const AnsiString& nowStamp,
                      TDynPassArrayRecord& entry, bool& stamped);

// Empties List and fills it from the file; true when at least one stamp had
// to be filled in (from Now, the local clock when empty). A missing file gives
// an empty List and false; open and read errors raise the file errors.
bool LoadDynPassFile(const AnsiString& FileName, TDynPassArray& List,
                     const TDateTimeSource& Now = {});
// Creates or overwrites FileName, mode 0600, one line per entry. A field
// holding "|", CR or LF raises EDynPassFileError (naming the field, never its
// value) before the file is touched; a failed write deletes the file.
void SaveDynPassFile(const AnsiString& FileName, const TDynPassArray& List);

// The file of [System] DynamicPasswordFileName ("dynpass1.dat" when empty)
// below the write directory.
AnsiString DynPassFileName(const TJIXSystemParameters& System);

// Stores the password of (EMail, ServerHost), both compared ignoring ASCII
// case, with the current stamp; the file is rewritten whole, and a failure
// leaves the previous file in place and raises.
void SaveDynamicPassword(const TJIXSystemParameters& System, const UnicodeString& EMail,
                         const UnicodeString& ServerHost, const UnicodeString& Password,
                         const TDateTimeSource& Now = {});

// Looks the cached passwords of the account up: HostPassword from the entry of
// EMail and ServerHost, NewestPassword from the newest entry of EMail on any
// host; an output without a match is left unchanged. Stamps that had to be
// filled in are written back at once; when that write fails, OnWriteBackError
// (if assigned) gets the error text and the passwords read are returned all
// the same.
void FindDynamicPassword(const TJIXSystemParameters& System, const UnicodeString& EMail,
                         const UnicodeString& ServerHost, UnicodeString& NewestPassword,
                         UnicodeString& HostPassword,
                         const TDynPassErrorEvent& OnWriteBackError = {},
                         const TDateTimeSource& Now = {});
