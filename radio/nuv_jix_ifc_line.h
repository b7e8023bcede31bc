// A logical wire bound to one wire of one device. It remembers the last value
// written so that an output can be driven again after its device is
// reopened, and turns read and write errors into a failed device and a
// report through the device's OnError.
#pragma once

#include <cstdint>

#include "foundation/nuv_types.h"
#include "radio/nuv_jix_ifc.h"
#include "radio/nuv_jix_ifc_line_base.h"

class TJIXRadioIfcLine : public TJIXRadioIfcLineBase {
 public:
  // Registers itself with the device (which may be nullptr: a line without a
  // device reads 0 and swallows writes). The device is not owned.
  TJIXRadioIfcLine(uint8_t wire, TJIXRadioIfc* device, int32_t handle);
  // Unregisters from the device, which closes when this was its last line.
  ~TJIXRadioIfcLine() override;

  TJIXRadioIfc* Device() const noexcept { return f_Device; }
  int32_t Handle() const noexcept { return f_Handle; }
  uint8_t LastValue() const noexcept { return f_LastValue; }
  bool ValueSet() const noexcept { return f_ValueSet; }

  // Remembers the value and writes it when the device is usable. Returns 0,
  // or the device's error code after marking it failed and reporting
  // "Setting value for wire <name>: <text>".
  int SetValue(uint8_t value, TTickMs now);
  // Reads the wire (0 when the device is not usable). Returns 0, or the
  // device's error code after marking it failed and reporting "Getting value
  // for wire <name>: <text>".
  int GetValue(int32_t level, uint8_t& value, TTickMs now);
  // 0 when there is no device or the device is usable (a failed device gets
  // its reopen attempt here), else the device's LastOpenError.
  int32_t GetDeviceError(TTickMs now);
  void CloseDevice();
  // The device's DeviceName (empty without a device).
  UnicodeString GetDeviceName() const;
  // The device's name of the bound wire (empty without a device).
  UnicodeString GetWireName() const;
  bool HasDevice() const noexcept { return f_Device != nullptr; }
  bool IsInverted() const;
  // The device's kind, JIX_IFC_KIND_NONE without a device.
  uint8_t GetDeviceKind() const noexcept;
  bool IsDeviceOpen() const noexcept;

  void RestoreOutput() override;
  void DeviceDestroyed(TJIXRadioIfc* device) noexcept override;

 private:
  int FailDevice(int code, const UnicodeString& what, TTickMs now);

  TJIXRadioIfc* f_Device;
  int32_t f_Handle;
  uint8_t f_LastValue = 0;
  bool f_ValueSet = false;
};
