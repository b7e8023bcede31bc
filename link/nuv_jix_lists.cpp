// The record-line parsers of the server's lists and the change lines of the
// client list. Every parser works inside the bytes of its line: TLV lengths are
// checked against what remains before a value is taken.
#include "link/nuv_jix_lists.h"

#include <utility>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "link/nuv_jix_tags.h"

namespace {

// Tag names of the client tag form are one or two letters; a longer name is
// refused before its closing tag is searched for, which keeps the search
// linear in the line.
constexpr size_t kMaxTagNameLength = 32;

// Used for error texts. It takes no converter, so a line or tag name can be put in a message
// without going through the link's charset.
UnicodeString Widen(std::string_view bytes) { return BufToUnicodeRaw(bytes.data(), bytes.size()); }

// Turns one field's bytes into text. The caller picks the charset per record: UTF-8 when the flag
// is set, otherwise the link's converter. An empty value returns before either conversion is
// called.
UnicodeString Decode(std::string_view bytes, bool utf8, TAnsiUnicodeConverter& converter) {
  if (bytes.empty()) return UnicodeString();
  if (utf8) return Utf8BufToUnicode(bytes.data(), static_cast<ptrdiff_t>(bytes.size()));
  return converter.BufToUnicode(bytes.data(), static_cast<ptrdiff_t>(bytes.size()));
}

// Accepts both letter cases and gives 0..15. The -1 for any other byte lets callers test for a bad
// digit with a plain sign check.
int HexDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One TLV element at P: false when the prefix does not decode or the value
// would reach past End. On success P moves past the element.
bool NextTlv(const char*& p, const char* end, char& type, std::string_view& value) noexcept {
  // Type may already be written when the call fails, but P and Value change only on success, so a
  // caller must test the result before using them.
  if (end - p < 1) return false;
  type = *p;
  const char* q = p + 1;
  uint32_t len = 0;
  if (!HexLenDecode(q, end, len)) return false;
  // The length is compared with the bytes left rather than by adding it to the pointer first, so a
  // huge length cannot form a pointer beyond the buffer. A length equal to the remainder is fine:
  // the element then ends exactly at End.
  if (len > static_cast<uint64_t>(end - q)) return false;
  value = std::string_view(q, len);
  p = q + len;
  return true;
}

// ---------------------------------------------------------------------------
// Clients.

[[noreturn]] void ClientFail(const char16_t* word, std::string_view line) {
  throw EJIXErrorListFormat(UnicodeString(u"Unknown client list format: ") + word + u": " +
                            Widen(line));
}

// Which fields a client TLV line carried.
enum : unsigned {
  // Each value is its own bit, so one unsigned holds any combination: a line with a name and an ID
  // gives 1 + 32 = 33.
  kHasName = 1,
  kHasBand = 2,
  kHasDesc = 4,
  kHasCountry = 8,
  kHasCity = 16,
  kHasId = 32,
};

// The status byte's five fields into Rec. ErrLine is the line named in the
// error.
void ParseStatus(std::string_view status, std::string_view errLine, TJIXClientRec& rec) {
  // A missing character is treated like a bad digit, so after this function returns the status is
  // known to hold at least two bytes. ParseClientTlvBody relies on that when it skips them.
  const int hi = status.size() > 0 ? HexDigit(status[0]) : -1;
  if (hi < 0) ClientFail(u"Invalid 1st nibble of Status", errLine);
  const int lo = status.size() > 1 ? HexDigit(status[1]) : -1;
  if (lo < 0) ClientFail(u"Invalid 2nd nibble of Status", errLine);
  // Bits 0-1 are the visible status, bit 2 LOFlag, bit 3 Muted, bits 4-5 the client type and bit 7
  // the UTF-8 flag; bit 6 is not looked at. For example "96" is 1001 0110: visible status 2,
  // LOFlag set, not muted, client type 1, UTF-8 on.
  const unsigned b = static_cast<unsigned>(hi * 16 + lo);
  // Both two-bit fields have only the values 0 to 2, so 3 is refused before the casts below could
  // store a value outside the enums' use here.
  if ((b & 3u) == 3u) ClientFail(u"Invalid visible status", errLine);
  if (((b >> 4) & 3u) == 3u) ClientFail(u"Invalid client type", errLine);
  rec.VisibleStatus = static_cast<TJIXVisibleStatus>(b & 3u);
  rec.LOFlag = (b & 4u) != 0;
  rec.Muted = (b & 8u) != 0;
  rec.ClientType = static_cast<TJIXClientType>((b >> 4) & 3u);
  rec.UTF8 = (b & 128u) != 0;
}

// Copies just what ParseStatus sets and leaves the texts and the ID alone. The "*" and "=" changes
// need this to refresh the status without wiping the rest of the client.
void CopyStatus(TJIXClientRec& dest, const TJIXClientRec& src) noexcept {
  dest.VisibleStatus = src.VisibleStatus;
  dest.LOFlag = src.LOFlag;
  dest.Muted = src.Muted;
  dest.ClientType = src.ClientType;
  dest.UTF8 = src.UTF8;
}

// A client in TLV form (status byte, then elements to the end of Body).
// Returns the kHas... fields the line carried.
unsigned ParseClientTlvBody(std::string_view body, std::string_view errLine,
                            TAnsiUnicodeConverter& converter, TJIXClientRec& rec) {
  rec = TJIXClientRec();
  // The status must come first: its UTF8 bit decides how every text element after it is decoded.
  ParseStatus(body, errLine, rec);
  unsigned has = 0;
  const char* p = body.data() + 2;
  const char* const end = body.data() + body.size();
  // Fewer than three bytes are not tried as an element. A leftover of one or two bytes therefore
  // ends the loop with P short of End and is refused by the check after it.
  while (end - p >= 3) {
    char type = 0;
    std::string_view v;
    if (!NextTlv(p, end, type, v)) ClientFail(u"Invalid TLV", errLine);
    // Unknown types are stepped over, since NextTlv has already moved P past them. When a type
    // repeats, the last one wins. An element with an empty value still sets its flag, so an "="
    // change can clear a field.
    switch (type) {
      case '2': rec.Name = Decode(v, rec.UTF8, converter); has |= kHasName; break;
      case '3': rec.BandChannel = Decode(v, rec.UTF8, converter); has |= kHasBand; break;
      case '4': rec.Description = Decode(v, rec.UTF8, converter); has |= kHasDesc; break;
      case '5': rec.Country = Decode(v, rec.UTF8, converter); has |= kHasCountry; break;
      case '6': rec.City = Decode(v, rec.UTF8, converter); has |= kHasCity; break;
      // The ID is kept as raw bytes and never goes through a charset.
      case '8': rec.ID.assign(v); has |= kHasId; break;
      default: break;
    }
  }
  if (p != end) throw EJIXErrorListFormat(u"Invalid format client line");
  return has;
}

// An absent value means not muted and a number is muted unless it is zero, so "00" gives false and
// "12" true. Longer text that does not read as a number counts as muted.
bool MutedValue(std::string_view v) noexcept {
  if (v.empty()) return false;
  if (v.size() == 1) return v[0] != '0';
  int32_t n = 0;
  if (!TryBufToInt(v.data(), v.size(), n)) return true;
  return n != 0;
}

// Maps the S tag to the two fields the TLV status byte holds in bits 0-2. "0", "1" and "2" give
// that visible status without LOFlag; "5" and "6" give 0 and 1 with it. Everything else keeps the
// starting values, visible status 2 with LOFlag set. An empty value reads as "0".
void StatusValue(std::string_view v, TJIXClientRec& rec) noexcept {
  int vs = 2;
  bool lo = true;
  if (v.empty() || v == "0") {
    vs = 0;
    lo = false;
  } else if (v == "1") {
    vs = 1;
    lo = false;
  } else if (v == "2") {
    vs = 2;
    lo = false;
  } else if (v == "5") {
    vs = 0;
  } else if (v == "6") {
    vs = 1;
  }
  rec.VisibleStatus = static_cast<TJIXVisibleStatus>(vs);
  rec.LOFlag = lo;
}

// ---------------------------------------------------------------------------
// Fixed-order tag forms.

enum class TTagResult { OK, NOT_IN_PLACE, NOT_FOUND };

// The field Name must open exactly at Pos; its value runs to the first closing
// tag after it. On success Pos moves past the closing tag.
TTagResult TakeTag(std::string_view line, size_t& pos, std::string_view name,
                   std::string_view& value) {
  const size_t n = name.size();
  // The length test must come first: it guarantees that the opening tag's n + 2 bytes exist before
  // they are indexed. Pos never exceeds the line's size, so the subtraction does not wrap.
  if (line.size() - pos < n + 2 || line[pos] != '<' || line.compare(pos + 1, n, name) != 0 ||
      line[pos + 1 + n] != '>')
    return TTagResult::NOT_IN_PLACE;
  // With "<AI>x</AI>" and Pos 0, n is 2, the value starts at 4, the closing tag is found at 5 and
  // Pos becomes 10, where the next field must open.
  const size_t start = pos + n + 2;
  AnsiString close = "</";
  close.append(name);
  close += '>';
  const size_t stop = line.find(close, start);
  if (stop == std::string_view::npos) return TTagResult::NOT_FOUND;
  value = line.substr(start, stop - start);
  pos = stop + close.size();
  return TTagResult::OK;
}

[[noreturn]] void BanFail(const UnicodeString& text) {
  throw EJIXErrorListFormat(u"Unknown bans/mutes list format: " + text);
}

// A fixed-order field of the blocked/muted tag form, with its own errors.
std::string_view BanTag(std::string_view line, size_t& pos, std::string_view name) {
  std::string_view v;
  // The two failing cases have no break because BanFail does not return.
  switch (TakeTag(line, pos, name, v)) {
    case TTagResult::NOT_IN_PLACE:
      BanFail(u"tag <" + Widen(name) + u"> not in place");
    case TTagResult::NOT_FOUND:
      BanFail(u"tag </" + Widen(name) + u"> not found");
    default:
      return v;
  }
}

// A fixed-order field whose every deviation is the one error Text.
std::string_view StrictTag(std::string_view line, size_t& pos, std::string_view name,
                           const char16_t* text) {
  std::string_view v;
  // Folds a field out of order and a field without its closing tag into one error, as the
  // administrator and access lists have a single text for all failures.
  if (TakeTag(line, pos, name, v) != TTagResult::OK) throw EJIXErrorListFormat(text);
  return v;
}

// The head of the blocked, administrator and access-list TLV forms: at least
// four bytes, the charset flag "0" (link charset) or "1" (UTF-8), a client
// type digit. False with the failing word.
enum class THeadError { NONE, LENGTH, CHARSET, CLIENT_TYPE };

THeadError ParseTlvHead(std::string_view line, bool& utf8, int& clientType, int maxType) {
  // The check covers the two head bytes and two more, so callers may start reading elements at
  // offset 2 without a further test.
  if (line.size() < 4) return THeadError::LENGTH;
  if (line[0] != '0' && line[0] != '1') return THeadError::CHARSET;
  utf8 = line[0] == '1';
  // MaxType narrows the accepted digits per list: 2 allows 0 to 2, while the access list passes 1
  // and so refuses "2". Utf8 and ClientType are meaningful only when NONE is returned.
  if (!TryParseDigit0To2(line[1], clientType) || clientType > maxType) return THeadError::CLIENT_TYPE;
  return THeadError::NONE;
}

constexpr char16_t kAdminsError[] = u"Unknown admins list format";
constexpr char16_t kRightsError[] = u"Unknown access list format";

}  // namespace

