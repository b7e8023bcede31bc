#include "radio/nuv_jix_ifc_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_fileutils.h"

TJIXRadioIfcFILE::TJIXRadioIfcFILE(UnicodeString deviceName, UnicodeString deviceKey)
    : TJIXRadioIfc(JIX_IFC_KIND_FILE, u"FILE", std::move(deviceName), std::move(deviceKey)),
      f_FileName(UnicodeToSysCharset(DeviceKey())) {}

TJIXRadioIfcFILE::~TJIXRadioIfcFILE() { CloseOnDestroy(); }

void TJIXRadioIfcFILE::CreateEmpty() const {
  TNuvFile file;
  RaiseFileCreateError(TryCreateFile(file, f_FileName), f_FileName);
  RaiseFileCreateError(TryCloseFile(file), f_FileName);
}

void TJIXRadioIfcFILE::DeleteIfPresent() const {
  const int code = TryDeleteFile(f_FileName);
  if (code != ENOENT) RaiseDeleteFileError(code, f_FileName);
}

void TJIXRadioIfcFILE::DriveInactive() const {
  if (f_WireDirection != JIX_IFC_DIR_OUTPUT) return;
  if (f_Inverted)
    CreateEmpty();
  else
    DeleteIfPresent();
}

bool TJIXRadioIfcFILE::PathExists() const {
  struct stat st{};
  return !f_FileName.empty() && ::lstat(f_FileName.c_str(), &st) == 0;
}

int TJIXRadioIfcFILE::Open() {
  // A file left behind (by a crash, or by hand) must not key the output.
  return RadioIfcRunCatching(f_LastErrorText, [this] { DriveInactive(); });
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

int TJIXRadioIfcFILE::Check() {
  uint8_t value = 0;
  return GetWire(0, 0, value);
}

TJIXIfcWires TJIXRadioIfcFILE::GetDeviceWires() const {
  return {TJIXIfcWireRecord{u"FILE", JIX_IFC_ACCESS_READ | JIX_IFC_ACCESS_WRITE}};
}

TJIXIfcWires TJIXRadioIfcFILE::GetConfigWires() const { return GetDeviceWires(); }

UnicodeString TJIXRadioIfcFILE::ErrorText(int code) const {
  return code == 0 ? UnicodeString() : f_LastErrorText;
}

int TJIXRadioIfcFILE::SetWire(int32_t /*handle*/, uint8_t value) {
  return RadioIfcRunCatching(f_LastErrorText, [&] {
    if ((value != 0) == f_Inverted)
      DeleteIfPresent();
    else
      CreateEmpty();
  });
}

int TJIXRadioIfcFILE::GetWire(int32_t /*handle*/, int32_t /*level*/, uint8_t& value) {
  value = (PathExists() != f_Inverted) ? 1 : 0;
  return 0;
}

bool TJIXRadioIfcFILE::IsInverted(int32_t /*handle*/) const { return f_Inverted; }

uint8_t TJIXRadioIfcFILE::Direction(int32_t /*handle*/) const { return f_WireDirection; }

UnicodeString TJIXRadioIfcFILE::WireName(int32_t /*handle*/) const { return DeviceKey(); }

int TJIXRadioIfcFILE::AttachWire(uint8_t direction, const UnicodeString& /*name*/, uint8_t mode,
                                 const UnicodeString& /*extra1*/,
                                 const UnicodeString& /*extra2*/, int32_t& handle) {
  if (f_Attached) return JIX_WIRE_ERR_ALREADY_USED;
  f_WireDirection = direction == JIX_IFC_DIR_OUTPUT ? JIX_IFC_DIR_OUTPUT : JIX_IFC_DIR_INPUT;
  f_Inverted = (mode == JIX_IFC_MODE_INVERTED);
  handle = 0;
  f_Attached = true;
  return JIX_WIRE_ERR_OK;
}
