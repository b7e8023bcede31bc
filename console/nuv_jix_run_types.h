// Types shared by the console runner and the commands it runs.
#pragma once

#include <exception>

#include "foundation/nuv_types.h"

// A failure of a console command (for example a bad CHECKINPUT device text);
// it carries its message only.
NUV_DECLARE_EXCEPTION(EJIXRunError, Exception);

// Raises EJIXRunError with the message.
[[noreturn]] void RaiseRunError(const UnicodeString& message);

// The message of an exception of ours, the what() text of any other.
UnicodeString ExceptionMessage(const std::exception& e);
