#include "foundation/nuv_fifo_string_u_ts.h"

#include <memory>
#include <utility>

TFifoStringThreadSafeU::~TFifoStringThreadSafeU() { Clear(); }

void TFifoStringThreadSafeU::PushString(const UnicodeString& s) { PushString(UnicodeString(s)); }

void TFifoStringThreadSafeU::PushString(UnicodeString&& s) {
  auto item = std::make_unique<UnicodeString>(std::move(s));
  Push(item.get());
  item.release();
}

bool TFifoStringThreadSafeU::PopString(UnicodeString& s) {
  void* item = nullptr;
  if (!Pop(item)) return false;
  std::unique_ptr<UnicodeString> owned(static_cast<UnicodeString*>(item));
  s = std::move(*owned);
  return true;
}

void TFifoStringThreadSafeU::FreeItem(void* item) { delete static_cast<UnicodeString*>(item); }
