/*
 * Checks inserting into and deleting from a client array, copying and formatting client records,
 * and building display texts for an account. Arrays are filled with one-character IDs, so Ids()
 * can flatten them into a string in which a wrong order or a lost element shows at once. Calls
 * expected to throw go through MessageOf(), which turns the exception into text that can be
 * compared. Larger case sets are tables walked by a loop, and each test builds its own data, so
 * order between tests does not matter.
 */
#include "settings/nuv_jix_cli_types.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TJIXClientRec Client(const char* id) {
  TJIXClientRec c;
  c.ID = id;
  c.Name = u"N" + AnsiToUnicodeRaw(id);
  return c;
}

TJIXClientsArray Five() {
  TJIXClientsArray a;
  for (const char* id : {"0", "1", "2", "3", "4"}) a.push_back(Client(id));
  return a;
}

std::string Ids(const TJIXClientsArray& a) {
  std::string ids;
  for (const auto& c : a) ids += c.ID;
  return ids;
}

// Only Exception is caught; another type passes through to the test framework. The fixed text for
// a normal return matches no expected message, so a call that fails to throw fails the comparison.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "<no exception>";
}

}  // namespace

TEST(ClientList, InsertAtEveryPlaceAndRefusedIndexes) {
  TJIXClientsArray a;
  EXPECT_EQ(MessageOf([&] { InsertClient(a, Client("x"), 1); }), "Invalid index");
  InsertClient(a, Client("b"), 0);
  InsertClient(a, Client("a"), 0);
  // Index 2 equals the size of "ab", so this appends and gives "abd". The next insert at 2 moves
  // "d" up and gives "abcd".
  InsertClient(a, Client("d"), 2);
  InsertClient(a, Client("c"), 2);
  EXPECT_EQ(Ids(a), "abcd");
  EXPECT_EQ(a[2], Client("c"));
  EXPECT_EQ(MessageOf([&] { InsertClient(a, Client("x"), -1); }), "Invalid index");
  // With four elements, 4 would still be the append position, so 5 is the first index too high.
  EXPECT_EQ(MessageOf([&] { InsertClient(a, Client("x"), 5); }), "Invalid index");
  EXPECT_EQ(Ids(a), "abcd");
}

TEST(ClientList, DeleteTable) {
  // The edge rows: {3, 3} reaches one past the five elements, {1, 2147483647} would overflow a
  // 32-bit sum of index and count, and {5, 0} shows that the index must be valid even when nothing
  // is deleted.
  const struct {
    int32_t Index;
    int32_t Count;
    const char* Result;  // nullptr: raises Error
    const char* Error;
  } rows[] = {
      {2, 3, "01", nullptr},
      {0, 0, "01234", nullptr},
      {0, 5, "", nullptr},
      {4, 1, "0123", nullptr},
      {1, 2, "034", nullptr},
      {3, 3, nullptr, "Invalid delete count"},
      {0, -1, nullptr, "Invalid delete count"},
      {1, 2147483647, nullptr, "Invalid delete count"},
      {5, 0, nullptr, "Invalid index"},
      {-1, 1, nullptr, "Invalid index"},
  };
  for (const auto& row : rows) {
    TJIXClientsArray a = Five();
    const TJIXClientsArray held = a;  // a holder of the previous array
    if (row.Result != nullptr) {
      DeleteClients(a, row.Index, row.Count);
      EXPECT_EQ(Ids(a), row.Result) << row.Index << "," << row.Count;
    } else {
      EXPECT_EQ(MessageOf([&] { DeleteClients(a, row.Index, row.Count); }), row.Error)
          << row.Index << "," << row.Count;
      EXPECT_EQ(Ids(a), "01234");
    }
    // Deleting from one array must leave an earlier copy of it unchanged, as must a refused call.
    EXPECT_EQ(Ids(held), "01234");
  }
  TJIXClientsArray empty;
  EXPECT_EQ(MessageOf([&] { DeleteClients(empty, 0, 0); }), "Invalid index");
}

