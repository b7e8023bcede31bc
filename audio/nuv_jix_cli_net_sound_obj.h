// The connect-sound table as the manager uses it: the table file is read
// again whenever it has changed on disk, so that it can be edited while the
// gateway runs.
#pragma once

#include <cstdint>
#include <functional>

#include "audio/nuv_jix_cli_net_sound.h"
#include "foundation/nuv_types.h"

class TJIXConnectSounds {
 public:
  explicit TJIXConnectSounds(const UnicodeString& fileName);

  // Empties the table and forgets the file's entry, so that the next lookup
  // reads it.
  void Clear();
  // Reads the table again when the file's entry (modification time, size,
  // identity) differs from the one last seen. A missing file or a failed
  // read goes to OnError; the table then keeps what it holds (empty after a
  // failed read). A failed read is tried again once the file changes.
  void Refresh();
  // Refresh, then the first rule for server, port and network.
  bool FindSound(const UnicodeString& server, int32_t port, const UnicodeString& network,
                 UnicodeString& soundFile);

  const TJIXConnectSoundArray& Table() const noexcept { return f_Table; }
  const UnicodeString& FileName() const noexcept { return f_FileName; }

  std::function<void(const UnicodeString& msg)> OnError;

 private:
  struct TFileEntry {
    int64_t Size = -1;
    int64_t MTimeNs = 0;
    int64_t CTimeNs = 0;
    uint64_t Device = 0;
    uint64_t Inode = 0;
    bool operator==(const TFileEntry&) const = default;
  };

  UnicodeString f_FileName;
  AnsiString f_FileNameA;
  TFileEntry f_Entry;
  TJIXConnectSoundArray f_Table;
};
