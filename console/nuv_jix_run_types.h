// Types shared by the console runner and the commands it runs.
#pragma once

#include "foundation/nuv_types.h"

// A failure of a console command (for example a bad CHECKINPUT device text);
// it carries its message only.
NUV_DECLARE_EXCEPTION(EJIXRunError, Exception);

// Raises EJIXRunError with the message.
[[noreturn]] void RaiseRunError(const UnicodeString& message);
