/*
 * Presents an audio level as a device with one virtual input wire. The constructor parses the
 * threshold once, and each GetWire compares a level with it. Nothing is really opened, so Open
 * just reports whether the threshold was usable.
 */
#include "radio/nuv_jix_ifc_vox.h"

#include <cerrno>
#include <utility>

TJIXRadioIfcVOX::TJIXRadioIfcVOX(UnicodeString deviceName, UnicodeString deviceKey)
    : TJIXRadioIfc(JIX_IFC_KIND_VOX, u"VOX", std::move(deviceName), std::move(deviceKey)) {
  int32_t threshold = 0;
  const bool isNumber = TryStrToIntU(DeviceKey(), threshold);
  // Text that is no number leaves 0 here, and f_Valid tells that apart from a real threshold of 0.
  // A key of "-5" is kept as -5 but marked invalid.
  f_Threshold = isNumber ? threshold : 0;
  f_Valid = isNumber && threshold >= 0;
}

TJIXRadioIfcVOX::~TJIXRadioIfcVOX() { CloseOnDestroy(); }

int TJIXRadioIfcVOX::Open() { return f_Valid ? 0 : ENOENT; }

int TJIXRadioIfcVOX::Close() { return 0; }

int TJIXRadioIfcVOX::Check() { return 0; }

TJIXIfcWires TJIXRadioIfcVOX::GetDeviceWires() const {
  return {TJIXIfcWireRecord{u"VOX", JIX_IFC_ACCESS_READ}};
}

TJIXIfcWires TJIXRadioIfcVOX::GetConfigWires() const { return GetDeviceWires(); }

UnicodeString TJIXRadioIfcVOX::ErrorText(int code) const { return RadioIfcSysErrorText(code); }

int TJIXRadioIfcVOX::SetWire(int32_t /*handle*/, uint8_t /*value*/) { return EIO; }

int TJIXRadioIfcVOX::GetWire(int32_t /*handle*/, int32_t level, uint8_t& value) {
  if (LevelSource) level = LevelSource();
  // With a threshold of 500, level 500 gives 1 and 499 gives 0. An invalid threshold reads as
  // inactive, not as an error.
  value = (f_Valid && level >= f_Threshold) ? 1 : 0;
  return 0;
}

bool TJIXRadioIfcVOX::IsInverted(int32_t /*handle*/) const { return false; }

TJIXRadioIfcDirection TJIXRadioIfcVOX::Direction(int32_t /*handle*/) const {
  return JIX_IFC_DIR_INPUT;
}

UnicodeString TJIXRadioIfcVOX::WireName(int32_t /*handle*/) const { return u"VOX"; }

int TJIXRadioIfcVOX::AttachWire(TJIXRadioIfcDirection direction, const UnicodeString& /*name*/,
                                TJIXRadioIfcWireMode /*mode*/, const UnicodeString& /*extra1*/,
                                const UnicodeString& /*extra2*/, int32_t& handle) {
  if (direction != JIX_IFC_DIR_INPUT) return JIX_WIRE_ERR_INVALID_ACCESS;
  handle = 0;
  return JIX_WIRE_ERR_OK;
}
