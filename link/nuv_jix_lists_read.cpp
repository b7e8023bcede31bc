// The list messages as a whole: the count line, then that many lines through
// a line source, each parsed into a new list that replaces the old one only
// when the whole message was good. Counts and the total size are bounded
// before anything is sized from them.
#include <algorithm>
#include <utility>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "link/nuv_jix_lists.h"

namespace {

// Lists grow as their lines arrive; a count only reserves this much.
constexpr int32_t kReserveLimit = 1024;

// The utf8 flag comes from the caller and holds for the whole message. The converter is only used
// for lines in the link's charset, and an empty line gives an empty text without any conversion.
UnicodeString Decode(const AnsiString& bytes, bool utf8, TAnsiUnicodeConverter& converter) {
  if (bytes.empty()) return UnicodeString();
  if (utf8) return Utf8ToUnicode(bytes);
  return converter.AnsiToUnicode(bytes);
}

// Adds a line's bytes to the message's total; beyond the bound the message
// is refused.
void CountBytes(size_t& total, size_t more) {
  // The sum is tested after the addition, so a message of exactly JIX_MAX_LIST_BYTES still passes
  // and one byte more raises. Callers count a line before they parse or store it.
  total += more;
  if (total > JIX_MAX_LIST_BYTES) RaiseInvalidServerResponse(u"list too large", "");
}

// The sizes are string lengths, not memory. Name and City hold UTF-16 units, so a five-letter Name
// adds 5 although it takes 10 bytes.
size_t ClientBytes(const TJIXClientRec& c) noexcept {
  return c.ID.size() + c.Name.size() + c.Country.size() + c.City.size() + c.BandChannel.size() +
         c.Description.size();
}

// Count line with ErrorText, then Count lines each parsed by Parse into a new
// entry of Out.
template <typename TRec, typename TParse>
void ReadRecordLines(const TJIXLineSource& source, const char16_t* errorText,
                     std::vector<TRec>& out, TParse parse) {
  AnsiString line;
  source(line);
  const int32_t n = ParseCountLine(line, errorText);
  std::vector<TRec> list;
  // A large count alone cannot claim much memory: for n = 5000 room for 1024 entries is reserved,
  // and the vector grows further only as lines really arrive.
  list.reserve(static_cast<size_t>(std::min(n, kReserveLimit)));
  size_t total = 0;
  for (int32_t i = 0; i < n; ++i) {
    source(line);
    CountBytes(total, line.size());
    // The entry is created first and filled in place. If parse or the source raises, the
    // half-filled entry goes away with the local list and out keeps its old content.
    list.emplace_back();
    parse(line, list.back());
  }
  out.swap(list);
}

// Count line of notices and networks: a bad one is an invalid server
// response with Context and the line.
int32_t ReadTextCount(const TJIXLineSource& source, const char16_t* context) {
  AnsiString line;
  source(line);
  int32_t n = 0;
  // The empty test comes first, so the number parser is not given an empty buffer. Zero is
  // accepted here and leaves the caller with an empty list.
  if (line.empty() || !TryBufToInt(line.data(), line.size(), n) || n < 0 ||
      n > JIX_MAX_LIST_ENTRIES)
    RaiseInvalidServerResponse(context, line);
  return n;
}

constexpr char16_t kClientCountError[] = u"invalid number of lines at list of client";

}  // namespace

// The line is cleared before anything can raise, so after an error the caller does not see the
// text of the line before.
void TJIXBufferLineSource::NextLine(AnsiString& line) {
  line.clear();
  if (f_Pos >= f_Data.size()) RaisePeerDisconnected();
  const size_t lf = f_Data.find('\n', f_Pos);
  // A last line without its LF is a read the peer cut short.
  if (lf == AnsiString::npos) {
    // Moving to the end drops the unfinished line, so a further call raises as well instead of
    // finding the same bytes again.
    f_Pos = f_Data.size();
    RaisePeerDisconnected();
  }
  size_t len = lf - f_Pos;
  // The length test keeps the look-back inside this line; for an empty line lf - 1 would be the LF
  // of the previous line, or before the start of the data. "abc\r\n" at position 0 has lf = 4 and
  // len = 4, cut to 3.
  if (len > 0 && f_Data[lf - 1] == '\r') --len;
  // A line longer than f_MaxLen is shortened without an error, and a negative limit counts as 0.
  const size_t keep = std::min(len, static_cast<size_t>(std::max<int32_t>(f_MaxLen, 0)));
  line.assign(f_Data, f_Pos, keep);
  // The position moves past the whole line, not just the part kept, so the rest of a shortened
  // line is not taken for the next one.
  f_Pos = lf + 1;
}

