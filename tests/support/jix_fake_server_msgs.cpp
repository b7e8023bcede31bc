// Wire bytes of the fake network server (see jix_fake_server_msgs.h).
#include "support/jix_fake_server_msgs.h"

#include <cmath>
#include <cstdio>

#include "link/nuv_jix_tags.h"

namespace jix_test {

namespace {

// Turns plain values into the byte strings a server would send, and cuts recorded client bytes
// back into items. The record-line builders give one line without its end; ListMessage then adds
// the marker, the count and the line ends. Blocks made by TJixToneGsm go into the sound packet
// builders, and that class is the one part here that keeps state between calls. In the other
// direction SplitClientStream does the parsing, and ClientLines and ClientVoicePackets filter its
// items.
constexpr char kEol[] = "\r\n";

std::string OptTag(const char* Name, const std::optional<std::string>& Value) {
  return Value ? MakeTag(Name, *Value) : std::string();
}

// Keeps the low byte only, which lets ClientChangeLine pass a whole 16-bit index for its second
// half: 0x012C gives "2C".
std::string Hex2(unsigned Value) {
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02X", Value & 0xFF);
  return buf;
}

}  // namespace

// ---- handshake ----

std::string TJixHandshake::Line2() const {
  return OptTag("SV", SV) + OptTag("SEF", SEF) + OptTag("AL", AL) + OptTag("MT", MT) + OptTag("MTU", MTU) +
         OptTag("NT", NT) + OptTag("BN", BN) + OptTag("BP", BP) + OptTag("KP", KP) + Extra;
}

std::string TJixHandshake::Bytes() const { return Line1 + kEol + Line2() + kEol; }

// ---- markers ----

std::string Be16(uint16_t Value) {
  // High byte first: 300 is 0x012C and becomes the bytes 01 2C.
  std::string out(2, '\0');
  out[0] = static_cast<char>(Value >> 8);
  out[1] = static_cast<char>(Value & 0xFF);
  return out;
}

// The count-and-character constructor is needed, since a string made from the literal "\0" would
// be empty.
std::string KeepAliveMarker() { return std::string(1, '\0'); }

std::string TxApprovedMarker(uint16_t Value) { return std::string(1, char(fake_marker::TX_APPROVED)) + Be16(Value); }

std::string SoundPacket(uint16_t TalkerIndex, const std::string& Blocks) {
  std::string out(1, char(fake_marker::SOUND));
  out += Be16(TalkerIndex);
  out += Blocks;
  // Fixes the packet at 328 bytes whatever was passed: short Blocks are filled up with zero bytes
  // and surplus bytes are cut, so the next marker stays where a reader expects it.
  out.resize(1 + kSoundPayloadBytes, '\0');
  return out;
}

std::string SoundShortPacket(uint16_t TalkerIndex, const std::string& Block) {
  std::string out(1, char(fake_marker::SOUND_SHORT));
  out += Be16(TalkerIndex);
  out += Block;
  out.resize(1 + kSoundShortPayloadBytes, '\0');
  return out;
}

// Entries are written as they are, so one that holds a line end becomes two lines while the count
// still has it as one. Marker 0x83 with Value 7 and entries a and b gives 83 00 07, then the lines
// "2", "a" and "b".
std::string ListMessage(uint8_t Marker, const std::vector<std::string>& Entries, std::optional<uint16_t> Value,
                        const std::optional<std::string>& CountText) {
  std::string out(1, char(Marker));
  if (Value) out += Be16(*Value);
  out += CountText ? *CountText : std::to_string(Entries.size());
  out += kEol;
  for (const std::string& e : Entries) {
    out += e;
    out += kEol;
  }
  return out;
}

std::string NetworkList(const std::vector<std::string>& Names) { return ListMessage(fake_marker::NETWORKS, Names); }

std::string ClientCountMessage(int Count) {
  return std::string(1, char(fake_marker::CLIENT_COUNT)) + std::to_string(Count) + kEol;
}

// The sender and the closing letter are passed as ordinary entries, which is how the count comes
// to lines + 2: one text line gives "3", none gives "2".
std::string TextMessage(const std::string& SenderId, const std::vector<std::string>& Lines, bool Private,
                        bool Utf8) {
  std::vector<std::string> all;
  all.push_back(SenderId);
  all.insert(all.end(), Lines.begin(), Lines.end());
  all.push_back(Private ? "P" : "A");
  return ListMessage(Utf8 ? fake_marker::MESSAGE_UTF8 : fake_marker::MESSAGE, all);
}

// ---- record lines ----

std::string ClientTagLine(const TFakeEntry& E) {
  std::string out = MakeTag("ID", E.ID) + MakeTag("ON", E.Name) + MakeTag("NN", E.Country) + MakeTag("CT", E.City) +
                    MakeTag("DS", E.Description) + MakeTag("BC", E.BandChannel);
  if (!E.CL.empty()) out += MakeTag("CL", E.CL);
  if (!E.M.empty()) out += MakeTag("M", E.M);
  out += MakeTag("S", E.S);
  return out;
}

uint8_t ClientStatusByte(int VisibleStatus, bool LOFlag, bool Muted, int ClientType, bool Utf8) {
  // Bits 0-1 hold the status, bit 2 the LO flag, bit 3 muted, bits 4-5 the type and bit 7 the
  // charset; bit 6 stays 0. Status 1 with LOFlag, type 2 and Utf8 gives 01 + 04 + 20 + 80 = A5.
  // Larger numbers are masked, so type 5 is sent as 1.
  return static_cast<uint8_t>((VisibleStatus & 3) | (LOFlag ? 4 : 0) | (Muted ? 8 : 0) | ((ClientType & 3) << 4) |
                              (Utf8 ? 0x80 : 0));
}

// Elements keep the order given. The loop does not test for empty values, so leaving them out
// rests on what MakeTlv returns for them.
std::string TlvLine(const std::string& Prefix, const std::vector<std::pair<char, std::string>>& Elements) {
  std::string out = Prefix;
  for (const auto& [type, value] : Elements) out += MakeTlv(type, value);
  return out;
}

std::string ClientTlvLine(uint8_t Status, const TFakeEntry& E) {
  return TlvLine(Hex2(Status), {{'8', E.ID},
                                {'2', E.Name},
                                {'3', E.BandChannel},
                                {'4', E.Description},
                                {'5', E.Country},
                                {'6', E.City}});
}

// Index 300 with command '+' starts the line with "012C+".
std::string ClientChangeLine(uint16_t Index, char Command, const std::string& Rest) {
  return Hex2(Index >> 8) + Hex2(Index) + std::string(1, Command) + Rest;
}

std::string BanTagLine(const TFakeEntry& E) {
  return MakeTag("AI", E.AI) + MakeTag("NN", E.Country) + MakeTag("CT", E.City) + MakeTag("BC", E.BandChannel) +
         MakeTag("CM", E.CM) + MakeTag("ON", E.Name) + MakeTag("ID", E.ID);
}

// ClientType is the digit character itself, '2' and not 2. The flag is made a std::string first
// because adding a char to a literal would move the pointer instead of appending.
std::string BanTlvLine(bool Utf8, char ClientType, const TFakeEntry& E) {
  return TlvLine(std::string(Utf8 ? "1" : "0") + ClientType, {{'8', E.ID},
                                                              {'2', E.Name},
                                                              {'3', E.BandChannel},
                                                              {'5', E.Country},
                                                              {'6', E.City},
                                                              {'9', E.AI},
                                                              {'A', E.AIUtf8}});
}

std::string AdminTagLine(const TFakeEntry& E) {
  return MakeTag("NN", E.Country) + MakeTag("CT", E.City) + MakeTag("BC", E.BandChannel) + MakeTag("CM", E.CM) +
         MakeTag("ON", E.Name) + MakeTag("ID", E.ID);
}

std::string AccessTagLine(const TFakeEntry& E) {
  return MakeTag("AI", E.AI) + MakeTag("NN", E.Country) + MakeTag("CT", E.City) + MakeTag("BC", E.BandChannel) +
         MakeTag("ON", E.Name) + MakeTag("ID", E.ID);
}

// The ID goes under element '0' here, while the client and ban forms use '8'.
std::string AccessTlvLine(bool Utf8, char ClientType, const TFakeEntry& E) {
  return TlvLine(std::string(Utf8 ? "1" : "0") + ClientType,
                 {{'0', E.ID}, {'2', E.Name}, {'3', E.BandChannel}, {'5', E.Country}, {'6', E.City}});
}

// ---- sound ----

TJixToneGsm::TJixToneGsm(double Hz, int Amplitude) : f_Hz(Hz), f_Amplitude(Amplitude) {}

// Neither the sample counter nor the encoder is reset, so the stream goes on from its current time
// with the new tone.
void TJixToneGsm::SetTone(double Hz, int Amplitude) {
  f_Hz = Hz;
  f_Amplitude = Amplitude;
}

void TJixToneGsm::NextSamples(int16_t* Samples) {
  for (int i = 0; i < TGSM49Processor::BLOCK_SAMPLES; ++i, ++f_Sample) {
    // The time wraps after 8000000 samples, which is 1000 s, so the sine argument stays small and
    // precise in a long run. A tone of whole Hz completes whole cycles in that time (440 Hz:
    // 440000), so the wrap makes no jump.
    const double t = static_cast<double>(f_Sample % 8000000) / 8000.0;
    // The counter advances during silence too. The cast does not clamp, so the amplitude has to
    // fit in 16 bits.
    Samples[i] = f_Hz <= 0 ? 0 : static_cast<int16_t>(std::lround(f_Amplitude * std::sin(2 * M_PI * f_Hz * t)));
  }
}

// Each call moves both the tone and the encoder state on, so blocks have to be sent in the order
// they were made.
std::string TJixToneGsm::NextBlock() {
  int16_t samples[TGSM49Processor::BLOCK_SAMPLES];
  NextSamples(samples);
  std::string block(kGsmBlockBytes, '\0');
  f_Encoder.EncodeBlock(samples, reinterpret_cast<uint8_t*>(block.data()));
  return block;
}

// Five blocks make the 325 bytes that SoundPacket takes.
std::string TJixToneGsm::NextBlocks(int Count) {
  std::string out;
  for (int i = 0; i < Count; ++i) out += NextBlock();
  return out;
}

// ---- client stream ----

namespace {

// What ParseTme answers for a line that is no well-formed "TME:" line.
constexpr size_t kBroken = static_cast<size_t>(-2);

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// True when the bytes from Cur are the start of a well-formed length prefix
// that End cuts off (more bytes may complete it).
bool PrefixCutOff(const char* Cur, const char* End) {
  // Counts the hex digits the prefix needs. A first byte up to 0x80 stands alone; 0x81 to 0x84
  // announce 1 to 4 more bytes. "8201" therefore needs 6 digits, has 4 and counts as cut off. No
  // digits at all also count as cut off.
  size_t need = 2;
  for (size_t i = 0; Cur + i < End; ++i) {
    if (!IsHex(Cur[i])) return false;
    if (i == 1) {
      // Both digits have passed IsHex by now, so stoul cannot throw.
      const unsigned b = std::stoul(std::string(Cur, 2), nullptr, 16);
      if (b > 0x84) return false;
      if (b > 0x80) need += 2 * (b - 0x80);
    }
    // All the digits are there and HexLenDecode still refused them, so more bytes would not help.
    if (i + 1 >= need) return false;
  }
  return true;
}

// Three length-prefixed strings from At, then the line end: the offset after
// the line, npos when the bytes are not complete yet, kBroken when the form is
// broken.
size_t ParseTme(std::string_view Bytes, size_t At, std::vector<std::string>& Fields) {
  const char* cur = Bytes.data() + At;
  const char* end = Bytes.data() + Bytes.size();
  for (int i = 0; i < 3; ++i) {
    // A prefix needs at most 10 digits; fewer available may just be early.
    uint32_t len = 0;
    if (!HexLenDecode(cur, end, len)) return PrefixCutOff(cur, end) ? std::string_view::npos : kBroken;
    // Fields are cut by length and not by searching for a line end. Too few bytes means wait, not
    // broken.
    if (static_cast<size_t>(end - cur) < len) return std::string_view::npos;
    // Fields may already hold some strings when a later step fails, so the caller passes a fresh
    // vector for each try and uses it only on success.
    Fields.emplace_back(cur, len);
    cur += len;
  }
  if (cur < end && *cur == '\r') ++cur;
  // A CR that is the last byte so far may still be followed by its LF, so this asks for more
  // bytes.
  if (cur >= end) return std::string_view::npos;
  if (*cur != '\n') return kBroken;
  return static_cast<size_t>(cur - Bytes.data()) + 1;
}

}  // namespace

// Can be called again as data arrives: pass the returned offset with the longer buffer and no item
// is reported twice. Conn is left at 0 here.
size_t SplitClientStream(std::string_view Bytes, size_t Offset, std::vector<TJixClientItem>& Items) {
  size_t p = Offset;
  while (p < Bytes.size()) {
    const size_t lf = Bytes.find('\n', p);
    if (lf == std::string_view::npos) break;
    const std::string_view line = Bytes.substr(p, lf + 1 - p);
    TJixClientItem item;
    // The header must match with its CR; "TX1" with a bare LF becomes an ordinary LINE.
    if (line == "TX1\r\n" || line == "TX8\r\n") {
      const size_t size = line[2] == '1' ? kClientVoiceBytes : kClientVoiceShortBytes;
      // Leaves p at the header, so the next call reads the packet again from its start. A whole
      // packet is skipped by size, so LF bytes in the sound data do not split it.
      if (Bytes.size() - p < size) break;
      item.Kind = TJixClientItem::VOICE;
      item.Text = std::string(line.substr(0, 3));
      item.Bytes = std::string(Bytes.substr(p, size));
      item.Blocks = line[2] == '1' ? 5 : 1;
      Items.push_back(std::move(item));
      p += size;
      continue;
    }
    if (line.substr(0, 4) == "TME:") {
      std::vector<std::string> fields;
      // Parses from Bytes and not from line, because a field may hold an LF and run past the first
      // one found.
      const size_t next = ParseTme(Bytes, p + 4, fields);
      if (next == std::string_view::npos) break;
      // A broken message falls through and is kept as a plain LINE up to its first LF.
      if (next != kBroken) {
        item.Kind = TJixClientItem::TEXT_MESSAGE_EXT;
        item.Bytes = std::string(Bytes.substr(p, next - p));
        size_t textEnd = next - 1;
        if (textEnd > p && Bytes[textEnd - 1] == '\r') --textEnd;
        item.Text = std::string(Bytes.substr(p, textEnd - p));
        item.Fields = std::move(fields);
        Items.push_back(std::move(item));
        p = next;
        continue;
      }
    }
    item.Kind = TJixClientItem::LINE;
    item.Bytes = std::string(line);
    // Drops the LF and at most one CR, so a blank line still gives an item, with empty Text.
    std::string_view text = line.substr(0, line.size() - 1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    item.Text = std::string(text);
    Items.push_back(std::move(item));
    p = lf + 1;
  }
  return p;
}

// The returned offset is ignored, so an unfinished line at the end of the recording is left out.
std::vector<std::string> ClientLines(std::string_view Bytes) {
  std::vector<TJixClientItem> items;
  SplitClientStream(Bytes, 0, items);
  std::vector<std::string> out;
  for (const TJixClientItem& i : items)
    if (i.Kind != TJixClientItem::VOICE) out.push_back(i.Text);
  return out;
}

std::vector<std::string> ClientVoicePackets(std::string_view Bytes) {
  std::vector<TJixClientItem> items;
  SplitClientStream(Bytes, 0, items);
  std::vector<std::string> out;
  for (const TJixClientItem& i : items)
    if (i.Kind == TJixClientItem::VOICE) out.push_back(i.Bytes);
  return out;
}

// Size and header must both fit, otherwise no blocks are returned. In a "TX1" packet the last
// block starts at 5 + 4 * 65 = 265 and ends at 330.
std::vector<std::string> VoiceBlocks(const std::string& Packet) {
  std::vector<std::string> out;
  size_t blocks = 0;
  if (Packet.size() == kClientVoiceBytes && Packet.compare(0, 5, "TX1\r\n") == 0) blocks = 5;
  if (Packet.size() == kClientVoiceShortBytes && Packet.compare(0, 5, "TX8\r\n") == 0) blocks = 1;
  for (size_t b = 0; b < blocks; ++b) out.push_back(Packet.substr(5 + b * kGsmBlockBytes, kGsmBlockBytes));
  return out;
}

bool GlobMatch(std::string_view Pattern, std::string_view Text) {
  size_t p = 0, t = 0, starP = std::string_view::npos, starT = 0;
  while (t < Text.size()) {
    if (p < Pattern.size() && (Pattern[p] == '?' || Pattern[p] == Text[t])) {
      ++p;
      ++t;
    } else if (p < Pattern.size() && Pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (starP != std::string_view::npos) {
      // On a mismatch the latest star takes one more byte and matching resumes behind it. For
      // "a*bc" on "abbc", 'c' fails against the second 'b'; the star then takes the first 'b' and
      // "bc" fits.
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < Pattern.size() && Pattern[p] == '*') ++p;
  // Text is used up here, so any pattern left other than stars means no match.
  return p == Pattern.size();
}

// Masking comes before escaping, so the tags are searched in the raw bytes.
std::string LogSafe(std::string_view Text) {
  std::string masked(Text);
  for (const char* tag : {"PW", "U8TF"}) {
    const std::string open = std::string("<") + tag + ">", close = std::string("</") + tag + ">";
    size_t at = 0;
    while ((at = masked.find(open, at)) != std::string::npos) {
      const size_t valueAt = at + open.size();
      const size_t stop = masked.find(close, valueAt);
      // Without a closing tag everything to the end of the text is masked, so a cut-off line does
      // not show part of a value.
      masked.replace(valueAt, (stop == std::string::npos ? masked.size() : stop) - valueAt, "***");
      at = valueAt;
    }
  }
  std::string out;
  // The unsigned type matters: a negative char would print as more than two hex digits. The
  // backslash is doubled so that a real one cannot be taken for the start of an escape.
  for (unsigned char c : masked) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace jix_test
