/*
 * Holds the state of a single bound wire, which AttachWire fills once and the query methods then
 * read whatever handle they are given.
 */
#include "radio/nuv_jix_ifc_single.h"

int TJIXRadioIfcSingleWire::Check() {
  uint8_t value = 0;
  return GetWire(0, 0, value);
}

UnicodeString TJIXRadioIfcSingleWire::ErrorText(int code) const {
  return code == 0 ? UnicodeString() : f_LastErrorText;
}

bool TJIXRadioIfcSingleWire::IsInverted(int32_t /*handle*/) const { return f_Inverted; }

TJIXRadioIfcDirection TJIXRadioIfcSingleWire::Direction(int32_t /*handle*/) const {
  return f_WireDirection;
}

int TJIXRadioIfcSingleWire::AttachWire(TJIXRadioIfcDirection direction, const UnicodeString& name,
                                       TJIXRadioIfcWireMode mode,
                                       const UnicodeString& /*extra1*/,
                                       const UnicodeString& /*extra2*/, int32_t& handle) {
  if (f_Attached) return JIX_WIRE_ERR_ALREADY_USED;
  // Runs before the direction, the inversion and the attached flag are stored, so an override
  // still sees the old values. If it throws, f_Attached stays false and a later attach is
  // accepted.
  WireBound(name);
  f_WireDirection = direction == JIX_IFC_DIR_OUTPUT ? JIX_IFC_DIR_OUTPUT : JIX_IFC_DIR_INPUT;
  f_Inverted = mode == JIX_IFC_MODE_INVERTED;
  handle = 0;
  f_Attached = true;
  return JIX_WIRE_ERR_OK;
}
