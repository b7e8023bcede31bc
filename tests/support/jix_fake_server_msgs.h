// The bytes of the network protocol as the fake network server sees them:
// builders of everything a server sends (handshake lines, markers, list
// messages in tag and TLV form, text messages, SOUND packets made from real
// GSM frames of a generated tone) and the splitter that cuts what a client
// sent into its lines and voice packets.
//
// All builders return the exact wire bytes; texts are taken as bytes (give
// UTF-8 bytes where a form carries UTF-8). Server lines end in CR LF.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/nuv_gsmprocessor.h"

namespace jix_test {

// ---- markers -----------------------------------------------------------

namespace fake_marker {
constexpr uint8_t KEEP_ALIVE = 0x00;
constexpr uint8_t TX_APPROVED = 0x01;
constexpr uint8_t SOUND = 0x02;
constexpr uint8_t CLIENTS_TAG = 0x03;
constexpr uint8_t MESSAGE = 0x04;
constexpr uint8_t NETWORKS = 0x05;
constexpr uint8_t ADMINS_TAG = 0x06;
constexpr uint8_t ACCESS_TAG = 0x07;
constexpr uint8_t BANS_TAG = 0x08;
constexpr uint8_t MUTES_TAG = 0x09;
constexpr uint8_t ACCESS_MODES = 0x0A;
constexpr uint8_t NOTICES = 0x0B;
constexpr uint8_t NOLIST_KEEP_ALIVE = 0x80;
constexpr uint8_t SOUND_SHORT = 0x81;
constexpr uint8_t CLIENT_COUNT = 0x82;
constexpr uint8_t CLIENTS_TLV = 0x83;
constexpr uint8_t CLIENT_CHANGES = 0x84;
constexpr uint8_t MESSAGE_UTF8 = 0x85;
constexpr uint8_t BANS_TLV = 0x86;
constexpr uint8_t MUTES_TLV = 0x87;
constexpr uint8_t ADMINS_TLV = 0x88;
constexpr uint8_t SOUND_ACK_KEEP_ALIVE = 0x89;
constexpr uint8_t NOTICES_UTF8 = 0x8A;
constexpr uint8_t ACCESS_TLV = 0x8B;
}  // namespace fake_marker

// Sizes of the voice packets.
constexpr size_t kGsmBlockBytes = 65;
constexpr size_t kSoundPayloadBytes = 2 + 5 * kGsmBlockBytes;  // 327
constexpr size_t kSoundShortPayloadBytes = 2 + kGsmBlockBytes;  // 67
constexpr size_t kClientVoiceBytes = 5 + 5 * kGsmBlockBytes;    // 330, "TX1" CR LF + 5 blocks
constexpr size_t kClientVoiceShortBytes = 5 + kGsmBlockBytes;   // 70, "TX8" CR LF + 1 block

// ---- handshake ---------------------------------------------------------

// The server's two-line answer to the login line. Every tag that holds a
// value goes into line 2 in the order SV, SEF, AL, MT, MTU, NT, BN, BP, KP;
// an empty optional leaves the tag out. Extra is appended to line 2 as is.
struct TJixHandshake {
  std::string Line1 = "2014004";
  std::optional<std::string> SV = std::string("2014000");
  std::optional<std::string> SEF;
  std::optional<std::string> AL = std::string("OK");
  std::optional<std::string> MT = std::string("Welcome");
  std::optional<std::string> MTU;
  std::optional<std::string> NT;
  std::optional<std::string> BN;
  std::optional<std::string> BP;
  std::optional<std::string> KP;
  std::string Extra;

