// The facts of one confirmed login: what the server and the link were when
// the network was chosen. The protocol takes them on its own thread at that
// moment and hands them with its logged-in event, so that whoever reports
// the login later (on another thread, maybe after the link has already
// closed and the protocol's state was reset) reports this login, not
// whatever the protocol holds by then.
#pragma once

#include <cstdint>

#include "foundation/nuv_types.h"

struct TJIXLoginFacts {
  // The server's kind as the engine chose it (0 main, 1 backup, 2 forced
  // backup); the protocol leaves it 0, the engine fills it in.
  uint8_t ServerKind = 0;
  // The target the link connected to, and the connection's peer address.
  UnicodeString ServerHost;
  int32_t ServerPort = 0;
  UnicodeString PeerAddress;
  // The network chosen.
  UnicodeString Network;
  // From the login answer: the feature bits, the server's message text and
  // the access level (0 none .. 4 owner).
  uint32_t ServerFeatures = 0;
  UnicodeString AccessInformation;
  uint8_t AccessLevel = 0;

  bool operator==(const TJIXLoginFacts&) const = default;
};
