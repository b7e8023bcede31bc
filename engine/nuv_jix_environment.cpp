/*
 * Hands the link, radio and audio code their parts of one environment and supplies a local time
 * source when none is set.
 */
#include "engine/nuv_jix_environment.h"

#include <ctime>

TJIXLinkEnvironment TJIXEnvironment::Link() const {
  TJIXLinkEnvironment part;
  part.Tick = Tick;
  part.Resolver = Resolver;
  return part;
}

TJIXRadioEnvironment TJIXEnvironment::Radio() const {
  TJIXRadioEnvironment part;
  part.SerialLines = SerialLines;
  part.Gpio = Gpio;
  part.Tick = Tick;
  return part;
}

TJIXAudioPA::TOptions TJIXEnvironment::AudioOptions() const {
  TJIXAudioPA::TOptions o = Threads.Audio;
  // A clock already set in the audio options takes precedence over the shared tick.
  if (!o.Clock) o.Clock = Tick;
  return o;
}

std::function<int64_t()> TJIXEnvironment::LocalTimeSource() const {
  return LocalTime ? LocalTime : std::function<int64_t()>(LocalTimeMs);
}

const TJIXEnvironment& RealEnvironment() {
  static const TJIXEnvironment real;
  return real;
}

int64_t LocalTimeMs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tmv;
  ::localtime_r(&ts.tv_sec, &tmv);
  // Local wall time, not UTC: one hour east of UTC, second 0 gives 3600000.
  return (static_cast<int64_t>(ts.tv_sec) + tmv.tm_gmtoff) * 1000 + ts.tv_nsec / 1000000;
}
