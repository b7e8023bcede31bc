// The network server the gateway works with: main address, the backup address
// the server announces at login, the main server's proxy use for the
// main-server probe, and the values of the last successful login.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/nuv_clock.h"
#include "foundation/nuv_types.h"
#include "settings/nuv_jix_cfg_tables.h"

class TJIXServer {
 public:
  using TBackupServerChanged =
      std::function<void(const UnicodeString& mainAddress, const UnicodeString& backupAddress,
                         int32_t mainPort, int32_t backupPort)>;

  TJIXServer() = default;

  // Takes the backup server the main server announced. Ignored while the
  // backup is the server in use, and when nothing changes. An empty host or
  // port 0 clears the backup. Raises OnBackupServerChanged after a change.
  void SetBackupServer(const UnicodeString& host, int32_t port);

  // Remembers the values of this successful login and the chosen network.
  void MarkConnected(const UnicodeString& network);

  UnicodeString MainAddress;
  UnicodeString LastMainAddress;
  int32_t MainPort = 0;
  int32_t LastMainPort = 0;
  UnicodeString BackupAddress;
  UnicodeString LastBackupAddress;
  int32_t BackupPort = 0;
  int32_t LastBackupPort = 0;
  UnicodeString LastNetwork;
  UnicodeString Network;
  // Local time of the last successful login as a date-time value; 0 before.
  double LastConnect = 0.0;
  UnicodeString CharsetName;
  UnicodeString LastCharsetName;
  bool Connected = false;
  TBackupServerChanged OnBackupServerChanged;
  // How the main-server probe reaches the main server: NOT_SET and YES use
  // the configured proxy, NO connects directly.
  TJIXTriState MainUseProxy = TJIXTriState::NOT_SET;
  // The backup server is the one in use (kept by the manager).
  bool UsingBackup = false;

  // Clock of MarkConnected; empty means the local time of the system.
  TDateTimeSource DateTimeSource;
};

// Index of the first element equal to Text with ASCII letters upper-cased on
// both sides; -1 when none.
int IndexOfTextNoCase(const UnicodeString& text, const std::vector<UnicodeString>& texts);

// [Server] CheckServerInterval: below 1 gives 10, 1 and 2 give 3, above 300
// gives 300.
int32_t ClampCheckServerInterval(int32_t seconds) noexcept;
