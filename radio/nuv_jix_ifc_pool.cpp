/*
 * Turns a text specification into a logical wire bound to a shared device. AttachRadioLine parses
 * the text, looks the device up in the pool, creates and adds it when absent, and then asks it for
 * the wire. The pool owns the devices, while lines and callers hold bare pointers. Malformed
 * specifications raise exceptions, but a wire the device refuses comes back as nullptr with a
 * text.
 */
#include "radio/nuv_jix_ifc_pool.h"

#include <utility>

#include "radio/nuv_jix_ifc_com.h"
#include "radio/nuv_jix_ifc_file.h"
#include "radio/nuv_jix_ifc_gpio.h"
#include "radio/nuv_jix_ifc_vox.h"
#include "settings/nuv_jix_cfg_tables.h"
#include "settings/nuv_jix_texts.h"

namespace {

// "<text>: "<value>"".
[[noreturn]] void RaiseSpecError(const UnicodeString& text, const UnicodeString& value) {
  throw Exception(text + u": \"" + value + u"\"");
}

}  // namespace

void RaiseInvalidRadioConfig(const UnicodeString& value) {
  RaiseSpecError(TxtInvalidRadioIfcConfig(), value);
}

TJIXWireSpec ParseWireSpec(const UnicodeString& spec) {
  UnicodeString typeField;
  UnicodeString deviceField;
  // The first two fields are required, so "VOX" alone is refused here before its type is looked
  // at.
  if (FieldCountU(spec, u':') < 2 || !GetFieldU(spec, 1, u':', typeField) ||
      !GetFieldU(spec, 2, u':', deviceField))
    RaiseInvalidRadioConfig(spec);

  TJIXWireSpec result;
  const UnicodeString typeText = TrimU(typeField);
  TJIXRadioIfcType type = TJIXRadioIfcType::UNKNOWN;
  if (!RadioIfcTypeFromText(typeText, type)) RaiseSpecError(TxtInvalidRadioIfcType(), typeText);
  // The cast relies on TJIXRadioIfcType having the same numbers as the JIX_IFC_KIND_ constants
  // that CreateRadioIfc switches on.
  result.Kind = static_cast<uint8_t>(type);
  result.DeviceName = TrimU(deviceField);

  UnicodeString field;
  if (GetFieldU(spec, 3, u':', field)) result.WireName = TrimU(field);
  if (GetFieldU(spec, 4, u':', field)) {
    const UnicodeString modeText = TrimU(field);
    // A blank mode keeps the default, so extras can follow without one: "COM:/dev/ttyUSB0:RTS::x"
    // gives NORMAL with Extra1 "x".
    if (!modeText.empty()) {
      TJIXRadioIfcWireMode mode = TJIXRadioIfcWireMode::NORMAL;
      if (!WireModeFromText(modeText, mode)) RaiseSpecError(TxtInvalidWireMode(), modeText);
      result.Mode = mode;
    }
  }
  if (GetFieldU(spec, 5, u':', field)) result.Extra1 = field;
  if (GetFieldU(spec, 6, u':', field)) result.Extra2 = field;
  return result;
}

std::unique_ptr<TJIXRadioIfc> CreateRadioIfc(uint8_t kind, const UnicodeString& deviceName,
                                             const UnicodeString& deviceKey,
                                             const TJIXRadioEnvironment& env) {
  switch (kind) {
    case JIX_IFC_KIND_COM:
      return std::make_unique<TJIXRadioIfcCom>(deviceName, deviceKey, env.SerialLines);
    case JIX_IFC_KIND_VOX:
      return std::make_unique<TJIXRadioIfcVOX>(deviceName, deviceKey);
    case JIX_IFC_KIND_FILE:
      return std::make_unique<TJIXRadioIfcFILE>(deviceName, deviceKey);
    case JIX_IFC_KIND_GPIO:
      return std::make_unique<TJIXRadioIfcGPIO>(deviceName, deviceKey, env.Gpio);
    // A type can be known to the parser and still have no class here, so this is reached by more
    // than corrupt kinds.
    default:
      throw Exception(u"Radio interface type \"" + RadioIfcKindName(kind) +
                      u"\" is not implemented");
  }
}

// ---------------------------------------------------------------------------

TJIXRadioIfcPool::TJIXRadioIfcPool(TJIXRadioEnvironment env) : f_Env(std::move(env)) {}

TJIXRadioIfcPool::~TJIXRadioIfcPool() { FreeAll(); }