// ---------------------------------------------------------------------------

void ParseClientTagLine(std::string_view line, TAnsiUnicodeConverter& converter,
                        TJIXClientRec& rec) {
  // Starts from an empty record, so tags that the line lacks leave default values. On an error the
  // record may be partly filled.
  rec = TJIXClientRec();
  size_t pos = 0;
  // Unlike the fixed-order forms below, tags may come in any order here and unknown names are
  // skipped. They must follow each other without a gap, since every round needs a "<" exactly
  // where the last closing tag ended.
  while (pos < line.size()) {
    if (line[pos] != '<') ClientFail(u"tag", line);
    const size_t nameEnd = line.find('>', pos + 1);
    // For "<ID>" at Pos 0 the ">" is at 3, which gives a name length of 2.
    if (nameEnd == std::string_view::npos || nameEnd - pos - 1 > kMaxTagNameLength)
      ClientFail(u"tag", line);
    const std::string_view name = line.substr(pos + 1, nameEnd - pos - 1);
    AnsiString close = "</";
    close.append(name);
    close += '>';
    const size_t stop = line.find(close, nameEnd + 1);
    if (stop == std::string_view::npos) ClientFail(u"tag", line);
    const std::string_view v = line.substr(nameEnd + 1, stop - nameEnd - 1);
    pos = stop + close.size();
    if (name == "ID") {
      rec.ID.assign(v);
    } else if (name == "ON") {
      rec.Name = Decode(v, false, converter);
    } else if (name == "NN") {
      rec.Country = Decode(v, false, converter);
    } else if (name == "CT") {
      rec.City = Decode(v, false, converter);
    } else if (name == "DS") {
      // An empty description does not touch the field, so it stays as it was instead of being set
      // again.
      if (!v.empty()) rec.Description = Decode(v, false, converter);
    } else if (name == "BC") {
      rec.BandChannel = Decode(v, false, converter);
      // Takes the raw bytes of the band, not the decoded text. BC and CL both set the client type,
      // so when a line has both, the later tag decides.
      rec.ClientType = static_cast<TJIXClientType>(ClientTypeFromDisplayName(v));
    } else if (name == "CL") {
      // An empty value counts as "0", and anything other than "0" or "1" becomes PC, so this tag
      // never raises an error.
      rec.ClientType = v.empty() || v == "0" ? TJIXClientType::CROSSLINK
                       : v == "1"            ? TJIXClientType::GATEWAY
                                             : TJIXClientType::PC;
    } else if (name == "M") {
      rec.Muted = MutedValue(v);
    } else if (name == "S") {
      StatusValue(v, rec);
    }
  }
}

