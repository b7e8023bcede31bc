// The radio interface device: one physical means of reaching radio control
// lines (serial modem lines, a GPIO pin, an audio threshold, a file). Each
// kind derives from TJIXRadioIfc and supplies the device operations; the base
// keeps the open / closed / failed state, reopens a failed device after
// JIX_IFC_REOPEN_INTERVAL_MS, and reports errors through OnError.
//
// Values at this interface are logical: after a kind has applied its
// inversion, 1 means active (PTT keyed, carrier present, lamp on).
//
// A device has no lock: it is used on one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/nuv_types.h"
#include "radio/nuv_jix_ifc_types.h"

class TJIXRadioIfcLineBase;

class TJIXRadioIfc {
 public:
  using TTextEvent = std::function<void(const UnicodeString& text)>;

  TJIXRadioIfc(uint8_t kind, UnicodeString typeName, UnicodeString deviceName,
               UnicodeString deviceKey);
  // Bound lines are told that the device is gone (they then act as lines
  // without a device). The kind's destructor closes an open device first.
  virtual ~TJIXRadioIfc();

  TJIXRadioIfc(const TJIXRadioIfc&) = delete;
  TJIXRadioIfc& operator=(const TJIXRadioIfc&) = delete;

  // --- Identity and state -------------------------------------------------
  uint8_t Kind() const noexcept { return f_Kind; }
  const UnicodeString& TypeName() const noexcept { return f_TypeName; }
  // The device field of the device text ("COM:/dev/ttyUSB0:...").
  const UnicodeString& DeviceName() const noexcept { return f_DeviceName; }
  // The key in the pool and the name in messages (the pin name for GPIO).
  const UnicodeString& DeviceKey() const noexcept { return f_DeviceKey; }
  uint8_t State() const noexcept { return f_State; }
  int32_t LastOpenError() const noexcept { return f_LastOpenError; }
  TTickMs FailureTime() const noexcept { return f_FailureTime; }
  // The bound lines in the order they were bound (not owned).
  const std::vector<TJIXRadioIfcLineBase*>& Lines() const noexcept { return f_Lines; }

  // Error texts go here; when unassigned, ReportError raises them.
  TTextEvent OnError;
  // Informational texts.
  TTextEvent OnLog;

  // --- Device operations of each kind ---------------------------------------
  // Codes: 0 is success; any other code is a system error number, and this
  // device's ErrorText gives its text (see nuv_jix_ifc_types.h).
  [[nodiscard]] virtual int Open() = 0;
  // Callers ignore the result (a failed close leaves nothing to retry).
  [[nodiscard]] virtual int Close() = 0;
  // Health probe of an open device.
  [[nodiscard]] virtual int Check() = 0;
  // The wires this device instance offers (empty in the base).
  virtual TJIXIfcWires GetDeviceWires() const;
  // The wire names a user may write in a specification for this kind.
  virtual TJIXIfcWires GetConfigWires() const;
  // The text of a code returned by this device.
  virtual UnicodeString ErrorText(int code) const = 0;
  // Drives an output wire to the logical value 0 or 1.
  [[nodiscard]] virtual int SetWire(int32_t handle, uint8_t value) = 0;
  // Reads an input wire as 0 or 1; level is the current audio level (VOX).
  [[nodiscard]] virtual int GetWire(int32_t handle, int32_t level, uint8_t& value) = 0;
  virtual bool IsInverted(int32_t handle) const = 0;
  virtual TJIXRadioIfcDirection Direction(int32_t handle) const = 0;
  virtual UnicodeString WireName(int32_t handle) const = 0;
  // Binds the named wire for the direction and mode; extra1 and extra2 are
  // passed through unused. Returns a JIX_WIRE_ERR_... code (not an error
  // number; WireErrorText gives its text); the handle names the wire in
  // later calls.
  [[nodiscard]] virtual int AttachWire(TJIXRadioIfcDirection direction, const UnicodeString& name,
                                       TJIXRadioIfcWireMode mode, const UnicodeString& extra1,
                                       const UnicodeString& extra2, int32_t& handle) = 0;

  // --- State handling -------------------------------------------------------
  // Opens a device that is not open; a failure leaves it failed and reports
  // "OPEN DEVICE: <key>: <error text>".
  void OpenDevice(TTickMs now);
  // Closes an open device; the state becomes closed in every case.
  void CloseDevice();
  // Closes whatever the state and marks the device failed at `now`.
  void MarkFailed(TTickMs now);
  // Periodic check: probes an open device (a failure is reported and marks
  // it failed), then gives a failed device its reopen attempt.
  void CheckDevice(TTickMs now);
  // Opens a closed device at once; reopens a failed one only when at least
  // JIX_IFC_REOPEN_INTERVAL_MS passed since the failure, then logs it and
  // drives the bound output lines again in bind order.
  void TryReopen(TTickMs now);
  // TryReopen, then whether the device is open.
  bool IsUsable(TTickMs now);
  bool IsOpen() const noexcept { return f_State == JIX_IFC_STATE_OPEN; }

  // Appends a line unless it is already bound; nothing for nullptr.
  void AddLine(TJIXRadioIfcLineBase* line);
  // Unbinds a line; when none is left, an open device is closed.
  void RemoveLine(TJIXRadioIfcLineBase* line);

  // OnError(text) when assigned, else raises Exception(text).
  void ReportError(const UnicodeString& text);
  // OnLog(text) when assigned.
  void DoLog(const UnicodeString& text);

  // Text of a JIX_WIRE_ERR_... code; raises Exception "unknown error code"
  // for any other code.
  static UnicodeString WireErrorText(int code);

 protected:
  // For the destructors of the kinds: closes an open device, never throws.
  void CloseOnDestroy() noexcept;

 private:
  uint8_t f_Kind;
  UnicodeString f_TypeName;
  UnicodeString f_DeviceName;
  UnicodeString f_DeviceKey;
  uint8_t f_State = JIX_IFC_STATE_CLOSED;
  int32_t f_LastOpenError = 0;
  TTickMs f_FailureTime = 0;
  std::vector<TJIXRadioIfcLineBase*> f_Lines;
};
