#include "link/nuv_jix_message.h"

#include <string_view>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "link/nuv_jix_tags.h"

namespace {

constexpr uint32_t kServerTakesUtf8 = 0x08;

// The lines joined with CR LF, each converted by Convert, with trailing bytes
// up to the space removed.
template <typename TConvert>
AnsiString JoinLines(const std::vector<UnicodeString>& lines, TConvert convert) {
  AnsiString out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\r\n";
    out += convert(lines[i]);
  }
  return TrimRightA(out);
}

// A receiver ID that would end its own field or open another one.
bool BreaksIdField(std::string_view id) noexcept {
  return id.find_first_of("<>\r\n") != std::string_view::npos;
}

}  // namespace

void TJIXMessage::Clear() {
  Lines.clear();
  ReceiverId.clear();
  SenderId.clear();
}

void TJIXMessage::GetLine(UnicodeString& text, int32_t index) const {
  if (index < 0 || index >= LineCount()) throw ERangeError(u"Invalid line index");
  text = Lines[static_cast<size_t>(index)];
}

bool BuildTextMessageLine(const TJIXMessage& msg, uint32_t serverFeatures,
                          TAnsiUnicodeConverter& converter, AnsiString& line,
                          UnicodeString& error) {
  line.clear();
  error.clear();
  const AnsiString receiver = TrimA(msg.ReceiverId);
  if (msg.IsPrivate && receiver.empty()) {
    error = u"Private message without recevier id";
    return false;
  }
  if (!msg.IsPrivate && !receiver.empty()) {
    error = u"Public message with receiver id";
    return false;
  }
  const AnsiString text =
      JoinLines(msg.Lines, [&converter](const UnicodeString& s) { return converter.UnicodeToAnsi(s); });
  if ((serverFeatures & kServerTakesUtf8) != 0) {
    const AnsiString utf8 = JoinLines(msg.Lines, [](const UnicodeString& s) { return UnicodeToUtf8(s); });
    line = "TME:";
    line += HexLenEncode(msg.ReceiverId);
    line += HexLenEncode(text);
    line += HexLenEncode(utf8);
  } else {
    // Tagged values are not escaped: the server would take the first "</MS>"
    // as the end of the text and a "<" in the ID as the start of a field.
    if (text.find("</MS>") != AnsiString::npos) {
      error = u"Message text holds \"</MS>\" and cannot be sent";
      return false;
    }
    if (BreaksIdField(msg.ReceiverId)) {
      error = u"Receiver id holds \"<\", \">\" or a line break and cannot be sent";
      return false;
    }
    line = "TM:";
    line += MakeTag("ID", msg.ReceiverId);
    line += MakeTag("MS", text);
  }
  line += "\r\n";
  return true;
}
