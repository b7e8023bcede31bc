// TWaiter2Socket adds nothing to TWaiter2Linux; it is the class the program
// creates, so that the connection and the threads name one waiter type.
#include "foundation/nuv_waiter2_socket.h"

static_assert(sizeof(TWaiter2Socket) == sizeof(TWaiter2Linux));
