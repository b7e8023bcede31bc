// labels: unit
// The server's list messages: every record-line form with its errors, the
// client change lines, the whole-message readers with their bounds, incoming
// text messages and the choice of the network.
#include <gtest/gtest.h>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "link/nuv_jix_exception.h"
#include "link/nuv_jix_lists.h"
#include "link/nuv_jix_tags.h"

namespace {

using VS = TJIXVisibleStatus;
using CT = TJIXClientType;

// Each test gets its own fixture object, and so its own converter, because the framework builds a
// new one for every TEST_F. In ISO-8859-1 the single byte E4 is U+00E4, while UTF-8 needs C3 A4
// for it. The tests use this pair to tell which charset a parser applied.
class ListsTest : public ::testing::Test {
 protected:
  ListsTest() { latin.SetCharset(u"ISO-8859-1"); }

  // The message text of the exception F raises, or "no error".
  template <typename F>
  static UnicodeString ErrorOf(F f) {
    // Only protocol errors become text. An exception that does not derive from
    // EJIXErrorJIXProtocol leaves the helper and fails the test, so a wrong error class cannot
    // pass as a wrong message.
    try {
      f();
    } catch (const EJIXErrorJIXProtocol& e) {
      return e.Message();
    }
    return u"no error";
  }

  TAnsiUnicodeConverter latin;
};

// Many error messages quote the received line, so expected texts are built by widening the raw
// bytes here and not through the link charset.
UnicodeString W(const AnsiString& s) { return AnsiToUnicodeRaw(s); }

// ---------------------------------------------------------------------------

TEST_F(ListsTest, ClientTagForm) {
  TJIXClientRec r;
  // The lone "<" in DS belongs to the value, since only the matching closing tag ends it. The
  // unknown ZZ element is skipped without error. No CL is sent, so GATEWAY comes from the band
  // text "2m".
  ParseClientTagLine("<ID>12</ID><ON>DL1ABC M\xFCller</ON><NN>Germany</NN><CT>Berlin</CT>"
                     "<DS>a<b</DS><BC>2m</BC><S>6</S><M>1</M><ZZ>skipped</ZZ>",
                     latin, r);
  EXPECT_EQ(r.ID, "12");
  EXPECT_EQ(r.Name, u"DL1ABC M\u00FCller");
  EXPECT_EQ(r.Country, u"Germany");
  EXPECT_EQ(r.City, u"Berlin");
  EXPECT_EQ(r.Description, u"a<b");
  EXPECT_EQ(r.BandChannel, u"2m");
  EXPECT_EQ(r.ClientType, CT::GATEWAY);
  EXPECT_EQ(r.VisibleStatus, VS::NOTAVAILABLE);
  EXPECT_TRUE(r.LOFlag);
  EXPECT_TRUE(r.Muted);
  EXPECT_FALSE(r.UTF8);

  // A later BC or CL overrides the client type of an earlier one.
  ParseClientTagLine("<BC>Crosslink</BC>", latin, r);
  EXPECT_EQ(r.ClientType, CT::CROSSLINK);
  ParseClientTagLine("<BC>Crosslink</BC><CL>2</CL>", latin, r);
  EXPECT_EQ(r.ClientType, CT::PC);
  // CL 1 alone would give GATEWAY. The BC after it turns the type into PC, so the order within the
  // line decides and neither tag has fixed priority.
  ParseClientTagLine("<CL>1</CL><BC>PC Only</BC>", latin, r);
  EXPECT_EQ(r.ClientType, CT::PC);
  // An empty line is valid and yields a default record. As r still holds the PC client from the
  // call before, this also shows that the parser clears the record first.
  ParseClientTagLine("", latin, r);
  EXPECT_EQ(r, TJIXClientRec());
}

TEST_F(ListsTest, ClientTagFormValues) {
  // An empty value counts as 0, and a value that is neither 0 nor 1 ends up as PC, even when it is
  // no number.
  const struct {
    const char* cl;
    CT type;
  } cls[] = {{"", CT::CROSSLINK}, {"0", CT::CROSSLINK}, {"1", CT::GATEWAY}, {"2", CT::PC}, {"x", CT::PC}};
  for (const auto& c : cls) {
    TJIXClientRec r;
    ParseClientTagLine(AnsiString("<CL>") + c.cl + "</CL>", latin, r);
    EXPECT_EQ(r.ClientType, c.type) << c.cl;
  }
  // "00" is not muted, so the value is not simply compared with the text "0". Text that is no
  // number, such as "x" or "ab", means muted.
  const struct {
    const char* m;
    bool muted;
  } ms[] = {{"", false}, {"0", false}, {"1", true}, {"x", true}, {"00", false}, {"12", true}, {"ab", true}};
  for (const auto& c : ms) {
    TJIXClientRec r;
    ParseClientTagLine(AnsiString("<M>") + c.m + "</M>", latin, r);
    EXPECT_EQ(r.Muted, c.muted) << c.m;
  }
  // The S value is a code and not a set of bits: 5 and 6 repeat the states of 0 and 1 with LOFlag
  // set. Other values, here 3, 7 and "01", fall back to ABSENT with LOFlag. "01" shows that the
  // text must match exactly and is not read as the number 1.
  const struct {
    const char* s;
    VS vs;
    bool lo;
  } ss[] = {{"", VS::AVAILABLE, false},     {"0", VS::AVAILABLE, false}, {"1", VS::NOTAVAILABLE, false},
            {"2", VS::ABSENT, false},       {"5", VS::AVAILABLE, true},  {"6", VS::NOTAVAILABLE, true},
            {"3", VS::ABSENT, true},        {"7", VS::ABSENT, true},     {"01", VS::ABSENT, true}};
  for (const auto& c : ss) {
    TJIXClientRec r;
    ParseClientTagLine(AnsiString("<S>") + c.s + "</S>", latin, r);
    EXPECT_EQ(r.VisibleStatus, c.vs) << c.s;
    EXPECT_EQ(r.LOFlag, c.lo) << c.s;
  }
  TJIXClientRec r;
  ParseClientTagLine("<DS></DS>", latin, r);
  EXPECT_TRUE(r.Description.empty());
}

TEST_F(ListsTest, ClientTagFormErrors) {
  // In order: text before the first tag, a missing closing tag, a trailing blank, an unfinished
  // tag name, a closing tag in the wrong case, and a name too long to be accepted although its
  // closing tag matches.
  for (const char* line : {"x<ID>1</ID>", "<ID>1", "<ID>1</ID> ", "<ID", "<ID>1</ID><ON>x</on>",
                           "<AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA>1</AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA>"}) {
    TJIXClientRec r;
    EXPECT_EQ(ErrorOf([&] { ParseClientTagLine(line, latin, r); }),
              u"Unknown client list format: tag: " + W(line));
  }
}

TEST_F(ListsTest, ClientTlvForm) {
  TJIXClientRec r;
  // The line starts with two hex digits. In the first, 8 flags UTF-8 and the low bits give the
  // client type, here 0 for CROSSLINK. In the second, the low two bits give the visible status,
  // here 1 for NOTAVAILABLE, and the upper two carry Muted and LOFlag. The elements follow.
  ParseClientTlvLine("81" + MakeTlv('2', "\xC3\xA4") + MakeTlv('3', "70cm") + MakeTlv('4', "d") +
                         MakeTlv('5', "DE") + MakeTlv('6', "B") + MakeTlv('8', "\x01\xFF") +
                         MakeTlv('9', "skipped"),
                     latin, r);
  EXPECT_EQ(r.Name, u"\u00E4");
  EXPECT_EQ(r.BandChannel, u"70cm");
  EXPECT_EQ(r.Description, u"d");
  EXPECT_EQ(r.Country, u"DE");
  EXPECT_EQ(r.City, u"B");
  // The ID stays as raw bytes even in a UTF-8 line. 01 FF is not valid UTF-8 and would not survive
  // a conversion.
  EXPECT_EQ(r.ID, "\x01\xFF");
  EXPECT_TRUE(r.UTF8);
  EXPECT_EQ(r.VisibleStatus, VS::NOTAVAILABLE);
  EXPECT_FALSE(r.Muted);
  EXPECT_FALSE(r.LOFlag);
  EXPECT_EQ(r.ClientType, CT::CROSSLINK);

  ParseClientTlvLine("2c" + MakeTlv('2', "\xE4"), latin, r);  // lower-case hex, link charset
  EXPECT_EQ(r.Name, u"\u00E4");
  // The digit c is 1100 in binary: status 0 with both upper bits set, hence AVAILABLE together
  // with Muted and LOFlag. The leading 2 is PC without the UTF-8 flag.
  EXPECT_EQ(r.VisibleStatus, VS::AVAILABLE);
  EXPECT_TRUE(r.LOFlag);
  EXPECT_TRUE(r.Muted);
  EXPECT_EQ(r.ClientType, CT::PC);
  EXPECT_FALSE(r.UTF8);
  // The element "200" is type 2 with length 00. The literal is split only to set the status digits
  // 12, GATEWAY and ABSENT, apart from it.
  ParseClientTlvLine("12" "200", latin, r);  // an element with an empty value
  EXPECT_EQ(r.ClientType, CT::GATEWAY);
  EXPECT_EQ(r.VisibleStatus, VS::ABSENT);

  // An element is a type character, a hex length and the value, so "205ab" claims five characters
  // where two remain. From 80 on, the length prefix gives the number of length bytes that follow:
  // 81 7F announces 127 characters, one more than the 126 supplied. "3F" has a bad type and a bad
  // status, and the status is reported, so it is checked first. A tail too short to hold type and
  // length gets the unprefixed error.
  const struct {
    AnsiString line;
    const char16_t* word;  // null: the unprefixed format error
  } bad[] = {
      {"", u"Invalid 1st nibble of Status"},
      {"0", u"Invalid 2nd nibble of Status"},
      {"G0", u"Invalid 1st nibble of Status"},
      {"0G", u"Invalid 2nd nibble of Status"},
      {"3F", u"Invalid visible status"},
      {"30", u"Invalid client type"},
      {"00" "205ab", u"Invalid TLV"},             // longer than the rest
      {"00" "2ZZab", u"Invalid TLV"},             // prefix is no hex
      {"00" "28A0000000000", u"Invalid TLV"},     // more than four length bytes
      {"00" "284FFFFFFFFab", u"Invalid TLV"},     // a 4 GiB value in a short line
      {"00" "2817F" + AnsiString(126, 'x'), u"Invalid TLV"},
      {"00" + MakeTlv('2', "ab") + "x", nullptr},
      {"00" + MakeTlv('2', "ab") + "2F", nullptr},
  };
  for (const auto& c : bad) {
    const UnicodeString expected =
        c.word ? u"Unknown client list format: " + UnicodeString(c.word) + u": " + W(c.line)
               : UnicodeString(u"Invalid format client line");
    EXPECT_EQ(ErrorOf([&] { ParseClientTlvLine(c.line, latin, r); }), expected) << c.line;
  }
}

// Five clients with IDs "0" .. "4".
TJIXClientsArray FiveClients() {
  // The ID equals the index, so a list's order can be read from its IDs. Each call builds a fresh
  // list, which lets tests compare a list against an untouched one after a failed operation.
  TJIXClientsArray list;
  for (int i = 0; i < 5; ++i) {
    TJIXClientRec c;
    c.ID = IntToStrA(i);
    c.Name = u"Name" + IntToStrU(i);
    c.City = u"City";
    list.push_back(c);
  }
  return list;
}

// Joins the IDs in list order, so that one string comparison checks count, membership and order at
// once.
AnsiString Ids(const TJIXClientsArray& list) {
  AnsiString s;
  for (const auto& c : list) s += c.ID;
  return s;
}

TEST_F(ListsTest, ClientChangeLines) {
  const AnsiString tlv = "10" + MakeTlv('8', "N") + MakeTlv('2', "New");
  // A change line is a four-digit index, a command character and its argument. "0003-2" removes
  // entries 3 and 4 and leaves "012". "+" inserts before the index, and an index equal to the
  // size, 5 here, appends. "*" and "=" change an entry in place, so the order stays.
  const struct {
    AnsiString line;
    const char* ids;  // the IDs afterwards
  } ok[] = {
      {"0003-2", "012"},    {"0002-0", "01234"},    {"0000-5", ""},
      {"0005+" + tlv, "01234N"}, {"0000+" + tlv, "N01234"}, {"0002+" + tlv, "01N234"},
      {"0001*01", "01234"}, {"0003=05", "01234"},
  };
  for (const auto& c : ok) {
    TJIXClientsArray list = FiveClients();
    ApplyClientChangeLine(c.line, latin, list);
    EXPECT_EQ(Ids(list), c.ids) << c.line;
  }

  TJIXClientsArray list = FiveClients();
  // 2 is PC, and D is 1101 in binary: status 1, NOTAVAILABLE, plus the two flag bits. "*" touches
  // nothing but what these digits hold, so the name stays.
  ApplyClientChangeLine("0001*2D", latin, list);
  EXPECT_EQ(list[1].VisibleStatus, VS::NOTAVAILABLE);
  EXPECT_TRUE(list[1].LOFlag);
  EXPECT_TRUE(list[1].Muted);
  EXPECT_EQ(list[1].ClientType, CT::PC);
  EXPECT_EQ(list[1].Name, u"Name1");
  // "=" takes the status and every field the line carries, keeps the rest.
  ApplyClientChangeLine("0004=81" + MakeTlv('2', "\xC3\xB6"), latin, list);
  EXPECT_EQ(list[4].Name, u"\u00F6");
  EXPECT_EQ(list[4].ID, "4");
  EXPECT_EQ(list[4].City, u"City");
  EXPECT_TRUE(list[4].UTF8);
  EXPECT_EQ(list[4].VisibleStatus, VS::NOTAVAILABLE);

  // Insertion accepts index 5 in a list of five, but "*", "=" and "-" need an existing entry, so
  // "0005-0" fails even with nothing to delete. "0003-3" would run to entry 5, past the last one.
  // "-1" is a readable number and is refused for its range, while "x" is refused as no number; the
  // two messages differ.
  const struct {
    AnsiString line;
    UnicodeString error;
  } bad[] = {
      {"00*", u"Unknown client list format: Wrong length: 00*"},
      {"0000*", u"Unknown client list format: Wrong length: 0000*"},
      {"0000*0", u"Unknown client list format: Wrong length: 0000*0"},
      {"000G-1", u"Unknown client list format: Wrong index: 000G-1"},
      {"0005*01", u"Unknown client list format: Wrong index: 0005*01"},
      {"0005=00", u"Unknown client list format: Wrong index: 0005=00"},
      {"0003-x", u"Unknown client list format: Wrong delete count: 0003-x"},
      {"0003-", u"Unknown client list format: Wrong delete count: 0003-"},
      {"0001?x", u"Unknown client list format: Wrong command: 0001?x"},
      {"0001*3F", u"Unknown client list format: Invalid visible status: 0001*3F"},
      {"0001+30", u"Unknown client list format: Invalid client type: 0001+30"},
      {"0001+00205ab", u"Unknown client list format: Invalid TLV: 0001+00205ab"},
      {"0001=00x", u"Invalid format client line"},
      {"0006+00", u"Invalid index"},
      {"0005-0", u"Invalid index"},
      {"0003-3", u"Invalid delete count"},
      {"0000--1", u"Invalid delete count"},
  };
  for (const auto& c : bad) {
    TJIXClientsArray l = FiveClients();
    EXPECT_EQ(ErrorOf([&] { ApplyClientChangeLine(c.line, latin, l); }), c.error) << c.line;
    // A failed line must leave the list untouched. "0001=00x" tests this best: its status digits
    // are valid and only the tail is broken, so nothing may be stored before the whole line has
    // been parsed.
    EXPECT_EQ(l, FiveClients()) << c.line;
  }
}

TEST_F(ListsTest, BlockMuteTagForm) {
  // With ON filled, CM gives the type, and the unreadable "x" becomes 0. With ON empty, the type
  // follows BC instead: "2m" gives 1 in spite of CM 0, and "PC Only" gives 2. CM then supplies the
  // name, as "Old" does, but a CM of 0 leaves the name empty.
  const struct {
    const char* line;
    const char16_t* name;
    uint8_t type;
  } cases[] = {
      {"<AI>r\xE4</AI><NN>DE</NN><CT>Berlin</CT><BC>2m</BC><CM>2</CM><ON>Name</ON><ID>9</ID>", u"Name", 2},
      {"<AI>r\xE4</AI><NN>DE</NN><CT>Berlin</CT><BC>2m</BC><CM>0</CM><ON></ON><ID>9</ID>", u"", 1},
      {"<AI>r\xE4</AI><NN>DE</NN><CT>Berlin</CT><BC>PC Only</BC><CM>Old</CM><ON></ON><ID>9</ID>", u"Old", 2},
      {"<AI>r\xE4</AI><NN>DE</NN><CT>Berlin</CT><BC>2m</BC><CM>x</CM><ON>Name</ON><ID>9</ID>", u"Name", 0},
  };
  for (const auto& c : cases) {
    TJIXBlockMuteRec r;
    ParseBlockMuteTagLine(c.line, latin, r);
    EXPECT_EQ(r.AI, u"r\u00E4") << c.line;
    EXPECT_EQ(r.Country, u"DE");
    EXPECT_EQ(r.City, u"Berlin");
    EXPECT_EQ(r.ID, "9");
    EXPECT_EQ(r.Name, c.name) << c.line;
    EXPECT_EQ(r.ClientType, c.type) << c.line;
  }
  // Unlike client lines, this form has a fixed order: AI, NN, CT, BC, CM, ON, ID. The message
  // names the first tag that is not where it must be, so a CT directly after AI is reported as a
  // missing NN.
  const struct {
    const char* line;
    const char16_t* error;
  } bad[] = {
      {"", u"Unknown bans/mutes list format: tag <AI> not in place"},
      {"<AI>x", u"Unknown bans/mutes list format: tag </AI> not found"},
      {"<AI></AI><CT></CT>", u"Unknown bans/mutes list format: tag <NN> not in place"},
      {"<AI></AI><NN></NN><CT>x", u"Unknown bans/mutes list format: tag </CT> not found"},
      {"<AI></AI><NN></NN><CT></CT><BC></BC><CM></CM><ON></ON>",
       u"Unknown bans/mutes list format: tag <ID> not in place"},
      {"<AI></AI><NN></NN><CT></CT><BC></BC><CM></CM><ON></ON><ID>",
       u"Unknown bans/mutes list format: tag </ID> not found"},
  };
  for (const auto& c : bad) {
    TJIXBlockMuteRec r;
    EXPECT_EQ(ErrorOf([&] { ParseBlockMuteTagLine(c.line, latin, r); }), c.error) << c.line;
  }
}

TEST_F(ListsTest, BlockMuteTlvForm) {
  TJIXBlockMuteRec r;
  // The two leading digits differ from those of client lines: the first is the charset flag, with
  // 1 for UTF-8, and the second is the client type.
  ParseBlockMuteTlvLine("12" + MakeTlv('2', "\xC3\xA4") + MakeTlv('3', "2m") + MakeTlv('5', "DE") +
                            MakeTlv('6', "B") + MakeTlv('8', "77") + MakeTlv('9', "\xE4"),
                        latin, r);
  EXPECT_EQ(r.Name, u"\u00E4");
  EXPECT_EQ(r.BandChannel, u"2m");
  EXPECT_EQ(r.Country, u"DE");
  EXPECT_EQ(r.City, u"B");
  EXPECT_EQ(r.ID, "77");
  EXPECT_EQ(r.ClientType, 2);
  EXPECT_EQ(r.AI, u"\u00E4");  // element 9 in the link charset
  // The charset flag is 0 here, so the name is read in the link charset, yet element A is still
  // UTF-8. Elements 9 and A have fixed charsets that the flag does not change.
  ParseBlockMuteTlvLine("00" + MakeTlv('9', "\xE4") + MakeTlv('A', "\xC3\xB6") + MakeTlv('2', "\xE4"), latin, r);
  EXPECT_EQ(r.AI, u"\u00F6");  // element A wins, in UTF-8
  EXPECT_EQ(r.Name, u"\u00E4");
  EXPECT_EQ(r.ClientType, 0);

  // "2000" and "0300" are four characters long, enough to pass the length check and reach the
  // tests of the flag and the type. The flag may be 0 or 1, and type 3 is out of range.
  const struct {
    AnsiString line;
    UnicodeString error;
  } bad[] = {
      {"0", u"Unknown bans/mutes list format: wrong length"},
      {"001", u"Unknown bans/mutes list format: wrong length"},
      {"2000", u"Unknown bans/mutes list format: wrong charset flag"},
      {"0300", u"Unknown bans/mutes list format: wrong client type"},
      {"00205ab", u"Unknown bans/mutes list format: Invalid TLV: \"00205ab\""},
      {"002ZZab", u"Unknown bans/mutes list format: Invalid TLV: \"002ZZab\""},
      {"00" + MakeTlv('2', "ab") + "2", u"Unknown bans/mutes list format: Invalid TLV: \"002" "02ab2\""},
  };
  for (const auto& c : bad)
    EXPECT_EQ(ErrorOf([&] { ParseBlockMuteTlvLine(c.line, latin, r); }), c.error) << c.line;
}

TEST_F(ListsTest, AdminForms) {
  TJIXAdminRec r;
  ParseAdminTagLine("<NN>DE</NN><CT>B\xE4</CT><BC>2m</BC><CM>1</CM><ON>Op</ON><ID>5</ID>", latin, r);
  EXPECT_EQ(r, (TJIXAdminRec{u"DE", u"B\u00E4", u"2m", u"Op", "5", 1}));
  // Elements may come in any order, here 2, 8, 6. Country and band were filled by the tag line
  // before and are expected empty now, so the parser has to reset the record.
  ParseAdminTlvLine("02" + MakeTlv('2', "Op") + MakeTlv('8', "6") + MakeTlv('6', "\xE4"), latin, r);
  EXPECT_EQ(r, (TJIXAdminRec{u"", u"\u00E4", u"", u"Op", "6", 2}));
  ParseAdminTlvLine("11" + MakeTlv('6', "\xC3\xA4"), latin, r);
  EXPECT_EQ(r.City, u"\u00E4");
  // CM "3" is out of range and "11" has one digit too many. Every failure of an admin line gives
  // the same text, without the line or the cause.
  for (const AnsiString& line : {AnsiString(""), AnsiString("<NN>DE</NN><CT></CT><BC></BC><CM>3</CM><ON></ON><ID></ID>"),
                                 AnsiString("<NN>DE</NN><CT></CT><BC></BC><CM>11</CM><ON></ON><ID></ID>"),
                                 AnsiString("<NN>DE</NN><BC></BC>"),
                                 AnsiString("<NN>DE</NN><CT></CT><BC></BC><CM>1</CM><ON></ON><ID>")}) {
    EXPECT_EQ(ErrorOf([&] { ParseAdminTagLine(line, latin, r); }), u"Unknown admins list format") << line;
  }
  // "00" is a complete pair of leading digits, but with no element after it the line is refused.
  for (const AnsiString& line : {AnsiString("00"), AnsiString("2000"), AnsiString("0300"), AnsiString("00205ab"),
                                 AnsiString("00" "2ZZab")}) {
    EXPECT_EQ(ErrorOf([&] { ParseAdminTlvLine(line, latin, r); }), u"Unknown admins list format") << line;
  }
}

TEST_F(ListsTest, AccessListForms) {
  TJIXRightRec r;
  // The sense of AI is reversed in the tag form: 0 sets the flag and 1 clears it. In the TLV form
  // below, the second digit 1 sets it.
  ParseRightTagLine("<AI>0</AI><NN>DE</NN><CT>B</CT><BC>2m</BC><ON>Op</ON><ID>5</ID>", latin, r);
  EXPECT_EQ(r, (TJIXRightRec{true, u"DE", u"B", u"2m", u"Op", "5"}));
  ParseRightTagLine("<AI>1</AI><NN></NN><CT></CT><BC></BC><ON></ON><ID></ID>", latin, r);
  EXPECT_FALSE(r.AI);
  // In access list lines the ID is element 0. Element 8, which holds the ID in the other TLV
  // lines, is ignored here.
  ParseRightTlvLine("01" + MakeTlv('0', "id") + MakeTlv('8', "not the id") + MakeTlv('2', "\xE4"), latin, r);
  EXPECT_EQ(r, (TJIXRightRec{true, u"", u"", u"", u"\u00E4", "id"}));
  ParseRightTlvLine("10" + MakeTlv('3', "\xC3\xA4"), latin, r);
  EXPECT_EQ(r.BandChannel, u"\u00E4");
  // AI must be exactly 0 or 1, so an empty value is an error and not a default. The last line
  // lacks ON.
  for (const AnsiString& line : {AnsiString("<AI>2</AI><NN></NN><CT></CT><BC></BC><ON></ON><ID></ID>"),
                                 AnsiString("<AI></AI><NN></NN><CT></CT><BC></BC><ON></ON><ID></ID>"),
                                 AnsiString("<AI>0</AI><NN></NN><CT></CT><BC></BC><ID></ID>")}) {
    EXPECT_EQ(ErrorOf([&] { ParseRightTagLine(line, latin, r); }), u"Unknown access list format") << line;
  }
  for (const AnsiString& line : {AnsiString("01"), AnsiString("2100"), AnsiString("0200"), AnsiString("01" "005ab")}) {
    EXPECT_EQ(ErrorOf([&] { ParseRightTlvLine(line, latin, r); }), u"Unknown access list format") << line;
  }
}

// ---------------------------------------------------------------------------
// Whole messages.

TEST_F(ListsTest, BufferLineSource) {
  // CR LF and a bare LF both end a line, and neither is part of the text. Two LF in a row give an
  // empty line, not the end of the data.
  TJIXBufferLineSource src("one\r\ntwo\n\nlast-without-lf", 3);
  AnsiString line;
  src.NextLine(line);
  EXPECT_EQ(line, "one");
  src.NextLine(line);
  EXPECT_EQ(line, "two");
  src.NextLine(line);
  EXPECT_EQ(line, "");
  // Text without a final LF is never returned, because the rest of the line may have been lost.
  // The attempt still uses it up, so the source is at its end and further reads throw again.
  EXPECT_THROW(src.NextLine(line), EJIXErrorPeerDisconnected);
  EXPECT_TRUE(src.AtEnd());
  EXPECT_THROW(src.NextLine(line), EJIXErrorPeerDisconnected);
  // An overlong line is cut at the limit and its remainder dropped up to the LF. Otherwise the
  // rest would come back as a line of its own and shift the ones after it.
  TJIXBufferLineSource longLine(AnsiString(20000, 'x') + "\nnext\n");
  longLine.NextLine(line);
  EXPECT_EQ(line.size(), static_cast<size_t>(JIX_MAX_LINE_LENGTH));
  longLine.NextLine(line);
  EXPECT_EQ(line, "next");
}

TEST_F(ListsTest, ClientListMessages) {
  // The list starts filled, so the checks below also prove that a message replaces the old
  // contents and does not add to them.
  TJIXClientsArray out = FiveClients();
  {
    TJIXBufferLineSource src("2\r\n<ID>a</ID>\r\n<ID>b</ID>\r\n");
    ReadClientList(src.Source(), latin, false, out);
    EXPECT_EQ(Ids(out), "ab");
  }
  {
    // The third argument selects the line form: true for TLV, false for tags.
    TJIXBufferLineSource src("1\n00" + MakeTlv('8', "c") + "\n");
    ReadClientList(src.Source(), latin, true, out);
    EXPECT_EQ(Ids(out), "c");
  }
  {
    TJIXBufferLineSource src("0\n");
    ReadClientList(src.Source(), latin, false, out);
    EXPECT_TRUE(out.empty());
  }
  {
    // Only the count is read. The list gets that many default records.
    TJIXBufferLineSource src("3\n");
    ReadClientCount(src.Source(), out);
    EXPECT_EQ(out.size(), 3u);
    EXPECT_EQ(out[2], TJIXClientRec());
  }
  {
    const TJIXClientsArray current = FiveClients();
    // The lines act one after the other on a copy: deleting two entries at 3 gives "012", then
    // inserting at 0 gives "N012". The current list must stay as it is.
    TJIXBufferLineSource src("2\n0003-2\n0000+00" + MakeTlv('8', "N") + "\n");
    ReadClientChanges(src.Source(), latin, current, out);
    EXPECT_EQ(Ids(out), "N012");
    EXPECT_EQ(current, FiveClients());
    // Out may be the current list itself.
    TJIXBufferLineSource again("1\n0000-1\n");
    ReadClientChanges(again.Source(), latin, out, out);
    EXPECT_EQ(Ids(out), "012");
  }
  // Broken messages leave the list as it was.
  const struct {
    AnsiString data;
    UnicodeString error;
  } bad[] = {
      {"x\n", u"invalid number of lines at list of client"},
      {"-1\n", u"invalid number of lines at list of client"},
      {"65537\n", u"invalid number of lines at list of client"},
      {"\n", u"invalid number of lines at list of client"},
      {"2\n<ID>a</ID>\n", u"Peer disconnected"},
      {"1\n<ID>a</ID>", u"Peer disconnected"},
      {"1\n<ID>a\n", u"Unknown client list format: tag: <ID>a"},
  };
  for (const auto& c : bad) {
    TJIXClientsArray l = FiveClients();
    UnicodeString error;
    // ErrorOf is not used because two cases expect "Peer disconnected". Catching the base class
    // EJIXError covers these and the protocol errors alike.
    try {
      TJIXBufferLineSource src(c.data);
      ReadClientList(src.Source(), latin, false, l);
    } catch (const EJIXError& e) {
      error = e.Message();
    }
    EXPECT_EQ(error, c.error) << c.data;
    EXPECT_EQ(l, FiveClients()) << c.data;
  }
  TJIXBufferLineSource count("70000\n");
  EXPECT_EQ(ErrorOf([&] { ReadClientCount(count.Source(), out); }), u"invalid number of lines at list of client");
  TJIXBufferLineSource changes("1\n0000*3F\n");
  TJIXClientsArray l = FiveClients();
  EXPECT_EQ(ErrorOf([&] { ReadClientChanges(changes.Source(), latin, FiveClients(), l); }),
            u"Unknown client list format: Invalid visible status: 0000*3F");
  EXPECT_EQ(l, FiveClients());
}

TEST_F(ListsTest, ListSizeIsBounded) {
  // A count within bounds whose lines add up past the list bound is refused
  // before it is all held.
  AnsiString data = "1100\n";
  // 1100 lines of 16000 bytes make 17.6 million bytes, past the list bound, although the count
  // alone is acceptable.
  const AnsiString notice(16000, 'n');
  for (int i = 0; i < 1100; ++i) data += notice + "\n";
  TJIXNoticesArray out{u"old"};
  TJIXBufferLineSource src(data);
  EXPECT_EQ(ErrorOf([&] { ReadNotices(src.Source(), latin, false, out); }),
            u"Invalid server response: list too large");
  EXPECT_EQ(out, TJIXNoticesArray{u"old"});

  // Client changes cannot grow the list past it either, over many messages.
  TJIXClientsArray clients;
  // Each change inserts a client with a name of 16000 characters, so a message adds 1.6 million.
  // The list is carried from message to message, and the bound must count what it already holds,
  // not just the new lines.
  const AnsiString big = "0000+00" + MakeTlv('2', AnsiString(16000, 'x'));
  UnicodeString error = u"no error";
  for (int m = 0; m < 20 && error == u"no error"; ++m) {
    AnsiString msg = "100\n";
    for (int i = 0; i < 100; ++i) msg += big + "\n";
    TJIXBufferLineSource s(msg);
    error = ErrorOf([&] { ReadClientChanges(s.Source(), latin, clients, clients); });
  }
  EXPECT_EQ(error, u"Invalid server response: list too large");
  // The message that failed must not have changed the list, so what is left still fits the bound.
  EXPECT_LE(clients.size() * 16000, JIX_MAX_LIST_BYTES);
}

TEST_F(ListsTest, OtherListMessages) {
  {
    TJIXBlockMuteArray out;
    TJIXBufferLineSource src("1\n<AI></AI><NN></NN><CT></CT><BC></BC><CM>1</CM><ON>x</ON><ID>1</ID>\n");
    ReadBlockMuteList(src.Source(), latin, false, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Name, u"x");
    TJIXBufferLineSource tlv("1\n00" + MakeTlv('2', "y") + "\n");
    ReadBlockMuteList(tlv.Source(), latin, true, out);
    EXPECT_EQ(out[0].Name, u"y");
    TJIXBufferLineSource bad("z\n");
    EXPECT_EQ(ErrorOf([&] { ReadBlockMuteList(bad.Source(), latin, true, out); }),
              u"invalid number of lines at list of bans");
  }
  {
    TJIXAdminsArray out;
    TJIXBufferLineSource src("1\n01" + MakeTlv('8', "7") + "\n");
    ReadAdminList(src.Source(), latin, true, out);
    EXPECT_EQ(out[0].ID, "7");
    TJIXBufferLineSource bad("-2\n");
    EXPECT_EQ(ErrorOf([&] { ReadAdminList(bad.Source(), latin, false, out); }),
              u"invalid number of lines at list of admins");
  }
  {
    TJIXRightsArray out;
    TJIXBufferLineSource src("1\n<AI>1</AI><NN></NN><CT></CT><BC></BC><ON></ON><ID>3</ID>\n");
    ReadRightsList(src.Source(), latin, false, out);
    EXPECT_EQ(out[0].ID, "3");
    TJIXBufferLineSource bad("q\n");
    EXPECT_EQ(ErrorOf([&] { ReadRightsList(bad.Source(), latin, false, out); }),
              u"invalid number of lines at access list");
  }
  {
    TJIXModesArray out;
    // Negative modes and leading blanks are accepted. 9999999999 does not fit into 32 bits and is
    // refused, not cut down.
    TJIXBufferLineSource src("3\n5\n-7\n 12\n");
    ReadAccessModes(src.Source(), out);
    EXPECT_EQ(out, (TJIXModesArray{5, -7, 12}));
    TJIXBufferLineSource badMode("1\n9999999999\n");
    EXPECT_EQ(ErrorOf([&] { ReadAccessModes(badMode.Source(), out); }), u"invalid access mode(s)");
    TJIXBufferLineSource badCount("y\n");
    EXPECT_EQ(ErrorOf([&] { ReadAccessModes(badCount.Source(), out); }), u"invalid number of lines at access mode");
    EXPECT_EQ(out, (TJIXModesArray{5, -7, 12}));
  }
  {
    TJIXNoticesArray out;
    // The count decides how many lines are read, so the blank second line is a notice of its own
    // with empty text.
    TJIXBufferLineSource src("2\nn\xE4\n\n");
    ReadNotices(src.Source(), latin, false, out);
    EXPECT_EQ(out, (TJIXNoticesArray{u"n\u00E4", u""}));
    TJIXBufferLineSource utf8("1\nn\xC3\xA4\n");
    ReadNotices(utf8.Source(), latin, true, out);
    EXPECT_EQ(out, (TJIXNoticesArray{u"n\u00E4"}));
    TJIXBufferLineSource bad("x\n");
    EXPECT_EQ(ErrorOf([&] { ReadNotices(bad.Source(), latin, true, out); }),
              u"Invalid server response: notices: \"x\"");
  }
  {
    TJIXNetworksArray out;
    TJIXBufferLineSource src("2\nNET\n\xE4\n");
    ReadNetworks(src.Source(), latin, false, out);
    EXPECT_EQ(out, (TJIXNetworksArray{{u"NET"}, {u"\u00E4"}}));
    // An empty network list is an error, whereas a client list with count 0 is simply empty.
    TJIXBufferLineSource empty("0\n");
    EXPECT_EQ(ErrorOf([&] { ReadNetworks(empty.Source(), latin, false, out); }),
              u"Invalid server response: empty network list: \"0\"");
    TJIXBufferLineSource bad("n\n");
    EXPECT_EQ(ErrorOf([&] { ReadNetworks(bad.Source(), latin, false, out); }),
              u"Invalid server response: networks: \"n\"");
    EXPECT_EQ(out.size(), 2u);
  }
}

TEST_F(ListsTest, TextMessages) {
  TJIXClientsArray clients = FiveClients();
  // The ID now differs from the index, so finding "Name3" proves that the sender is looked up by
  // ID.
  clients[3].ID = "42";
  {
    // The count covers the sender's ID, the text lines and the closing flag: 4 means two lines of
    // text. The literal is split before "e" because the hex escape would otherwise take that
    // letter as a further digit.
    TJIXBufferLineSource src("4\n42\nHallo\nGr\xFC\xDF" "e\nP\n");
    auto m = ReadTextMessage(src.Source(), latin, false, clients);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->SenderId, "42");
    EXPECT_EQ(m->SenderName, u"Name3");
    EXPECT_EQ(m->SenderCity, u"City");
    EXPECT_EQ(m->Lines, (std::vector<UnicodeString>{u"Hallo", u"Gr\u00FC\u00DFe"}));
    EXPECT_TRUE(m->IsPrivate);
    EXPECT_TRUE(src.AtEnd());
  }
  {
    // Count 2 is the smallest message: ID and flag without text. A sender who is not in the client
    // list is no error; the message arrives with an empty name.
    TJIXBufferLineSource src("2\n99\nA\n");
    auto m = ReadTextMessage(src.Source(), latin, false, clients);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->Lines.empty());
    EXPECT_TRUE(m->SenderName.empty());
    EXPECT_FALSE(m->IsPrivate);
  }
  {
    TJIXBufferLineSource src("3\n42\n\xC3\xA4\nA\n");
    auto m = ReadTextMessage(src.Source(), latin, true, clients);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Lines, (std::vector<UnicodeString>{u"\u00E4"}));
  }
  // No message, and nothing read beyond the count line.
  for (const char* data : {"1\nnext\n", "x\nnext\n", "\nnext\n", "-3\nnext\n"}) {
    // A count below 2 cannot hold ID and flag, and unreadable counts are treated alike. The result
    // is null, and the next line must still be there for the following reader.
    TJIXBufferLineSource src(data);
    EXPECT_EQ(ReadTextMessage(src.Source(), latin, false, clients), nullptr) << data;
    AnsiString line;
    src.NextLine(line);
    EXPECT_EQ(line, "next");
  }
  // The flag line must be exactly "P" or "A"; longer or empty text is refused.
  for (const char* data : {"3\n42\nhi\nX\n", "3\n42\nhi\nPP\n", "3\n42\nhi\n\n"}) {
    TJIXBufferLineSource src(data);
    EXPECT_EQ(ErrorOf([&] { ReadTextMessage(src.Source(), latin, false, clients); }),
              u"Invalid message's private flag")
        << data;
  }
  // No lines follow the count, so getting this error and not a disconnect shows that the bound is
  // checked before any line is read.
  TJIXBufferLineSource many("100000\n");
  EXPECT_EQ(ErrorOf([&] { ReadTextMessage(many.Source(), latin, false, clients); }),
            u"Invalid server response: too many message lines: \"100000\"");
  TJIXBufferLineSource cut("4\n42\nhi\n");
  EXPECT_THROW(ReadTextMessage(cut.Source(), latin, false, clients), EJIXErrorPeerDisconnected);
}

TEST(JixLists, ChooseNetwork) {
  const TJIXNetworksArray nets{{u"Alpha"}, {u"Beta"}, {u"Gamma"}};
  // Names are compared without regard to case. A current network found in the list is kept in its
  // own spelling, so "beta" does not become "Beta". Otherwise the wanted one is taken as the list
  // spells it, and if that is missing too, the first entry.
  const struct {
    const char16_t* current;
    const char16_t* wanted;
    const char16_t* chosen;
  } cases[] = {
      {u"beta", u"Gamma", u"beta"},   // the handshake's network, as the server named it
      {u"Delta", u"gamma", u"Gamma"},  // the listed spelling of the wanted one
      {u"", u"GAMMA", u"Gamma"},
      {u"Delta", u"Omega", u"Alpha"},
      {u"", u"", u"Alpha"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ChooseNetwork(nets, c.current, c.wanted), c.chosen);
}

}  // namespace