  std::string Line2() const;
  // Line1 CR LF Line2 CR LF.
  std::string Bytes() const;
};

// ---- marker messages ---------------------------------------------------

// A 16-bit big-endian value.
std::string Be16(uint16_t Value);
// 0x00.
std::string KeepAliveMarker();
// 0x01 + Value (big-endian).
std::string TxApprovedMarker(uint16_t Value = 0);
// Marker 0x02: talker index (1-based, big-endian) + five 65-byte blocks.
// Blocks must hold exactly 325 bytes.
std::string SoundPacket(uint16_t TalkerIndex, const std::string& Blocks);
// Marker 0x81: talker index + one 65-byte block.
std::string SoundShortPacket(uint16_t TalkerIndex, const std::string& Block);

// A list message: the marker, Value as 16 bits big-endian when given (markers
// 0x03, 0x83, 0x84 carry one), the count line (the number of entries, or
// CountText when given, for broken counts), then one line per entry.
std::string ListMessage(uint8_t Marker, const std::vector<std::string>& Entries,
                        std::optional<uint16_t> Value = std::nullopt,
                        const std::optional<std::string>& CountText = std::nullopt);
// Marker 0x05 with the names.
std::string NetworkList(const std::vector<std::string>& Names);
// Marker 0x82 with its count line.
std::string ClientCountMessage(int Count);
// Marker 0x04 (0x85 when Utf8): count line (lines + 2), sender ID, the text
// lines, "P" (private) or "A" (public).
std::string TextMessage(const std::string& SenderId, const std::vector<std::string>& Lines,
                        bool Private, bool Utf8 = false);

// ---- record lines of the lists -----------------------------------------

// One entry of any list; each line builder takes the fields of its form.
struct TFakeEntry {
  std::string ID;
  std::string Name;
  std::string BandChannel;
  std::string Description;
  std::string Country;
  std::string City;
  std::string AI;   // blocked/muted: the reason; access list tag form: "0" or "1"
  std::string AIUtf8;  // blocked/muted TLV form: element "A"
  std::string CM;   // client mode of the blocked/muted and admin tag forms
  std::string S = "0";  // client tag form: status
  std::string CL;   // client tag form: client type (left out when empty)
  std::string M;    // client tag form: muted (left out when empty)
};

// Client, tag form (0x03): <ID><ON><NN><CT><DS><BC>[<CL>][<M>]<S>.
std::string ClientTagLine(const TFakeEntry& E);
// Status byte of the TLV client forms (visible status, LO flag, muted, client
// type, UTF-8 flag).
uint8_t ClientStatusByte(int VisibleStatus, bool LOFlag, bool Muted, int ClientType, bool Utf8);
// Client, TLV form (0x83 and the "+" / "=" changes of 0x84): the status byte
// as two hex digits, then elements 8 ID, 2 Name, 3 BandChannel,
// 4 Description, 5 Country, 6 City (empty ones left out).
std::string ClientTlvLine(uint8_t Status, const TFakeEntry& E);
// A change line of 0x84: the index as four hex digits, the command, the rest.
std::string ClientChangeLine(uint16_t Index, char Command, const std::string& Rest);
// Blocked/muted, tag form (0x08, 0x09): <AI><NN><CT><BC><CM><ON><ID>.
std::string BanTagLine(const TFakeEntry& E);
// Blocked/muted TLV (0x86, 0x87), also the admin TLV form (0x88): charset flag
// ('1' when Utf8), client type digit, then 8 ID, 2, 3, 5, 6, 9 AI, A AIUtf8.
std::string BanTlvLine(bool Utf8, char ClientType, const TFakeEntry& E);
// Administrators, tag form (0x06): <NN><CT><BC><CM><ON><ID>.
std::string AdminTagLine(const TFakeEntry& E);
// Access list, tag form (0x07): <AI><NN><CT><BC><ON><ID>.
std::string AccessTagLine(const TFakeEntry& E);
// Access list, TLV form (0x8B): charset flag, client type digit, then 0 ID,
// 2, 3, 5, 6.
std::string AccessTlvLine(bool Utf8, char ClientType, const TFakeEntry& E);
// Any prefix followed by TLV elements (type, value), empty values left out.
std::string TlvLine(const std::string& Prefix, const std::vector<std::pair<char, std::string>>& Elements);

// ---- sound ---------------------------------------------------------------

// A sine tone at 8000 Hz coded into real GSM 06.10 WAV49 blocks through one
// encoder state, so consecutive blocks form one continuous stream. Hz 0 gives
// silence. Belongs to one thread.
class TJixToneGsm {
 public:
  explicit TJixToneGsm(double Hz = 440, int Amplitude = 8000);
  void SetTone(double Hz, int Amplitude = 8000);
  // The 320 samples of the next 40 ms block (advances the tone).
  void NextSamples(int16_t* Samples);
  // The next 65-byte block of the stream.
  std::string NextBlock();
  // Count consecutive blocks.
  std::string NextBlocks(int Count);

 private:
  TGSM49Processor f_Encoder;
  double f_Hz;
  int f_Amplitude;
  uint64_t f_Sample = 0;
};

// ---- what the client sent ---------------------------------------------

// One thing a client sent. Lines end in LF (a CR before it is dropped from
// Text); "TX1" CR LF and "TX8" CR LF start a voice packet of 330 or 70 bytes;
// "TME:" starts a message line of three length-prefixed strings (which may
// hold CR LF) closed by CR LF.
struct TJixClientItem {
  enum TKind { LINE, VOICE, TEXT_MESSAGE_EXT };
  TKind Kind = LINE;
  // Exactly as sent, line end included. Empty for voice when the server keeps
  // no payloads.
  std::string Bytes;
  // LINE: the line without its end. VOICE: "TX1" or "TX8". TEXT_MESSAGE_EXT:
  // the bytes without the final line end.
  std::string Text;
  // TEXT_MESSAGE_EXT: receiver ID, link-charset text, UTF-8 text.
  std::vector<std::string> Fields;
  int Blocks = 0;  // VOICE: 5 or 1
  int Conn = 0;    // connection number, from 0
};

// Cuts Bytes from Offset on into items (appended to Items) and returns the
// offset of the first byte not yet part of a whole item.
size_t SplitClientStream(std::string_view Bytes, size_t Offset, std::vector<TJixClientItem>& Items);
// The texts of the LINE and TEXT_MESSAGE_EXT items of a recording.
std::vector<std::string> ClientLines(std::string_view Bytes);
// The voice packets of a recording, each whole (header included).
std::vector<std::string> ClientVoicePackets(std::string_view Bytes);
// The 65-byte blocks of one voice packet (empty when it is not one).
std::vector<std::string> VoiceBlocks(const std::string& Packet);

// A glob match of a whole text: "*" any run of bytes, "?" one byte.
bool GlobMatch(std::string_view Pattern, std::string_view Text);

// Text with the login line's secrets (<PW> and <U8TF> values) and other
// non-printing bytes made safe for a log line.
std::string LogSafe(std::string_view Text);

}  // namespace jix_test
