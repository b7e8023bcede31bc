/*
 * Holds the server addresses around a login, with two helpers for text lookup and the check
 * interval. Nothing here takes a lock.
 */
#include "link/nuv_jix_server.h"

void TJIXServer::SetBackupServer(const UnicodeString& host, int32_t port) {
  // The backup in use is not replaced under the running connection.
  if (UsingBackup) return;
  // Clearing a backup that is already empty with port 0 ends here, without a callback.
  if (host == BackupAddress && port == BackupPort) return;
  if (host.empty() || port == 0) {
    BackupAddress.clear();
    BackupPort = 0;
  } else {
    BackupAddress = host;
    BackupPort = port;
  }
  // Raised last, so the handler sees the new pair in the fields as well.
  if (OnBackupServerChanged) OnBackupServerChanged(MainAddress, BackupAddress, MainPort, BackupPort);
}

void TJIXServer::MarkConnected(const UnicodeString& network) {
  LastMainAddress = MainAddress;
  LastMainPort = MainPort;
  LastBackupAddress = BackupAddress;
  LastBackupPort = BackupPort;
  Network = network;
  LastNetwork = network;
  LastCharsetName = CharsetName;
  Connected = true;
  LastConnect = DateTimeToValue(DateTimeSource ? DateTimeSource() : NowLocal());
}

int IndexOfTextNoCase(const UnicodeString& text, const std::vector<UnicodeString>& texts) {
  const UnicodeString key = UpperCaseU(text);
  for (size_t i = 0; i < texts.size(); ++i) {
    if (UpperCaseU(texts[i]) == key) return static_cast<int>(i);
  }
  return -1;
}

int32_t ClampCheckServerInterval(int32_t seconds) noexcept {
  // Must come before the test for 3, or 0 would give 3 instead of 10.
  if (seconds < 1) return 10;
  if (seconds < 3) return 3;
  if (seconds > 300) return 300;
  return seconds;
}
