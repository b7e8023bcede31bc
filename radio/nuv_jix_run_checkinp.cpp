/*
 * Builds one device from a device text and samples its readable wires on request. The constructor
 * parses, creates and binds, so a finished object has a device. OpenDevice must come before
 * ReadActiveWires, which refuses a device that is not open. The wire list is taken once, at
 * construction, and positions in it serve as read handles.
 */
#include "radio/nuv_jix_run_checkinp.h"

#include <utility>

#include "foundation/nuv_clock.h"
#include "radio/nuv_jix_ifc_pool.h"
#include "settings/nuv_jix_cfg_tables.h"

namespace {
TJIXRadioEnvironment RealWithTick(TTickSource tick) {
  TJIXRadioEnvironment env;
  // An empty tick leaves the environment's own clock in place.
  if (tick) env.Tick = std::move(tick);
  return env;
}
}  // namespace

TJIXRunCheckInput::TJIXRunCheckInput(const UnicodeString& spec, TTickSource tick)
    : TJIXRunCheckInput(spec, RealWithTick(std::move(tick))) {}

TJIXRunCheckInput::TJIXRunCheckInput(const UnicodeString& spec, const TJIXRadioEnvironment& env)
    : f_Tick(env.Tick ? env.Tick : TTickSource(GetTickMs)) {
  UnicodeString typeField;
  UnicodeString deviceField;
  if (FieldCountU(spec, u':') < 2 || !GetFieldU(spec, 1, u':', typeField) ||
      TrimU(typeField).empty() || !GetFieldU(spec, 2, u':', deviceField))
    RaiseRunError(u"invalid command format: " + spec);

  f_TypeText = TrimU(typeField);
  TJIXRadioIfcType type = TJIXRadioIfcType::UNKNOWN;
  if (!RadioIfcTypeFromText(f_TypeText, type))
    RaiseRunError(u"unknown interface type: " + f_TypeText);
  f_Kind = static_cast<uint8_t>(type);
  f_DeviceName = TrimU(deviceField);

  UnicodeString field;
  if (GetFieldU(spec, 4, u':', field)) {
    // Unlike a configured specification, a present but empty mode is refused.
    TJIXRadioIfcWireMode mode = TJIXRadioIfcWireMode::NORMAL;
    if (!WireModeFromText(field, mode)) RaiseRunError(u"invalid wire mode: " + field);
    f_Mode = mode;
  }
  if (GetFieldU(spec, 3, u':', field)) f_WireName = TrimU(field);
  if (GetFieldU(spec, 5, u':', field)) f_Extra1 = TrimU(field);
  if (GetFieldU(spec, 6, u':', field)) f_Extra2 = TrimU(field);

  // A GPIO device is keyed by its wire, the others by the device field: "GPIO:chip0:17" gives key
  // "17", "COM:/dev/ttyS0:CTS" gives "/dev/ttyS0".
  const UnicodeString& key = f_Kind == JIX_IFC_KIND_GPIO ? f_WireName : f_DeviceName;
  try {
    f_Device = CreateRadioIfc(f_Kind, f_DeviceName, key, env);
  } catch (const Exception&) {
    f_Device.reset();
  }
  if (!f_Device) RaiseRunError(u"Can not create the interface");

  // The device is freed with the partly built object when anything below
  // raises (f_Device owns it).
  f_Handle = -1;
  if (!f_WireName.empty()) {
    int32_t handle = -1;
    f_AttachResult = static_cast<uint8_t>(f_Device->AttachWire(
        JIX_IFC_DIR_INPUT, f_WireName, f_Mode, f_Extra1, f_Extra2, handle));
    if (f_AttachResult != JIX_WIRE_ERR_OK)
      RaiseRunError(TJIXRadioIfc::WireErrorText(f_AttachResult) + u": " + f_WireName);
    f_Handle = handle;
  }
  f_WireList = f_Device->GetDeviceWires();
}

TJIXRunCheckInput::~TJIXRunCheckInput() {
  if (!f_Device) return;
  // An exception leaving a destructor would end the program, so a failed close is dropped.
  try {
    f_Device->CloseDevice();
  } catch (...) {
  }
}

void TJIXRunCheckInput::OpenDevice() {
  if (f_Device) f_Device->OpenDevice(f_Tick());
}

void TJIXRunCheckInput::CloseDevice() {
  if (f_Device) f_Device->CloseDevice();
}

UnicodeString TJIXRunCheckInput::ReadActiveWires(int32_t level) {
  if (!f_Device) RaiseRunError(u"Device not specified");
  if (!f_Device->IsOpen()) RaiseRunError(u"Device not opened");
  UnicodeString text;
  for (size_t i = 0; i < f_WireList.size(); ++i) {
    const TJIXIfcWireRecord& wire = f_WireList[i];
    if (!WireIsReadable(wire)) continue;
    // The bound handle is compared with the list position: handle 2 reads just the third entry,
    // while -1 lets every readable wire through.
    if (f_Handle >= 0 && static_cast<int32_t>(i) != f_Handle) continue;
    uint8_t value = 0;
    const int code = f_Device->GetWire(static_cast<int32_t>(i), level, value);
    // One failed read discards the names gathered so far.
    if (code != 0) RaiseRunError(f_Device->ErrorText(code));
    // Each name brings a leading blank, so two active wires give " CTS DSR" and the final trim
    // removes the first blank.
    if (value == 1) text += u" " + wire.Name;
  }
  return TrimU(text);
}
