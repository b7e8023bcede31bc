// Every list message and record-line parser over arbitrary bytes. The first
// byte picks the list (low four bits) and the charset of the link; the rest
// is the stream of lines the server sent. Parsers either build a bounded list
// or raise an error of the protocol family (or a cut-short read at the end of
// the bytes); they never read outside a line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "link/nuv_jix_exception.h"
#include "link/nuv_jix_lists.h"

namespace {

TAnsiUnicodeConverter& Converter(uint8_t selector) {
  static TAnsiUnicodeConverter latin, utf8, sjis;
  static bool ready = false;
  if (!ready) {
    latin.SetCharset(u"ISO-8859-1");
    utf8.SetCharset(u"UTF-8");
    sjis.SetCharset(u"SHIFT_JIS");
    ready = true;
  }
  switch (selector % 3) {
    case 0: return latin;
    case 1: return utf8;
    default: return sjis;
  }
}

TJIXClientsArray SomeClients() {
  TJIXClientsArray list(4);
  for (size_t i = 0; i < list.size(); ++i) list[i].ID = AnsiString(1, static_cast<char>('0' + i));
  return list;
}

template <typename TList>
void CheckBound(const TList& list) {
  if (list.size() > static_cast<size_t>(JIX_MAX_LIST_ENTRIES)) std::abort();
}

// The whole stream read as one list message of the chosen kind.
void ReadMessage(int kind, const TJIXLineSource& src, TAnsiUnicodeConverter& conv) {
  switch (kind) {
    case 0: case 1: {
      TJIXClientsArray out;
      ReadClientList(src, conv, kind == 1, out);
      CheckBound(out);
      break;
    }
    case 2: {
      TJIXClientsArray out;
      ReadClientCount(src, out);
      CheckBound(out);
      break;
    }
    case 3: {
      const TJIXClientsArray current = SomeClients();
      TJIXClientsArray out;
      ReadClientChanges(src, conv, current, out);
      CheckBound(out);
      break;
    }
    case 4: case 5: {
      TJIXBlockMuteArray out;
      ReadBlockMuteList(src, conv, kind == 5, out);
      CheckBound(out);
      break;
    }
    case 6: case 7: {
      TJIXAdminsArray out;
      ReadAdminList(src, conv, kind == 7, out);
      CheckBound(out);
      break;
    }
    case 8: case 9: {
      TJIXRightsArray out;
      ReadRightsList(src, conv, kind == 9, out);
      CheckBound(out);
      break;
    }
    case 10: {
      TJIXModesArray out;
      ReadAccessModes(src, out);
      CheckBound(out);
      break;
    }
    case 11: case 12: {
      TJIXNoticesArray out;
      ReadNotices(src, conv, kind == 12, out);
      CheckBound(out);
      TJIXNetworksArray nets;
      ReadNetworks(src, conv, kind == 12, nets);
      if (nets.empty()) std::abort();
      (void)ChooseNetwork(nets, u"a", u"b");
      break;
    }
    default: {
      const TJIXClientsArray clients = SomeClients();
      auto msg = ReadTextMessage(src, conv, kind == 14, clients);
      if (msg && msg->Lines.size() > static_cast<size_t>(JIX_MAX_MESSAGE_LINES)) std::abort();
      break;
    }
  }
}

// Every record-line parser on one line.
void ParseLine(std::string_view line, TAnsiUnicodeConverter& conv) {
  const auto guard = [](auto f) {
    try {
      f();
    } catch (const EJIXErrorJIXProtocol&) {
    }
  };
  TJIXClientRec c;
  TJIXBlockMuteRec b;
  TJIXAdminRec a;
  TJIXRightRec r;
  guard([&] { ParseClientTagLine(line, conv, c); });
  guard([&] { ParseClientTlvLine(line, conv, c); });
  guard([&] { ParseBlockMuteTagLine(line, conv, b); });
  guard([&] { ParseBlockMuteTlvLine(line, conv, b); });
  guard([&] { ParseAdminTagLine(line, conv, a); });
  guard([&] { ParseAdminTlvLine(line, conv, a); });
  guard([&] { ParseRightTagLine(line, conv, r); });
  guard([&] { ParseRightTlvLine(line, conv, r); });
  guard([&] { (void)ParseAccessModeLine(line); });
  TJIXClientsArray list = SomeClients();
  const TJIXClientsArray before = list;
  try {
    ApplyClientChangeLine(line, conv, list);
  } catch (const EJIXErrorJIXProtocol&) {
    if (list != before) std::abort();  // a failed change leaves the list alone
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int kind = data[0] & 0x0F;
  TAnsiUnicodeConverter& conv = Converter(static_cast<uint8_t>(data[0] >> 4));
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

  TJIXBufferLineSource src(body);
  try {
    ReadMessage(kind, src.Source(), conv);
  } catch (const EJIXErrorJIXProtocol&) {
  } catch (const EJIXErrorPeerDisconnected&) {
  }

  // The first line on its own through every line parser, from an exact-size
  // copy so that the sanitizer sees a read past its end.
  const AnsiString line(body.substr(0, body.find('\n')));
  ParseLine(line, conv);
  return 0;
}
