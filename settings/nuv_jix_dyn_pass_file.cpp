#include "settings/nuv_jix_dyn_pass_file.h"

#include "foundation/nuv_ansi_unicode_converter.h"
#include "settings/nuv_jix_state_file.h"

namespace {

constexpr size_t kStampLength = 14;
constexpr uint32_t kOwnerOnly = 0600;

AnsiString EntryLine(const TDynPassArrayRecord& entry) {
  const AnsiString email = UnicodeToSysCharset(entry.EMail);
  const AnsiString host = UnicodeToSysCharset(entry.ServerHost);
  const AnsiString password = UnicodeToSysCharset(entry.Password);
  const struct {
    const char16_t* Name;
    const AnsiString& Value;
  } fields[] = {{u"EMail", email},
                {u"ServerHost", host},
                {u"Password", password},
                {u"TimeStamp", entry.TimeStamp}};
  for (const auto& f : fields) {
    if (!IsStateFieldWritable(f.Value)) {
      throw EDynPassFileError(UnicodeString(u"Dynamic password entry is not written: field ") +
                              f.Name + u" holds \"|\", CR or LF");
    }
  }
  return email + "|" + host + "|" + password + "|" + entry.TimeStamp;
}

void CheckWritable(const TDynPassArray& list) {
  for (const TDynPassArrayRecord& e : list) (void)EntryLine(e);
}

void Rewrite(const AnsiString& file_name, const TDynPassArray& list) {
  CheckWritable(list);
  RewriteStateFile(file_name, [&list](const AnsiString& work) { SaveDynPassFile(work, list); });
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
  if (!GetFieldA(trimmed, 2, '|', host)) return false;
  host = TrimA(host);
  (void)GetFieldA(trimmed, 3, '|', password);
  password = TrimA(password);
  if (password.empty()) return false;
  (void)GetFieldA(trimmed, 4, '|', stamp);
  stamp = TrimA(stamp);
  if (stamp.size() != kStampLength) {
    stamp = nowStamp;
    stamped = true;
  }
  entry.EMail = SysCharsetToUnicode(email);
  entry.ServerHost = SysCharsetToUnicode(host);
  entry.Password = SysCharsetToUnicode(password);
  entry.TimeStamp = stamp;
  return true;
}

bool LoadDynPassFile(const AnsiString& FileName, TDynPassArray& List, const TDateTimeSource& Now) {
  List.clear();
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
  std::vector<AnsiString> lines;
  lines.reserve(List.size());
  for (const TDynPassArrayRecord& entry : List) lines.push_back(EntryLine(entry));
  WriteStateFileLines(FileName, lines, kOwnerOnly);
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
  const TDynPassArrayRecord* newest = nullptr;
  const TDynPassArrayRecord* host = nullptr;
  for (const TDynPassArrayRecord& e : list) {
    if (!SameTextU(e.EMail, EMail)) continue;
    if (host == nullptr && SameTextU(e.ServerHost, ServerHost)) host = &e;
    if (newest == nullptr || e.TimeStamp > newest->TimeStamp) newest = &e;
  }
  if (host != nullptr) HostPassword = host->Password;
  if (newest != nullptr) NewestPassword = newest->Password;
}