// The whole line is both the body and the text named in errors. The returned field flags matter
// only for "=" changes and are dropped here.
void ParseClientTlvLine(std::string_view line, TAnsiUnicodeConverter& converter,
                        TJIXClientRec& rec) {
  (void)ParseClientTlvBody(line, line, converter, rec);
}

void ParseBlockMuteTagLine(std::string_view line, TAnsiUnicodeConverter& converter,
                           TJIXBlockMuteRec& rec) {
  rec = TJIXBlockMuteRec();
  size_t pos = 0;
  // All seven fields are taken before any is decoded, and the order of these calls is the order
  // the line must have. Each call moves Pos to where the next tag has to open.
  const std::string_view ai = BanTag(line, pos, "AI");
  const std::string_view nn = BanTag(line, pos, "NN");
  const std::string_view ct = BanTag(line, pos, "CT");
  const std::string_view bc = BanTag(line, pos, "BC");
  const std::string_view cm = BanTag(line, pos, "CM");
  const std::string_view on = BanTag(line, pos, "ON");
  const std::string_view id = BanTag(line, pos, "ID");
  rec.AI = Decode(ai, false, converter);
  rec.Country = Decode(nn, false, converter);
  rec.City = Decode(ct, false, converter);
  rec.BandChannel = Decode(bc, false, converter);
  rec.ID.assign(id);
  int type = 0;
  // CM is a client type only when it is exactly one digit from 0 to 2. Anything else is not an
  // error here; the branches below decide what it means.
  const bool cmValid = cm.size() == 1 && TryParseDigit0To2(cm[0], type);
  if (cmValid) rec.ClientType = static_cast<uint8_t>(type);
  if (!on.empty()) {
    rec.Name = Decode(on, false, converter);
  } else if (!cmValid) {
    // Older servers put the name where the client mode belongs.
    rec.ClientType = static_cast<uint8_t>(ClientTypeFromDisplayName(bc));
    rec.Name = Decode(cm, false, converter);
  } else {
    // ON is empty but CM is a valid digit: the name stays empty and the type becomes 1, whatever
    // digit CM held.
    rec.ClientType = 1;
  }
}

