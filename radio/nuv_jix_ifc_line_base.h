// A logical wire: one of the roles PTT, COS, LIGHT, STATIC that the gateway
// gives to a radio line. The base holds the role and the change event that a
// re-driven output raises; TJIXRadioIfcLine binds it to a device wire.
#pragma once

#include <cstdint>
#include <functional>

class TJIXRadioIfc;

class TJIXRadioIfcLineBase {
 public:
  using TChangeEvent = std::function<void(uint8_t wire, uint8_t value)>;

  explicit TJIXRadioIfcLineBase(uint8_t wire) noexcept : f_Wire(wire) {}
  virtual ~TJIXRadioIfcLineBase() = default;

  TJIXRadioIfcLineBase(const TJIXRadioIfcLineBase&) = delete;
  TJIXRadioIfcLineBase& operator=(const TJIXRadioIfcLineBase&) = delete;

  // The logical wire index (JIX_WIRE_PTT .. JIX_WIRE_STATIC).
  uint8_t Wire() const noexcept { return f_Wire; }

  // Raised with (Wire, value) when an output is driven again after its
  // device was reopened.
  TChangeEvent OnChange;

  // Called by the device after a successful reopen: an output drives its
  // last value again.
  virtual void RestoreOutput() = 0;

  // Called by a device that is being destroyed while this line is still
  // bound to it; the line must forget the device.
  virtual void DeviceDestroyed(TJIXRadioIfc* device) noexcept;

  // OnChange(Wire, value) when assigned.
  void DoChange(uint8_t value);

 private:
  uint8_t f_Wire;
};
