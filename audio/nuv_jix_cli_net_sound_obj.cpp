/*
 * Keeps the rule table in step with its file by checking the file's entry at every lookup and
 * loading only when it differs. Load problems go to OnError as text, and the lookup then goes on
 * with whatever the table holds.
 */
#include "audio/nuv_jix_cli_net_sound_obj.h"

#include <sys/stat.h>

#include <cerrno>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_fileutils.h"

TJIXConnectSounds::TJIXConnectSounds(const UnicodeString& fileName)
    : f_FileName(fileName), f_FileNameA(UnicodeToSysProc(fileName)) {
  Clear();
}

void TJIXConnectSounds::Clear() {
  f_Table.clear();
  // The default Size of -1 matches no real file, which forces the next Refresh to load.
  f_Entry = TFileEntry{};
}

void TJIXConnectSounds::Refresh() {
  try {
    struct stat st;
    // These errors leave f_Entry unchanged, so a missing file is reported again at every lookup.
    if (f_FileNameA.empty()) RaiseFileOpenError(ENOENT, f_FileNameA);
    if (::stat(f_FileNameA.c_str(), &st) != 0)
      RaiseFileOpenError(errno != 0 ? errno : EIO, f_FileNameA);
    if (S_ISDIR(st.st_mode)) RaiseFileOpenError(EISDIR, f_FileNameA);
    TFileEntry entry;
    entry.Size = static_cast<int64_t>(st.st_size);
    entry.MTimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    entry.CTimeNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    entry.Device = static_cast<uint64_t>(st.st_dev);
    entry.Inode = static_cast<uint64_t>(st.st_ino);
    if (entry == f_Entry) return;
    // Remembered first: a file that fails to load is not read again on
    // every lookup, only once it has changed again.
    f_Entry = entry;
    f_Table.clear();
    // The rules read before the limit are already in f_Table and stay in use; the exception only
    // carries the message to OnError.
    if (!LoadConnectSounds(f_FileName, f_Table)) {
      throw Exception(u"connect sound table \"" + f_FileName + u"\": only the first " +
                      IntToStrU(JIX_CONNECT_SOUND_MAX_LINES) + u" lines are read");
    }
  } catch (const Exception& e) {
    if (OnError) OnError(e.Message());
  }
}

bool TJIXConnectSounds::FindSound(const UnicodeString& server, int32_t port,
                                  const UnicodeString& network, UnicodeString& soundFile) {
  Refresh();
  return FindConnectSound(server, port, network, soundFile, f_Table);
}
