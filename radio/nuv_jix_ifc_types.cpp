/*
 * Maps raw kind, mode and wire values to display names through the settings tables, and supplies
 * the exception texts and numbers that RadioIfcRunCatching returns.
 */
#include "radio/nuv_jix_ifc_types.h"

#include <cerrno>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_fileutils.h"
#include "settings/nuv_jix_cfg_tables.h"

bool WireIsReadable(const TJIXIfcWireRecord& wire) noexcept {
  return (wire.Access & JIX_IFC_ACCESS_READ) != 0;
}

bool WireIsWritable(const TJIXIfcWireRecord& wire) noexcept {
  return (wire.Access & JIX_IFC_ACCESS_WRITE) != 0;
}

UnicodeString RadioIfcKindName(uint8_t kind) {
  if (kind >= JIXRadioIfcTypeNames.size()) kind = JIX_IFC_KIND_NONE;
  return RadioIfcTypeName(static_cast<TJIXRadioIfcType>(kind));
}

UnicodeString RadioIfcModeName(TJIXRadioIfcWireMode mode) {
  return WireModeName(mode == JIX_IFC_MODE_NORMAL ? JIX_IFC_MODE_NORMAL : JIX_IFC_MODE_INVERTED);
}

UnicodeString LogicalWireName(uint8_t wire) { return WireName(static_cast<TJIXWire>(wire)); }

UnicodeString RadioIfcSysErrorText(int code) { return SysErrorText(code); }

UnicodeString RadioIfcCurrentExceptionText() { return CurrentExceptionText(); }

int RadioIfcCurrentExceptionCode() {
  try {
    // Needs an exception in flight: outside a catch block a bare rethrow ends the program.
    throw;
  } catch (const EFileException& e) {
    // A file error without a positive number becomes EIO, because returning 0 would read as
    // success.
    return e.ErrorCode() > 0 ? e.ErrorCode() : EIO;
  } catch (...) {
    return EIO;
  }
}
