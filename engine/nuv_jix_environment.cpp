#include "engine/nuv_jix_environment.h"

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

const TJIXEnvironment& RealEnvironment() {
  static const TJIXEnvironment real;
  return real;
}
