/*
 * Edits the client list by building a new array and swapping it in, and turns client and account
 * records into display text. The index and count checks come before any building, so a refused
 * call changes nothing. The account texts share one joining helper.
 */
#include "settings/nuv_jix_cli_types.h"

namespace {

// Two trimmed texts joined by the separator when both are present.
UnicodeString JoinTrimmed(const UnicodeString& a, const UnicodeString& b, const char16_t* separator) {
  const UnicodeString ta = TrimU(a);
  const UnicodeString tb = TrimU(b);
  // Past this test at most one text is non-empty, so the plain concatenation below yields that
  // one, or an empty text when both are blank.
  if (!ta.empty() && !tb.empty()) return ta + separator + tb;
  return ta + tb;
}

}  // namespace

TJIXClientRec& CopyClientRec(TJIXClientRec& Dest, const TJIXClientRec& Src) {
  Dest = Src;
  return Dest;
}

void FinalizeClientRec(TJIXClientRec& Rec) { Rec = TJIXClientRec(); }

void InsertClient(TJIXClientsArray& Clients, const TJIXClientRec& Rec, int32_t Index) {
  const int64_t n = static_cast<int64_t>(Clients.size());
  if (Index < 0 || Index > n) throw Exception(u"Invalid index");
  TJIXClientsArray result;
  result.reserve(Clients.size() + 1);
  result.insert(result.end(), Clients.begin(), Clients.begin() + Index);
  // Rec may refer to an element of Clients itself: the old array stays intact until the swap,
  // after the copy has been taken.
  result.push_back(Rec);
  result.insert(result.end(), Clients.begin() + Index, Clients.end());
  Clients.swap(result);
}

void DeleteClients(TJIXClientsArray& Clients, int32_t Index, int32_t Count) {
  const int64_t n = static_cast<int64_t>(Clients.size());
  if (Index < 0 || Index >= n) throw Exception(u"Invalid index");
  // Index is widened before the addition, so a large Count cannot overflow int32_t and slip past
  // the check.
  if (Count < 0 || static_cast<int64_t>(Index) + Count > n) throw Exception(u"Invalid delete count");
  TJIXClientsArray result;
  result.reserve(static_cast<size_t>(n - Count));
  result.insert(result.end(), Clients.begin(), Clients.begin() + Index);
  result.insert(result.end(), Clients.begin() + Index + Count, Clients.end());
  Clients.swap(result);
}

UnicodeString FormatClientRec(const TJIXClientRec& Rec, char16_t Delimiter) {
  const UnicodeString d(1, Delimiter);
  // An unset flag leaves its column empty but keeps its delimiter, so the columns hold their
  // positions: with a semicolon, an available, muted client without LOFlag starts AV;M;; and then
  // the channel.
  return VisibleStatusShortName(Rec.VisibleStatus) + d + (Rec.Muted ? u"M" : u"") + d +
         (Rec.LOFlag ? u"LO" : u"") + d + Rec.BandChannel + d + Rec.Description + d + Rec.Name +
         d + Rec.City + d + Rec.Country;
}

void CopyAccount(TJIXAccount& Dest, const TJIXAccount& Src) { Dest = Src; }

UnicodeString GetCityCityPart(const TJIXAccount& Account) {
  return JoinTrimmed(Account.City, Account.CityPart, u" - ");
}

UnicodeString GetBandChannel(const TJIXAccount& Account) {
  switch (Account.ClientType) {
    case TJIXClientType::CROSSLINK:
      return u"Crosslink";
    case TJIXClientType::GATEWAY:
      return TrimU(Account.BandChannel);
    case TJIXClientType::PC:
      return u"PC Only";
  }
  throw Exception(u"Unknown Account.ClientType");
}

UnicodeString GetCallsignOpname(const TJIXAccount& Account) {
  return JoinTrimmed(Account.Callsign, Account.OperatorName, u", ");
}
