// Arbitrary text as a connect-sound table: the parser keeps its bounds, each
// rule it gives is one the line parser gives too, and lookups of the rules'
// own keys find a rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "audio/nuv_jix_cli_net_sound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TJIXConnectSoundArray table;
  (void)ParseConnectSounds(data, size, table);
  if (table.size() > static_cast<size_t>(JIX_CONNECT_SOUND_MAX_LINES)) std::abort();
  // The same text fed in small pieces gives the same table.
  TJIXConnectSoundArray pieces;
  {
    TJIXConnectSoundParser parser(pieces);
    for (size_t at = 0; at < size; at += 3) parser.Feed(data + at, size - at < 3 ? size - at : 3);
    parser.Finish();
  }
  if (!(pieces == table)) std::abort();
  for (const TJIXConnectSoundRec& rule : table) {
    if (rule.SoundFile.empty()) std::abort();
    if (rule.Port < 0 || rule.Port > 65535) std::abort();
    if (rule.Server.size() > JIX_CONNECT_SOUND_MAX_LINE) std::abort();
    UnicodeString sound;
    if (!FindConnectSound(rule.Server, rule.Port, rule.Network, sound, table)) std::abort();
    if (sound.empty()) std::abort();
  }
  return 0;
}
