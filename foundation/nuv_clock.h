// The millisecond clock, date-time stamps and signal names.
#pragma once

#include <functional>

#include "foundation/nuv_types.h"

// CLOCK_MONOTONIC as seconds * 1000 + ns / 1e6, kept to 32 bits (wraps after
// about 49.7 days; measure intervals as now - start in unsigned arithmetic).
TTickMs GetTickMs() noexcept;

// "SIGHUP" .. "SIGUNUSED" for 1..31 (Linux numbering), else "Signal #<n>".
UnicodeString SignalName(int sig);

// A local date and time with millisecond resolution.
struct TNuvDateTime {
  int Year = 0;
  int Month = 0;
  int Day = 0;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
  bool operator==(const TNuvDateTime&) const = default;
};

// The current local date and time.
TNuvDateTime NowLocal();
// Injectable source of the local date and time, for anything that stamps.
using TDateTimeSource = std::function<TNuvDateTime()>;

// Days since 1899-12-30 with the time as fraction (the classic date-time value
// used where eight bytes of "the current date-time" are hashed).
double DateTimeToValue(const TNuvDateTime& t) noexcept;

// "YYYYMMDDhhmmss".
AnsiString DateTimeToStamp14(const TNuvDateTime& t);
// "YYYYMMDDhhmmsszzz".
AnsiString DateTimeToStamp17(const TNuvDateTime& t);
// "YYYY-MM-DD hh:mm:ss.zzz", the stamp of every log line.
UnicodeString DateTimeToDisplayText(const TNuvDateTime& t);
