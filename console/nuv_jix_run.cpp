// The console runner's output and stores; construction and the engine side
// are nuv_jix_run_mngr.cpp, the event lines the line table of
// nuv_jix_run_lines.cpp and the handlers of nuv_jix_run_events.cpp, the
// informational commands nuv_jix_run_info.cpp.
#include "console/nuv_jix_run.h"

#include "settings/nuv_jix_dyn_pass_file.h"

void TJIXRun::SetBackupServer(bool found, const UnicodeString& address, int32_t port) {
  f_BackupFound = found;
  f_BackupAddress = address;
  f_BackupPort = port;
}

void TJIXRun::WriteLine(const UnicodeString& text) {
  if (f_Output) f_Output->WriteLine(text);
}

void TJIXRun::WriteLineConverted(const UnicodeString& text) {
  if (f_Output) f_Output->WriteLineUtf8(text);
}

void TJIXRun::LogLine(const UnicodeString& text) {
  if (f_Output) f_Output->LogLine(text);
}

void TJIXRun::LogLineNoFlush(const UnicodeString& stamp, const UnicodeString& text) {
  if (f_Output) f_Output->LogLineNoFlush(stamp, text);
}

void TJIXRun::FlushOutput() {
  if (f_Output) f_Output->Flush();
}

void TJIXRun::LogError(const UnicodeString& text) { LogLine(u"ERROR: " + text); }

void TJIXRun::SaveDynamicPassword(const UnicodeString& email, const UnicodeString& serverHost,
                                  const UnicodeString& password) {
  ::SaveDynamicPassword(f_Setup.System, email, serverHost, password);
}
