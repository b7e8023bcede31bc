// The lists the network server keeps and sends to every gateway, as records
// and arrays: clients, blocked and muted clients, administrators, the access
// list, networks, notices and access modes; the operations on the client
// list; the console text of one client; and the display texts of the account.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/nuv_types.h"
#include "settings/nuv_jix_cfg_tables.h"
#include "settings/nuv_jix_setup.h"

// One client of the current network.
struct TJIXClientRec {
  AnsiString ID;              // the server's identifier of the client
  UnicodeString Name;         // callsign and operator name as the server sends them
  UnicodeString Country;
  UnicodeString City;         // with its part
  UnicodeString BandChannel;  // or the display text of a crosslink or PC client
  UnicodeString Description;
  TJIXVisibleStatus VisibleStatus = TJIXVisibleStatus::AVAILABLE;
  bool Muted = false;
  bool LOFlag = false;  // shown as "LO"
  TJIXClientType ClientType = TJIXClientType::CROSSLINK;
  bool UTF8 = false;  // the client's texts came UTF-8 encoded
  bool operator==(const TJIXClientRec&) const = default;
};

// A blocked or a muted client.
struct TJIXBlockMuteRec {
  UnicodeString AI;  // the entry's AI field as received
  UnicodeString Country;
  UnicodeString City;
  UnicodeString BandChannel;
  UnicodeString Name;
  AnsiString ID;
  uint8_t ClientType = 0;
  bool operator==(const TJIXBlockMuteRec&) const = default;
};

struct TJIXAdminRec {
  UnicodeString Country;
  UnicodeString City;
  UnicodeString BandChannel;
  UnicodeString Name;
  AnsiString ID;
  uint8_t ClientType = 0;
  bool operator==(const TJIXAdminRec&) const = default;
};

// An access-list entry.
struct TJIXRightRec {
  bool AI = false;  // the entry's AI flag
  UnicodeString Country;
  UnicodeString City;
  UnicodeString BandChannel;
  UnicodeString Name;
  AnsiString ID;
  bool operator==(const TJIXRightRec&) const = default;
};

struct TJIXNetworkRec {
  UnicodeString Name;
  bool operator==(const TJIXNetworkRec&) const = default;
};

// A radio interface device that failed to open.
struct TJIXIfcErrorRec {
  UnicodeString WireSpec;  // the device specification
  UnicodeString ErrorText;
  bool operator==(const TJIXIfcErrorRec&) const = default;
};

// Zero-based arrays. Copies are independent: InsertClient and DeleteClients
// replace the caller's array, and whoever holds a copy of the previous one
// keeps its contents.
using TJIXClientsArray = std::vector<TJIXClientRec>;
using TJIXBlockMuteArray = std::vector<TJIXBlockMuteRec>;
using TJIXAdminsArray = std::vector<TJIXAdminRec>;
using TJIXRightsArray = std::vector<TJIXRightRec>;
using TJIXNetworksArray = std::vector<TJIXNetworkRec>;
using TJIXNoticesArray = std::vector<UnicodeString>;
using TJIXModesArray = std::vector<int32_t>;
using TJIXIfcErrorList = std::vector<TJIXIfcErrorRec>;

// Every field of Src into Dest; returns Dest.
TJIXClientRec& CopyClientRec(TJIXClientRec& Dest, const TJIXClientRec& Src);
// Releases the strings of Rec (every field back to its initial value).
void FinalizeClientRec(TJIXClientRec& Rec);
// Clients becomes one longer with a copy of Rec at Index (0..length; the
// length appends). Any other Index raises Exception "Invalid index" and leaves
// Clients unchanged.
void InsertClient(TJIXClientsArray& Clients, const TJIXClientRec& Rec, int32_t Index);
// Removes Count entries from Index. Index outside 0..length-1 raises "Invalid
// index" (also for Count 0), a negative Count or one reaching past the end
// "Invalid delete count"; Clients is unchanged then.
void DeleteClients(TJIXClientsArray& Clients, int32_t Index, int32_t Count);
// status D [M] D [LO] D BandChannel D Description D Name D City D Country,
// the status as AV, NA or AB.
UnicodeString FormatClientRec(const TJIXClientRec& Rec, char16_t Delimiter);

// All eleven texts and the client type.
void CopyAccount(TJIXAccount& Dest, const TJIXAccount& Src);
// "City - CityPart", or whichever of the two trimmed texts is not empty.
UnicodeString GetCityCityPart(const TJIXAccount& Account);
// "Crosslink", the trimmed BandChannel of a gateway, or "PC Only"; any other
// client type raises Exception "Unknown Account.ClientType".
UnicodeString GetBandChannel(const TJIXAccount& Account);
// "Callsign, OperatorName", or whichever of the two trimmed texts is not empty.
UnicodeString GetCallsignOpname(const TJIXAccount& Account);
