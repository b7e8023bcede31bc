/*
 * Ignores a destroyed device by default, and raises OnChange only when assigned, since calling an
 * empty std::function throws.
 */
#include "radio/nuv_jix_ifc_line_base.h"

void TJIXRadioIfcLineBase::DeviceDestroyed(TJIXRadioIfc* /*device*/) noexcept {}

void TJIXRadioIfcLineBase::DoChange(uint8_t value) {
  if (OnChange) OnChange(f_Wire, value);
}
