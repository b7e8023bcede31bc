/*
 * Builds play commands and empties them for reuse. Each factory fills a default command with its
 * kind and that kind's one payload; LinkAttempt stays 0 and has to be set separately.
 */
#include "link/nuv_jix_queue_cmd.h"

#include <utility>

// A new kind needs its name at the position of its value; raising the count alone would leave a
// null entry at the end.
const char16_t* const JIX_QUEUE_FLAT_CMD_NAMES[JIX_QUEUE_FLAT_CMD_KIND_COUNT] = {
    u"NONE", u"PLAY_START", u"PLAY_STOP", u"PLAY_DATA", u"CLIENT_LIST"};

UnicodeString QueueFlatCmdKindName(TJIXQueueFlatCmdKind kind) {
  // Unsigned, so one comparison covers every bad value: 7 falls back to entry 0.
  const auto i = static_cast<unsigned>(kind);
  if (i >= static_cast<unsigned>(JIX_QUEUE_FLAT_CMD_KIND_COUNT)) return JIX_QUEUE_FLAT_CMD_NAMES[0];
  return JIX_QUEUE_FLAT_CMD_NAMES[i];
}

void TJIXQueueFlatCmd::Reset() noexcept {
  Kind = TJIXQueueFlatCmdKind::NONE;
  FinalizeClientRec(Client);
  Block = nullptr;
  Stats = TJIXQueueFlatCmd_Stats{};
  Clients.reset();
  LinkAttempt = 0;
}

TJIXQueueFlatCmd TJIXQueueFlatCmd::PlayStart(const TJIXClientRec& client) {
  TJIXQueueFlatCmd c;
  c.Kind = TJIXQueueFlatCmdKind::PLAY_START;
  c.Client = client;
  return c;
}

TJIXQueueFlatCmd TJIXQueueFlatCmd::PlayStop(const TJIXQueueFlatCmd_Stats& stats) {
  TJIXQueueFlatCmd c;
  c.Kind = TJIXQueueFlatCmdKind::PLAY_STOP;
  c.Stats = stats;
  return c;
}

TJIXQueueFlatCmd TJIXQueueFlatCmd::PlayData(void* block) {
  TJIXQueueFlatCmd c;
  c.Kind = TJIXQueueFlatCmdKind::PLAY_DATA;
  c.Block = block;
  return c;
}

TJIXQueueFlatCmd TJIXQueueFlatCmd::ClientList(TJIXClientsRef clients) {
  TJIXQueueFlatCmd c;
  c.Kind = TJIXQueueFlatCmdKind::CLIENT_LIST;
  c.Clients = std::move(clients);
  return c;
}
