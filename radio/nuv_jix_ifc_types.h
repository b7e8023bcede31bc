// Shared small types of the radio interface: interface kinds, device states,
// wire directions and modes, logical wire indexes, wire records, the wire
// error codes that binding a wire can give, and the one meaning of the codes
// the device operations return.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/nuv_types.h"
#include "settings/nuv_jix_cfg_tables.h"

// Interface kinds. Their display names are "UNKNOWN", "COM", "VOX", "FILE"
// and "GPIO".
constexpr uint8_t JIX_IFC_KIND_NONE = 0;
constexpr uint8_t JIX_IFC_KIND_COM = 1;
constexpr uint8_t JIX_IFC_KIND_VOX = 2;
constexpr uint8_t JIX_IFC_KIND_FILE = 3;
constexpr uint8_t JIX_IFC_KIND_GPIO = 4;

// Device states.
constexpr uint8_t JIX_IFC_STATE_CLOSED = 0;
constexpr uint8_t JIX_IFC_STATE_OPEN = 1;
constexpr uint8_t JIX_IFC_STATE_FAILED = 2;

// Wire directions, as given to AttachWire and returned by Direction.
enum class TJIXRadioIfcDirection : uint8_t { INPUT = 0, OUTPUT = 1 };
constexpr TJIXRadioIfcDirection JIX_IFC_DIR_INPUT = TJIXRadioIfcDirection::INPUT;
constexpr TJIXRadioIfcDirection JIX_IFC_DIR_OUTPUT = TJIXRadioIfcDirection::OUTPUT;

// Wire modes: the settings' wire mode enumeration.
constexpr TJIXRadioIfcWireMode JIX_IFC_MODE_NORMAL = TJIXRadioIfcWireMode::NORMAL;
constexpr TJIXRadioIfcWireMode JIX_IFC_MODE_INVERTED = TJIXRadioIfcWireMode::INVERTED;

// Logical wires, the roles the gateway gives to radio lines.
constexpr uint8_t JIX_WIRE_PTT = 0;
constexpr uint8_t JIX_WIRE_COS = 1;
constexpr uint8_t JIX_WIRE_LIGHT = 2;
constexpr uint8_t JIX_WIRE_STATIC = 3;

// Results of AttachWire (texts from TJIXRadioIfc::WireErrorText).
constexpr int JIX_WIRE_ERR_OK = 0;               // "ok"
constexpr int JIX_WIRE_ERR_NOT_IMPLEMENTED = 1;  // "not implemented"
constexpr int JIX_WIRE_ERR_NOT_FOUND = 2;        // "wire not found on device"
constexpr int JIX_WIRE_ERR_ALREADY_USED = 3;     // "wire already used"
constexpr int JIX_WIRE_ERR_INVALID_ACCESS = 4;   // "invalid access to wire"

// Access bits of a wire record.
constexpr uint8_t JIX_IFC_ACCESS_READ = 0x01;
constexpr uint8_t JIX_IFC_ACCESS_WRITE = 0x02;

// A failed device is tried again once this much time has passed.
constexpr TTickMs JIX_IFC_REOPEN_INTERVAL_MS = 3000;

// One wire a device offers, or a wire name a specification may use.
struct TJIXIfcWireRecord {
  UnicodeString Name;
  uint8_t Access = 0;  // JIX_IFC_ACCESS_READ | JIX_IFC_ACCESS_WRITE

  bool operator==(const TJIXIfcWireRecord&) const = default;
};

using TJIXIfcWires = std::vector<TJIXIfcWireRecord>;

// Access bit tests of one record.
bool WireIsReadable(const TJIXIfcWireRecord& wire) noexcept;
bool WireIsWritable(const TJIXIfcWireRecord& wire) noexcept;

// Display name of an interface kind from the settings' type name table:
// "COM", "VOX", "FILE", "GPIO", and "UNKNOWN" for any other value.
UnicodeString RadioIfcKindName(uint8_t kind);
// Display name of a wire mode: "NORMAL" or "INVERTED".
UnicodeString RadioIfcModeName(TJIXRadioIfcWireMode mode);
// Display name of a logical wire: "PTT", "COS", "LIGHT", "STATIC", empty for
// any other value.
UnicodeString LogicalWireName(uint8_t wire);
// Codes of the device operations (Open, Close, Check, SetWire, GetWire):
// 0 is success; anything else is a system error number (an errno value) for
// every kind, and the same device's ErrorText gives its text (a kind may say
// more than the system's message for the number, as the file errors do).

// The system's message for an error number, as text.
UnicodeString RadioIfcSysErrorText(int code);
// Inside a catch block: the message of the exception being handled.
UnicodeString RadioIfcCurrentExceptionText();
// Inside a catch block: the error number of the exception being handled,
// that of a file error when it has one, else EIO.
int RadioIfcCurrentExceptionCode();

// Runs body: 0 when it returns; otherwise the error number of what it raised
// (RadioIfcCurrentExceptionCode), with its message in errorText (left alone
// when body returns). For the device operations that turn an exception into
// an error code.
template <typename F>
[[nodiscard]] int RadioIfcRunCatching(UnicodeString& errorText, F&& body) {
  try {
    body();
    return 0;
  } catch (...) {
    errorText = RadioIfcCurrentExceptionText();
    return RadioIfcCurrentExceptionCode();
  }
}
