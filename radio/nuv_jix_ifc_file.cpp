/*
 * Keys a single wire through a file: SetWire creates or deletes it, and GetWire only asks whether
 * the path exists. Changes go through CreateEmpty and DeleteIfPresent, which raise on failure;
 * Open and SetWire run them inside Guarded, while Close swallows the exception. The file is not
 * held open between calls.
 */
#include "radio/nuv_jix_ifc_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_fileutils.h"

TJIXRadioIfcFILE::TJIXRadioIfcFILE(UnicodeString deviceName, UnicodeString deviceKey)
    : TJIXRadioIfcSingleWire(JIX_IFC_KIND_FILE, u"FILE", std::move(deviceName),
                             std::move(deviceKey)),
      f_FileName(UnicodeToSysCharset(DeviceKey())) {}

// Once the base destructor runs, virtual calls no longer reach this class's overrides, so the
// closing is started here.
TJIXRadioIfcFILE::~TJIXRadioIfcFILE() { CloseOnDestroy(); }

void TJIXRadioIfcFILE::CreateEmpty() const {
  TNuvFile file;
  RaiseFileCreateError(TryCreateFile(file, f_FileName), f_FileName);
  RaiseFileCreateError(TryCloseFile(file), f_FileName);
}

void TJIXRadioIfcFILE::DeleteIfPresent() const {
  const int code = TryDeleteFile(f_FileName);
  // ENOENT means the file is already gone, which is the state wanted here.
  if (code != ENOENT) RaiseDeleteFileError(code, f_FileName);
}

void TJIXRadioIfcFILE::DriveInactive() const {
  if (!IsOutput()) return;
  if (Inverted())
    CreateEmpty();
  else
    DeleteIfPresent();
}

bool TJIXRadioIfcFILE::PathExists() const {
  // lstat does not follow links, so a dangling symbolic link counts as existing too.
  struct stat st{};
  return !f_FileName.empty() && ::lstat(f_FileName.c_str(), &st) == 0;
}

int TJIXRadioIfcFILE::Open() {
  // A file left behind (by a crash, or by hand) must not key the output.
  return Guarded([this] { DriveInactive(); });
}

int TJIXRadioIfcFILE::Close() {
  // Closing must never fail the caller; the output is put inactive when the
  // file system lets us.
  try {
    DriveInactive();
  } catch (...) {
  }
  return 0;
}

TJIXIfcWires TJIXRadioIfcFILE::GetDeviceWires() const {
  return {TJIXIfcWireRecord{u"FILE", JIX_IFC_ACCESS_READ | JIX_IFC_ACCESS_WRITE}};
}

TJIXIfcWires TJIXRadioIfcFILE::GetConfigWires() const { return GetDeviceWires(); }

int TJIXRadioIfcFILE::SetWire(int32_t /*handle*/, uint8_t value) {
  return Guarded([&] {
    // Value 1 on a NORMAL wire gives true == false and creates the file; value 1 on an INVERTED
    // wire gives true == true and deletes it.
    if ((value != 0) == Inverted())
      DeleteIfPresent();
    else
      CreateEmpty();
  });
}

int TJIXRadioIfcFILE::GetWire(int32_t /*handle*/, int32_t /*level*/, uint8_t& value) {
  value = (PathExists() != Inverted()) ? 1 : 0;
  return 0;
}

UnicodeString TJIXRadioIfcFILE::WireName(int32_t /*handle*/) const { return DeviceKey(); }