UnicodeString TJIXRadioIfcPool::MakeKey(uint8_t kind, const UnicodeString& key) {
  // The type prefix keeps devices of different kinds apart when their keys are the same path.
  return RadioIfcKindName(kind) + u"|" + key;
}

TJIXRadioIfc* TJIXRadioIfcPool::Find(uint8_t kind, const UnicodeString& key) const {
  const auto it = f_Devices.find(MakeKey(kind, key));
  return it == f_Devices.end() ? nullptr : it->second.get();
}

TJIXRadioIfc* TJIXRadioIfcPool::Add(std::unique_ptr<TJIXRadioIfc> device) {
  if (!device) return nullptr;
  const UnicodeString key = MakeKey(device->Kind(), device->DeviceKey());
  // Checked before emplace, which would not store a second device under a taken key and would
  // leave result pointing at a freed object.
  if (f_Devices.count(key) != 0)
    throw Exception(u"Radio interface device is already in the pool: " + key);
  TJIXRadioIfc* result = device.get();
  f_Devices.emplace(key, std::move(device));
  return result;
}

void TJIXRadioIfcPool::FreeAll() {
  // Takes begin() afresh each round, so no iterator has to survive a device's destructor.
  while (!f_Devices.empty()) {
    // Out of its slot first, so that nothing finds a device being freed.
    std::unique_ptr<TJIXRadioIfc> device = std::move(f_Devices.begin()->second);
    f_Devices.erase(f_Devices.begin());
    device.reset();
  }
}

// The pointers are borrowed and stay valid until FreeAll, the only method here that removes
// devices.
std::vector<TJIXRadioIfc*> TJIXRadioIfcPool::Devices() const {
  std::vector<TJIXRadioIfc*> result;
  result.reserve(f_Devices.size());
  for (const auto& entry : f_Devices) result.push_back(entry.second.get());
  return result;
}

// ---------------------------------------------------------------------------

std::unique_ptr<TJIXRadioIfcLine> AttachRadioLine(uint8_t wire, const UnicodeString& spec,
                                                  TJIXRadioIfcPool& pool,
                                                  const TJIXRadioIfc::TTextEvent& onLog,
                                                  const TJIXRadioIfc::TTextEvent& onError,
                                                  UnicodeString& errorText) {
  // COS is the only input; any other wire index is treated as an output.
  const TJIXRadioIfcDirection direction =
      wire == JIX_WIRE_COS ? JIX_IFC_DIR_INPUT : JIX_IFC_DIR_OUTPUT;
  const TJIXWireSpec parsed = ParseWireSpec(spec);
  // A GPIO device is identified by its pin name because its device field may be empty:
  // "GPIO:17:gpio17" gives the key "gpio17". For the other kinds the device field is the key, so
  // RTS and DTR on "/dev/ttyUSB0" share one device.
  const UnicodeString& key =
      parsed.Kind == JIX_IFC_KIND_GPIO ? parsed.WireName : parsed.DeviceName;

  TJIXRadioIfc* device = pool.Find(parsed.Kind, key);
  // Only a new device gets the handlers passed in; one found in the pool keeps those of the call
  // that created it.
  if (device == nullptr) {
    std::unique_ptr<TJIXRadioIfc> created = CreateRadioIfc(parsed.Kind, parsed.DeviceName, key, pool.Environment());
    created->OnLog = onLog;
    created->OnError = onError;
    device = pool.Add(std::move(created));
  }

  int32_t handle = 0;
  const int code = device->AttachWire(direction, parsed.WireName, parsed.Mode, parsed.Extra1,
                                      parsed.Extra2, handle);
  // On success errorText is left as the caller passed it, so the returned pointer is what tells
  // success from refusal.
  if (code != JIX_WIRE_ERR_OK) {
    errorText = UnicodeString(direction == JIX_IFC_DIR_OUTPUT ? u"WRITE" : u"READ") +
                u": wire \"" + RadioIfcKindName(parsed.Kind) + u":" + parsed.DeviceName + u":" +
                parsed.WireName + u":" + RadioIfcModeName(parsed.Mode) + u"\": " +
                TJIXRadioIfc::WireErrorText(code);
    return nullptr;
  }
  // The line registers itself with the device in its constructor, so a refused wire leaves no line
  // behind on the device.
  return std::make_unique<TJIXRadioIfcLine>(wire, device, handle);
}
