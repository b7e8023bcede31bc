// The three built-in signal sounds of the sound player, complete GSM 6.10
// WAV files in the program's data (made by tools/make-sound-clips):
//   B  450 bytes, 6 blocks, 240 ms, "fact" 1784: two short rising beeps;
//   C  710 bytes, 10 blocks, 400 ms, "fact" 2883: a rising chirp;
//   D  2010 bytes, 30 blocks, 1.2 s, "fact" 9600: three falling tones.
#pragma once

#include <cstdint>

extern const uint8_t JIXSoundClipB[450];
extern const uint8_t JIXSoundClipC[710];
extern const uint8_t JIXSoundClipD[2010];
