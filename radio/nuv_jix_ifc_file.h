// The FILE radio interface: one wire mapped onto the existence of a file, so
// that another program sets an input by creating or deleting the file and
// sees an output as a file appearing and disappearing. A wire reads 1 when
// the file exists and it is NORMAL, or when it is absent and it is INVERTED.
// Files are created empty; any kind of directory entry counts as existing.
//
// An output is never left active: opening and closing put it in its inactive
// state (NORMAL: no file; INVERTED: an empty file).
//
// Operations that touch the file return the error number of the failed file
// operation with the file error text ("error [<n>] of creating file
// "<path>": <message>", or "of deleting file") in LastErrorText, which
// ErrorText returns.
#pragma once

#include <cstdint>

#include "foundation/nuv_types.h"
#include "radio/nuv_jix_ifc_single.h"

class TJIXRadioIfcFILE final : public TJIXRadioIfcSingleWire {
 public:
  TJIXRadioIfcFILE(UnicodeString deviceName, UnicodeString deviceKey);
  ~TJIXRadioIfcFILE() override;

  // The device key in the system charset.
  const AnsiString& FileName() const noexcept { return f_FileName; }

  [[nodiscard]] int Open() override;
  [[nodiscard]] int Close() override;
  TJIXIfcWires GetDeviceWires() const override;
  TJIXIfcWires GetConfigWires() const override;
  [[nodiscard]] int SetWire(int32_t handle, uint8_t value) override;
  [[nodiscard]] int GetWire(int32_t handle, int32_t level, uint8_t& value) override;
  // The path as written in the device text.
  UnicodeString WireName(int32_t handle) const override;

 private:
  // Raise the file error texts.
  void CreateEmpty() const;
  void DeleteIfPresent() const;
  void DriveInactive() const;
  bool PathExists() const;

  AnsiString f_FileName;
};
