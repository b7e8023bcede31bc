// The shared base of the radio interface kinds that carry exactly one wire
// (FILE and GPIO): the bound wire's direction and mode, the one-binding rule
// of AttachWire, the health probe through a read, and the error text of the
// last failed operation, which is what ErrorText gives for any code.
//
// The kinds run their file work through Guarded, which turns an exception
// into the system error number behind it (EIO when it has none) and keeps its
// message as LastErrorText.
#pragma once

#include <cstdint>
#include <utility>

#include "foundation/nuv_types.h"
#include "radio/nuv_jix_ifc.h"

class TJIXRadioIfcSingleWire : public TJIXRadioIfc {
 public:
  const UnicodeString& LastErrorText() const noexcept { return f_LastErrorText; }
  TJIXRadioIfcDirection WireDirection() const noexcept { return f_WireDirection; }
  bool Inverted() const noexcept { return f_Inverted; }
  bool Attached() const noexcept { return f_Attached; }

  // GetWire of the one wire; its code.
  [[nodiscard]] int Check() override;
  // LastErrorText for a non-zero code, empty for 0.
  UnicodeString ErrorText(int code) const override;
  bool IsInverted(int32_t handle) const override;
  TJIXRadioIfcDirection Direction(int32_t handle) const override;
  // The one wire, of either direction and any name, with handle 0; a second
  // binding gives "wire already used".
  [[nodiscard]] int AttachWire(TJIXRadioIfcDirection direction, const UnicodeString& name,
                               TJIXRadioIfcWireMode mode, const UnicodeString& extra1,
                               const UnicodeString& extra2, int32_t& handle) override;

 protected:
  using TJIXRadioIfc::TJIXRadioIfc;

  // Called by AttachWire with the wire name when the wire is bound.
  virtual void WireBound(const UnicodeString& /*name*/) {}

  bool IsOutput() const noexcept { return f_WireDirection == JIX_IFC_DIR_OUTPUT; }
  void ClearLastError() { f_LastErrorText.clear(); }
  // Runs body: 0, or the error number of what it raised with the message in
  // LastErrorText.
  template <typename F>
  [[nodiscard]] int Guarded(F&& body) {
    return RadioIfcRunCatching(f_LastErrorText, std::forward<F>(body));
  }

 private:
  UnicodeString f_LastErrorText;
  TJIXRadioIfcDirection f_WireDirection = JIX_IFC_DIR_INPUT;
  bool f_Inverted = false;
  bool f_Attached = false;
};
