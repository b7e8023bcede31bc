#include "link/nuv_jix_lists.h"

#include "foundation/nuv_ansi_unicode_converter.h"

namespace {
[[noreturn]] void NotYet() { throw EJIXErrorListFormat(u"list parser not built yet"); }
}  // namespace

void TJIXBufferLineSource::NextLine(AnsiString& line) { line.clear(); NotYet(); }
void ParseClientTagLine(std::string_view, TAnsiUnicodeConverter&, TJIXClientRec&) { NotYet(); }
void ParseClientTlvLine(std::string_view, TAnsiUnicodeConverter&, TJIXClientRec&) { NotYet(); }
void ParseBlockMuteTagLine(std::string_view, TAnsiUnicodeConverter&, TJIXBlockMuteRec&) { NotYet(); }
void ParseBlockMuteTlvLine(std::string_view, TAnsiUnicodeConverter&, TJIXBlockMuteRec&) { NotYet(); }
void ParseAdminTagLine(std::string_view, TAnsiUnicodeConverter&, TJIXAdminRec&) { NotYet(); }
void ParseAdminTlvLine(std::string_view, TAnsiUnicodeConverter&, TJIXAdminRec&) { NotYet(); }
void ParseRightTagLine(std::string_view, TAnsiUnicodeConverter&, TJIXRightRec&) { NotYet(); }
void ParseRightTlvLine(std::string_view, TAnsiUnicodeConverter&, TJIXRightRec&) { NotYet(); }
int32_t ParseAccessModeLine(std::string_view) { NotYet(); }
void ApplyClientChangeLine(std::string_view, TAnsiUnicodeConverter&, TJIXClientsArray&) { NotYet(); }
int32_t ParseCountLine(std::string_view, const char16_t*, int32_t) { NotYet(); }
void ReadClientList(const TJIXLineSource&, TAnsiUnicodeConverter&, bool, TJIXClientsArray&) { NotYet(); }
void ReadClientCount(const TJIXLineSource&, TJIXClientsArray&) { NotYet(); }
void ReadClientChanges(const TJIXLineSource&, TAnsiUnicodeConverter&, const TJIXClientsArray&,
                       TJIXClientsArray&) { NotYet(); }
void ReadBlockMuteList(const TJIXLineSource&, TAnsiUnicodeConverter&, bool, TJIXBlockMuteArray&) { NotYet(); }
void ReadAdminList(const TJIXLineSource&, TAnsiUnicodeConverter&, bool, TJIXAdminsArray&) { NotYet(); }
void ReadRightsList(const TJIXLineSource&, TAnsiUnicodeConverter&, bool, TJIXRightsArray&) { NotYet(); }
void ReadAccessModes(const TJIXLineSource&, TJIXModesArray&) { NotYet(); }
void ReadNotices(const TJIXLineSource&, TAnsiUnicodeConverter&, bool, TJIXNoticesArray&) { NotYet(); }
void ReadNetworks(const TJIXLineSource&, TAnsiUnicodeConverter&, bool, TJIXNetworksArray&) { NotYet(); }
std::unique_ptr<TJIXMessage> ReadTextMessage(const TJIXLineSource&, TAnsiUnicodeConverter&, bool,
                                             const TJIXClientsArray&) { NotYet(); }
UnicodeString ChooseNetwork(const TJIXNetworksArray&, const UnicodeString&, const UnicodeString&) { NotYet(); }