void ParseBlockMuteTlvLine(std::string_view line, TAnsiUnicodeConverter& converter,
                           TJIXBlockMuteRec& rec) {
  rec = TJIXBlockMuteRec();
  bool utf8 = false;
  int type = 0;
  switch (ParseTlvHead(line, utf8, type, 2)) {
    case THeadError::LENGTH: BanFail(u"wrong length");
    case THeadError::CHARSET: BanFail(u"wrong charset flag");
    case THeadError::CLIENT_TYPE: BanFail(u"wrong client type");
    default: break;
  }
  rec.ClientType = static_cast<uint8_t>(type);
  // Both forms of AI are held as views into the line and decoded only after the loop, so the
  // choice between them does not depend on the order of the elements.
  std::string_view aiLink, aiUtf8;
  const char* p = line.data() + 2;
  const char* const end = line.data() + line.size();
  // Runs until P reaches End exactly, so no check for leftover bytes is needed afterwards: a
  // remainder that is no whole element fails in NextTlv.
  while (p < end) {
    char t = 0;
    std::string_view v;
    if (!NextTlv(p, end, t, v)) BanFail(u"Invalid TLV: \"" + Widen(line) + u"\"");
    switch (t) {
      case '2': rec.Name = Decode(v, utf8, converter); break;
      case '3': rec.BandChannel = Decode(v, utf8, converter); break;
      case '5': rec.Country = Decode(v, utf8, converter); break;
      case '6': rec.City = Decode(v, utf8, converter); break;
      case '8': rec.ID.assign(v); break;
      case '9': aiLink = v; break;
      case 'A': aiUtf8 = v; break;
      default: break;
    }
  }
  // A non-empty UTF-8 form wins over the link-charset one. Each has its own fixed charset, so the
  // flag in the line's head does not apply to AI.
  rec.AI = !aiUtf8.empty() ? Decode(aiUtf8, true, converter) : Decode(aiLink, false, converter);
}

