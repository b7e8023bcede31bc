// The environment of seams: everything the engine and the threads it starts
// use to reach the world outside the program that a test may want to
// replace, in one record handed down at construction instead of
// process-wide setters or seams scattered over the objects.
//
//   Tick         the millisecond clock: the engine's time-outs, reconnect
//                delay and carrier timers, the protocol's receive time-out
//                and voice pacing, the probe's and the dynamic-password
//                thread's intervals, the recorder's once-a-second writes,
//                the audio thread's back-off and retries, the radio
//                devices' reopen intervals, the connections' time-outs
//   Sleep        the engine's own pause (the courtesy delay)
//   LocalTime    the local wall time (hour announcements)
//   Resolver     host-name lookup of the server and proxy connections
//   SerialLines  modem-line operations of COM radio devices (not owned)
//   Gpio         sysfs base directory and file writer of GPIO radio devices
//   PortAudio    the sound library binding (the device lists and the audio
//                thread are built over it)
//
// The default record holds the real ones. Each layer takes only its part:
// the connection maker the link part (Link()), the radio device pool and
// factory the radio part (Radio()). One clock drives everything; a thread
// whose own pacing a test must leave to real time, or step apart, can be
// given a clock of its own (Threads), which defaults to Tick. The hooks
// hold the engine loop at a chosen point, so that a test makes an
// interleaving of threads happen on purpose.
#pragma once

#include <functional>

#include "audio/nuv_jix_paudio.h"
#include "audio/nuv_portaudio.h"
#include "foundation/nuv_clock.h"
#include "foundation/nuv_types.h"
#include "link/nuv_jix_conn_mk.h"
#include "link/nuv_jix_side_thread.h"
#include "link/nuv_sock.h"
#include "radio/nuv_jix_ifc_pool.h"
#include "radio/nuv_serial_lines.h"
#include "radio/nuv_sysfs_gpio.h"

struct TJIXEnvironment {
  TTickSource Tick = GetTickMs;
  // Empty: a real sleep.
  std::function<void(uint32_t ms)> Sleep;
  // ms since 1970-01-01 00:00 local time. Empty: LocalTimeMs().
  std::function<int64_t()> LocalTime;
  TNuvHostResolver Resolver = SystemHostResolver();
  TSerialLineOps* SerialLines = &RealSerialLineOps();
  TGPIOSysfs Gpio;
  // Null: the real binding.
  TPortAudioBinding* PortAudio = nullptr;

  // Clocks of threads a test keeps apart from Tick; each empty one is Tick.
  struct TThreads {
    // The protocol thread (its receive time-out and its voice pacing).
    TTickSource Protocol;
    // The audio thread's clock and its interruptible wait.
    TJIXAudioPA::TOptions Audio;
    // The main-server probe: its clock and its wait between checks.
    TTickSource Probe;
    TJIXSideThread::TSleepProc ProbeSleep;
    // The dynamic-password thread: its clock (the apply delay, the back-off)
    // and its wait.
    TTickSource DynPass;
    TJIXSideThread::TSleepProc DynPassSleep;
    // The recorder thread's once-a-second writes to disk.
    TTickSource Recorder;
  } Threads;

  // ---- hooks of the engine loop, for the tests (empty: nothing) ----
  // On the manager thread before each row of a pass; what it raises counts
  // as a failure of that row (a test injects faults with it).
  std::function<void(uint8_t flag)> BeforeFlag;
  // On the manager thread at the start of each pass, before it takes the
  // pending flags: a test holds the loop there until the events it wants
  // handled in one pass are all pending.
  std::function<void()> BeforePass;
  // On the reporting thread just before an event is posted: a test holds
  // that thread there to order its event against the loop.
  std::function<void(uint8_t flag)> BeforeEvent;
  // On the protocol thread at the start of each of its passes, before it
  // serves the requests: a test holds that thread there so that requests
  // made meanwhile are served together, or counts its passes.
  std::function<void()> BeforeProtocolPass;

  // The part of the connection maker and the connections it creates.
  TJIXLinkEnvironment Link() const;
  // The part of the radio device pool and factory.
  TJIXRadioEnvironment Radio() const;
  // The clocks of the threads, Tick where none of their own was given.
  TTickSource ProtocolClock() const { return Threads.Protocol ? Threads.Protocol : Tick; }
  TJIXAudioPA::TOptions AudioOptions() const;
  TTickSource ProbeClock() const { return Threads.Probe ? Threads.Probe : Tick; }
  TTickSource DynPassClock() const { return Threads.DynPass ? Threads.DynPass : Tick; }
  TTickSource RecorderClock() const { return Threads.Recorder ? Threads.Recorder : Tick; }
  std::function<int64_t()> LocalTimeSource() const;
};

// The real environment (a default-constructed record).
const TJIXEnvironment& RealEnvironment();

// The local wall time: ms since 1970-01-01 00:00 local time (the zone's
// offset added).
int64_t LocalTimeMs();
