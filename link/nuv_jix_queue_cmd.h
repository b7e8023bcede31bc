// One play command of the queue between the protocol thread and the engine:
// the start of a remote talk with its talker, one received audio block, the
// end of the talk with its statistics, or a client-list snapshot that the
// engine applies in order with the audio around it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/nuv_types.h"
#include "settings/nuv_jix_cli_types.h"

enum class TJIXQueueFlatCmdKind : uint8_t {
  NONE = 0,
  PLAY_START = 1,
  PLAY_STOP = 2,
  PLAY_DATA = 3,
  CLIENT_LIST = 4,
};
inline constexpr int JIX_QUEUE_FLAT_CMD_KIND_COUNT = 5;

// "NONE", "PLAY_START", "PLAY_STOP", "PLAY_DATA", "CLIENT_LIST", indexed by
// Kind; used in the engine's messages.
extern const char16_t* const JIX_QUEUE_FLAT_CMD_NAMES[JIX_QUEUE_FLAT_CMD_KIND_COUNT];
// The name of a kind; a value outside the table gives "NONE".
UnicodeString QueueFlatCmdKindName(TJIXQueueFlatCmdKind kind);

// A counted reference to one client list: every holder sees the same,
// never-changing list; a new list is a new array.
using TJIXClientsRef = std::shared_ptr<const TJIXClientsArray>;

// Talk statistics of a PLAY_STOP.
struct TJIXQueueFlatCmd_Stats {
  int32_t ElapsedMs = 0;
  int32_t AudioMs = 0;
  int32_t Passes = 0;
  int32_t Waits = 0;
  bool operator==(const TJIXQueueFlatCmd_Stats&) const = default;
};

// The client list of a CLIENT_LIST item.
using TJIXQueueFlatCmd_Clients = TJIXClientsRef;

struct TJIXQueueFlatCmd {
  TJIXQueueFlatCmdKind Kind = TJIXQueueFlatCmdKind::NONE;
  TJIXClientRec Client;   // PLAY_START: the talker
  void* Block = nullptr;  // PLAY_DATA: a pooled 640-byte audio block
  TJIXQueueFlatCmd_Stats Stats;       // PLAY_STOP
  TJIXQueueFlatCmd_Clients Clients;   // CLIENT_LIST
  // Every kind: the link attempt the item belongs to (the number the engine
  // handed to the protocol with the connect of that link), so that the
  // engine can tell the items of a past link from those of the current one.
  uint32_t LinkAttempt = 0;

  // Kind NONE, attempt 0 and every payload released (a block is not freed:
  // the pointer is only forgotten).
  void Reset() noexcept;

  static TJIXQueueFlatCmd PlayStart(const TJIXClientRec& client);
  static TJIXQueueFlatCmd PlayStop(const TJIXQueueFlatCmd_Stats& stats);
  static TJIXQueueFlatCmd PlayData(void* block);
  static TJIXQueueFlatCmd ClientList(TJIXClientsRef clients);
};

using TJIXQueueFlatCmdArray = std::vector<TJIXQueueFlatCmd>;
