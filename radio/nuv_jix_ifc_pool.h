// Device specifications, the device factory and the device pool.
//
// A device specification names one radio line: fields separated by ":" (no
// quoting), "type:device[:wire[:mode[:extra1[:extra2]]]]", for example
// "COM:/dev/ttyUSB0:RTS:INVERTED", "VOX:250", "FILE:/run/jix/ptt",
// "GPIO:17:gpio17". Type and mode are accepted in any case with blanks
// around them; fields after the sixth are ignored.
//
// The pool keeps one device object per physical device so that several
// logical wires on one serial port share it. Keys are "<TYPE>|<device key>"
// and compare exactly (device paths are case-sensitive).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "foundation/nuv_clock.h"
#include "foundation/nuv_types.h"
#include "radio/nuv_jix_ifc.h"
#include "radio/nuv_jix_ifc_line.h"
#include "radio/nuv_serial_lines.h"
#include "radio/nuv_sysfs_gpio.h"

// The seams of the radio side: what the devices the factory creates use to
// reach the hardware, and the clock of whoever opens and checks them. The
// default holds the real ones; tests put their fakes in (TFakeSerialLineOps,
// a fake sysfs tree) instead of replacing anything process-wide. The GPIO
// scheme is not part of it: the configuration selects it for the program.
struct TJIXRadioEnvironment {
  // Not owned; must outlive every COM device created with it.
  TSerialLineOps* SerialLines = &RealSerialLineOps();
  // The sysfs base directory and file writer of GPIO devices.
  TGPIOSysfs Gpio;
  TTickSource Tick = GetTickMs;
};

// The fields of one parsed specification.
struct TJIXWireSpec {
  uint8_t Kind = JIX_IFC_KIND_NONE;
  UnicodeString DeviceName;  // trimmed; may be empty
  UnicodeString WireName;    // trimmed; empty when absent
  TJIXRadioIfcWireMode Mode = JIX_IFC_MODE_NORMAL;
  UnicodeString Extra1;      // untrimmed
  UnicodeString Extra2;      // untrimmed
};

// Raises Exception "Invalid radio interface configuration: "<value>"".
[[noreturn]] void RaiseInvalidRadioConfig(const UnicodeString& value);

// Splits and checks a specification. Raises Exception with
//   "Invalid radio interface configuration: "<spec>"" (fewer than two fields),
//   "Invalid radio interface type: "<type>"",
//   "Invalid wire mode: "<mode>"".
TJIXWireSpec ParseWireSpec(const UnicodeString& spec);

// A new device of the kind, reaching the hardware through `env`; it does not
// touch the hardware yet. Raises Exception "Radio interface type "<name>" is
// not implemented" for any other kind.
std::unique_ptr<TJIXRadioIfc> CreateRadioIfc(uint8_t kind, const UnicodeString& deviceName,
                                             const UnicodeString& deviceKey,
                                             const TJIXRadioEnvironment& env = {});

class TJIXRadioIfcPool {
 public:
  // env: the seams every device created for this pool gets.
  explicit TJIXRadioIfcPool(TJIXRadioEnvironment env = {});
  ~TJIXRadioIfcPool();

  TJIXRadioIfcPool(const TJIXRadioIfcPool&) = delete;
  TJIXRadioIfcPool& operator=(const TJIXRadioIfcPool&) = delete;

  // "<type name of kind>|<key>".
  static UnicodeString MakeKey(uint8_t kind, const UnicodeString& key);
  // The device stored under MakeKey(kind, key), or nullptr.
  TJIXRadioIfc* Find(uint8_t kind, const UnicodeString& key) const;
  // Takes the device and stores it under MakeKey of its Kind and DeviceKey.
  // Raises Exception when that key is already taken (the device is freed).
  TJIXRadioIfc* Add(std::unique_ptr<TJIXRadioIfc> device);
  // Frees every device (lines still bound to one lose their device).
  void FreeAll();

  size_t Count() const noexcept { return f_Devices.size(); }
  const TJIXRadioEnvironment& Environment() const noexcept { return f_Env; }
  // The devices in key order.
  std::vector<TJIXRadioIfc*> Devices() const;

 private:
  TJIXRadioEnvironment f_Env;
  std::map<UnicodeString, std::unique_ptr<TJIXRadioIfc>> f_Devices;
};

// Binds logical wire `wire` (JIX_WIRE_...) to the device wire that `spec`
// names: PTT, LIGHT and STATIC as outputs, COS as input. The device is taken
// from the pool, or created (with the pool's environment) with onLog /
// onError and added to it; it is not
// opened here. Specification errors are raised (ParseWireSpec). A refused
// wire gives nullptr and errorText
//   "WRITE: wire "<TYPE>:<device>:<wire>:<MODE>": <wire error text>"
// ("READ" for COS); the device stays in the pool.
std::unique_ptr<TJIXRadioIfcLine> AttachRadioLine(uint8_t wire, const UnicodeString& spec,
                                                  TJIXRadioIfcPool& pool,
                                                  const TJIXRadioIfc::TTextEvent& onLog,
                                                  const TJIXRadioIfc::TTextEvent& onError,
                                                  UnicodeString& errorText);
