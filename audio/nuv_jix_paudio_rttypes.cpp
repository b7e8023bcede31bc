#include "audio/nuv_jix_paudio_rttypes.h"

#include <map>
#include <set>

const char* const PaRTHostApiNames[2] = {"OSS", "ALSA"};

bool IsListedHostApi(const AnsiString& name) noexcept {
  for (const char* listed : PaRTHostApiNames) {
    if (name == listed) return true;
  }
  return false;
}

void MakeUniqueNames(TPaRTNamesArr& list) {
  std::map<UnicodeString, int> occurrences;
  for (const auto& r : list) ++occurrences[r.FullName];
  // Every name the list holds is taken, so that a number is never given
  // that another device already carries as its own name.
  std::set<UnicodeString> taken;
  for (const auto& r : list) taken.insert(r.FullName);
  std::map<UnicodeString, int> lastNumber;
  for (auto& r : list) {
    if (occurrences[r.FullName] < 2) {
      r.UniqueName = r.FullName;
      continue;
    }
    int& n = lastNumber[r.FullName];
    UnicodeString candidate;
    do {
      ++n;
      candidate = r.FullName + u" {" + IntToStrU(n) + u"}";
    } while (taken.count(candidate) != 0);
    taken.insert(candidate);
    r.UniqueName = candidate;
  }
}
