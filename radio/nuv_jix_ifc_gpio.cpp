#include "radio/nuv_jix_ifc_gpio.h"

#include <cerrno>
#include <utility>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_fileutils.h"
#include "radio/nuv_sysfs_gpio.h"

TJIXRadioIfcGPIO::TJIXRadioIfcGPIO(UnicodeString deviceName, UnicodeString deviceKey,
                                   TGPIOSysfs sysfs)
    : TJIXRadioIfcSingleWire(JIX_IFC_KIND_GPIO, u"GPIO", std::move(deviceName),
                             std::move(deviceKey)),
      f_Sysfs(std::move(sysfs)),
      f_PinName(DeviceKey()) {}

TJIXRadioIfcGPIO::~TJIXRadioIfcGPIO() { CloseOnDestroy(); }

bool TJIXRadioIfcGPIO::RawValue(bool logical) const {
  return GPIO_InvertsInSoftware() ? (logical != Inverted()) : logical;
}

void TJIXRadioIfcGPIO::OpenPin() {
  // An export failure ends here: nothing was exported that needs undoing.
  GPIO_Export(DeviceName(), f_PinName, f_Sysfs);
  bool configuring = false;
  try {
    if (!DeviceName().empty() && !GPIO_Exists(f_PinName, f_Sysfs))
      throw EFileException(u"GPIO device \"" +
                               SysCharsetToUnicode(GPIO_Path(f_PinName, f_Sysfs)) +
                               u"\" does not exist",
                           ENOENT);
    configuring = true;
    const bool output = IsOutput();
    // For an output active_low comes first, so that reads and writes are
    // logical from the start.
    if (output && GPIO_HasActiveLow()) GPIO_SetActiveLow(f_PinName, Inverted(), f_Sysfs);
    if (output && GPIO_InvertsInSoftware()) {
      // Without active_low the inactive level of an INVERTED output is a
      // high data latch; set it before the pin starts driving, where the
      // board lets us.
      try {
        GPIO_SetValue(f_PinName, RawValue(false), f_Sysfs);
      } catch (...) {
      }
    }
    if (output && GPIO_HasActiveLow()) {
      // The kernel's "out" drives the line low whatever active_low says,
      // which keys an INVERTED output until the first value write. "high"
      // and "low" switch to output at the given physical level at once.
      GPIO_WriteFile(GPIO_Path(f_PinName, f_Sysfs) + "/" + GPIO_Items(f_Sysfs).DirectionFile,
                     Inverted() ? "high" : "low", f_Sysfs);
    } else {
      GPIO_SetDirection(f_PinName, !output, f_Sysfs);
    }
    if (output)
      GPIO_SetValue(f_PinName, RawValue(false), f_Sysfs);
    else if (GPIO_HasActiveLow())
      GPIO_SetActiveLow(f_PinName, Inverted(), f_Sysfs);
  } catch (...) {
    if (configuring) {
      try {
        GPIO_SetDirection(f_PinName, true, f_Sysfs);
      } catch (...) {
      }
    }
    try {
      GPIO_Unexport(DeviceName(), f_PinName, f_Sysfs);
    } catch (...) {
    }
    throw;
  }
}

void TJIXRadioIfcGPIO::ClosePin() {
  // Each step on its own: a value file that keeps failing must not keep the
  // pin an output at its keyed level, so the direction and active-low writes
  // and the unexport run whatever happened before them. The first failure is
  // the one reported.
  bool failed = false;
  UnicodeString text;
  int code = 0;
  const auto step = [&](auto&& body) {
    try {
      body();
    } catch (...) {
      if (!failed) {
        text = RadioIfcCurrentExceptionText();
        code = RadioIfcCurrentExceptionCode();
      }
      failed = true;
    }
  };
  if (IsOutput())
    step([&] { GPIO_SetValue(f_PinName, RawValue(false), f_Sysfs); });
  step([&] { GPIO_SetDirection(f_PinName, true, f_Sysfs); });
  if (GPIO_HasActiveLow()) step([&] { GPIO_SetActiveLow(f_PinName, false, f_Sysfs); });
  step([&] { GPIO_Unexport(DeviceName(), f_PinName, f_Sysfs); });
  if (failed) throw EFileException(text, code);
}

int TJIXRadioIfcGPIO::Open() {
  ClearLastError();
  return Guarded([this] { OpenPin(); });
}

int TJIXRadioIfcGPIO::Close() {
  ClearLastError();
  return Guarded([this] { ClosePin(); });
}

TJIXIfcWires TJIXRadioIfcGPIO::GetDeviceWires() const {
  return {TJIXIfcWireRecord{f_PinName, JIX_IFC_ACCESS_READ | JIX_IFC_ACCESS_WRITE}};
}

TJIXIfcWires TJIXRadioIfcGPIO::GetConfigWires() const {
  return {TJIXIfcWireRecord{u"gpio?", JIX_IFC_ACCESS_READ | JIX_IFC_ACCESS_WRITE}};
}

int TJIXRadioIfcGPIO::SetWire(int32_t /*handle*/, uint8_t value) {
  ClearLastError();
  return Guarded([&] { GPIO_SetValue(f_PinName, RawValue(value != 0), f_Sysfs); });
}

int TJIXRadioIfcGPIO::GetWire(int32_t /*handle*/, int32_t /*level*/, uint8_t& value) {
  value = 0;
  ClearLastError();
  return Guarded([&] { value = RawValue(GPIO_GetValue(f_PinName, f_Sysfs)) ? 1 : 0; });
}

UnicodeString TJIXRadioIfcGPIO::WireName(int32_t /*handle*/) const { return f_PinName; }

void TJIXRadioIfcGPIO::WireBound(const UnicodeString& name) { f_PinName = name; }
