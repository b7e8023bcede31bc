// The input-line check behind the CHECKINPUT command: it creates one radio
// interface device from a device text (outside any pool), binds one input
// wire or none, and tells which readable wires are active at the moment.
//
// The device text has the layout of a device specification,
// "type:device[:wire[:mode[:extra1[:extra2]]]]"; without a wire every
// readable wire of the device is watched. Errors are EJIXRunError, or the
// device's own exception from OpenDevice (it has no OnError).
#pragma once

#include <cstdint>
#include <memory>

#include "console/nuv_jix_run_types.h"
#include "foundation/nuv_types.h"
#include "radio/nuv_jix_ifc.h"
#include "radio/nuv_jix_ifc_pool.h"

class TJIXRunCheckInput {
 public:
  // Parses, creates the device and binds the wire. Raises EJIXRunError:
  //   "invalid command format: <spec>", "unknown interface type: <type>",
  //   "invalid wire mode: <mode>", "Can not create the interface",
  //   "<wire error text>: <wire>".
  // env: the seams the device is created with and the clock of OpenDevice.
  TJIXRunCheckInput(const UnicodeString& spec, const TJIXRadioEnvironment& env);
  // The real devices; tick: the clock for OpenDevice (empty: GetTickMs).
  explicit TJIXRunCheckInput(const UnicodeString& spec, TTickSource tick = {});
  // Closes and frees the device.
  ~TJIXRunCheckInput();

  TJIXRunCheckInput(const TJIXRunCheckInput&) = delete;
  TJIXRunCheckInput& operator=(const TJIXRunCheckInput&) = delete;

  const UnicodeString& TypeText() const noexcept { return f_TypeText; }
  const UnicodeString& DeviceName() const noexcept { return f_DeviceName; }
  const UnicodeString& WireName() const noexcept { return f_WireName; }
  const UnicodeString& Extra1() const noexcept { return f_Extra1; }
  const UnicodeString& Extra2() const noexcept { return f_Extra2; }
  uint8_t Kind() const noexcept { return f_Kind; }
  TJIXRadioIfcWireMode Mode() const noexcept { return f_Mode; }
  TJIXRadioIfc* Device() const noexcept { return f_Device.get(); }
  const TJIXIfcWires& WireList() const noexcept { return f_WireList; }
  // The bound wire's handle, -1 when no wire is bound.
  int32_t Handle() const noexcept { return f_Handle; }
  uint8_t AttachResult() const noexcept { return f_AttachResult; }

  // Opens the device now; an open failure raises its "OPEN DEVICE: " text.
  void OpenDevice();
  void CloseDevice();
  // The names of the active readable wires (only the bound one when a wire
  // is bound), in list order, separated by single blanks; empty when none is
  // active. level: the current audio level for a VOX device. Raises
  // EJIXRunError "Device not specified" / "Device not opened", or the
  // device's error text when a read fails.
  UnicodeString ReadActiveWires(int32_t level);

 private:
  TTickSource f_Tick;
  UnicodeString f_TypeText;
  UnicodeString f_DeviceName;
  UnicodeString f_WireName;
  UnicodeString f_Extra1;
  UnicodeString f_Extra2;
  uint8_t f_Kind = JIX_IFC_KIND_NONE;
  TJIXRadioIfcWireMode f_Mode = JIX_IFC_MODE_NORMAL;
  std::unique_ptr<TJIXRadioIfc> f_Device;
  TJIXIfcWires f_WireList;
  int32_t f_Handle = -1;
  uint8_t f_AttachResult = JIX_WIRE_ERR_OK;
};
