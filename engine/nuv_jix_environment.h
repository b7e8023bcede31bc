// The environment of seams: everything the engine's owned objects use to
// reach the world outside the program that a test may want to replace, in
// one record handed down at construction instead of process-wide setters.
//
//   Tick         the millisecond clock of time-outs, reopen intervals, ...
//   Resolver     host-name lookup of the server and proxy connections
//   SerialLines  modem-line operations of COM radio devices (not owned)
//   Gpio         sysfs base directory and file writer of GPIO radio devices
//
// The default record holds the real ones. Each layer takes only its part:
// the connection maker the link part (Link()), the radio device pool and
// factory the radio part (Radio()); the record itself lives here, where
// every part is visible. The GPIO scheme is not in it: the configuration
// selects it for the whole program.
#pragma once

#include "foundation/nuv_clock.h"
#include "foundation/nuv_types.h"
#include "link/nuv_jix_conn_mk.h"
#include "link/nuv_sock.h"
#include "radio/nuv_jix_ifc_pool.h"
#include "radio/nuv_serial_lines.h"
#include "radio/nuv_sysfs_gpio.h"

struct TJIXEnvironment {
  TTickSource Tick = GetTickMs;
  TNuvHostResolver Resolver = SystemHostResolver();
  TSerialLineOps* SerialLines = &RealSerialLineOps();
  TGPIOSysfs Gpio;
  // The PortAudio binding (audio/nuv_portaudio.h) joins the record here as
  // the audio part, with an Audio() accessor like the two below.

  // The part of the connection maker and the connections it creates.
  TJIXLinkEnvironment Link() const;
  // The part of the radio device pool and factory.
  TJIXRadioEnvironment Radio() const;
};

// The real environment (a default-constructed record).
const TJIXEnvironment& RealEnvironment();

// The local wall time: ms since 1970-01-01 00:00 local time (the zone's
// offset added).
int64_t LocalTimeMs();