TEST(ClientRec, CopyAndFinalize) {
  TJIXClientRec src = Client("7");
  src.Country = u"Country";
  src.VisibleStatus = TJIXVisibleStatus::ABSENT;
  src.Muted = src.LOFlag = src.UTF8 = true;
  src.ClientType = TJIXClientType::PC;
  TJIXClientRec dest;
  EXPECT_EQ(&CopyClientRec(dest, src), &dest);
  EXPECT_EQ(dest, src);
  FinalizeClientRec(dest);
  EXPECT_EQ(dest, TJIXClientRec());
  EXPECT_EQ(src.Country, u"Country");
}

TEST(ClientRec, FormatTable) {
  TJIXClientRec c;
  c.BandChannel = u"145.500";
  c.Description = u"desc";
  c.Name = u"CALL, Op";
  c.City = u"City";
  c.Country = u"Land";
  // Unset flags leave empty fields, so the column count stays fixed. The separator is not escaped:
  // the comma inside the name survives unchanged in the comma-separated case below.
  EXPECT_EQ(FormatClientRec(c, u';'), u"AV;;;145.500;desc;CALL, Op;City;Land");
  c.VisibleStatus = TJIXVisibleStatus::NOTAVAILABLE;
  c.Muted = true;
  EXPECT_EQ(FormatClientRec(c, u','), u"NA,M,,145.500,desc,CALL, Op,City,Land");
  c.VisibleStatus = TJIXVisibleStatus::ABSENT;
  c.LOFlag = true;
  EXPECT_EQ(FormatClientRec(c, u'|'), u"AB|M|LO|145.500|desc|CALL, Op|City|Land");
}

TEST(AccountTexts, PlaceAndNameJoinTrimmedParts) {
  const struct {
    const char16_t* A;
    const char16_t* B;
    const char16_t* Place;
    const char16_t* Name;
  } rows[] = {
      {u"", u"Part", u"Part", u"Part"},
      {u"City", u"Part", u"City - Part", u"City, Part"},
      {u"  City \t", u" Part ", u"City - Part", u"City, Part"},
      {u"City", u"   ", u"City", u"City"},
      {u"", u"", u"", u""},
  };
  for (const auto& row : rows) {
    TJIXAccount a;
    a.City = a.Callsign = row.A;
    a.CityPart = a.OperatorName = row.B;
    EXPECT_EQ(GetCityCityPart(a), row.Place);
    EXPECT_EQ(GetCallsignOpname(a), row.Name);
  }
}

TEST(AccountTexts, BandChannelByClientType) {
  TJIXAccount a;
  a.BandChannel = u" 145.500 FM ";
  // BandChannel is ignored for CROSSLINK and PC, which give fixed texts, and is used, trimmed, for
  // GATEWAY.
  a.ClientType = TJIXClientType::CROSSLINK;
  EXPECT_EQ(GetBandChannel(a), u"Crosslink");
  a.ClientType = TJIXClientType::GATEWAY;
  EXPECT_EQ(GetBandChannel(a), u"145.500 FM");
  a.ClientType = TJIXClientType::PC;
  EXPECT_EQ(GetBandChannel(a), u"PC Only");
  a.BandChannel.clear();
  a.ClientType = TJIXClientType::GATEWAY;
  EXPECT_EQ(GetBandChannel(a), u"");
  a.ClientType = static_cast<TJIXClientType>(3);
  EXPECT_EQ(MessageOf([&] { (void)GetBandChannel(a); }), "Unknown Account.ClientType");
}

TEST(AccountTexts, CopyAccountTakesEveryField) {
  TJIXAccount src;
  // Each text differs, so a skipped or swapped field breaks the final comparison.
  src.Callsign = u"1";
  src.OperatorName = u"2";
  src.EMailAddress = u"3";
  src.City = u"4";
  src.CityPart = u"5";
  src.Country = u"6";
  src.Password = u"7";
  src.DynamicPassword = u"8";
  src.Description = u"9";
  src.BandChannel = u"10";
  src.CharsetName = u"11";
  src.ClientType = TJIXClientType::GATEWAY;
  TJIXAccount dest;
  CopyAccount(dest, src);
  EXPECT_EQ(dest, src);
}
