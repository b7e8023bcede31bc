// The start-up steps of the jixconsole program that work on the settings:
// loading the configuration file, the checks of the settings a gateway run
// cannot do without, the write test of a file's directory, and the older
// single-entry backup file "backupserver.dat", whose entry moves into the
// backup-server list.
#pragma once

#include <cstdint>

#include "foundation/nuv_types.h"
#include "settings/nuv_jix_setup.h"

// The name of the older backup file in the write directory.
extern const char16_t* const JIX_LEGACY_BACKUP_FILE_NAME;  // "backupserver.dat"

// Loads the configuration file (8-bit name) into the record, every section
// in the fixed order. A missing file raises Exception
// "config file \"<name>\" not found"; a file that cannot be read raises the
// file error; the sections read before an error stay filled.
void LoadConfig(const AnsiString& fileName, TJIXSetupData& setup, const UnicodeString& currentDir,
                const UnicodeString& exeDir);

// The text of the first required setting that is missing (for example
// "JIX server address is not defined"), empty when every check passes. Then
// the texts the login line carries ([Auth] account texts and passwords,
// [Server] Network, the forced backup server's network in the forced mode,
// the networks of the DTMF commands): one holding CR, LF or "</", which
// would end the line or its field early so that every login failed, gives
// "Login setting <key> holds CR, LF or \"</\", which the login line cannot
// carry" (the key as "[Auth] Password"; never the value).
UnicodeString CheckRequiredSettings(const TJIXSetupData& setup);

// Write test of the place of fileName: a new file with a name of its own is
// created beside it (O_CREAT|O_EXCL|O_NOFOLLOW, so no link is followed and no
// predictable name is used), "1\n" is written and the file deleted. Raises the
// file create or write error naming fileName.
void CheckFileWritable(const AnsiString& fileName);

// Reads the older backup file (in the write directory): true with the backup
// address and port when it has three lines, line 1 equals the main server as
// HostPortText forms it from [Server] ServerAddress and ServerPort, and line 3
// is a port 1..65535. False for an empty name or a missing file. Open and
// read errors raise.
bool ReadLegacyBackupFile(const TJIXSetupData& setup, const UnicodeString& fileName,
                          UnicodeString& address, int32_t& port);
// Deletes it from the write directory, ignoring errors.
void DeleteLegacyBackupFile(const TJIXSetupData& setup, const UnicodeString& fileName);

// The stored backup server of the configured main server: from the list, or
// else from the older file, whose entry is then saved into the list before
// the file is removed (a crash in between loses nothing; a file left behind
// by one is removed once the list holds the entry). True with the address and
// port when one is known.
bool LookupBackupServer(const TJIXSetupData& setup, UnicodeString& address, int32_t& port);
