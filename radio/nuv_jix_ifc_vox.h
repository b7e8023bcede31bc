// The VOX radio interface: an input wire that is on while the captured audio
// level reaches a threshold. The device field of the device text is the
// threshold. No hang time, smoothing or hysteresis: each read compares one
// level with the threshold; the engine's carrier timings do the rest.
//
// Codes are system error numbers: 2 (ENOENT) for an invalid threshold at
// open, 5 (EIO) for any write.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/nuv_types.h"
#include "radio/nuv_jix_ifc.h"

class TJIXRadioIfcVOX final : public TJIXRadioIfc {
 public:
  using TLevelSource = std::function<int32_t()>;

  // The threshold is deviceKey read as a decimal integer; it is valid when it
  // is one and not negative.
  TJIXRadioIfcVOX(UnicodeString deviceName, UnicodeString deviceKey);
  ~TJIXRadioIfcVOX() override;

  bool Valid() const noexcept { return f_Valid; }
  int32_t Threshold() const noexcept { return f_Threshold; }

  // Where the current audio level comes from. Empty (the default): the level
  // handed to GetWire by the caller. Assigned: GetWire asks it instead, so a
  // device can follow a level meter directly.
  TLevelSource LevelSource;

  [[nodiscard]] int Open() override;
  [[nodiscard]] int Close() override;
  [[nodiscard]] int Check() override;
  TJIXIfcWires GetDeviceWires() const override;
  TJIXIfcWires GetConfigWires() const override;
  // The system's message for the error number.
  UnicodeString ErrorText(int code) const override;
  [[nodiscard]] int SetWire(int32_t handle, uint8_t value) override;
  // 1 when the threshold is valid and the level reaches it.
  [[nodiscard]] int GetWire(int32_t handle, int32_t level, uint8_t& value) override;
  bool IsInverted(int32_t handle) const override;
  TJIXRadioIfcDirection Direction(int32_t handle) const override;
  UnicodeString WireName(int32_t handle) const override;
  // Inputs only (any number of them, never inverted); an output gives
  // "invalid access to wire".
  [[nodiscard]] int AttachWire(TJIXRadioIfcDirection direction, const UnicodeString& name,
                               TJIXRadioIfcWireMode mode, const UnicodeString& extra1,
                               const UnicodeString& extra2, int32_t& handle) override;

 private:
  bool f_Valid = false;
  int32_t f_Threshold = 0;
};
