/*
 * Passes values between a logical wire and its device, keeping the last value written for a later
 * replay. SetValue and GetValue ask IsUsable before touching the wire, and a nonzero code goes
 * through FailDevice, which marks the device failed and reports it. The device pointer is borrowed
 * and becomes null in DeviceDestroyed, so the public methods test it before use.
 */
#include "radio/nuv_jix_ifc_line.h"

TJIXRadioIfcLine::TJIXRadioIfcLine(uint8_t wire, TJIXRadioIfc* device, int32_t handle)
    : TJIXRadioIfcLineBase(wire), f_Device(device), f_Handle(handle) {
  if (f_Device != nullptr) f_Device->AddLine(this);
}

TJIXRadioIfcLine::~TJIXRadioIfcLine() {
  if (f_Device == nullptr) return;
  // A destructor is noexcept by default, so an exception escaping from RemoveLine would end the
  // program.
  try {
    f_Device->RemoveLine(this);
  } catch (...) {
  }
}

int TJIXRadioIfcLine::FailDevice(int code, const UnicodeString& what, TTickMs now) {
  // Needs a device; both callers have checked. The texts are fetched before MarkFailed so that
  // they describe the device as the failed operation left it.
  const UnicodeString text = f_Device->ErrorText(code);
  const UnicodeString name = f_Device->WireName(f_Handle);
  f_Device->MarkFailed(now);
  f_Device->ReportError(what + name + u": " + text);
  return code;
}

int TJIXRadioIfcLine::SetValue(uint8_t value, TTickMs now) {
  // Stored before the usability test, so a value written while the device is down is not lost:
  // after SetValue(1) during an outage, RestoreOutput drives 1.
  f_LastValue = value;
  f_ValueSet = true;
  if (f_Device == nullptr || !f_Device->IsUsable(now)) return 0;
  const int code = f_Device->SetWire(f_Handle, f_LastValue);
  if (code == 0) return 0;
  return FailDevice(code, u"Setting value for wire ", now);
}

int TJIXRadioIfcLine::GetValue(int32_t level, uint8_t& value, TTickMs now) {
  value = 0;
  if (f_Device == nullptr || !f_Device->IsUsable(now)) return 0;
  const int code = f_Device->GetWire(f_Handle, level, value);
  if (code == 0) return 0;
  // GetWire may have stored something before it failed; the caller must see 0 with an error.
  value = 0;
  return FailDevice(code, u"Getting value for wire ", now);
}

int32_t TJIXRadioIfcLine::GetDeviceError(TTickMs now) {
  if (f_Device == nullptr || f_Device->IsUsable(now)) return 0;
  return f_Device->LastOpenError();
}

void TJIXRadioIfcLine::CloseDevice() {
  if (f_Device != nullptr) f_Device->CloseDevice();
}

UnicodeString TJIXRadioIfcLine::GetDeviceName() const {
  return f_Device != nullptr ? f_Device->DeviceName() : UnicodeString();
}

UnicodeString TJIXRadioIfcLine::GetWireName() const {
  return f_Device != nullptr ? f_Device->WireName(f_Handle) : UnicodeString();
}

bool TJIXRadioIfcLine::IsInverted() const {
  return f_Device != nullptr && f_Device->IsInverted(f_Handle);
}

uint8_t TJIXRadioIfcLine::GetDeviceKind() const noexcept {
  return f_Device != nullptr ? f_Device->Kind() : JIX_IFC_KIND_NONE;
}

bool TJIXRadioIfcLine::IsDeviceOpen() const noexcept {
  return f_Device != nullptr && f_Device->IsOpen();
}

void TJIXRadioIfcLine::RestoreOutput() {
  if (f_Device == nullptr) return;
  // An output that was never written has no value to replay, and inputs are not driven.
  if (f_Device->Direction(f_Handle) != JIX_IFC_DIR_OUTPUT || !f_ValueSet) return;
  (void)f_Device->SetWire(f_Handle, f_LastValue);
  DoChange(f_LastValue);
}

void TJIXRadioIfcLine::DeviceDestroyed(TJIXRadioIfc* device) noexcept {
  if (device == f_Device) f_Device = nullptr;
}
