// Script files of the fake network server (see jix_fake_server_script.h).
#include "support/jix_fake_server_script.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <vector>

namespace jix_test {

namespace {

using TAction = std::function<void(TJixFakeServer&)>;

// Turns a script text into calls on a TJixFakeServer. LoadFakeServerScript walks the lines, and
// ParseStep splits each with Tokenize, checks its words through TLineParser and appends an action
// that holds the parsed values. The actions run in order only after the whole script has parsed,
// so a script with an error does nothing to the server. The list and message steps span several
// lines and move the line index to their "end". FakeServerDemoScript writes a script in this same
// language.
constexpr long long kMaxMs = 7LL * 24 * 3600 * 1000;
// The limits all fit in an int (seven days are 604800000 ms), which is what makes the casts of
// checked numbers to int lossless.
constexpr long long kMaxCount = 1000000;
constexpr long long kMaxBytes = 16LL << 20;

struct TToken {
  std::string Text;  // unquoted and unescaped
  size_t Begin = 0;  // offsets in the line
  size_t End = 0;
  bool Quoted = false;
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Processes the text in one pass, so the result of an escape is not unescaped again. On an error
// Out holds only the part before it.
bool Unescape(std::string_view In, std::string& Out, std::string& Error) {
  Out.clear();
  for (size_t i = 0; i < In.size(); ++i) {
    if (In[i] != '\\') {
      Out.push_back(In[i]);
      continue;
    }
    if (++i >= In.size()) {
      Error = "a \\ at the end of the text";
      return false;
    }
    switch (In[i]) {
      case 'r': Out.push_back('\r'); break;
      case 'n': Out.push_back('\n'); break;
      case 't': Out.push_back('\t'); break;
      case '0': Out.push_back('\0'); break;
      // Lets a text end in a space: RestFrom trims the line before it unescapes, so a plain
      // trailing space would be lost.
      case 's': Out.push_back(' '); break;
      case '\\': Out.push_back('\\'); break;
      case '"': Out.push_back('"'); break;
      // Takes exactly two digits, so \x41B is the byte 0x41 followed by the letter B.
      case 'x': {
        const int hi = i + 1 < In.size() ? HexDigit(In[i + 1]) : -1;
        const int lo = i + 2 < In.size() ? HexDigit(In[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
          Error = "\\x needs two hex digits";
          return false;
        }
        Out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        break;
      }
      default:
        Error = std::string("unknown escape \\") + In[i];
        return false;
    }
  }
  return true;
}

bool Tokenize(const std::string& Line, std::vector<TToken>& Tokens, std::string& Error) {
  size_t i = 0;
  while (i < Line.size()) {
    if (Line[i] == ' ' || Line[i] == '\t') {
      ++i;
      continue;
    }
    TToken t;
    t.Begin = i;
    // Tells only whether the word begins with a quote: "A B" is quoted, 2="A B" is not.
    // TLineParser relies on it to keep quoted words from being read as options.
    t.Quoted = Line[i] == '"';
    // A word is a run of plain and double-quoted pieces: 2="A B" is one word.
    std::string raw;
    while (i < Line.size() && Line[i] != ' ' && Line[i] != '\t') {
      if (Line[i] != '"') {
        // An escape is copied with its backslash and resolved later for the whole word. That way
        // \" does not end the quoted piece: "a\"b" is collected as a\"b and becomes a"b.
        if (Line[i] == '\\' && i + 1 < Line.size()) raw.push_back(Line[i++]);
        raw.push_back(Line[i++]);
        continue;
      }
      for (++i; i < Line.size() && Line[i] != '"'; ++i) {
        if (Line[i] == '\\' && i + 1 < Line.size()) raw.push_back(Line[i++]);
        raw.push_back(Line[i]);
      }
      if (i >= Line.size()) {
        Error = "a quote is not closed";
        return false;
      }
      ++i;
    }
    t.End = i;
    // An empty pair of quotes passes through here as an empty word, so it still counts as an
    // argument.
    if (!Unescape(raw, t.Text, Error)) return false;
    Tokens.push_back(std::move(t));
  }
  return true;
}

// Accepts plain decimal or 0x digits and no sign. A script therefore cannot write -1, which
// callers use as the default for "not given". Value may already be overwritten when the result is
// false.
bool ParseNumber(const std::string& Text, long long Min, long long Max, long long& Value) {
  if (Text.empty()) return false;
  const bool hex = Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
  const std::string digits = hex ? Text.substr(2) : Text;
  if (digits.empty()) return false;
  for (char c : digits)
    if (hex ? HexDigit(c) < 0 : (c < '0' || c > '9')) return false;
  // 12 digits, even hexadecimal ones, stay far below the range of long long, so strtoll cannot
  // overflow. Leading zeros count towards the 12.
  if (digits.size() > 12) return false;
  Value = std::strtoll(digits.c_str(), nullptr, hex ? 16 : 10);
  return Value >= Min && Value <= Max;
}

std::string Trim(const std::string& S) {
  // Removing \r lets scripts with CR LF line ends work.
  const size_t b = S.find_first_not_of(" \t\r");
  if (b == std::string::npos) return std::string();
  const size_t e = S.find_last_not_of(" \t\r");
  return S.substr(b, e - b + 1);
}

// One line being parsed: its words, the options among them and the errors.
class TLineParser {
 public:
  TLineParser(const std::string& Line, std::vector<TToken> Tokens) : f_Line(Line), f_Tokens(std::move(Tokens)) {}

  // Needs at least one word, which holds because LoadFakeServerScript skips blank lines.
  const std::string& Command() const { return f_Tokens[0].Text; }
  size_t Count() const { return f_Tokens.size(); }
  const TToken& At(size_t I) const { return f_Tokens[I]; }
  // The rest of the line from word I on, as written, unescaped.
  bool RestFrom(size_t I, std::string& Out, std::string& Error) const {
    if (I >= f_Tokens.size()) {
      Out.clear();
      return true;
    }
    // Begin is an offset into f_Line, so this must be the very string that was tokenized. Quotes
    // and inner spaces stay as written: send "A  B" sends the quotes and both spaces.
    return Unescape(Trim(f_Line.substr(f_Tokens[I].Begin)), Out, Error);
  }
  // Takes key=value words and bare flags out of the words from First on;
  // everything else stays positional. Unknown keys are errors.
  bool Options(size_t First, const std::vector<std::string>& Keys, const std::vector<std::string>& Flags,
               std::string& Error) {
    // The words before First, such as the command, are kept without being looked at.
    std::vector<TToken> kept(f_Tokens.begin(), f_Tokens.begin() + static_cast<long>(First));
    for (size_t i = First; i < f_Tokens.size(); ++i) {
      const TToken& t = f_Tokens[i];
      // A quoted word is never an option, and neither is one that starts with "=", since the key
      // would be empty.
      const size_t eq = t.Quoted ? std::string::npos : t.Text.find('=');
      if (eq != std::string::npos && eq > 0) {
        const std::string key = t.Text.substr(0, eq);
        if (std::find(Keys.begin(), Keys.end(), key) == Keys.end()) {
          Error = "unknown option " + key;
          return false;
        }
        // When a key is repeated, the last value counts.
        f_Values[key] = t.Text.substr(eq + 1);
      } else if (!t.Quoted && std::find(Flags.begin(), Flags.end(), t.Text) != Flags.end()) {
        f_Flags[t.Text] = true;
      } else {
        kept.push_back(t);
      }
    }
    // Positions close up here: in "sound tone=880 5 2" word 1 is now 5. Options must therefore run
    // before Arg and MaxArgs.
    f_Tokens = std::move(kept);
    return true;
  }
  bool Flag(const std::string& Name) const { return f_Flags.count(Name) != 0; }
  bool Has(const std::string& Key) const { return f_Values.count(Key) != 0; }
  // Throws when the key is absent, so callers ask Has first.
  const std::string& Value(const std::string& Key) const { return f_Values.at(Key); }
  // A numeric option, Default when absent.
  bool Number(const std::string& Key, long long Min, long long Max, long long Default, long long& Out,
              std::string& Error) const {
    // The default is not checked against Min and Max, so it can be a value such as -1 that no
    // script can give.
    Out = Default;
    if (!Has(Key)) return true;
    if (ParseNumber(Value(Key), Min, Max, Out)) return true;
    Error = "bad value of " + Key + ": " + Value(Key);
    return false;
  }
  // Positional word I as a number, Default when there is none.
  bool Arg(size_t I, long long Min, long long Max, long long Default, long long& Out, std::string& Error,
           bool Required = false) const {
    Out = Default;
    if (I >= f_Tokens.size()) {
      if (!Required) return true;
      Error = Command() + ": a number is missing";
      return false;
    }
    if (ParseNumber(f_Tokens[I].Text, Min, Max, Out)) return true;
    Error = Command() + ": bad number " + f_Tokens[I].Text;
    return false;
  }
  bool MaxArgs(size_t N, std::string& Error) const {
    // N leaves out the command word, hence the + 1.
    if (f_Tokens.size() <= N + 1) return true;
    Error = Command() + ": too many words";
    return false;
  }

 private:
  std::string f_Line;
  std::vector<TToken> f_Tokens;
  std::map<std::string, std::string> f_Values;
  std::map<std::string, bool> f_Flags;
};

bool ParseDouble(const std::string& Text, double& Out) {
  char* end = nullptr;
  Out = std::strtod(Text.c_str(), &end);
  // The whole text must be a number. "nan" fails as well, because its comparisons are false.
  return !Text.empty() && end != nullptr && *end == '\0' && Out >= 0 && Out <= 4000;
}

bool HexBytes(const TLineParser& P, size_t First, std::string& Out, std::string& Error) {
  std::string digits;
  // Digits are joined across words before they are paired, so "01 02", "0102" and "0 102" give the
  // same two bytes.
  for (size_t i = First; i < P.Count(); ++i) digits += P.At(i).Text;
  if (digits.size() % 2 != 0) {
    Error = "an odd number of hex digits";
    return false;
  }
  Out.clear();
  for (size_t i = 0; i < digits.size(); i += 2) {
    const int hi = HexDigit(digits[i]), lo = HexDigit(digits[i + 1]);
    if (hi < 0 || lo < 0) {
      Error = "not a hex digit in " + digits;
      return false;
    }
    Out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

// One entry line of a list block.
bool ParseEntry(const std::string& Line, std::string& Entry, std::string& Error) {
  std::vector<TToken> tokens;
  if (!Tokenize(Line, tokens, Error)) return false;
  // A single quoted word is taken without its quotes. This is the way to write an entry that would
  // otherwise be read as "end", as a comment or as a blank line.
  if (tokens.size() == 1 && tokens[0].Quoted) {
    Entry = tokens[0].Text;
    return true;
  }
  if (!tokens.empty() && !tokens[0].Quoted && tokens[0].Text == "tlv") {
    if (tokens.size() < 2) {
      Error = "tlv: the prefix is missing";
      return false;
    }
    std::vector<std::pair<char, std::string>> elements;
    for (size_t i = 2; i < tokens.size(); ++i) {
      const std::string& t = tokens[i].Text;
      // The tag is one character: A=x gives tag A with value x, and A= gives an empty value.
      if (t.size() < 2 || t[1] != '=') {
        Error = "tlv: an element is not T=VALUE: " + t;
        return false;
      }
      elements.emplace_back(t[0], t.substr(2));
    }
    Entry = TlvLine(tokens[1].Text, elements);
    return true;
  }
  // Any other line is one entry as written, with its spaces and quotes kept.
  return Unescape(Line, Entry, Error);
}

bool ParseHandshake(const TLineParser& P, TJixHandshake& H, std::string& Error) {
  if (P.Count() >= 2) H.Line1 = P.At(1).Text;
  if (P.Count() < 3) return true;
  const std::vector<std::string> keys = {"SV", "SEF", "AL", "MT", "MTU", "NT", "BN", "BP", "KP"};
  const std::string& first = P.At(2).Text;
  const size_t eq = first.find('=');
  if (eq == std::string::npos || std::find(keys.begin(), keys.end(), first.substr(0, eq)) == keys.end()) {
    std::string line2;
    if (!P.RestFrom(2, line2, Error)) return false;
    // Starts again from the defaults and clears SV, AL and MT, so that those defaults do not stand
    // beside the literal text in Extra.
    H = TJixHandshake{};
    H.Line1 = P.At(1).Text;
    H.SV.reset();
    H.AL.reset();
    H.MT.reset();
    H.Extra = line2;
    return true;
  }
  // The pointers lead into H, so the loop below writes straight to its fields. Tags not named keep
  // their defaults.
  std::map<std::string, std::optional<std::string>*> fields = {
      {"SV", &H.SV}, {"SEF", &H.SEF}, {"AL", &H.AL}, {"MT", &H.MT}, {"MTU", &H.MTU},
      {"NT", &H.NT}, {"BN", &H.BN},   {"BP", &H.BP}, {"KP", &H.KP}};
  for (size_t i = 2; i < P.Count(); ++i) {
    // The Quoted mark is not looked at here, so "MT=Some text" in quotes works as a tag with
    // spaces in its value.
    const std::string& t = P.At(i).Text;
    const size_t e = t.find('=');
    auto it = e == std::string::npos ? fields.end() : fields.find(t.substr(0, e));
    if (it == fields.end()) {
      Error = "handshake: not a tag of line 2: " + t;
      return false;
    }
    const std::string value = t.substr(e + 1);
    // SV=- removes the tag, while SV= keeps it with an empty value.
    if (value == "-") {
      it->second->reset();
    } else {
      *it->second = value;
    }
  }
  return true;
}

// Parses one step line (and, for blocks, the lines up to "end").
bool ParseStep(const std::vector<std::string>& Lines, size_t& I, std::vector<TAction>& Actions, std::string& Error) {
  std::vector<TToken> tokens;
  // The whole line is split even for steps that use the raw rest, so an unclosed quote or unknown
  // escape is an error in their text too.
  if (!Tokenize(Lines[I], tokens, Error)) return false;
  TLineParser p(Lines[I], tokens);
  const std::string cmd = p.Command();
  long long a = 0, b = 0;

  if (cmd == "accept" || cmd == "expect-close") {
    // Without a number, -1 is handed on as the mark that no time was given.
    if (!p.MaxArgs(1, Error) || !p.Arg(1, 0, kMaxMs, -1, a, Error)) return false;
    const int ms = static_cast<int>(a);
    Actions.push_back(cmd == "accept" ? TAction([ms](TJixFakeServer& s) { s.Accept(ms); })
                                      : TAction([ms](TJixFakeServer& s) { s.ExpectClose(ms); }));
  } else if (cmd == "handshake") {
    TJixHandshake h;
    if (!ParseHandshake(p, h, Error)) return false;
    Actions.push_back([h](TJixFakeServer& s) { s.Handshake(h); });
  } else if (cmd == "expect") {
    long long ms = -1;
    size_t from = 1;
    // Recognized only as the first word, so that a pattern may itself contain "timeout=". The 8
    // below is the length of that prefix.
    if (p.Count() > 1 && p.At(1).Text.rfind("timeout=", 0) == 0) {
      if (!ParseNumber(p.At(1).Text.substr(8), 0, kMaxMs, ms)) {
        Error = "bad value of timeout: " + p.At(1).Text.substr(8);
        return false;
      }
      from = 2;
    }
    std::string pattern;
    if (!p.RestFrom(from, pattern, Error)) return false;
    if (pattern.empty()) {
      Error = "expect: the pattern is missing";
      return false;
    }
    Actions.push_back([pattern, ms](TJixFakeServer& s) { s.ExpectLine(pattern, static_cast<int>(ms)); });
  } else if (cmd == "expect-file") {
    long long ms = -1;
    size_t from = 1;
    if (p.Count() > 1 && p.At(1).Text.rfind("timeout=", 0) == 0) {
      if (!ParseNumber(p.At(1).Text.substr(8), 0, kMaxMs, ms)) {
        Error = "bad value of timeout: " + p.At(1).Text.substr(8);
        return false;
      }
      from = 2;
    }
    std::string text;
    // Needs the command, the optional timeout, a path and a text. The path is a single word and
    // loses its quotes; the text is the raw rest of the line and keeps them.
    if (p.Count() < from + 2 || !p.RestFrom(from + 1, text, Error) || text.empty()) {
      if (Error.empty()) Error = "expect-file: a path and a text are needed";
      return false;
    }
    const std::string path = p.At(from).Text;
    Actions.push_back([path, text, ms](TJixFakeServer& s) { s.ExpectFile(path, text, static_cast<int>(ms)); });
  } else if (cmd == "expect-voice") {
    if (!p.Options(1, {"timeout"}, {}, Error) || !p.MaxArgs(1, Error) ||
        !p.Arg(1, 1, kMaxCount, 1, a, Error, true) || !p.Number("timeout", 0, kMaxMs, -1, b, Error))
      return false;
    Actions.push_back([a, b](TJixFakeServer& s) { s.ExpectVoice(static_cast<int>(a), static_cast<int>(b)); });
  } else if (cmd == "send" || cmd == "send-line") {
    std::string text;
    if (!p.RestFrom(1, text, Error)) return false;
    // Only send-line adds the line end; send transmits exactly what its text unescapes to, even
    // nothing.
    if (cmd == "send-line") text += "\r\n";
    Actions.push_back([text](TJixFakeServer& s) { s.Send(text); });
  } else if (cmd == "send-hex") {
    std::string bytes;
    if (!HexBytes(p, 1, bytes, Error)) return false;
    Actions.push_back([bytes](TJixFakeServer& s) { s.Send(bytes); });
  } else if (cmd == "marker") {
    std::string payload;
    if (!p.Arg(1, 0, 255, 0, a, Error, true) || !HexBytes(p, 2, payload, Error)) return false;
    // "marker 5 0102" sends the bytes 05 01 02.
    const std::string bytes = std::string(1, static_cast<char>(a)) + payload;
    Actions.push_back([bytes](TJixFakeServer& s) { s.Send(bytes); });
  } else if (cmd == "keepalive") {
    if (!p.MaxArgs(2, Error) || !p.Arg(1, 1, kMaxCount, 1, a, Error) || !p.Arg(2, 0, kMaxMs, 0, b, Error))
      return false;
    Actions.push_back([a, b](TJixFakeServer& s) { s.KeepAlive(static_cast<int>(a), static_cast<int>(b)); });
  } else if (cmd == "approve") {
    if (!p.MaxArgs(1, Error) || !p.Arg(1, 0, 65535, 0, a, Error)) return false;
    const std::string bytes = TxApprovedMarker(static_cast<uint16_t>(a));
    Actions.push_back([bytes](TJixFakeServer& s) { s.Send(bytes); });
  } else if (cmd == "sound" || cmd == "talk") {
    double hz = 440;
    long long every = 0;
    if (!p.Options(1, {"tone", "every"}, {"short"}, Error)) return false;
    if (p.Has("tone") && !ParseDouble(p.Value("tone"), hz)) {
      Error = "bad value of tone: " + p.Value("tone");
      return false;
    }
    // Options accepts the key for both steps, so talk has to refuse it here; its pace follows from
    // the packet size.
    if (cmd == "talk" && p.Has("every")) {
      Error = "talk: unknown option every";
      return false;
    }
    // The talker is required in both steps, the packet count only for talk; sound plays one packet
    // without it.
    if (!p.MaxArgs(2, Error) || !p.Arg(1, 0, 65535, 1, a, Error, true) ||
        !p.Arg(2, 1, kMaxCount, 1, b, Error, cmd == "talk") || !p.Number("every", 0, kMaxMs, 0, every, Error))
      return false;
    const bool shortPackets = p.Flag("short");
    const uint16_t talker = static_cast<uint16_t>(a);
    const int count = static_cast<int>(b);
    if (cmd == "sound") {
      Actions.push_back([=](TJixFakeServer& s) { s.Sound(talker, count, hz, static_cast<int>(every), shortPackets); });
    } else {
      Actions.push_back([=](TJixFakeServer& s) { s.Talk(talker, count, hz, shortPackets); });
    }
  } else if (cmd == "list" || cmd == "message") {
    std::string head;
    std::optional<uint16_t> value;
    std::optional<std::string> countText;
    bool utf8 = false, priv = false;
    std::string sender;
    if (cmd == "list") {
      if (!p.Options(1, {"value", "count"}, {}, Error) || !p.MaxArgs(1, Error) ||
          !p.Arg(1, 0, 255, 0, a, Error, true) || !p.Number("value", 0, 65535, 0, b, Error))
        return false;
      // b is 0 both for an absent option and for value=0, so Has must tell the two apart.
      if (p.Has("value")) value = static_cast<uint16_t>(b);
      // Kept as text and not checked to be a number or to agree with the entries.
      if (p.Has("count")) countText = p.Value("count");
    } else {
      if (!p.Options(1, {}, {"utf8"}, Error) || !p.MaxArgs(2, Error)) return false;
      // Checked after Options took out the flag, so utf8 may stand anywhere after the command.
      if (p.Count() != 3 || (p.At(2).Text != "P" && p.At(2).Text != "A")) {
        Error = "message: SENDER and P or A are needed";
        return false;
      }
      utf8 = p.Flag("utf8");
      sender = p.At(1).Text;
      priv = p.At(2).Text == "P";
    }
    std::vector<std::string> entries;
    const size_t start = I;
    for (++I;; ++I) {
      if (I >= Lines.size()) {
        Error = cmd + " block of line " + std::to_string(start + 1) + " has no \"end\"";
        return false;
      }
      const std::string line = Trim(Lines[I]);
      if (line == "end") break;
      if (line.empty() || line[0] == '#') continue;
      std::string entry;
      if (!ParseEntry(line, entry, Error)) {
        // The prefix names the entry's own line. LoadFakeServerScript recognizes it and does not
        // add the line of the block's start.
        Error = "line " + std::to_string(I + 1) + ": " + Error;
        return false;
      }
      entries.push_back(entry);
      if (entries.size() > static_cast<size_t>(kMaxCount)) {
        Error = "too many entries";
        return false;
      }
    }
    // Built once while parsing, so each pass of a loop sends the same bytes.
    const std::string bytes = cmd == "list" ? ListMessage(static_cast<uint8_t>(a), entries, value, countText)
                                            : TextMessage(sender, entries, priv, utf8);
    Actions.push_back([bytes](TJixFakeServer& s) { s.Send(bytes); });
  } else if (cmd == "client-count") {
    if (!p.MaxArgs(1, Error) || !p.Arg(1, 0, kMaxCount, 0, a, Error, true)) return false;
    const std::string bytes = ClientCountMessage(static_cast<int>(a));
    Actions.push_back([bytes](TJixFakeServer& s) { s.Send(bytes); });
  } else if (cmd == "garbage") {
    if (!p.MaxArgs(2, Error) || !p.Arg(1, 1, kMaxBytes, 1, a, Error, true) ||
        !p.Arg(2, 0, 0xFFFFFFFFLL, 1, b, Error))
      return false;
    Actions.push_back([a, b](TJixFakeServer& s) { s.Garbage(static_cast<int>(a), static_cast<uint32_t>(b)); });
  } else if (cmd == "trickle") {
    std::string text;
    if (!p.Arg(1, 0, kMaxMs, 0, a, Error, true) || !p.RestFrom(2, text, Error)) return false;
    Actions.push_back([a, text](TJixFakeServer& s) { s.Trickle(text, static_cast<int>(a)); });
  } else if (cmd == "sleep" || cmd == "silence" || cmd == "keepalive-every") {
    if (!p.MaxArgs(1, Error) || !p.Arg(1, 0, kMaxMs, 0, a, Error, true)) return false;
    const int ms = static_cast<int>(a);
    // sleep and silence are two words for the same action.
    Actions.push_back(cmd != "keepalive-every" ? TAction([ms](TJixFakeServer& s) { s.Sleep(ms); })
                                     : TAction([ms](TJixFakeServer& s) { s.KeepAliveEvery(ms); }));
  } else if (cmd == "close-mid-packet") {
    if (!p.MaxArgs(0, Error)) return false;
    Actions.push_back([](TJixFakeServer& s) { s.CloseMidPacket(); });
  } else if (cmd == "close") {
    if (!p.Options(1, {}, {"reset"}, Error) || !p.MaxArgs(0, Error)) return false;
    const bool reset = p.Flag("reset");
    Actions.push_back([reset](TJixFakeServer& s) { s.Close(reset); });
  } else if (cmd == "serve") {
    TJixServeOptions o;
    long long v = 0;
    if (!p.Options(1, {"duration", "keepalive", "talk-every", "talk-packets", "talker", "tone", "tx-silence"},
                   {"short", "no-approve"}, Error) ||
        !p.MaxArgs(0, Error))
      return false;
    const std::pair<const char*, int*> ms[] = {{"duration", &o.DurationMs}, {"keepalive", &o.KeepAliveMs},
                                               {"talk-every", &o.TalkEveryMs}, {"tx-silence", &o.TxSilenceMs}};
    for (const auto& [key, field] : ms) {
      // The field's current value is the default, so an option not given leaves it as it is.
      // keepalive must be at least 1, because with 0 a marker would be due on every pass of the
      // serve loop.
      if (!p.Number(key, key == std::string("keepalive") ? 1 : 0, kMaxMs, *field, v, Error)) return false;
      *field = static_cast<int>(v);
    }
    if (!p.Number("talk-packets", 1, kMaxCount, o.TalkPackets, v, Error)) return false;
    o.TalkPackets = static_cast<int>(v);
    if (!p.Number("talker", 0, 65535, o.Talker, v, Error)) return false;
    o.Talker = static_cast<int>(v);
    if (p.Has("tone") && !ParseDouble(p.Value("tone"), o.ToneHz)) {
      Error = "bad value of tone: " + p.Value("tone");
      return false;
    }
    o.ShortPackets = p.Flag("short");
    o.ApproveTx = !p.Flag("no-approve");
    Actions.push_back([o](TJixFakeServer& s) { s.Serve(o); });
  } else if (cmd == "loop") {
    // The count is the number of repeats after the first pass: "loop 2" plays the steps before it
    // three times, "loop 0" once.
    if (!p.MaxArgs(1, Error) || !p.Arg(1, 0, kMaxCount, 1000, a, Error)) return false;
    Actions.push_back([a](TJixFakeServer& s) { s.Loop(static_cast<int>(a)); });
  } else {
    Error = "unknown step " + cmd;
    return false;
  }
  return true;
}

}  // namespace

bool LoadFakeServerScript(const std::string& Script, TJixFakeServer& Server, std::string& Error) {
  std::vector<std::string> lines;
  std::stringstream ss(Script);
  std::string line;
  while (std::getline(ss, line)) lines.push_back(line);
  std::vector<TAction> actions;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string text = Trim(lines[i]);
    if (text.empty() || text[0] == '#') continue;
    // Stored back because ParseStep reads the line from this vector and expects it to be neither
    // blank nor indented.
    lines[i] = text;
    // ParseStep moves i to the end of a block, so the first line is kept for the error message.
    const size_t at = i;
    std::string error;
    if (!ParseStep(lines, i, actions, error)) {
      Error = error.rfind("line ", 0) == 0 ? error : "line " + std::to_string(at + 1) + ": " + error;
      return false;
    }
  }
  for (const TAction& a : actions) a(Server);
  return true;
}

// The quotes around the MT and NT words keep a name with spaces in one piece. O.Network is
// inserted as it is, so a quote or backslash in it would act as script syntax. The accept time and
// the loop count are the largest values the parser takes, which keeps the demo waiting for one
// client after another.
std::string FakeServerDemoScript(const TJixDemoOptions& O) {
  std::ostringstream s;
  s << "# Demo: any login is answered with OK, then the network list and one\n"
       "# client; TX requests are approved and a short remote transmission\n"
       "# plays every " << O.TalkEveryMs << " ms. One client after the other.\n"
       "accept " << kMaxMs << "\n"
       "handshake 2014004 SV=2014000 AL=OK \"MT=Welcome to the fake server\" \"NT=" << O.Network << "\"\n"
       "expect RX0\n"
       "list 0x05\n"
       "  \"" << O.Network << "\"\n"
       "end\n"
       "list 0x03 value=0\n"
       "  <ID>FAKE1</ID><ON>Fake talker</ON><NN>Nowhere</NN><CT>Loopback</CT><DS>Test tone</DS>"
       "<BC>Simplex</BC><S>0</S>\n"
       "end\n"
       "serve duration=" << O.DurationMs << " keepalive=2000 talk-every=" << O.TalkEveryMs
    << " talk-packets=" << O.TalkPackets << " talker=1 tone=" << O.ToneHz << "\n"
       "close\n"
       "loop " << kMaxCount << "\n";
  return s.str();
}

}  // namespace jix_test
