/*
 * Reads the system clocks and turns their values into ticks, local calendar fields, a day number
 * or fixed-width text. NowLocal fills the record that the other date functions take; they work
 * from its fields as given, without checking ranges or converting time zones.
 */
#include "foundation/nuv_clock.h"

#include <sys/time.h>
#include <time.h>

#include <array>

// The build asks for a 64-bit time_t (_TIME_BITS=64), which 32-bit targets
// otherwise end in January 2038.
static_assert(sizeof(time_t) == 8, "64-bit time_t is required");

TTickMs GetTickMs() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Widened before multiplying, so the product does not overflow; only the cast below drops the
  // high bits, which makes the result wrap at 2^32.
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u +
                      static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<TTickMs>(ms);
}

UnicodeString SignalName(int sig) {
  // Linux numbering, fixed here so that the log reads the same everywhere.
  static constexpr std::array<const char16_t*, 32> kNames = {
      nullptr,     u"SIGHUP",  u"SIGINT",    u"SIGQUIT",   u"SIGILL",   u"SIGTRAP",
      u"SIGABRT",  u"SIGBUS",  u"SIGFPE",    u"SIGKILL",   u"SIGUSR1",  u"SIGSEGV",
      u"SIGUSR2",  u"SIGPIPE", u"SIGALRM",   u"SIGTERM",   u"SIGSTKFLT", u"SIGCHLD",
      u"SIGCONT",  u"SIGSTOP", u"SIGTSTP",   u"SIGTTIN",   u"SIGTTOU",  u"SIGURG",
      u"SIGXCPU",  u"SIGXFSZ", u"SIGVTALRM", u"SIGPROF",   u"SIGWINCH", u"SIGIO",
      u"SIGPWR",   u"SIGUNUSED"};
  // Slot 0 of the table is null, so 0 must take the numeric form, just as 34 gives "Signal #34".
  if (sig >= 1 && sig <= 31) return kNames[static_cast<size_t>(sig)];
  return u"Signal #" + IntToStrU(sig);
}

TNuvDateTime NowLocal() {
  timespec ts{};
  // One reading supplies both the seconds and the milliseconds, so they belong to the same
  // instant.
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  const time_t secs = ts.tv_sec;
  localtime_r(&secs, &local);
  TNuvDateTime t;
  t.Year = local.tm_year + 1900;
  t.Month = local.tm_mon + 1;
  t.Day = local.tm_mday;
  t.Hour = local.tm_hour;
  t.Minute = local.tm_min;
  t.Second = local.tm_sec;
  t.Millisecond = static_cast<int>(ts.tv_nsec / 1000000);
  return t;
}

double DateTimeToValue(const TNuvDateTime& t) noexcept {
  // Days from the civil date (proleptic Gregorian), relative to 1899-12-30.
  auto daysFromCivil = [](int64_t y, int64_t m, int64_t d) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    y -= m <= 2;
    // Subtracting 399 makes the division round down for negative years too.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // 1 January has month index 10: (153 * 10 + 2) / 5 = 306 days after 1 March.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
  };
  // 1899-12-30 comes out as -25569 and 1970-01-01 as 0, so the latter yields 25569.
  const int64_t days = daysFromCivil(t.Year, t.Month, t.Day) - daysFromCivil(1899, 12, 30);
  const double ms = ((t.Hour * 60.0 + t.Minute) * 60.0 + t.Second) * 1000.0 + t.Millisecond;
  // 18:00 is 64800000 ms, a fraction of 0.75.
  return static_cast<double>(days) + ms / 86400000.0;
}

AnsiString DateTimeToStamp14(const TNuvDateTime& t) {
  char buf[14];
  char* p = WriteZeroPaddedA(buf, t.Year, 4);
  p = WriteZeroPaddedA(p, t.Month, 2);
  p = WriteZeroPaddedA(p, t.Day, 2);
  p = WriteZeroPaddedA(p, t.Hour, 2);
  p = WriteZeroPaddedA(p, t.Minute, 2);
  WriteZeroPaddedA(p, t.Second, 2);
  return AnsiString(buf, sizeof buf);
}

AnsiString DateTimeToStamp17(const TNuvDateTime& t) {
  return DateTimeToStamp14(t) + ZeroPaddedStrA(t.Millisecond, 3);
}

UnicodeString DateTimeToDisplayText(const TNuvDateTime& t) {
  // 17 digits and 6 separators fill all 23 places, leaving no NUL, hence the explicit length at
  // the end.
  char16_t buf[23];
  char16_t* p = WriteZeroPaddedU(buf, t.Year, 4);
  *p++ = u'-';
  p = WriteZeroPaddedU(p, t.Month, 2);
  *p++ = u'-';
  p = WriteZeroPaddedU(p, t.Day, 2);
  *p++ = u' ';
  p = WriteZeroPaddedU(p, t.Hour, 2);
  *p++ = u':';
  p = WriteZeroPaddedU(p, t.Minute, 2);
  *p++ = u':';
  p = WriteZeroPaddedU(p, t.Second, 2);
  *p++ = u'.';
  WriteZeroPaddedU(p, t.Millisecond, 3);
  return UnicodeString(buf, 23);
}