void ReadClientList(const TJIXLineSource& source, TAnsiUnicodeConverter& converter, bool tlv,
                    TJIXClientsArray& out) {
  // One flag selects the parser for every line, so tagged and TLV lines cannot be mixed within a
  // message.
  ReadRecordLines(source, kClientCountError, out, [&](const AnsiString& line, TJIXClientRec& rec) {
    if (tlv)
      ParseClientTlvLine(line, converter, rec);
    else
      ParseClientTagLine(line, converter, rec);
  });
}

// Only the count line is read. The result is n default records that carry the number of clients
// but no texts, so nothing may rely on their fields.
void ReadClientCount(const TJIXLineSource& source, TJIXClientsArray& out) {
  AnsiString line;
  source(line);
  const int32_t n = ParseCountLine(line, kClientCountError);
  TJIXClientsArray list(static_cast<size_t>(n));
  out.swap(list);
}

void ReadClientChanges(const TJIXLineSource& source, TAnsiUnicodeConverter& converter,
                       const TJIXClientsArray& current, TJIXClientsArray& out) {
  AnsiString line;
  source(line);
  const int32_t n = ParseCountLine(line, kClientCountError);
  // The changes are applied to a copy, so a bad line in the middle leaves no partly changed list
  // behind. It also lets current and out be the same array.
  TJIXClientsArray work = current;
  // Texts never decode to more units than they had bytes, so the list stays
  // within what it held plus what this message brought.
  size_t total = 0;
  // The total starts with what the list already holds, so a long run of change messages cannot
  // grow it past the bound that applies to a full list.
  for (const TJIXClientRec& c : work) total += ClientBytes(c);
  for (int32_t i = 0; i < n; ++i) {
    source(line);
    CountBytes(total, line.size());
    // Lines are applied in the order they arrive, each one to the result of those before it.
    ApplyClientChangeLine(line, converter, work);
  }
  out.swap(work);
}

void ReadBlockMuteList(const TJIXLineSource& source, TAnsiUnicodeConverter& converter, bool tlv,
                       TJIXBlockMuteArray& out) {
  ReadRecordLines(source, u"invalid number of lines at list of bans", out,
                  [&](const AnsiString& line, TJIXBlockMuteRec& rec) {
                    if (tlv)
                      ParseBlockMuteTlvLine(line, converter, rec);
                    else
                      ParseBlockMuteTagLine(line, converter, rec);
                  });
}

void ReadAdminList(const TJIXLineSource& source, TAnsiUnicodeConverter& converter, bool tlv,
                   TJIXAdminsArray& out) {
  ReadRecordLines(source, u"invalid number of lines at list of admins", out,
                  [&](const AnsiString& line, TJIXAdminRec& rec) {
                    if (tlv)
                      ParseAdminTlvLine(line, converter, rec);
                    else
                      ParseAdminTagLine(line, converter, rec);
                  });
}

void ReadRightsList(const TJIXLineSource& source, TAnsiUnicodeConverter& converter, bool tlv,
                    TJIXRightsArray& out) {
  ReadRecordLines(source, u"invalid number of lines at access list", out,
                  [&](const AnsiString& line, TJIXRightRec& rec) {
                    if (tlv)
                      ParseRightTlvLine(line, converter, rec);
                    else
                      ParseRightTagLine(line, converter, rec);
                  });
}

void ReadAccessModes(const TJIXLineSource& source, TJIXModesArray& out) {
  // A mode is a plain number, so there is no charset or TLV choice, and the parser's return value
  // is stored in the new entry.
  ReadRecordLines(source, u"invalid number of lines at access mode", out,
                  [](const AnsiString& line, int32_t& mode) { mode = ParseAccessModeLine(line); });
}

