/*
 * Throws the run error of the console and gets a displayable text from an exception of any class.
 */
#include "console/nuv_jix_run_types.h"

#include "foundation/nuv_ansi_unicode_converter.h"

void RaiseRunError(const UnicodeString& message) { throw EJIXRunError(message); }

UnicodeString ExceptionMessage(const std::exception& e) {
  if (const auto* own = dynamic_cast<const Exception*>(&e)) return own->Message();
  return Utf8ToUnicode(e.what());
}
