// Script files of the fake network server: a line-oriented text that queues
// the steps of TJixFakeServer (jix_fake_server.h). The program
// jix_fake_server plays one; tests may load one too.
//
// Format
//   One step per line. Blank lines and lines starting with "#" are skipped;
//   blanks around a line are ignored. Words are separated by blanks; a word
//   in double quotes may hold blanks. Numbers are decimal, or hexadecimal
//   with "0x". MS is milliseconds.
//
//   In TEXT (the rest of the line) and in quoted words these escapes stand
//   for bytes: \r \n \t \0 \s (a blank) \\ \" and \xHH; other bytes are taken
//   as they are. Patterns are matched as written: "*" matches any run of
//   bytes, "?" one byte.
//
//   accept [MS]                 wait for the next client (closing the current one)
//   handshake [LINE1 [LINE2]]   wait for the login line "CT:...", answer LINE1
//                               and LINE2 (CR LF each); LINE2 is the rest of the
//                               line as written, e.g. <SV>2014000</SV><AL>OK</AL>
//   handshake LINE1 KEY=VALUE...  the same with line 2 built from tags:
//                               SV SEF AL MT MTU NT BN BP KP (VALUE "-" leaves
//                               a default tag out; defaults SV=2014000 AL=OK
//                               MT=Welcome)
//   handshake                   defaults: 2014004 and the default tags
//   expect [timeout=MS] PATTERN wait for a client line matching PATTERN
//   expect-voice N [timeout=MS] wait for N voice packets ("TX1"/"TX8")
//   expect-close [MS]           wait until the client closes
//   expect-file [timeout=MS] PATH TEXT
//                               wait until the file PATH holds TEXT (the rest of
//                               the line): a mark the client leaves outside the
//                               connection, e.g. a line of its log
//   send TEXT                   raw bytes, no line end
//   send-line TEXT              TEXT + CR LF
//   send-hex HEX...             bytes as hex digits (blanks between pairs allowed)
//   marker BYTE [HEX...]        one marker byte and an optional hex payload
//   keepalive [COUNT [MS]]      COUNT keep-alive markers (0x00), MS apart
//   approve [VALUE]             TX approval: 0x01 + VALUE as 16 bits big-endian
//   sound TALKER [COUNT] [tone=HZ] [every=MS] [short]
//                               SOUND packets (0x02; 0x81 with short) of a tone
//                               coded by a real GSM encoder
//   talk TALKER PACKETS [tone=HZ] [short]
//                               a paced remote transmission ended by 0x00
//   list MARKER [value=N] [count=TEXT]
//     ENTRY...
//   end                         a list message: MARKER, the 16-bit VALUE when
//                               given (0x03, 0x83, 0x84), the count line (the
//                               number of entries, or TEXT), one line per entry.
//                               An ENTRY is TEXT (a lone quoted word is
//                               unquoted, so "" is an empty entry), or
//                               "tlv PREFIX T=VALUE..." for PREFIX followed by
//                               TLV elements of type T (one character)
//   message [utf8] SENDER P|A
//     LINE...
//   end                         a text message (0x04; 0x85 with utf8)
//   client-count N              marker 0x82 with N
//   garbage N [SEED]            N pseudo-random bytes
//   trickle MS TEXT             the bytes one at a time, MS apart
//   sleep MS                    wait, recording what the client sends
//   silence MS                  the same (nothing is sent meanwhile)
//   keepalive-every MS          while waiting, 0x00 after MS without sending (0 off)
//   close-mid-packet            part of a SOUND packet, then close
//   close [reset]               close the connection (reset: with RST)
//   serve [duration=MS] [keepalive=MS] [talk-every=MS] [talk-packets=N]
//         [talker=N] [tone=HZ] [short] [no-approve] [tx-silence=MS]
//                               the reactive mode of TJixServeOptions
//   loop [COUNT]                start over from the first line, COUNT more
//                               times (default 1000); a failing step also
//                               goes on at the next loop
//
// Example:
//   handshake 2014004 SV=2014000 SEF=8 NT=Demo
//   expect RX0
//   list 0x05
//     Demo
//   end
//   expect P
//   talk 1 5 tone=440
//   expect timeout=20000 TX0
//   approve
//   expect-voice 3
//   close
#pragma once

#include <string>

#include "support/jix_fake_server.h"

namespace jix_test {

// Parses Script and queues its steps on Server. False with Error ("line N:
// ...") at the first bad line; nothing is queued then.
bool LoadFakeServerScript(const std::string& Script, TJixFakeServer& Server, std::string& Error);

// The demo that `make run` uses: answers any login with OK, sends a network
// list and a client list, approves TX requests and plays a short remote
// transmission every TalkEveryMs; serves one client after the other.
struct TJixDemoOptions {
  std::string Network = "Demo";
  int TalkEveryMs = 10000;
  int TalkPackets = 15;
  double ToneHz = 440;
  int DurationMs = 24 * 3600 * 1000;  // per client
};
std::string FakeServerDemoScript(const TJixDemoOptions& Options = TJixDemoOptions());

}  // namespace jix_test
