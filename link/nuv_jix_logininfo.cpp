/*
 * Turns an account into the login line, in a form to send and a masked form for display. Both go
 * through BuildLine, which checks the fields first, then writes the tagged values and, when the
 * Unicode flag is set, appends the UTF-8 block with the same data. OperatorText and CityText are
 * derived from Account and stored, so RebuildTexts must run after the account changes and before a
 * line is built. LoginPassword is set separately; constructing from an account leaves it empty.
 */
#include "link/nuv_jix_logininfo.h"

#include <string_view>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "link/nuv_jix_tags.h"
#include "settings/nuv_jix_cli_types.h"

namespace {

constexpr char16_t kPasswordCaption[] = u"Password";

// CR, LF and "</" would end the field or forge the next one.
bool BreaksTaggedField(const UnicodeString& value) noexcept {
  for (size_t i = 0; i < value.size(); ++i) {
    const char16_t c = value[i];
    if (c == u'\r' || c == u'\n') return true;
    // The length test keeps the look at the next character inside the value. "a<b" and a final "<"
    // pass, "a</b" is refused.
    if (c == u'<' && i + 1 < value.size() && value[i + 1] == u'/') return true;
  }
  return false;
}

void CheckField(const UnicodeString& value, const char16_t* fieldName) {
  if (BreaksTaggedField(value))
    throw EJIXErrorInvalidLoginField(UnicodeString(u"Login field ") + fieldName +
                                     u" holds a line break or \"</\" and cannot be sent");
}

AnsiString ClientTypeDigit(TJIXClientType type) { return DigitStr(static_cast<int>(type)); }

void BuildLine(AnsiString& line, uint32_t clientVersion, const TJIXLoginInfo& info,
               const UnicodeString& network, uint8_t extensionFlags,
               TAnsiUnicodeConverter& converter, bool masked) {
  // This runs before line is touched, so a refused field leaves the caller's old line as it was.
  CheckLoginFields(info, network);
  const TJIXAccount& a = info.Account;
  UnicodeString bandChannel;
  info.GetBandAndChannel(bandChannel);
  // The mask has a fixed length and so does not tell how long the password is. An empty password
  // stays empty, which lets a log show that none was set.
  const AnsiString pw = masked ? (info.LoginPassword.empty() ? AnsiString() : AnsiString(JIX_PASSWORD_MASK))
                               : converter.UnicodeToAnsi(info.LoginPassword);
  line.clear();
  line += "CT:";
  line += MakeTag("VX", IntToStrA(clientVersion));
  line += MakeTag("EA", converter.UnicodeToAnsi(a.EMailAddress));
  line += MakeTag("PW", pw);
  line += MakeTag("ON", converter.UnicodeToAnsi(info.OperatorText));
  line += MakeTag("CL", ClientTypeDigit(a.ClientType));
  // Trimming comes before the cut, so outer spaces do not use up the byte limit.
  line += MakeTag("BC", FitToByteLimit(converter, JIX_LOGIN_BC_MAX_BYTES, TrimU(bandChannel)));
  line += MakeTag("DS", FitToByteLimit(converter, JIX_LOGIN_DS_MAX_BYTES, TrimU(a.Description)));
  line += MakeTag("NN", converter.UnicodeToAnsi(a.Country));
  line += MakeTag("CT", FitToByteLimit(converter, JIX_LOGIN_CT_MAX_BYTES, TrimU(info.CityText)));
  line += MakeTag("NT", FitToByteLimit(converter, JIX_LOGIN_NT_MAX_BYTES, TrimU(network)));
  // The flags go out as one number: JIX_EXT_SOUND_ACK with JIX_EXT_UNICODE is 4 + 8 = 12.
  if (extensionFlags != 0) line += MakeTag("CEF", IntToStrA(extensionFlags));
  if ((extensionFlags & JIX_EXT_UNICODE) != 0) {
    // The block carries the password a second time, so it has to be masked here too; masking PW
    // alone would leave it readable in the log.
    const UnicodeString u8pw =
        masked && !info.LoginPassword.empty() ? AnsiToUnicodeRaw(JIX_PASSWORD_MASK) : info.LoginPassword;
    line += MakeTag("U8TF", BuildU8TFBlock(info, u8pw, network));
  }
  line += "\r\n";
}

}  // namespace

// The texts are built from the member Account, so the copy has to come first.
TJIXLoginInfo::TJIXLoginInfo(const TJIXAccount& account) {
  CopyAccount(Account, account);
  RebuildTexts();
}