void ParseAdminTagLine(std::string_view line, TAnsiUnicodeConverter& converter,
                       TJIXAdminRec& rec) {
  rec = TJIXAdminRec();
  size_t pos = 0;
  const std::string_view nn = StrictTag(line, pos, "NN", kAdminsError);
  const std::string_view ct = StrictTag(line, pos, "CT", kAdminsError);
  const std::string_view bc = StrictTag(line, pos, "BC", kAdminsError);
  const std::string_view cm = StrictTag(line, pos, "CM", kAdminsError);
  int type = 0;
  // Stricter than the blocked/muted form: a CM that is not a single digit from 0 to 2 is refused,
  // with no fallback to reading it as a name.
  if (cm.size() != 1 || !TryParseDigit0To2(cm[0], type)) throw EJIXErrorListFormat(kAdminsError);
  const std::string_view on = StrictTag(line, pos, "ON", kAdminsError);
  const std::string_view id = StrictTag(line, pos, "ID", kAdminsError);
  rec.Country = Decode(nn, false, converter);
  rec.City = Decode(ct, false, converter);
  rec.BandChannel = Decode(bc, false, converter);
  rec.ClientType = static_cast<uint8_t>(type);
  rec.Name = Decode(on, false, converter);
  rec.ID.assign(id);
}

