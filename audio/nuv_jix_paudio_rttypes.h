// One sound device as the program names it, and the list of them.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/nuv_types.h"

struct TPaRTNameRec {
  int16_t HostApiIndex = 0;        // PortAudio's index of the device's host API
  int16_t HostApiDeviceIndex = 0;  // the device's index within its host API
  int16_t DeviceIndex = 0;         // PortAudio's global device index
  UnicodeString HostApiName;       // "ALSA" or "OSS"
  UnicodeString DeviceName;        // as PortAudio reports it
  UnicodeString TrimmedName;       // DeviceName without white space at both ends
  UnicodeString FullName;          // HostApiName + ":" + DeviceName
  UnicodeString FullTrimmedName;   // HostApiName + ":" + TrimmedName
  UnicodeString UniqueName;        // FullName, made unique in its list
  bool operator==(const TPaRTNameRec&) const = default;
};

using TPaRTNamesArr = std::vector<TPaRTNameRec>;

// The host APIs whose devices are listed, in table order.
extern const char* const PaRTHostApiNames[2];  // "OSS", "ALSA"
// True when the host API's name is one of them.
bool IsListedHostApi(const AnsiString& name) noexcept;

// Gives every record a UniqueName that no other record of the list has:
// a FullName found once stays as it is; records sharing a FullName get
// " {1}", " {2}", ... appended in list order, skipping any number whose
// result is already a name in the list.
void MakeUniqueNames(TPaRTNamesArr& list);
