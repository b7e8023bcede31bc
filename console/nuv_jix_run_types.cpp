#include "console/nuv_jix_run_types.h"

void RaiseRunError(const UnicodeString& message) { throw EJIXRunError(message); }
