// labels: unit
// labels(JixFakeServer.ServeApprovesTxRequestsAndPlaysRemoteTalksEndedByAKeepAlive): slow
// labels(JixFakeServer.KeepsTheLinkAliveWhileWaitingWhenAsked): slow
// The fake network server itself, driven by a plain loopback client socket:
// the handshake, scripted lists and markers, SOUND packets of real GSM
// frames, the recording of everything the client sent, expects with their
// time-outs, closes, reconnects and the reactive serve mode.
#include "support/jix_fake_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "link/nuv_jix_tags.h"
#include "support/jix_test_net.h"

namespace {

using namespace jix_test;

// A plain blocking client socket on loopback.
class TClient {
 public:
  // Connects at once and blocks until the kernel answers. A failed connect leaves f_Fd at -1,
  // which Ok() reports, so tests that rely on the link can assert on it before sending.
  explicit TClient(uint16_t Port, bool IPv6 = false) {
    f_Fd = ::socket(IPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // One zeroed sockaddr_storage serves both families. The length handed to connect must be that
    // of the family filled in, so each branch sets it.
    sockaddr_storage ss{};
    socklen_t len;
    if (IPv6) {
      auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
      s6->sin6_family = AF_INET6;
      s6->sin6_addr = in6addr_loopback;
      s6->sin6_port = htons(Port);
      len = sizeof *s6;
    } else {
      auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
      s4->sin_family = AF_INET;
      s4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      s4->sin_port = htons(Port);
      len = sizeof *s4;
    }
    if (::connect(f_Fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
      ::close(f_Fd);
      f_Fd = -1;
    }
  }
  ~TClient() { Close(); }
  bool Ok() const { return f_Fd != -1; }
  // Resetting f_Fd to -1 makes a second call harmless. The destructor runs this too, and without
  // the reset it could close a descriptor number that had meanwhile been given to another socket.
  void Close() {
    if (f_Fd != -1) ::close(f_Fd);
    f_Fd = -1;
  }
  bool Send(const std::string& Bytes) { return WriteAll(f_Fd, Bytes); }
  // The result of ReadExact is dropped, so a time-out has to be noticed from the returned bytes,
  // by comparing them or their count.
  std::string Read(size_t Count, int TimeoutMs = 5000) {
    std::string out;
    ReadExact(f_Fd, Count, out, TimeoutMs);
    return out;
  }
  std::string Line(int TimeoutMs = 5000) {
    std::string out;
    ReadUntil(f_Fd, "\n", out, TimeoutMs);
    return out;
  }
  // Everything up to the server's close (or the time-out).
  std::string UntilClose(int TimeoutMs = 5000, bool* Closed = nullptr) {
    std::string out;
    bool closed = false;
    // The wait is cut into polls of 50 ms. waited grows by 50 per round even when poll returns
    // early with data, so the default of 5000 means at most 100 rounds, each taking up to 4096
    // bytes.
    for (int waited = 0; waited < TimeoutMs; waited += 50) {
      pollfd p{f_Fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      const ssize_t r = ::recv(f_Fd, buf, sizeof buf, 0);
      // Zero is an orderly close and a negative result is an error such as a connection reset.
      // Both count as the server having ended the link.
      if (r <= 0) {
        closed = true;
        break;
      }
      out.append(buf, static_cast<size_t>(r));
    }
    // The returned bytes look the same after a close and after a time-out, so a test that cares
    // which one happened must pass Closed.
    if (Closed) *Closed = closed;
    return out;
  }

 private:
  int f_Fd = -1;
};

// One single line, ended by CR LF. Received() is compared with it whole, while Lines() holds it
// without the last two bytes.
const std::string kLogin =
    "CT:<VX>2014004</VX><EA>a@b.c</EA><PW>secret</PW><ON>N0CALL, Op</ON><CL>1</CL><BC>Simplex</BC>"
    "<DS>Desc</DS><NN>Country</NN><CT>City</CT><NT>Demo</NT>\r\n";

// Turns bytes into text for messages and comparisons where control bytes would be invisible. The
// loop variable must be unsigned: with a signed char, a byte such as 0x9E would shift to a
// negative index instead of giving "9E".
std::string Hex(const std::string& Bytes) {
  static const char d[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : Bytes) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

TEST(JixFakeServer, AnswersTheLoginPlaysAListAndRecordsEveryClientByte) {
  TJixFakeServer srv;
  ASSERT_TRUE(srv.Ok());
  TJixHandshake h;
  // Fields that are set here add their tags to the second answer line in a fixed order: SEF
  // follows SV, and BN and BP follow NT. The default handshake carries just SV, AL and MT.
  h.SEF = "8";
  h.NT = "Demo";
  h.BN = "backup.example";
  h.BP = "5200";
  // The whole script is queued before Start. ExpectLine holds the list back until the client has
  // sent RX0, and the other line, ST:2, is passed over without failing the step.
  srv.Handshake(h).ExpectLine("RX0").Send(NetworkList({"Demo", "Other"})).ExpectLine("P");
  srv.Start();

  TClient c(srv.Port());
  ASSERT_TRUE(c.Ok());
  ASSERT_TRUE(c.Send(kLogin));
  EXPECT_EQ(c.Line(), "2014004\r\n");
  EXPECT_EQ(c.Line(),
            "<SV>2014000</SV><SEF>8</SEF><AL>OK</AL><MT>Welcome</MT><NT>Demo</NT><BN>backup.example</BN>"
            "<BP>5200</BP>\r\n");
  ASSERT_TRUE(c.Send("ST:2\r\nRX0\r\n"));
  // The marker is a string of its own because a hex escape takes in every hex digit that follows:
  // "\x052" would be read as one character.
  const std::string list = std::string("\x05") + "2\r\nDemo\r\nOther\r\n";
  EXPECT_EQ(c.Read(list.size()), list);
  ASSERT_TRUE(c.Send("P\r\n"));
  // The last client line is still on its way when Send returns. Waiting for the script to finish
  // makes sure the P was received before the recordings are compared.
  ASSERT_TRUE(srv.WaitDone(5000)) << srv.Error();
  EXPECT_EQ(srv.Error(), "");

  EXPECT_EQ(srv.Received(), kLogin + "ST:2\r\nRX0\r\nP\r\n");
  EXPECT_EQ(srv.Lines(), (std::vector<std::string>{kLogin.substr(0, kLogin.size() - 2), "ST:2", "RX0", "P"}));
  AnsiString pw;
  ASSERT_TRUE(ExtractTag("PW", srv.Lines()[0], pw));
  EXPECT_EQ(pw, "secret");
  EXPECT_EQ(srv.Connections(), 1);
  // A script that runs out of steps leaves the link open, so the client still counts as connected.
  EXPECT_TRUE(srv.ClientConnected());
  EXPECT_EQ(srv.Sent(), h.Bytes() + NetworkList({"Demo", "Other"}));
}

TEST(JixFakeServer, SoundPacketsCarryTheTalkerBigEndianAndRealGsmBlocksOfTheTone) {
  TJixFakeServer srv;
  // The second step is the short form and asks for the same 440 tone, so its single block
  // continues the stream of the first packet instead of starting the tone again.
  srv.Handshake().Sound(0x0102, 1, 440).Sound(3, 1, 440, 0, true);
  srv.Start();
  TClient c(srv.Port());
  ASSERT_TRUE(c.Send(kLogin));
  c.Line();
  c.Line();
  const std::string sound = c.Read(1 + kSoundPayloadBytes);
  const std::string shortSound = c.Read(1 + kSoundShortPayloadBytes);
  ASSERT_TRUE(srv.WaitDone(5000)) << srv.Error();

  // One marker byte, two talker bytes and five blocks of 65 bytes make 328. The short form has one
  // block: 1 + 2 + 65 = 68.
  ASSERT_EQ(sound.size(), 328u);
  EXPECT_EQ(sound.substr(0, 3), std::string("\x02\x01\x02", 3));
  ASSERT_EQ(shortSound.size(), 68u);
  // The explicit length is needed because the high byte of talker 3 is zero, which would end a
  // plain literal after the marker.
  EXPECT_EQ(shortSound.substr(0, 3), std::string("\x81\x00\x03", 3));

  // The same encoder fed the same tone makes the same bytes; the six blocks
  // are one continuous stream.
  TJixToneGsm reference(440);
  EXPECT_EQ(sound.substr(3), reference.NextBlocks(5));
  EXPECT_EQ(shortSound.substr(3), reference.NextBlock());

  // And they decode to the tone.
  TGSM49Processor dec;
  // A fresh generator is needed, since reference has already moved on by six blocks and its next
  // samples would no longer line up with the received ones.
  TJixToneGsm tone(440);
  double sig = 0, err = 0;
  for (int b = 0; b < 6; ++b) {
    const std::string& src = b < 5 ? sound : shortSound;
    // Block b of the long packet starts after the three header bytes: block 4 is at 3 + 4 * 65 =
    // 263 and ends at 328. The sixth block is alone in the short packet, at offset 3.
    const size_t at = b < 5 ? 3 + b * 65 : 3;
    int16_t got[320], want[320];
    tone.NextSamples(want);
    ASSERT_TRUE(dec.DecodeBlock(reinterpret_cast<const uint8_t*>(src.data()) + at, got)) << "block " << b;
    // The first block is decoded, because the decoder carries its state into the next one, but it
    // is left out of the measurement: a GSM codec needs a moment to settle from its empty start.
    for (int i = 0; i < 320 && b >= 1; ++i) {
      sig += double(want[i]) * want[i];
      err += (double(want[i]) - got[i]) * (double(want[i]) - got[i]);
    }
  }
  // Signal to noise ratio in decibels. More than 5 dB means the signal energy is over about 3.2
  // times the error energy. The added 1 keeps the division valid if the error is zero.
  EXPECT_GT(10 * std::log10(sig / (err + 1)), 5.0);
}

TEST(JixFakeServer, AnExpectThatTimesOutFailsTheScriptAndClosesTheConnection) {
  TJixFakeServer srv;
  // Steps are numbered from 1 with the handshake as the first, so the failing expect is reported
  // as step 2.
  srv.Handshake().ExpectLine("TX0", 200).Send("never sent");
  srv.Start();
  TClient c(srv.Port());
  ASSERT_TRUE(c.Send(kLogin));
  // A line that doesn't match is no failure by itself. The server goes on waiting for TX0 until
  // the 200 ms are over.
  ASSERT_TRUE(c.Send("RX0\r\n"));
  bool closed = false;
  const std::string got = c.UntilClose(5000, &closed);
  EXPECT_TRUE(closed);
  // Just the handshake arrived, which proves that the Send after the failed step was skipped.
  EXPECT_EQ(got, TJixHandshake().Bytes());
  ASSERT_TRUE(srv.WaitDone(5000));
  EXPECT_EQ(srv.Error(), "step 2: timed out waiting for \"TX0\"");
  EXPECT_FALSE(srv.ClientConnected());
}

TEST(JixFakeServer, AClientThatClosesBeforeAnExpectedLineFailsTheStep) {
  TJixFakeServer srv;
  srv.Handshake().ExpectLine("RX0", 5000);
  srv.Start();
  {
    // The block ends the client's life and so closes its socket. Both handshake lines are read
    // first, so that the close meets the expect of step 2 and not the handshake.
    TClient c(srv.Port());
    ASSERT_TRUE(c.Send(kLogin));
    c.Line();
    c.Line();
  }
  ASSERT_TRUE(srv.WaitDone(5000));
  // The message names the close and not a time-out, so the step ended because the client left and
  // not because its 5000 ms ran out.
  EXPECT_EQ(srv.Error(), "step 2: the client closed the connection before \"RX0\"");
}

TEST(JixFakeServer, CloseMidPacketSendsPartOfASoundPacketThenTheEnd) {
  TJixFakeServer srv;
  srv.Handshake().CloseMidPacket();
  srv.Start();
  TClient c(srv.Port());
  ASSERT_TRUE(c.Send(kLogin));
  bool closed = false;
  const std::string got = c.UntilClose(5000, &closed);
  EXPECT_TRUE(closed);
  const std::string hs = TJixHandshake().Bytes();
  // Of the 328 bytes of a full packet 103 are sent: the marker, the two talker bytes and 100 bytes
  // of voice, which stops inside the second block.
  ASSERT_EQ(got.size(), hs.size() + 103);
  EXPECT_EQ(got.substr(hs.size(), 3), std::string("\x02\x00\x01", 3));
  ASSERT_TRUE(srv.WaitDone(5000));
  // A close that the script asks for isn't an error, even in the middle of a packet.
  EXPECT_EQ(srv.Error(), "");
}

TEST(JixFakeServer, AResetCloseAndGarbageAndTrickledBytesArriveAsScripted) {
  TJixFakeServer srv;
  srv.Handshake().Garbage(16, 7).Trickle("ab", 5).KeepAlive(2).Close(true);
  srv.Start();
  TClient c(srv.Port());
  ASSERT_TRUE(c.Send(kLogin));
  const std::string hs = TJixHandshake().Bytes();
  EXPECT_EQ(c.Read(hs.size()), hs);
  const std::string garbage = c.Read(16);
  EXPECT_EQ(garbage.size(), 16u);
  // Two trickled bytes and two keep-alives, which are single zero bytes. The length is given
  // because the literal would otherwise end at the first zero.
  EXPECT_EQ(c.Read(4), std::string("ab\0\0", 4));
  ASSERT_TRUE(srv.WaitDone(5000)) << srv.Error();
  // The same seed gives the same garbage.
  TJixFakeServer again;
  // There is no handshake here: the first step takes the client by itself and sends without
  // waiting for a login.
  again.Garbage(16, 7);
  again.Start();
  TClient c2(again.Port());
  EXPECT_EQ(c2.Read(16), garbage);
}

TEST(JixFakeServer, ExpectVoiceCountsWholePacketsWhoseBytesMayHoldLineEnds) {
  TJixFakeServer srv;
  // The two number bytes of the approval are high byte first, so 0x1234 arrives as 12 34 after the
  // marker 01.
  srv.Handshake().ExpectLine("TX0").Send(TxApprovedMarker(0x1234)).ExpectVoice(2).ExpectLine("RX0");
  srv.Start();
  TClient c(srv.Port());
  ASSERT_TRUE(c.Send(kLogin));
  c.Line();
  c.Line();
  ASSERT_TRUE(c.Send("TX0\r\n"));
  EXPECT_EQ(c.Read(3), std::string("\x01\x12\x34", 3));
  // Blocks full of LF and CR bytes must not be taken for lines.
  const std::string five(325, '\n'), one(65, '\r');
  // Everything goes out in one write, so the server has to find the borders by length: after TX1
  // it takes 325 bytes, after TX8 it takes 65. Cutting at LF instead would turn the first packet
  // into hundreds of empty lines and the expects would miss their packets.
  ASSERT_TRUE(c.Send("TX1\r\n" + five + "TX8\r\n" + one + "RX0\r\n"));
  ASSERT_TRUE(srv.WaitDone(5000)) << srv.Error();
  const std::vector<std::string> voice = srv.VoicePackets();
  ASSERT_EQ(voice.size(), 2u);
  EXPECT_EQ(voice[0], "TX1\r\n" + five);
  EXPECT_EQ(voice[1], "TX8\r\n" + one);
  EXPECT_EQ(VoiceBlocks(voice[0]).size(), 5u);
  EXPECT_EQ(VoiceBlocks(voice[1]), std::vector<std::string>{one});
  EXPECT_EQ(srv.Lines().back(), "RX0");
}

TEST(JixFakeServer, ServesOneClientAfterTheOtherWithRecordingsPerConnection) {
  TJixFakeServer srv;
  // After a Close, the next Handshake waits for a new client. ExpectClose then needs the second
  // client to go away, which happens at the end of its block.
  srv.Handshake().Close().Handshake().ExpectLine("RX0").ExpectClose();
  srv.Start();
  {
    TClient c(srv.Port());
    ASSERT_TRUE(c.Send(kLogin));
    bool closed = false;
    c.UntilClose(5000, &closed);
    EXPECT_TRUE(closed);
  }
  {
    TClient c(srv.Port());
    // The handshake takes this line as a login although it holds no tags.
    ASSERT_TRUE(c.Send("CT:second\r\n"));
    c.Line();
    c.Line();
    ASSERT_TRUE(c.Send("RX0\r\n"));
  }
  ASSERT_TRUE(srv.WaitDone(5000)) << srv.Error();
  EXPECT_EQ(srv.Connections(), 2);
  // Recordings are indexed from 0 in the order of connection, while Connections() is a count. The
  // second client is therefore index 1, as its items also say in Conn.
  EXPECT_EQ(srv.Received(0), kLogin);
  EXPECT_EQ(srv.Received(1), "CT:second\r\nRX0\r\n");
  EXPECT_EQ(srv.Lines(1), (std::vector<std::string>{"CT:second", "RX0"}));
  EXPECT_EQ(srv.Items(1)[0].Conn, 1);
}

TEST(JixFakeServer, ListensOnIPv6LoopbackOnRequest) {
  TJixFakeServer srv(true);
  ASSERT_TRUE(srv.Ok());
  EXPECT_EQ(srv.Host(), "::1");
  // This form of Handshake takes the two answer lines as they are and adds the line ends. The five
  // question marks stand for exactly five characters, here 12345.
  srv.Handshake("2013002", "<SV>2013002</SV><AL>OK</AL><MT>x</MT><KP>123456</KP>").ExpectLine("?????");
  srv.Start();
  TClient c(srv.Port(), true);
  ASSERT_TRUE(c.Ok());
  ASSERT_TRUE(c.Send(kLogin));
  EXPECT_EQ(c.Line(), "2013002\r\n");
  EXPECT_EQ(c.Line(), "<SV>2013002</SV><AL>OK</AL><MT>x</MT><KP>123456</KP>\r\n");
  ASSERT_TRUE(c.Send("12345\r\n"));
  ASSERT_TRUE(srv.WaitDone(5000)) << srv.Error();
}

TEST(JixFakeServer, StepsQueuedWhileRunningAndWaitsFromTheTestThread) {
  TJixFakeServer srv;
  srv.Handshake();
  srv.Start();
  TClient c(srv.Port());
  ASSERT_TRUE(c.Send(kLogin));
  c.Line();
  c.Line();
  // True means that no queued step is left, not that the server has ended. It keeps reading and
  // recording, which is what the waits below depend on.
  ASSERT_TRUE(srv.WaitDone(5000));
  ASSERT_TRUE(c.Send("TX0\r\n"));
  EXPECT_TRUE(srv.WaitForLine("TX?", 5000));
  // No such line was sent, so this call uses up its 50 ms and then returns false without marking
  // the script as failed.
  EXPECT_FALSE(srv.WaitForLine("RX0", 50));
  int calls = 0;
  // Steps added to a running server are played right away. The two lines that the callback counts
  // are the login and TX0. Its counter is compared after WaitDone, when the callback has surely
  // run.
  srv.Send(TxApprovedMarker()).Call([&](TJixFakeServer& s) {
    ++calls;
    return s.Lines().size() == 2;
  });
  EXPECT_EQ(c.Read(3), std::string("\x01\x00\x00", 3));
  ASSERT_TRUE(srv.WaitDone(5000)) << srv.Error();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(srv.Error(), "");
}

TEST(JixFakeServer, StopEndsAWaitingScriptAtOnce) {
  TJixFakeServer srv;
  srv.Accept().Sleep(600000);
  srv.Start();
  TClient c(srv.Port());
  // Without this wait Stop could come before the client is accepted, and the test would not cover
  // a script that is inside its ten-minute sleep.
  ASSERT_TRUE(srv.WaitForConnections(1, 5000));
  srv.Stop();
  // The sleep was broken off and not completed, so the script doesn't count as done.
  EXPECT_FALSE(srv.WaitDone(0));
  bool closed = false;
  c.UntilClose(5000, &closed);
  EXPECT_TRUE(closed);
}

TEST(JixFakeServer, AFailedStepGoesOnAtTheNextLoop) {
  TJixFakeServer srv;
  // The failed expect skips the line after it, but not the loop. Loop(1) repeats the script once,
  // which makes two rounds and needs two clients.
  srv.Handshake().ExpectLine("never", 100).SendLine("not reached").Loop(1);
  srv.Start();
  for (int round = 0; round < 2; ++round) {
    TClient c(srv.Port());
    ASSERT_TRUE(c.Send(kLogin));
    bool closed = false;
    EXPECT_EQ(c.UntilClose(5000, &closed), TJixHandshake().Bytes()) << round;
    EXPECT_TRUE(closed);
  }
  ASSERT_TRUE(srv.WaitDone(5000));
  // Errors() keeps one entry per failed round, so the second round doesn't replace the error of
  // the first.
  EXPECT_EQ(srv.Errors().size(), 2u);
  EXPECT_EQ(srv.Connections(), 2);
}

TEST(JixFakeServer, ServeApprovesTxRequestsAndPlaysRemoteTalksEndedByAKeepAlive) {
  TJixFakeServer srv;
  TJixServeOptions o;
  // Serving could last 20 seconds, but the test waits 10 at the end. It passes because the
  // client's close ends the serve step early.
  o.DurationMs = 20000;
  o.TalkEveryMs = 1000;
  o.TalkPackets = 2;
  o.Talker = 2;
  srv.Handshake().Serve(o);
  srv.Start();
  TClient c(srv.Port());
  ASSERT_TRUE(c.Send(kLogin));
  c.Line();
  c.Line();
  ASSERT_TRUE(c.Send("TX0\r\n"));
  EXPECT_EQ(c.Read(3), std::string("\x01\x00\x00", 3));
  // The voice packet is followed by RX0, which ends the client's transmission and lets the server
  // start a talk of its own.
  ASSERT_TRUE(c.Send("TX1\r\n" + std::string(325, 'x') + "RX0\r\n"));
  // After the client's TX: a remote talk of two packets and its keep-alive
  // (keep-alives of the idle time may come first).
  std::string b = c.Read(1);
  while (b == std::string(1, '\0')) b = c.Read(1);
  // A read that times out gives an empty string. That ends the skipping loop as well and fails
  // here, so a silent server can't hang the test.
  ASSERT_EQ(b, "\x02");
  const std::string first = c.Read(kSoundPayloadBytes);
  EXPECT_EQ(first.substr(0, 2), std::string("\x00\x02", 2));
  EXPECT_EQ(c.Read(1), "\x02");
  c.Read(kSoundPayloadBytes);
  // The zero is built with a count, since the literal "\0" would become an empty string. This byte
  // is what ends the remote talk for the client.
  EXPECT_EQ(c.Read(1), std::string(1, '\0'));
  c.Close();
  ASSERT_TRUE(srv.WaitDone(10000)) << srv.Error();
  EXPECT_EQ(srv.VoicePackets().size(), 1u);
}

// The keep-alives flow while the server waits for the client (here until it
// has had three of them and says so), and stop when they are turned off.
TEST(JixFakeServer, KeepsTheLinkAliveWhileWaitingWhenAsked) {
  TJixFakeServer srv;
  // The interval is a setting that stays in force during later steps until it is set to 0, so
  // keep-alives can mix with the wait for "three" but not follow "end".
  srv.Handshake().KeepAliveEvery(50).ExpectLine("three", 20000).KeepAliveEvery(0).SendLine("end");
  srv.Start();
  TClient c(srv.Port());
  ASSERT_TRUE(c.Send(kLogin));
  const std::string hs = TJixHandshake().Bytes();
  EXPECT_EQ(c.Read(hs.size()), hs);
  EXPECT_EQ(c.Read(3, 20000), std::string(3, '\0'));
  ASSERT_TRUE(c.Send("three\r\n"));
  // Reading up to the LF also collects keep-alives sent before the server had seen "three", so the
  // result may begin with some zero bytes.
  const std::string got = c.Line();
  // This must be checked first: with fewer than five bytes the subtraction below would wrap around
  // and substr would throw.
  ASSERT_GE(got.size(), 5u);
  EXPECT_EQ(got.substr(got.size() - 5), "end\r\n");
  // The first byte that isn't zero is the "e" of "end", so nothing but keep-alives came before it.
  EXPECT_EQ(got.find_first_not_of('\0'), got.size() - 5);
}

TEST(JixFakeServer, AClientThatSendsTooMuchIsCutOff) {
  TJixFakeServer::TOptions o;
  o.MaxRecordBytes = 1000;
  TJixFakeServer srv(o);
  srv.ExpectLine("x");
  srv.Start();
  TClient c(srv.Port());
  // The result is ignored because the server may cut the link while the 3000 bytes are still being
  // written. They hold no line end, so the expect can't be met before the limit of 1000 is passed.
  c.Send(std::string(3000, 'a'));
  bool closed = false;
  c.UntilClose(5000, &closed);
  EXPECT_TRUE(closed);
  ASSERT_TRUE(srv.WaitDone(5000));
  EXPECT_EQ(srv.Error(), "step 1: the client sent more than 1000 bytes");
}

// ---- the client stream splitter ----

TEST(JixFakeServerSplit, CutsLinesVoicePacketsAndTmeLines) {
  // Each string of a TME line has a two-digit hex length in front: "03B12" is B12, and "a\r\nb"
  // has length 4. The CR LF inside is covered by the length and doesn't end the line.
  const std::string tme = "TME:03B12" + HexLenEncode("a\r\nb") + HexLenEncode("u") + "\r\n";
  const std::string voice = "TX1\r\n" + std::string(325, '\n');
  // The P ends with a bare LF, which is accepted like CR LF. Text leaves the line end out, Bytes
  // keeps it as it was sent.
  const std::string stream = "RX0\r\nP\n" + voice + tme + "TX8\r\n" + std::string(65, 'z') + "TME:zz\r\n";
  std::vector<TJixClientItem> items;
  // The return value is the offset after the last complete item. Here nothing is left over, so it
  // equals the stream's size.
  EXPECT_EQ(SplitClientStream(stream, 0, items), stream.size());
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0].Text, "RX0");
  EXPECT_EQ(items[1].Text, "P");
  EXPECT_EQ(items[1].Bytes, "P\n");
  EXPECT_EQ(items[2].Kind, TJixClientItem::VOICE);
  EXPECT_EQ(items[2].Bytes, voice);
  EXPECT_EQ(items[2].Blocks, 5);
  EXPECT_EQ(items[3].Kind, TJixClientItem::TEXT_MESSAGE_EXT);
  EXPECT_EQ(items[3].Fields, (std::vector<std::string>{"B12", "a\r\nb", "u"}));
  EXPECT_EQ(items[3].Bytes, tme);
  EXPECT_EQ(items[4].Kind, TJixClientItem::VOICE);
  EXPECT_EQ(items[4].Blocks, 1);
  // A broken "TME:" form is an ordinary line.
  EXPECT_EQ(items[5].Kind, TJixClientItem::LINE);
  EXPECT_EQ(items[5].Text, "TME:zz");
}

TEST(JixFakeServerSplit, IncompleteItemsWaitForTheirRest) {
  const std::string tme = "TME:00" + HexLenEncode("x\ny") + "00\r\n";
  // Five bytes of RX0 are complete. The voice packet has its header and 100 of its 325 bytes, so
  // the splitter must stop at 5 and leave the remaining 105 bytes until more arrive.
  const std::string stream = "RX0\r\nTX1\r\n" + std::string(100, 'a');
  // Done is where the next call would have to start. It must stay in front of an unfinished item,
  // even if that item already contains an LF.
  struct {
    std::string Bytes;
    size_t Done;
  } cases[] = {
      {"RX0", 0},                             // no line end yet
      {stream, 5},                            // half a voice packet
      {tme.substr(0, 10), 0},                 // a TME string cut short, its LF inside
      {tme.substr(0, tme.size() - 1), 0},     // the final LF missing
      {"TME:8", 0},                           // a length prefix cut short
      {tme, tme.size()},
  };
  for (const auto& t : cases) {
    std::vector<TJixClientItem> items;
    EXPECT_EQ(SplitClientStream(t.Bytes, 0, items), t.Done) << Hex(t.Bytes);
  }
}

TEST(JixFakeServerSplit, GlobPatterns) {
  // A pattern must cover the whole text. A star takes any run, also an empty one, and a question
  // mark takes one character. In "aXbYbZc" the second star has to reach past the later b to find
  // the final c.
  struct {
    const char* Pattern;
    const char* Text;
    bool Match;
  } cases[] = {{"RX0", "RX0", true},  {"RX0", "RX00", false}, {"CT:*", "CT:<VX>1</VX>", true},
               {"*", "", true},        {"?????", "12345", true}, {"?????", "1234", false},
               {"TM:*<MS>hi</MS>", "TM:<ID>x</ID><MS>hi</MS>", true}, {"a*b*c", "aXbYbZc", true},
               {"a*b*c", "aXbYbZ", false}};
  for (const auto& t : cases) EXPECT_EQ(GlobMatch(t.Pattern, t.Text), t.Match) << t.Pattern << " / " << t.Text;
}

// ---- builders ----

TEST(JixFakeServerBuilders, ListAndRecordLinesHaveTheWireForm) {
  // One entry feeds the different line builders. Each of them picks its own fields and order, so
  // the values are distinct enough to show a mix-up.
  TFakeEntry e;
  e.ID = "ID1";
  e.Name = "Name";
  e.BandChannel = "PC Only";
  e.Description = "Desc";
  e.Country = "NN";
  e.City = "Town";
  e.AI = "why";
  e.CM = "2";
  struct {
    // The count line of a text message covers everything after it: sender, two text lines and the
    // closing P make 4, and without text sender and A make 2. For a list it is the number of
    // entries, unless a text is given in its place, as with "x".
    std::string Got, Want;
  } cases[] = {
      {ClientTagLine(e), "<ID>ID1</ID><ON>Name</ON><NN>NN</NN><CT>Town</CT><DS>Desc</DS><BC>PC Only</BC><S>0</S>"},
      {ClientTlvLine(ClientStatusByte(2, true, true, 1, true), e),
       "9E" "803ID1" "204Name" "307PC Only" "404Desc" "502NN" "604Town"},
      {ClientChangeLine(0x1A, '-', "2"), "001A-2"},
      {BanTagLine(e), "<AI>why</AI><NN>NN</NN><CT>Town</CT><BC>PC Only</BC><CM>2</CM><ON>Name</ON><ID>ID1</ID>"},
      {BanTlvLine(false, '2', e), "02" "803ID1" "204Name" "307PC Only" "502NN" "604Town" "903why"},
      {AdminTagLine(e), "<NN>NN</NN><CT>Town</CT><BC>PC Only</BC><CM>2</CM><ON>Name</ON><ID>ID1</ID>"},
      {AccessTagLine(e), "<AI>why</AI><NN>NN</NN><CT>Town</CT><BC>PC Only</BC><ON>Name</ON><ID>ID1</ID>"},
      {AccessTlvLine(true, '1', e), "11" "003ID1" "204Name" "307PC Only" "502NN" "604Town"},
      {ListMessage(0x83, {"a", "b"}, 7), std::string("\x83\x00\x07" "2\r\na\r\nb\r\n", 12)},
      {ListMessage(0x0A, {}, std::nullopt, std::string("x")), "\x0Ax\r\n"},
      {ClientCountMessage(12), "\x82" "12\r\n"},
      {TextMessage("S1", {"hi", "there"}, true), "\x04" "4\r\nS1\r\nhi\r\nthere\r\nP\r\n"},
      {TextMessage("S1", {}, false, true), "\x85" "2\r\nS1\r\nA\r\n"},
      {TJixHandshake().Bytes(), "2014004\r\n<SV>2014000</SV><AL>OK</AL><MT>Welcome</MT>\r\n"},
  };
  // Compared as hex so that a difference in a marker or a line end shows up in the failure
  // message.
  for (const auto& t : cases) EXPECT_EQ(Hex(t.Got), Hex(t.Want)) << t.Want;
}

TEST(JixFakeServerBuilders, LogLinesMaskTheLoginSecrets) {
  // The U8TF value is masked as a whole because the TLV inside it can hold the secret too. Control
  // bytes are written as escapes, so one message stays on one log line.
  EXPECT_EQ(LogSafe("CT:<PW>secret</PW><U8TF>1" + MakeTlv('1', "secret") + "</U8TF>\r\n\x01"),
            "CT:<PW>***</PW><U8TF>***</U8TF>\\r\\n\\x01");
}

}  // namespace
