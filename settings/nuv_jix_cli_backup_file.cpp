/*
 * Keeps a text file that maps a main server's address and port to its backup server. Reading turns
 * lines into entries through ParseBackupServerLine, and writing turns entries back into lines
 * through EntryLine. Saving reads the whole list, changes or appends one entry and rewrites the
 * file, while finding reads the file afresh and searches the result. No list is kept in memory
 * between calls, so the file is the state they share.
 */
#include "settings/nuv_jix_cli_backup_file.h"

#include <algorithm>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "settings/nuv_jix_cfg_tables.h"
#include "settings/nuv_jix_state_file.h"

namespace {

AnsiString Field(const AnsiString& line, int index) {
  AnsiString field;
  (void)GetFieldA(line, index, '|', field);
  return field;
}

AnsiString EntryLine(const TBackupServerArrayRecord& entry) {
  const AnsiString main = UnicodeToSysCharset(entry.MainAddress);
  const AnsiString backup = UnicodeToSysCharset(entry.BackupAddress);
  // The check runs on the converted 8-bit texts, which are what the file receives. A separator or
  // line end inside a field would shift the fields or split the entry when it is read back.
  if (const char16_t* bad = FirstUnwritableStateField(
          {{u"MainAddress", main}, {u"BackupAddress", backup}, {u"TimeStamp", entry.TimeStamp}})) {
    throw EBackupServerFileError(UnicodeString(u"Backup server entry is not written: field ") +
                                 bad + u" holds \"|\", CR or LF");
  }
  return main + "|" + IntToStrA(entry.MainPort) + "|" + backup + "|" +
         IntToStrA(entry.BackupPort) + "|" + entry.TimeStamp;
}

std::vector<AnsiString> EntryLines(const TBackupServerArray& list) {
  std::vector<AnsiString> lines;
  lines.reserve(list.size());
  for (const TBackupServerArrayRecord& entry : list) lines.push_back(EntryLine(entry));
  return lines;
}

// The entry of the main server: address ignoring ASCII case, port exactly.
auto IsEntryOf(const UnicodeString& address, int32_t port) {
  // The address is captured by reference, so the predicate must not outlive the caller's string.
  return [&address, port](const TBackupServerArrayRecord& e) {
    return e.MainPort == port && SameTextU(e.MainAddress, address);
  };
}

constexpr uint32_t kFileMode = 0644;

}  // namespace

bool ParseBackupServerLine(const AnsiString& line, const AnsiString& nowStamp,
                           TBackupServerArrayRecord& entry) {
  const AnsiString trimmed = TrimA(line);
  if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';') return false;
  if (FieldCountA(trimmed, '|') < 4) return false;
  const AnsiString main = TrimA(Field(trimmed, 1));
  const AnsiString backup = TrimA(Field(trimmed, 3));
  if (main.empty() || backup.empty()) return false;
  int32_t main_port = 0;
  int32_t backup_port = 0;
  if (!AnsiStrToPort(Field(trimmed, 2), main_port)) return false;
  if (!AnsiStrToPort(Field(trimmed, 4), backup_port)) return false;
  AnsiString stamp;
  // Only the length of the stamp is tested, not its digits. Both a|5000|b|5001 and the same line
  // with a 13-character stamp get nowStamp.
  const bool has_stamp =
      GetFieldA(trimmed, 5, '|', stamp) && stamp.size() == JIX_STATE_STAMP_LENGTH;
  // The entry is filled only after every check has passed, so a refused line leaves it unchanged.
  entry.MainAddress = SysCharsetToUnicode(main);
  entry.MainPort = main_port;
  entry.BackupAddress = SysCharsetToUnicode(backup);
  entry.BackupPort = backup_port;
  entry.TimeStamp = has_stamp ? stamp : nowStamp;
  return true;
}

void ReadBackupServerFile(const AnsiString& FileName, TBackupServerArray& List,
                          const TDateTimeSource& Now) {
  List.clear();
  // Taken once, so that all lines without a usable stamp share one time.
  const AnsiString now = StateStampNow(Now);
  (void)ReadStateFileLines(FileName, [&](const AnsiString& line) {
    TBackupServerArrayRecord entry;
    if (ParseBackupServerLine(line, now, entry)) List.push_back(std::move(entry));
  });
}

void WriteBackupServerFile(const AnsiString& FileName, const TBackupServerArray& List) {
  // The lines are built before the write starts, so an entry that EntryLine refuses throws first.
  WriteStateFileLines(FileName, EntryLines(List), kFileMode);
}

void SaveBackupServer(const TJIXSystemParameters& System, const UnicodeString& MainAddress,
                      int32_t MainPort, const UnicodeString& BackupAddress, int32_t BackupPort,
                      const TDateTimeSource& Now) {
  const AnsiString file_name = FileNameInWriteDir(System.BackupServersFileName, System);
  TBackupServerArray list;
  // Comments and malformed lines do not enter the list, so the rewrite below drops them.
  ReadBackupServerFile(file_name, list, Now);
  // Found the way FindBackupServer finds it, so that an address written once
  // in another case updates its entry instead of leaving a stale one.
  auto entry = std::find_if(list.begin(), list.end(), IsEntryOf(MainAddress, MainPort));
  if (entry == list.end()) {
    list.emplace_back();
    // Growing the vector may move its elements and invalidates the old end iterator, so the new
    // entry is located again.
    entry = list.end() - 1;
    entry->MainAddress = MainAddress;
    entry->MainPort = MainPort;
  }
  // A matched entry keeps its stored spelling of the main address; only the backup and the time
  // change.
  entry->BackupAddress = BackupAddress;
  entry->BackupPort = BackupPort;
  entry->TimeStamp = StateStampNow(Now);
  // Built before staging, so that an entry that cannot be written is refused
  // with the file untouched.
  const std::vector<AnsiString> lines = EntryLines(list);
  RewriteStateFile(
      file_name, [&lines](const AnsiString& work) { WriteStateFileLines(work, lines, kFileMode); });
}

bool FindBackupServer(const TJIXSystemParameters& System, const UnicodeString& MainAddress,
                      int32_t MainPort, UnicodeString& BackupAddress, int32_t& BackupPort,
                      const TDateTimeSource& Now) {
  if (System.BackupServersFileName.empty()) return false;
  TBackupServerArray list;
  ReadBackupServerFile(FileNameInWriteDir(System.BackupServersFileName, System), list, Now);
  const auto exact = std::find_if(list.begin(), list.end(), IsEntryOf(MainAddress, MainPort));
  const TBackupServerArrayRecord* found = exact != list.end() ? &*exact : nullptr;
  if (found == nullptr) {
    // Without an exact match the port is ignored. Stamps of 14 digits sort as text in time order,
    // and the strict comparison keeps the earlier line when two are equal. Asked for port 5000
    // with entries for 5001 and 5002, this picks the one updated later. A stamp filled in while
    // reading counts as the current time.
    for (const TBackupServerArrayRecord& e : list) {
      if (SameTextU(e.MainAddress, MainAddress) &&
          (found == nullptr || e.TimeStamp > found->TimeStamp)) {
        found = &e;
      }
    }
  }
  if (found == nullptr) return false;
  BackupAddress = found->BackupAddress;
  BackupPort = found->BackupPort;
  return true;
}
