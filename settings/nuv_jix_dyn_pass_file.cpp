/*
 * Keeps one password per account and server host in a text file and looks it up again. Nothing is
 * cached between calls: storing and finding both load the whole file into a list and work on that.
 * Storing writes the list back each time, finding does so only when a stamp had to be filled in.
 * Only parsed entries reach the list, so a rewrite drops comments and refused lines.
 */
#include "settings/nuv_jix_dyn_pass_file.h"

#include "foundation/nuv_ansi_unicode_converter.h"
#include "settings/nuv_jix_state_file.h"

namespace {

constexpr uint32_t kOwnerOnly = 0600;

AnsiString EntryLine(const TDynPassArrayRecord& entry) {
  // The texts are converted first, because the check below has to see the bytes that will be
  // written.
  const AnsiString email = UnicodeToSysCharset(entry.EMail);
  const AnsiString host = UnicodeToSysCharset(entry.ServerHost);
  const AnsiString password = UnicodeToSysCharset(entry.Password);
  if (const char16_t* bad = FirstUnwritableStateField({{u"EMail", email},
                                                       {u"ServerHost", host},
                                                       {u"Password", password},
                                                       {u"TimeStamp", entry.TimeStamp}})) {
    throw EDynPassFileError(UnicodeString(u"Dynamic password entry is not written: field ") + bad +
                            u" holds \"|\", CR or LF");
  }
  // The order has to match the field numbers 1 to 4 in ParseDynPassLine.
  return email + "|" + host + "|" + password + "|" + entry.TimeStamp;
}

std::vector<AnsiString> EntryLines(const TDynPassArray& list) {
  std::vector<AnsiString> lines;
  lines.reserve(list.size());
  for (const TDynPassArrayRecord& entry : list) lines.push_back(EntryLine(entry));
  return lines;
}

void Rewrite(const AnsiString& file_name, const TDynPassArray& list) {
  // Built before staging, so that an entry that cannot be written is refused
  // with the file untouched.
  const std::vector<AnsiString> lines = EntryLines(list);
  RewriteStateFile(file_name, [&lines](const AnsiString& work) {
    WriteStateFileLines(work, lines, kOwnerOnly);
  });
}

}  // namespace

bool ParseDynPassLine(const AnsiString& line, const AnsiString& nowStamp,
                      TDynPassArrayRecord& entry, bool& stamped) {
  stamped = false;
  const AnsiString trimmed = TrimA(line);
  if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';') return false;
  AnsiString email, host, password, stamp;
  (void)GetFieldA(trimmed, 1, '|', email);
  email = TrimA(email);
  if (email.empty()) return false;
  // A host that is present but empty is accepted: user||pw gives an entry, while user alone stops
  // here.
  if (!GetFieldA(trimmed, 2, '|', host)) return false;
  host = TrimA(host);
  (void)GetFieldA(trimmed, 3, '|', password);
  password = TrimA(password);
  if (password.empty()) return false;
  (void)GetFieldA(trimmed, 4, '|', stamp);
  stamp = TrimA(stamp);
  // Only the length is tested, not that the characters are digits.
  if (stamp.size() != JIX_STATE_STAMP_LENGTH) {
    stamp = nowStamp;
    stamped = true;
  }
  // The entry is assigned after the last check, so a refused line leaves it as it was.
  entry.EMail = SysCharsetToUnicode(email);
  entry.ServerHost = SysCharsetToUnicode(host);
  entry.Password = SysCharsetToUnicode(password);
  entry.TimeStamp = stamp;
  return true;
}

bool LoadDynPassFile(const AnsiString& FileName, TDynPassArray& List, const TDateTimeSource& Now) {
  List.clear();
  // Taken once before reading, so the stamps filled in by one load are all equal.
  const AnsiString now = StateStampNow(Now);
  bool filled = false;
  (void)ReadStateFileLines(FileName, [&](const AnsiString& line) {
    TDynPassArrayRecord entry;
    bool stamped = false;
    if (!ParseDynPassLine(line, now, entry, stamped)) return;
    filled = filled || stamped;
    List.push_back(std::move(entry));
  });
  return filled;
}

void SaveDynPassFile(const AnsiString& FileName, const TDynPassArray& List) {
  // EntryLines finishes before WriteStateFileLines is entered, so a refused entry throws with the
  // file untouched. FileName is passed on directly here, without the staging that Rewrite goes
  // through.
  WriteStateFileLines(FileName, EntryLines(List), kOwnerOnly);
}

AnsiString DynPassFileName(const TJIXSystemParameters& System) {
  return FileNameInWriteDir(System.DynamicPasswordFileName.empty()
                                ? UnicodeString(u"dynpass1.dat")
                                : System.DynamicPasswordFileName,
                            System);
}

void SaveDynamicPassword(const TJIXSystemParameters& System, const UnicodeString& EMail,
                         const UnicodeString& ServerHost, const UnicodeString& Password,
                         const TDateTimeSource& Now) {
  const AnsiString file_name = DynPassFileName(System);
  TDynPassArray list;
  (void)LoadDynPassFile(file_name, list, Now);
  const AnsiString now = StateStampNow(Now);
  bool found = false;
  for (TDynPassArrayRecord& e : list) {
    // The first match is replaced, and FindDynamicPassword also takes the first match for the
    // host, so a duplicate further down does not hide the new password there.
    if (SameTextU(e.EMail, EMail) && SameTextU(e.ServerHost, ServerHost)) {
      e.Password = Password;
      e.TimeStamp = now;
      found = true;
      break;
    }
  }
  if (!found) list.push_back(TDynPassArrayRecord{EMail, ServerHost, Password, now});
  Rewrite(file_name, list);
}

void FindDynamicPassword(const TJIXSystemParameters& System, const UnicodeString& EMail,
                         const UnicodeString& ServerHost, UnicodeString& NewestPassword,
                         UnicodeString& HostPassword, const TDynPassErrorEvent& OnWriteBackError,
                         const TDateTimeSource& Now) {
  const AnsiString file_name = DynPassFileName(System);
  TDynPassArray list;
  if (LoadDynPassFile(file_name, list, Now)) {
    // The filled-in stamps are made permanent, so that the next load returns
    // the same ones; a file that cannot be written still gives its passwords.
    try {
      Rewrite(file_name, list);
    } catch (const Exception& e) {
      if (OnWriteBackError) OnWriteBackError(e.Message());
    }
  }
  // Both point into list, which must not be changed from here on.
  const TDynPassArrayRecord* newest = nullptr;
  const TDynPassArrayRecord* host = nullptr;
  for (const TDynPassArrayRecord& e : list) {
    if (!SameTextU(e.EMail, EMail)) continue;
    if (host == nullptr && SameTextU(e.ServerHost, ServerHost)) host = &e;
    // Digit stamps of equal length compare as text in time order: 20240131235959 is less than
    // 20240201000000. The strict comparison keeps the earlier line on a tie, as when one load
    // filled in several stamps.
    if (newest == nullptr || e.TimeStamp > newest->TimeStamp) newest = &e;
  }
  if (host != nullptr) HostPassword = host->Password;
  if (newest != nullptr) NewestPassword = newest->Password;
}
