// The backup-server list file: for every main server the gateway has used, the
// backup server it was given and when. One entry per line:
//   MainAddress|MainPort|BackupAddress|BackupPort|TimeStamp
// 8-bit text in the system charset, CR LF, "#" and ";" lines are comments, the
// stamp is 14 digits of local time. The file is always rewritten whole through
// TFileRewriteProtector.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/nuv_clock.h"
#include "foundation/nuv_types.h"
#include "settings/nuv_jix_setup.h"

struct TBackupServerArrayRecord {
  UnicodeString MainAddress;
  int32_t MainPort = 0;
  UnicodeString BackupAddress;
  int32_t BackupPort = 0;
  AnsiString TimeStamp;  // 14 digits, local time of the last update
  bool operator==(const TBackupServerArrayRecord&) const = default;
};

using TBackupServerArray = std::vector<TBackupServerArrayRecord>;

// Raised when an entry cannot be written without corrupting the file.
NUV_DECLARE_EXCEPTION(EBackupServerFileError, Exception);

// One line of the file (already read, without its end). False for comments,
// blank and malformed lines (an empty address, a port that is not 1..65535,
// fewer than four fields). A fifth field of other than 14 characters, or none,
// gives `nowStamp`.
bool ParseBackupServerLine(const AnsiString& line, const AnsiString& nowStamp,
                           TBackupServerArrayRecord& entry);

// Empties List and fills it from the file; a missing file gives an empty List.
// Open and read errors raise the file errors. Stamps that must be filled in
// come from Now (the local clock when empty).
void ReadBackupServerFile(const AnsiString& FileName, TBackupServerArray& List,
                          const TDateTimeSource& Now = {});
// Creates or overwrites FileName with one line per entry. An address holding
// "|", CR or LF raises EBackupServerFileError before the file is touched; a
// failed write deletes the file and raises.
void WriteBackupServerFile(const AnsiString& FileName, const TBackupServerArray& List);

// Records the backup server of a main server (address compared ignoring
// ASCII case, port exactly) in [System] BackupServersFileName below the write
// directory. An empty setting raises "no file name"; a failed rewrite leaves
// the previous file in place and raises.
void SaveBackupServer(const TJIXSystemParameters& System, const UnicodeString& MainAddress,
                      int32_t MainPort, const UnicodeString& BackupAddress, int32_t BackupPort,
                      const TDateTimeSource& Now = {});

// The backup server recorded for the main server: the entry of the same
// address (ASCII case ignored) and port, else the newest entry of the address
// on any port. False, and the outputs untouched, when there is none or the
// setting is empty.
bool FindBackupServer(const TJIXSystemParameters& System, const UnicodeString& MainAddress,
                      int32_t MainPort, UnicodeString& BackupAddress, int32_t& BackupPort,
                      const TDateTimeSource& Now = {});
