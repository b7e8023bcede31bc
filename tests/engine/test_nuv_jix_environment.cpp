// The environment of seams: one record with fakes reaches the radio devices
// through the pool and the connections through the maker.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "engine/nuv_jix_environment.h"
#include "link/nuv_jix_exception.h"
#include "radio/nuv_jix_ifc_line.h"
#include "support/jix_state_files_support.h"
#include "support/jix_test_net.h"

namespace {

// Fills one environment record with a fake serial port, a temporary GPIO tree, a resolver and a
// tick, then passes it on through Radio() and Link() to see that the objects built from it use
// those fakes. The other tests check what a default record holds and how the thread clocks fall
// back to the common Tick. The record refers to the fakes and to local variables by pointer or
// reference, so these must outlive every pool, maker and line that uses it.
TEST(Environment, OneRecordOfFakesReachesRadioDevicesAndConnections) {
  TFakeSerialLineOps serial;
  serial.AddPort("/dev/jix-env0");
  jix_test::TTempDir sysfs;
  std::filesystem::create_directories(sysfs.Path() + "/gpio5");
  // The carrier read further down must come out as 1 from this value, with active_low left empty.
  ASSERT_TRUE(jix_test::WriteAll(sysfs.Path() + "/gpio5/value", "1\n"));
  ASSERT_TRUE(jix_test::WriteAll(sysfs.Path() + "/gpio5/direction", ""));
  ASSERT_TRUE(jix_test::WriteAll(sysfs.Path() + "/gpio5/active_low", ""));
  std::atomic<int> lookups{0};

  TJIXEnvironment env;
  env.SerialLines = &serial;
  env.Gpio.BaseDir = sysfs.Path();
  // The name maps to localhost, where the listener waits; any other name gives a null entry. Names
  // under .test are reserved and do not exist in public DNS, so a successful connect shows that
  // this resolver was asked.
  env.Resolver.ByName4 = [&lookups](const AnsiString& name) {
    ++lookups;
    if (name == "jix-env.test") return SystemHostResolver().ByName4("localhost");
    return std::unique_ptr<TNUVHostEntry>();
  };
  // No IPv6 addresses are offered, so the connection has only the IPv4 answer to go by.
  env.Resolver.ByName6 = [](const AnsiString&) { return std::vector<TNuvIPv6Address>(); };
  TTickMs now = 40000;
  env.Tick = [&now] { return now; };

  // Radio: the pool's devices open the fake port and read the fake tree.
  TJIXRadioIfcPool pool(env.Radio());
  std::vector<UnicodeString> errors;
  const TJIXRadioIfc::TTextEvent onError = [&](const UnicodeString& t) { errors.push_back(t); };
  UnicodeString refused;
  std::unique_ptr<TJIXRadioIfcLine> ptt =
      AttachRadioLine(JIX_WIRE_PTT, u"COM:/dev/jix-env0:RTS", pool, {}, onError, refused);
  std::unique_ptr<TJIXRadioIfcLine> cos =
      AttachRadioLine(JIX_WIRE_COS, u"GPIO::gpio5", pool, {}, onError, refused);
  // A line that could not be attached is null, and the reason is then in refused.
  ASSERT_TRUE(ptt && cos) << nuv_detail::Utf16ToUtf8ForMessage(refused);
  ASSERT_EQ(ptt->SetValue(1, pool.Environment().Tick()), 0);
  EXPECT_EQ(serial.OpenTotal("/dev/jix-env0"), 1);
  EXPECT_NE(serial.Bits("/dev/jix-env0") & JIX_TIOCM_RTS, 0u);
  uint8_t carrier = 0;
  ASSERT_EQ(cos->GetValue(0, carrier, pool.Environment().Tick()), 0);
  EXPECT_EQ(carrier, 1);
  EXPECT_TRUE(errors.empty());

  // Link: the maker's connections look names up through the record.
  TJIXInternetParameters internet;
  internet.ConnectTimeout = 10;
  TJIXConnectionMaker maker(internet, 0, env.Link());
  jix_test::TLoopbackListener listener;
  std::unique_ptr<TJIXConnection> conn = maker.CreateConnection(false);
  conn->SetHost(u"jix-env.test");
  conn->SetPort(listener.Port());
  EXPECT_NO_THROW(conn->Connect());
  // At least one lookup is asked for, not an exact number, so the connection is free to resolve
  // the name more than once.
  EXPECT_GE(lookups.load(), 1);
  EXPECT_EQ(maker.Environment().Tick(), 40000u);
}

TEST(Environment, TheDefaultHoldsTheRealOnes) {
  const TJIXEnvironment& real = RealEnvironment();
  EXPECT_EQ(real.SerialLines, &RealSerialLineOps());
  EXPECT_TRUE(real.Gpio.BaseDir.empty());
  EXPECT_FALSE(real.Gpio.Write);
  EXPECT_TRUE(real.Resolver.ByName4 && real.Resolver.ByName6);
  // The default leaves BaseDir empty, and GPIO_Items must turn that into the same directory it
  // uses when called without a configuration.
  EXPECT_EQ(GPIO_Items(real.Radio().Gpio).BaseDir, GPIO_Items().BaseDir);
  // The system's own lookup, which knows "localhost" from /etc/hosts.
  EXPECT_NE(real.Link().Resolver.ByName4("localhost"), nullptr);
}

}  // namespace

namespace {

// One clock drives the engine and its threads: each thread without a clock
// of its own is handed Tick.
TEST(Environment, EveryThreadTakesTheOneClockUnlessGivenItsOwn) {
  TTickMs now = 5000;
  TJIXEnvironment env;
  // Captured by reference, so the change to now further down is seen by every clock that reads
  // this Tick.
  env.Tick = [&now] { return now; };
  env.LocalTime = [] { return int64_t{86400000}; };
  EXPECT_EQ(env.ProtocolClock()(), 5000u);
  EXPECT_EQ(env.ProbeClock()(), 5000u);
  EXPECT_EQ(env.DynPassClock()(), 5000u);
  EXPECT_EQ(env.RecorderClock()(), 5000u);
  EXPECT_EQ(env.AudioOptions().Clock(), 5000u);
  EXPECT_EQ(env.Link().Tick(), 5000u);
  EXPECT_EQ(env.Radio().Tick(), 5000u);
  EXPECT_EQ(env.LocalTimeSource()(), 86400000);
  now = 7000;
  EXPECT_EQ(env.ProtocolClock()(), 7000u) << "the same clock, not a copy of its time";
  // Only the protocol thread gets a clock of its own; the other three must stay on the common Tick
  // and still read 7000.
  env.Threads.Protocol = [] { return TTickMs{1}; };
  EXPECT_EQ(env.ProtocolClock()(), 1u);
  EXPECT_EQ(env.ProbeClock()(), 7000u);
  EXPECT_EQ(env.DynPassClock()(), 7000u);
  EXPECT_EQ(env.RecorderClock()(), 7000u);
  const TJIXEnvironment real;
  // A default record must also yield a callable local time source, although none was set on it.
  EXPECT_TRUE(real.LocalTimeSource());
  EXPECT_EQ(real.PortAudio, nullptr);
}

}  // namespace
