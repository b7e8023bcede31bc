// Directories and file names derived from [System].
#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_fileutils.h"
#include "settings/nuv_jix_setup.h"

namespace {

// The program directory as text: the loader's value, or the running
// program's own directory when the record was never read.
UnicodeString ExeDirOf(const TJIXSystemParameters& system) {
  if (!system.ExeDir.empty()) return system.ExeDir;
  return SysCharsetToUnicode(GetExeDir());
}

// A directory text without its trailing "/", taken below the program
// directory when relative.
AnsiString DirBelowExe(const UnicodeString& dir, const TJIXSystemParameters& system) {
  const UnicodeString exeDir = ExeDirOf(system);
  UnicodeString d = ExcludeTrailingSlashU(dir);
  // "/" alone would leave nothing; an empty text stands for the program
  // directory, never for the root.
  if (d.empty()) d = exeDir;
  const AnsiString resolved =
      ExcludeTrailingSlash(UnicodeToSysCharset(ResolveRelativePath(d, exeDir)));
  // A relative path that climbs to the root names the root, not nothing.
  return resolved.empty() ? AnsiString("/") : resolved;
}

}  // namespace

AnsiString GetWriteDirectory(const TJIXSystemParameters& system) {
  const UnicodeString dir = system.WriteDir.empty() ? ExeDirOf(system) : system.WriteDir;
  return DirBelowExe(dir, system);
}

AnsiString GetTempDirectory(const TJIXSystemParameters& system) {
  if (system.TempDir.empty()) {
    const AnsiString t = ExcludeTrailingSlash(GetTempDir());
    return t.empty() ? AnsiString("/") : t;
  }
  return DirBelowExe(system.TempDir, system);
}

AnsiString FileNameInWriteDir(const AnsiString& fileName, const TJIXSystemParameters& system) {
  if (fileName.empty()) throw Exception("no file name");
  return IncludeTrailingSlash(GetWriteDirectory(system)) + fileName;
}

AnsiString FileNameInWriteDir(const UnicodeString& fileName, const TJIXSystemParameters& system) {
  return FileNameInWriteDir(UnicodeToSysCharset(fileName), system);
}

AnsiString GetPidFileName(const TJIXSystemParameters& system) {
  UnicodeString name = TrimU(system.PidFile);
  if (name.empty()) name = u"jixclient.pid";
  if (name.find(u'/') == UnicodeString::npos) {
    return "/var/run/" + UnicodeToSysCharset(name);
  }
  return UnicodeToSysCharset(ResolveRelativePath(name, ExeDirOf(system)));
}

AnsiString GetLogFileName(const TJIXSystemParameters& system) {
  UnicodeString name = TrimU(system.LogFile);
  if (name.empty()) name = u"jixclient.log";
  return UnicodeToSysCharset(ResolveRelativePath(name, ExeDirOf(system)));
}