void ParseAdminTlvLine(std::string_view line, TAnsiUnicodeConverter& converter,
                       TJIXAdminRec& rec) {
  rec = TJIXAdminRec();
  bool utf8 = false;
  int type = 0;
  // The word that ParseTlvHead returns is not needed, because this list reports every head error
  // with the same text.
  if (ParseTlvHead(line, utf8, type, 2) != THeadError::NONE) throw EJIXErrorListFormat(kAdminsError);
  rec.ClientType = static_cast<uint8_t>(type);
  const char* p = line.data() + 2;
  const char* const end = line.data() + line.size();
  while (p < end) {
    char t = 0;
    std::string_view v;
    if (!NextTlv(p, end, t, v)) throw EJIXErrorListFormat(kAdminsError);
    switch (t) {
      case '2': rec.Name = Decode(v, utf8, converter); break;
      case '3': rec.BandChannel = Decode(v, utf8, converter); break;
      case '5': rec.Country = Decode(v, utf8, converter); break;
      case '6': rec.City = Decode(v, utf8, converter); break;
      case '8': rec.ID.assign(v); break;
      default: break;
    }
  }
}

void ParseRightTagLine(std::string_view line, TAnsiUnicodeConverter& converter,
                       TJIXRightRec& rec) {
  rec = TJIXRightRec();
  size_t pos = 0;
  const std::string_view ai = StrictTag(line, pos, "AI", kRightsError);
  // Checked before the other fields are taken, and only the exact strings "0" and "1" pass; an
  // empty value is refused.
  if (ai != "0" && ai != "1") throw EJIXErrorListFormat(kRightsError);
  const std::string_view nn = StrictTag(line, pos, "NN", kRightsError);
  const std::string_view ct = StrictTag(line, pos, "CT", kRightsError);
  const std::string_view bc = StrictTag(line, pos, "BC", kRightsError);
  const std::string_view on = StrictTag(line, pos, "ON", kRightsError);
  const std::string_view id = StrictTag(line, pos, "ID", kRightsError);
  // The sense is reversed: "0" on the line becomes true in the record and "1" becomes false.
  rec.AI = ai == "0";
  rec.Country = Decode(nn, false, converter);
  rec.City = Decode(ct, false, converter);
  rec.BandChannel = Decode(bc, false, converter);
  rec.Name = Decode(on, false, converter);
  rec.ID.assign(id);
}

void ParseRightTlvLine(std::string_view line, TAnsiUnicodeConverter& converter,
                       TJIXRightRec& rec) {
  rec = TJIXRightRec();
  bool utf8 = false;
  int type = 0;
  // The client type is only checked, not stored; the maximum of 1 makes a "2" in the head an
  // error.
  if (ParseTlvHead(line, utf8, type, 1) != THeadError::NONE) throw EJIXErrorListFormat(kRightsError);
  // The TLV form has no element read for AI, so each entry parsed this way has it set to true.
  rec.AI = true;
  const char* p = line.data() + 2;
  const char* const end = line.data() + line.size();
  while (p < end) {
    char t = 0;
    std::string_view v;
    if (!NextTlv(p, end, t, v)) throw EJIXErrorListFormat(kRightsError);
    switch (t) {
      // The ID comes under type '0' here, not '8' as in the client, blocked/muted and
      // administrator forms. An '8' element is skipped like any unknown type.
      case '0': rec.ID.assign(v); break;
      case '2': rec.Name = Decode(v, utf8, converter); break;
      case '3': rec.BandChannel = Decode(v, utf8, converter); break;
      case '5': rec.Country = Decode(v, utf8, converter); break;
      case '6': rec.City = Decode(v, utf8, converter); break;
      default: break;
    }
  }
}

// Has no range check beyond what fits 32 bits, unlike ParseCountLine, because the value is a mode
// and not a number of lines to read.
int32_t ParseAccessModeLine(std::string_view line) {
  int32_t n = 0;
  if (line.empty() || !TryBufToInt(line.data(), line.size(), n))
    throw EJIXErrorListFormat(u"invalid access mode(s)");
  return n;
}

