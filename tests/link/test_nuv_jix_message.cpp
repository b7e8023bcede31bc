// labels: unit
// Text messages: the line access and the client line that sends a message.
#include <gtest/gtest.h>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "link/nuv_jix_message.h"

namespace {

TEST(JixMessage, LinesAndClear) {
  TJIXMessage m;
  m.AddLine(u"one");
  m.AddLine(u"two");
  m.ReceiverId = "12";
  m.SenderId = "34";
  EXPECT_EQ(m.LineCount(), 2);
  UnicodeString t;
  m.GetLine(t, 1);
  EXPECT_EQ(t, u"two");
  // Line indexes run from 0 to LineCount() - 1: with two lines, -1 and 2 are the nearest indexes
  // outside.
  for (int32_t bad : {-1, 2}) {
    try {
      m.GetLine(t, bad);
      ADD_FAILURE() << bad;
    } catch (const ERangeError& e) {
      EXPECT_EQ(e.Message(), u"Invalid line index");
    }
  }
  // Clear drops the two ids along with the lines, so a reused message does not keep its old
  // receiver.
  m.Clear();
  EXPECT_EQ(m.LineCount(), 0);
  EXPECT_TRUE(m.ReceiverId.empty());
  EXPECT_TRUE(m.SenderId.empty());
}

// Feature bit 8 switches from the tagged TM line to TME, where a part follows its byte length in
// two digits: the receiver, the text in the line's charset, then the text in UTF-8. For U+00E4
// that is "01" with one byte and "02" with two. Tagged text has no lengths, so "</MS>" in it is
// refused, even in a later line of the message.
TEST(JixMessage, ClientLines) {
  TAnsiUnicodeConverter conv;
  conv.SetCharset(u"ISO-8859-1");
  const struct {
    bool priv;
    const char* receiver;
    std::vector<UnicodeString> lines;
    uint32_t features;
    bool ok;
    const char* line;
    const char16_t* error;
  } cases[] = {
      {true, "1234", {u"Hallo", u"Gr\u00FC\u00DFe  "}, 0, true,
       "TM:<ID>1234</ID><MS>Hallo\r\nGr\xFC\xDF" "e</MS>\r\n", u""},
      {false, "", {u"to all"}, 0, true, "TM:<ID></ID><MS>to all</MS>\r\n", u""},
      // The receiver goes in untrimmed; only the check trims it.
      {true, " 77 ", {u"x"}, 0, true, "TM:<ID> 77 </ID><MS>x</MS>\r\n", u""},
      // A plain "<" and other closing tags stay allowed.
      {false, "", {u"a<b </ID> c"}, 0, true, "TM:<ID></ID><MS>a<b </ID> c</MS>\r\n", u""},
      {true, "1234", {u"\u00E4"}, 8, true, "TME:041234" "01\xE4" "02\xC3\xA4" "\r\n", u""},
      {false, "", {u"ab", u"c"}, 8 | 16, true, "TME:00" "05ab\r\nc" "05ab\r\nc" "\r\n", u""},
      // Length-prefixed texts cannot break the line: "</MS>" may go there.
      {false, "", {u"x</MS>"}, 8, true, "TME:00" "06x</MS>" "06x</MS>" "\r\n", u""},
      {true, "  ", {u"x"}, 0, false, "", u"Private message without recevier id"},
      {false, "12", {u"x"}, 0, false, "", u"Public message with receiver id"},
      {false, "", {u"a", u"b</MS><ID>9</ID>"}, 0, false, "",
       u"Message text holds \"</MS>\" and cannot be sent"},
      {true, "1<MS>", {u"x"}, 0, false, "",
       u"Receiver id holds \"<\", \">\" or a line break and cannot be sent"},
      {true, "1\r\n", {u"x"}, 0, false, "",
       u"Receiver id holds \"<\", \">\" or a line break and cannot be sent"},
  };
  for (const auto& c : cases) {
    TJIXMessage m;
    m.IsPrivate = c.priv;
    m.ReceiverId = c.receiver;
    m.Lines = c.lines;
    // Both outputs start as junk to show that the builder overwrites them: the line is empty after
    // a refusal, the error is empty after success.
    AnsiString line = "junk";
    UnicodeString error = u"junk";
    EXPECT_EQ(BuildTextMessageLine(m, c.features, conv, line, error), c.ok) << c.line;
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