void ReadNotices(const TJIXLineSource& source, TAnsiUnicodeConverter& converter, bool utf8,
                 TJIXNoticesArray& out) {
  const int32_t n = ReadTextCount(source, u"notices");
  TJIXNoticesArray list;
  list.reserve(static_cast<size_t>(std::min(n, kReserveLimit)));
  AnsiString line;
  size_t total = 0;
  for (int32_t i = 0; i < n; ++i) {
    source(line);
    CountBytes(total, line.size());
    // An empty line still becomes an entry, so the list ends with exactly n notices.
    list.push_back(Decode(line, utf8, converter));
  }
  out.swap(list);
}

void ReadNetworks(const TJIXLineSource& source, TAnsiUnicodeConverter& converter, bool utf8,
                  TJIXNetworksArray& out) {
  AnsiString line;
  source(line);
  int32_t n = 0;
  if (line.empty() || !TryBufToInt(line.data(), line.size(), n) || n < 0 ||
      n > JIX_MAX_LIST_ENTRIES)
    RaiseInvalidServerResponse(u"networks", line);
  // Unlike notices, networks need at least one entry. The count line is still at hand here, so the
  // error can carry it.
  if (n == 0) RaiseInvalidServerResponse(u"empty network list", line);
  TJIXNetworksArray list;
  list.reserve(static_cast<size_t>(std::min(n, kReserveLimit)));
  size_t total = 0;
  for (int32_t i = 0; i < n; ++i) {
    source(line);
    CountBytes(total, line.size());
    list.push_back(TJIXNetworkRec{Decode(line, utf8, converter)});
  }
  out.swap(list);
}

std::unique_ptr<TJIXMessage> ReadTextMessage(const TJIXLineSource& source,
                                             TAnsiUnicodeConverter& converter, bool utf8,
                                             const TJIXClientsArray& clients) {
  AnsiString line;
  source(line);
  int32_t n = 0;
  // A count that is unreadable or below 2 gives null instead of an error, with nothing but the
  // count line consumed. The caller must test for it.
  if (line.empty() || !TryBufToInt(line.data(), line.size(), n) || n < 2) return nullptr;
  // The count includes the sender line and the private flag line, hence the 2 added to the limit
  // for text lines. A count of 5 means the sender, three text lines and the flag.
  if (n > JIX_MAX_MESSAGE_LINES + 2) RaiseInvalidServerResponse(u"too many message lines", line);
  auto msg = std::make_unique<TJIXMessage>();
  size_t total = 0;
  source(line);
  CountBytes(total, line.size());
  msg->SenderId = line;
  // The first record with the same ID supplies name and city. They are copied, so a later change
  // of the client list does not alter the message; for an unknown sender both stay empty.
  for (const TJIXClientRec& c : clients) {
    if (c.ID == msg->SenderId) {
      msg->SenderName = c.Name;
      msg->SenderCity = c.City;
      break;
    }
  }
  for (int32_t i = 0; i < n - 2; ++i) {
    source(line);
    CountBytes(total, line.size());
    msg->AddLine(Decode(line, utf8, converter));
  }
  source(line);
  // The flag must be exactly "P" or "A". Anything else raises, and the message built so far is
  // freed with its pointer.
  if (line == "P")
    msg->IsPrivate = true;
  else if (line == "A")
    msg->IsPrivate = false;
  else
    throw EJIXErrorListFormat(u"Invalid message's private flag");
  return msg;
}

UnicodeString ChooseNetwork(const TJIXNetworksArray& networks, const UnicodeString& current,
                            const UnicodeString& wanted) {
  const auto find = [&networks](const UnicodeString& name) -> const TJIXNetworkRec* {
    // An unset name matches nothing, not even a network with an empty name, so the choice passes
    // on to the next candidate.
    if (name.empty()) return nullptr;
    for (const TJIXNetworkRec& n : networks)
      if (SameTextU(n.Name, name)) return &n;
    return nullptr;
  };
  // The current network wins while the server still lists it, then the wanted one, then the first
  // of the list. With networks A and B, no current one and C wanted, the result is A. The current
  // name is returned as passed in, the wanted one as the list spells it.
  if (find(current) != nullptr) return current;
  if (const TJIXNetworkRec* w = find(wanted)) return w->Name;
  return networks.empty() ? UnicodeString() : networks.front().Name;
}