int32_t ParseCountLine(std::string_view line, const char16_t* errorText, int32_t maxCount) {
  int32_t n = 0;
  // The bounds are tested here, before a caller uses the number to read lines or size a list. Both
  // 0 and MaxCount itself are accepted.
  if (line.empty() || !TryBufToInt(line.data(), line.size(), n) || n < 0 || n > maxCount)
    throw EJIXErrorListFormat(errorText);
  return n;
}

void ApplyClientChangeLine(std::string_view line, TAnsiUnicodeConverter& converter,
                           TJIXClientsArray& clients) {
  // Four index digits and the command character are the least any change needs. In "000A-2" the
  // index is 10, the command "-" and the rest "2".
  if (line.size() < 5) ClientFail(u"Wrong length", line);
  uint32_t index = 0;
  if (!HexToIntChecked(line, 4, index)) ClientFail(u"Wrong index", line);
  const size_t count = clients.size();
  const std::string_view rest = line.substr(5);
  switch (line[4]) {
    case '*': {
      // The status needs two digits after the command, so the shortest line is seven bytes, such
      // as "0003*04".
      if (line.size() < 7) ClientFail(u"Wrong length", line);
      if (index >= count) ClientFail(u"Wrong index", line);
      // Parsed into a temporary record first, so a bad status raises before the listed client is
      // touched.
      TJIXClientRec status;
      ParseStatus(rest, line, status);
      CopyStatus(clients[index], status);
      break;
    }
    case '+': {
      TJIXClientRec rec;
      (void)ParseClientTlvBody(rest, line, converter, rec);
      // An index equal to the count is allowed and appends: with 3 clients, index 3 adds a fourth
      // and index 4 is refused. The other commands need an existing client and refuse index 3 as
      // well.
      if (index > count) throw EJIXErrorListFormat(u"Invalid index");
      // Keeps the list within what four hex digits can address, 0 to 65535.
      if (count >= static_cast<size_t>(JIX_MAX_LIST_ENTRIES))
        RaiseInvalidServerResponse(u"list too large", "");
      clients.insert(clients.begin() + index, std::move(rec));
      break;
    }
    case '-': {
      int32_t n = 0;
      if (rest.empty() || !TryBufToInt(rest.data(), rest.size(), n))
        ClientFail(u"Wrong delete count", line);
      if (index >= count) throw EJIXErrorListFormat(u"Invalid index");
      // The sum is made in 64 bits so that it cannot wrap. With 4 clients, index 2 and count 2
      // deletes the last two, while count 3 is refused. A count of 0 passes and removes nothing.
      if (n < 0 || static_cast<uint64_t>(index) + static_cast<uint64_t>(n) > count)
        throw EJIXErrorListFormat(u"Invalid delete count");
      clients.erase(clients.begin() + index, clients.begin() + index + n);
      break;
    }
    case '=': {
      if (index >= count) ClientFail(u"Wrong index", line);
      TJIXClientRec rec;
      // The whole line is parsed before the client is changed, so an error leaves the entry as it
      // was.
      const unsigned has = ParseClientTlvBody(rest, line, converter, rec);
      TJIXClientRec& c = clients[index];
      // The status is taken over on every update, because the TLV body cannot come without one;
      // the texts and the ID below follow only when their flag is set.
      CopyStatus(c, rec);
      if (has & kHasName) c.Name = std::move(rec.Name);
      if (has & kHasBand) c.BandChannel = std::move(rec.BandChannel);
      if (has & kHasDesc) c.Description = std::move(rec.Description);
      if (has & kHasCountry) c.Country = std::move(rec.Country);
      if (has & kHasCity) c.City = std::move(rec.City);
      if (has & kHasId) c.ID = std::move(rec.ID);
      break;
    }
    default:
      ClientFail(u"Wrong command", line);
  }
}
