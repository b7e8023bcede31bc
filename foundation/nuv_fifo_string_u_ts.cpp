/*
 * Both PushString overloads end in one heap-allocated string handed to the owning queue; PopString
 * moves the text out and frees the emptied holder.
 */
#include "foundation/nuv_fifo_string_u_ts.h"

#include <memory>
#include <utility>

void TFifoStringThreadSafeU::PushString(const UnicodeString& s) { PushString(UnicodeString(s)); }

void TFifoStringThreadSafeU::PushString(UnicodeString&& s) {
  f_Fifo.Push(std::make_unique<UnicodeString>(std::move(s)));
}

bool TFifoStringThreadSafeU::PopString(UnicodeString& s) {
  std::unique_ptr<UnicodeString> item = f_Fifo.Pop();
  if (!item) return false;
  s = std::move(*item);
  return true;
}