void TJIXLoginInfo::RebuildTexts() {
  OperatorText = GetCallsignOpname(Account);
  CityText = GetCityCityPart(Account);
}

void FillPlaceholderAccount(TJIXAccount& account) {
  account.Callsign = u"Callsign";
  account.OperatorName = u"Operator";
  account.EMailAddress = u"@";
  account.City = u"City";
  account.CityPart = u"CityPart";
  account.Country = u"Country";
  account.Password = kPasswordCaption;
  account.DynamicPassword = kPasswordCaption;
  account.Description = u"Description";
  account.BandChannel = u"Band And Channel";
  account.CharsetName = u"ASCII";
  account.ClientType = TJIXClientType::PC;
}

void TJIXLoginInfo::LoadPlaceholders() {
  FillPlaceholderAccount(Account);
  // The texts must follow the new captions, otherwise they would still show the previous account's
  // callsign and city.
  RebuildTexts();
  LoginPassword = kPasswordCaption;
}

void TJIXLoginInfo::GetBandAndChannel(UnicodeString& text) const {
  text = GetBandChannel(Account);
}

void TJIXLoginInfo::GetDynamicPassword1(UnicodeString& text) const {
  // The account's value is the fallback for both dynamic passwords, so while neither has a value
  // of its own, the two getters return the same text.
  text = DynamicPassword1.empty() ? Account.DynamicPassword : DynamicPassword1;
}

void TJIXLoginInfo::GetDynamicPassword2(UnicodeString& text) const {
  text = DynamicPassword2.empty() ? Account.DynamicPassword : DynamicPassword2;
}

// The fields are tested in a fixed order and the first bad one raises, so a configuration with
// several bad values reports them one at a time.
void CheckLoginFields(const TJIXLoginInfo& info, const UnicodeString& network) {
  const TJIXAccount& a = info.Account;
  CheckField(a.EMailAddress, u"EMailAddress");
  CheckField(info.LoginPassword, u"Password");
  CheckField(info.OperatorText, u"Callsign/OperatorName");
  // The raw BandChannel is tested even when a fixed text such as "PC Only" is sent in its place.
  CheckField(a.BandChannel, u"BandChannel");
  CheckField(a.Description, u"Description");
  CheckField(a.Country, u"Country");
  CheckField(info.CityText, u"City/CityPart");
  CheckField(network, u"Network");
}

// The password is a parameter and not read from info, so that the masked line can pass the mask
// instead.
AnsiString BuildU8TFBlock(const TJIXLoginInfo& info, const UnicodeString& loginPassword,
                          const UnicodeString& network) {
  const TJIXAccount& a = info.Account;
  UnicodeString bandChannel;
  info.GetBandAndChannel(bandChannel);
  // The type digit stands first without a tag or length, so it is known by its position alone.
  AnsiString block = ClientTypeDigit(a.ClientType);
  block += MakeUtf8Tlv('0', a.EMailAddress);
  block += MakeUtf8Tlv('1', loginPassword);
  block += MakeUtf8Tlv('2', info.OperatorText);
  // The limits here count characters, not bytes, and differ from those of the tagged fields, so
  // the same text may be cut at different places in the two forms.
  block += MakeUtf8Tlv('3', TrimCut(bandChannel, JIX_LOGIN_U8_BC_MAX_CHARS));
  block += MakeUtf8Tlv('4', TrimCut(a.Description, JIX_LOGIN_U8_DS_MAX_CHARS));
  block += MakeUtf8Tlv('5', a.Country);
  block += MakeUtf8Tlv('6', TrimCut(info.CityText, JIX_LOGIN_U8_CT_MAX_CHARS));
  block += MakeUtf8Tlv('7', TrimCut(network, JIX_LOGIN_U8_NT_MAX_CHARS));
  return block;
}

void BuildLoginLine(AnsiString& line, uint32_t clientVersion, const TJIXLoginInfo& info,
                    const UnicodeString& network, uint8_t extensionFlags,
                    TAnsiUnicodeConverter& converter) {
  BuildLine(line, clientVersion, info, network, extensionFlags, converter, false);
}

void BuildMaskedLoginLine(AnsiString& line, uint32_t clientVersion, const TJIXLoginInfo& info,
                          const UnicodeString& network, uint8_t extensionFlags,
                          TAnsiUnicodeConverter& converter) {
  BuildLine(line, clientVersion, info, network, extensionFlags, converter, true);
}
