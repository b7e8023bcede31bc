/*
 * Both flags are false, so a wait blocks until SetEvent.
 */
#include "foundation/nuv_multi.h"

TEventAuto::TEventAuto() : TEvent(/*manualReset=*/false, /*initialState=*/false) {}
