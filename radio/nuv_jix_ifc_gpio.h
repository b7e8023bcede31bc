// The GPIO radio interface: one sysfs GPIO pin, through the sysfs routines
// of the selected scheme (LINUX inverts through the kernel's active_low file,
// SUNXI has none and the device inverts values itself).
//
// DeviceName is the pin number to export, or empty when the pin directory
// exists already; the pin name (the wire field of the device text, the
// directory under the sysfs base) is the DeviceKey.
//
// An output never starts or ends active: at open active_low is written first
// and the pin becomes an output at its inactive physical level ("high" or
// "low" into the direction file, since the kernel's "out" always starts low);
// at close the inactive value is driven before the pin goes back to input.
// Each step of closing (inactive value, input direction, active_low off,
// unexport) is tried on its own, so a failed step never skips the ones that
// make the line safe.
//
// Operations that touch the files return the error number of the failure
// (ENOENT for a pin directory that never appeared, EIO when a failure has no
// number) with the error text (a file error, "GPIO device "<path>" does not
// exist", or one with the prefix "GPIO_Export: " / "GPIO_Unexport: ") in
// LastErrorText.
#pragma once

#include <cstdint>

#include "foundation/nuv_types.h"
#include "radio/nuv_jix_ifc_single.h"
#include "radio/nuv_sysfs_gpio.h"

class TJIXRadioIfcGPIO final : public TJIXRadioIfcSingleWire {
 public:
  // sysfs: where the pin's files are and how they are written (the real
  // sysfs by default, a fake tree in tests).
  TJIXRadioIfcGPIO(UnicodeString deviceName, UnicodeString deviceKey, TGPIOSysfs sysfs = {});
  ~TJIXRadioIfcGPIO() override;

  const UnicodeString& PinName() const noexcept { return f_PinName; }

  [[nodiscard]] int Open() override;
  [[nodiscard]] int Close() override;
  TJIXIfcWires GetDeviceWires() const override;
  TJIXIfcWires GetConfigWires() const override;
  [[nodiscard]] int SetWire(int32_t handle, uint8_t value) override;
  [[nodiscard]] int GetWire(int32_t handle, int32_t level, uint8_t& value) override;
  UnicodeString WireName(int32_t handle) const override;

 private:
  // The bound name is the pin name.
  void WireBound(const UnicodeString& name) override;
  // The raw value to write for a logical one: the kernel inverts under
  // LINUX, this device under SUNXI.
  bool RawValue(bool logical) const;
  void OpenPin();
  void ClosePin();

  TGPIOSysfs f_Sysfs;
  UnicodeString f_PinName;
};
