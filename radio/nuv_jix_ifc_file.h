// The FILE radio interface: one wire mapped onto the existence of a file, so
// that another program sets an input by creating or deleting the file and
// sees an output as a file appearing and disappearing. A wire reads 1 when
// the file exists and it is NORMAL, or when it is absent and it is INVERTED.
// Files are created empty; any kind of directory entry counts as existing.
//
// An output is never left active: opening and closing put it in its inactive
// state (NORMAL: no file; INVERTED: an empty file).
//
// Operations that touch the file return -1 on failure with the file error
// text ("error [<n>] of creating file "<path>": <message>", or "of deleting
// file") in LastErrorText, which ErrorText returns.
#pragma once

#include <cstdint>

#include "foundation/nuv_types.h"
#include "radio/nuv_jix_ifc.h"

class TJIXRadioIfcFILE final : public TJIXRadioIfc {
 public:
  TJIXRadioIfcFILE(UnicodeString deviceName, UnicodeString deviceKey);
  ~TJIXRadioIfcFILE() override;

  // The device key in the system charset.
  const AnsiString& FileName() const noexcept { return f_FileName; }
  const UnicodeString& LastErrorText() const noexcept { return f_LastErrorText; }
  uint8_t WireDirection() const noexcept { return f_WireDirection; }
  bool Inverted() const noexcept { return f_Inverted; }
  bool Attached() const noexcept { return f_Attached; }

  int Open() override;
  int Close() override;
  int Check() override;
  TJIXIfcWires GetDeviceWires() const override;
  TJIXIfcWires GetConfigWires() const override;
  // LastErrorText for a non-zero code, empty for 0.
  UnicodeString ErrorText(int code) const override;
  int SetWire(int32_t handle, uint8_t value) override;
  int GetWire(int32_t handle, int32_t level, uint8_t& value) override;
  bool IsInverted(int32_t handle) const override;
  uint8_t Direction(int32_t handle) const override;
  // The path as written in the device text.
  UnicodeString WireName(int32_t handle) const override;
  // One wire of either direction and any name; a second gives "wire already
  // used".
  int AttachWire(uint8_t direction, const UnicodeString& name, uint8_t mode,
                 const UnicodeString& extra1, const UnicodeString& extra2,
                 int32_t& handle) override;

 private:
  // Raise the file error texts.
  void CreateEmpty() const;
  void DeleteIfPresent() const;
  void DriveInactive() const;
  bool PathExists() const;

  AnsiString f_FileName;
  UnicodeString f_LastErrorText;
  uint8_t f_WireDirection = JIX_IFC_DIR_INPUT;
  bool f_Inverted = false;
  bool f_Attached = false;
};
