// labels: unit
// Script files of the fake network server, in-process and through the
// standalone program jix_fake_server started as a real child process.
#include "support/jix_fake_server_script.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/jix_fake_server_process.h"
#include "support/jix_state_files_support.h"
#include "support/jix_test_net.h"

namespace {

using namespace jix_test;

// Returns a connected descriptor that the caller must close, or -1 when the connection failed. In
// that case the socket has already been closed here.
int Connect(uint16_t Port, bool IPv6 = false) {
  const int fd = ::socket(IPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
  if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads everything until the peer closes (bounded).
std::string UntilClose(int Fd, int TimeoutMs = 5000) {
  std::string out;
  // The bound counts rounds of 50, not real time. A close, an error and a time-out all return what
  // has arrived so far, so callers learn the reason from the server's own errors.
  for (int waited = 0; waited < TimeoutMs; waited += 50) {
    pollfd p{Fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    const ssize_t r = ::recv(Fd, buf, sizeof buf, 0);
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

// The next marker byte that is not a keep-alive.
std::string NextMarker(int Fd) {
  // At most 100 zero bytes are skipped, so a server that sends nothing but keep-alives can't hold
  // the test forever. The caller must have read the previous packet completely, or one of its
  // payload bytes would be taken for a marker.
  for (int i = 0; i < 100; ++i) {
    std::string b;
    // The replies for failure are readable texts that can't equal a one-byte marker, so the
    // comparison in the test fails and shows what happened.
    if (!ReadExact(Fd, 1, b, 5000)) return "<none>";
    if (b[0] != '\0') return b;
  }
  return "<only keep-alives>";
}

// The password is a word that appears nowhere else in the exchange, which allows a log to be
// searched for it.
const std::string kLogin = "CT:<VX>2014004</VX><EA>a@b.c</EA><PW>hunter2</PW><NT>Demo</NT>\r\n";

// Plays Script against a client that logs in and reads until the close.
std::string Play(const std::string& Script, std::string& Error) {
  TJixFakeServer srv;
  // The added close step gives UntilClose its end, so the scripts need none. The newline before it
  // is needed because they don't end with one.
  if (!LoadFakeServerScript(Script + "\nclose\n", srv, Error)) return "<not loaded>";
  srv.Start();
  const int fd = Connect(srv.Port());
  WriteAll(fd, kLogin);
  const std::string got = UntilClose(fd);
  ::close(fd);
  // The last step may still be finishing when the client sees the close, so Error is read after
  // the script is done. From here on it holds the error of playing, not of loading.
  srv.WaitDone(5000);
  Error = srv.Error();
  return got;
}

TEST(JixFakeServerScript, EachStepSendsItsBytes) {
  const std::string hs = TJixHandshake().Bytes();
  // Numbers are turned into bytes high byte first: "approve 258" is 0x0102 and gives 01 01 02. The
  // digits after "marker 0x01" are taken as hex, so 1234 becomes 12 34. In the TLV row the element
  // "6=" has no value and is left out.
  struct {
    const char* Script;
    // The handshake row with "MT=-" shows how a default tag is left out, while "handshake 1" keeps
    // the defaults. When tags are written out, the rest of the line is sent as it stands, with its
    // escapes resolved. In a list, quotes keep double spaces and also allow an empty entry, which
    // is counted.
    std::string Want;
  } cases[] = {
      {"handshake\nsend-hex 00 01 0203", hs + std::string("\x00\x01\x02\x03", 4)},
      {"handshake\nmarker 0x89", hs + "\x89"},
      {"handshake\nmarker 0x01 1234", hs + "\x01\x12\x34"},
      {"handshake\napprove 258", hs + "\x01\x01\x02"},
      {"handshake\nsend-line hello\\sworld\\x21", hs + "hello world!\r\n"},
      {"handshake\nsend a\\tb \"c\"", hs + "a\tb \"c\""},
      {"handshake\nkeepalive 3", hs + std::string(3, '\0')},
      {"handshake\nclient-count 5", hs + "\x82" "5\r\n"},
      {"handshake\n# a comment\n\n  trickle 1 xy  ", hs + "xy"},
      {"handshake\nlist 0x05\n  Demo\n  \"Two  words\"\n  \"\"\nend", hs + "\x05" "3\r\nDemo\r\nTwo  words\r\n\r\n"},
      {"handshake\nlist 0x83 value=258 count=x\n  tlv 00 8=ID1 2=\"A B\" 6=\nend",
       hs + std::string("\x83\x01\x02", 3) + "x\r\n00803ID1203A B\r\n"},
      {"handshake\nmessage utf8 S1 P\n  hi\nend", hs + "\x85" "3\r\nS1\r\nhi\r\nP\r\n"},
      {"handshake 2014004 SV=2014000 SEF=24 AL=ADMIN MT=- \"NT=Net One\"",
       "2014004\r\n<SV>2014000</SV><SEF>24</SEF><AL>ADMIN</AL><NT>Net One</NT>\r\n"},
      {"handshake 9x <SV>1</SV> <AL>OK</AL>\\x21", "9x\r\n<SV>1</SV> <AL>OK</AL>!\r\n"},
      {"handshake 1", "1\r\n<SV>2014000</SV><AL>OK</AL><MT>Welcome</MT>\r\n"},
  };
  for (const auto& t : cases) {
    std::string error;
    EXPECT_EQ(Play(t.Script, error), t.Want) << t.Script;
    EXPECT_EQ(error, "") << t.Script;
  }
}

TEST(JixFakeServerScript, SoundStepsMakeGsmOfTheTone) {
  std::string error;
  const std::string got = Play("handshake\nsound 2 2 tone=300\nsound 7 short", error);
  EXPECT_EQ(error, "");
  const std::string hs = TJixHandshake().Bytes();
  // Two full packets of 328 bytes and a short one of 68 follow the handshake.
  ASSERT_EQ(got.size(), hs.size() + 2 * 328 + 68);
  TJixToneGsm tone(300);
  // One generator is used for both comparisons because the tone runs on from packet to packet. A
  // restart in the second packet would give other bytes.
  EXPECT_EQ(got.substr(hs.size(), 328), std::string("\x02\x00\x02", 3) + tone.NextBlocks(5));
  EXPECT_EQ(got.substr(hs.size() + 328, 328), std::string("\x02\x00\x02", 3) + tone.NextBlocks(5));
  // The short packet starts at 2 * 328 = 656. It has no tone option, so just its marker and talker
  // are compared.
  EXPECT_EQ(got.substr(hs.size() + 656, 3), std::string("\x81\x00\x07", 3));
}

TEST(JixFakeServerScript, ExpectStepsWaitForTheClientAndTimeOut) {
  TJixFakeServer srv;
  std::string error;
  ASSERT_TRUE(LoadFakeServerScript("handshake\nexpect ST:*\nexpect-voice 1 timeout=3000\n"
                                   "expect timeout=100 never\nsend-line late\n",
                                   srv, error))
      << error;
  srv.Start();
  const int fd = Connect(srv.Port());
  // The client sends everything at once, before the server has reached the expects. What arrives
  // early is kept until a step asks for it, and the voice block of LF bytes must still count as
  // one packet.
  WriteAll(fd, kLogin + "ST:1\r\nTX8\r\n" + std::string(65, '\n'));
  UntilClose(fd);
  ::close(fd);
  ASSERT_TRUE(srv.WaitDone(5000));
  // The handshake is step 1, so the last expect is step 4. The line after it is skipped and causes
  // no error of its own.
  EXPECT_EQ(srv.Errors(), std::vector<std::string>{"step 4: timed out waiting for \"never\""});
  EXPECT_EQ(srv.VoicePackets().size(), 1u);
}

// A script goes on once a file holds a text (the client's log, say); a
// file that never holds it ends the step with a time-out.
TEST(JixFakeServerScript, ExpectFileWaitsForTheTextAndTimesOut) {
  TTempDir dir;
  // The file doesn't exist yet when the script is loaded and started, so the step has to treat a
  // missing file as one that doesn't hold the text yet.
  const std::string mark = dir / "client.log";
  TJixFakeServer srv;
  std::string error;
  ASSERT_TRUE(LoadFakeServerScript("handshake\nexpect-file timeout=20000 " + mark +
                                       " logged in at phase 3\nsend-line after\n"
                                       "expect-file timeout=100 " + mark + " never\nsend-line late\n",
                                   srv, error))
      << error;
  srv.Start();
  const int fd = Connect(srv.Port());
  WriteAll(fd, kLogin);
  const std::string hs = TJixHandshake().Bytes();
  std::string got;
  // With the handshake read, the server has moved on to waiting for the file before anything is
  // written to it.
  ASSERT_TRUE(ReadExact(fd, hs.size(), got, 5000));
  // This text stops just before the final 3. The awaited text is the whole rest of the script
  // line, spaces included, so a match on its first words would be wrong.
  ASSERT_TRUE(WriteTextFile(mark, "12:00: logged in at phase"));
  ASSERT_TRUE(WriteTextFile(mark, "12:00: logged in at phase 3\n"));
  got.clear();
  ASSERT_TRUE(ReadUntil(fd, "\r\n", got, 10000));
  EXPECT_EQ(got, "after\r\n");
  // The second expect-file ran out of time, which closed the link, so "late" must not arrive.
  EXPECT_EQ(UntilClose(fd), "");
  ::close(fd);
  ASSERT_TRUE(srv.WaitDone(5000));
  ASSERT_EQ(srv.Errors().size(), 1u);
  // Searching backwards from position 0 can match at the start alone, so this checks the beginning
  // of the message and leaves its end open.
  EXPECT_EQ(srv.Errors()[0].rfind("step 4: timed out waiting for " + mark + " to hold \"never\"", 0), 0u)
      << srv.Errors()[0];
}

TEST(JixFakeServerScript, BadLinesAreNamedAndNothingIsQueued) {
  struct {
    const char* Script;
    const char* Error;
  } cases[] = {
      {"bogus", "line 1: unknown step bogus"},
      {"handshake\n\nsleep x", "line 3: sleep: bad number x"},
      {"sleep 99999999999", "line 1: sleep: bad number 99999999999"},
      {"handshake\nlist 0x05\n  A", "line 2: list block of line 2 has no \"end\""},
      {"list 0x05\n  tlv\nend", "line 2: tlv: the prefix is missing"},
      {"handshake\nlist 0x05\n  tlv 00 xy\nend", "line 3: tlv: an element is not T=VALUE: xy"},
      {"send-hex 0", "line 1: an odd number of hex digits"},
      {"send-hex zz", "line 1: not a hex digit in zz"},
      {"send \\q", "line 1: unknown escape \\q"},
      {"send \\x4", "line 1: \\x needs two hex digits"},
      {"send \"open", "line 1: a quote is not closed"},
      {"expect", "line 1: expect: the pattern is missing"},
      {"expect timeout=x RX0", "line 1: bad value of timeout: x"},
      {"expect-file /tmp/log", "line 1: expect-file: a path and a text are needed"},
      {"expect-file timeout=1x /tmp/log ok", "line 1: bad value of timeout: 1x"},
      {"serve bogus=1", "line 1: unknown option bogus"},
      {"serve keepalive=0", "line 1: bad value of keepalive: 0"},
      {"marker 256", "line 1: marker: bad number 256"},
      {"marker", "line 1: marker: a number is missing"},
      {"talk 1", "line 1: talk: a number is missing"},
      {"talk 1 2 every=3", "line 1: talk: unknown option every"},
      {"sound 1 tone=x", "line 1: bad value of tone: x"},
      {"message S X\nend", "line 1: message: SENDER and P or A are needed"},
      {"handshake 1 SV=1 XX=2", "line 1: handshake: not a tag of line 2: XX=2"},
      {"close now", "line 1: close: too many words"},
  };
  for (const auto& t : cases) {
    TJixFakeServer srv;
    std::string error;
    EXPECT_FALSE(LoadFakeServerScript(t.Script, srv, error)) << t.Script;
    EXPECT_EQ(error, t.Error) << t.Script;
    // An empty queue counts as done even on a server that wasn't started. Scripts such as a good
    // handshake before a bad line show that loading is all or nothing.
    EXPECT_TRUE(srv.WaitDone(0)) << "steps were queued for " << t.Script;
  }
}

TEST(JixFakeServerScript, TheDemoScriptLoads) {
  TJixFakeServer srv;
  std::string error;
  TJixDemoOptions o;
  // The space matters: the generated script has to write the name so that the loader reads it back
  // as one word.
  o.Network = "Net One";
  EXPECT_TRUE(LoadFakeServerScript(FakeServerDemoScript(o), srv, error)) << error;
}

// ---- the standalone program ----

TEST(JixFakeServerProgram, PlaysAScriptFileAndLogsWhatTheClientSentWithoutThePassword) {
  TTempDir dir;
  const std::string script = dir / "s.txt", log = dir / "log.txt";
  ASSERT_TRUE(WriteTextFile(script,
                            "handshake 2014004 SV=2014000 NT=Demo\n"
                            "expect RX0\n"
                            "list 0x05\n  Demo\nend\n"
                            "expect P\n"
                            "talk 1 2\n"
                            "expect TX0\n"
                            "approve\n"
                            "expect-voice 1\n"
                            "close\n"));
  TJixFakeServerProcess proc;
  std::string error;
  ASSERT_TRUE(proc.Start({"--script", script}, log, error)) << error;
  const int fd = Connect(proc.Port());
  ASSERT_NE(fd, -1);
  std::string got;
  WriteAll(fd, kLogin);
  // NT is the last tag of the second handshake line, so its end marks the end of the whole answer.
  ASSERT_TRUE(ReadUntil(fd, "</NT>\r\n", got, 5000));
  WriteAll(fd, "RX0\r\n");
  got.clear();
  // One marker, three bytes for the count line and six for "Demo" with its line end make 10.
  ASSERT_TRUE(ReadExact(fd, 10, got, 5000));
  EXPECT_EQ(got, "\x05" "1\r\nDemo\r\n");
  WriteAll(fd, "P\r\n");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(NextMarker(fd), "\x02");
    got.clear();
    // After the marker a full packet has 327 more bytes, two for the talker and 325 of voice. They
    // must be taken off before the next marker is looked for.
    ReadExact(fd, 327, got, 5000);
  }
  got.clear();
  // Read directly, because NextMarker would skip the zero byte that ends the talk.
  ASSERT_TRUE(ReadExact(fd, 1, got, 5000));
  EXPECT_EQ(got, std::string(1, '\0'));
  WriteAll(fd, "TX0\r\n");
  EXPECT_EQ(NextMarker(fd), "\x01");
  // The two number bytes after the approval marker are still unread. UntilClose picks them up and
  // its result is dropped.
  WriteAll(fd, "TX1\r\n" + std::string(325, 'v'));
  UntilClose(fd);
  ::close(fd);
  int code = -1;
  ASSERT_TRUE(proc.WaitExit(5000, code));
  EXPECT_EQ(code, 0);
  // The log is read after the program has exited, when nothing more can be added to it.
  const std::string text = ReadTextFile(log);
  EXPECT_NE(text.find("client 0: RX0"), std::string::npos) << text;
  EXPECT_NE(text.find("client 0: TX1 voice packet (5 blocks)"), std::string::npos) << text;
  EXPECT_NE(text.find("<PW>***</PW>"), std::string::npos) << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
}

TEST(JixFakeServerProgram, ExitCodesTellFailedStepsAndBadScripts) {
  TTempDir dir;
  const std::string failing = dir / "f.txt", bad = dir / "b.txt", log = dir / "log.txt";
  ASSERT_TRUE(WriteTextFile(failing, "handshake\nexpect timeout=100 never\n"));
  ASSERT_TRUE(WriteTextFile(bad, "handshake\nbogus 1\n"));
  TJixFakeServerProcess proc;
  std::string error;
  ASSERT_TRUE(proc.Start({"--script", failing}, log, error)) << error;
  const int fd = Connect(proc.Port());
  WriteAll(fd, kLogin);
  UntilClose(fd);
  ::close(fd);
  int code = -1;
  ASSERT_TRUE(proc.WaitExit(5000, code));
  // A script that loads but has a failed step ends with exit code 1, unlike the 0 of a script
  // played to its end.
  EXPECT_EQ(code, 1);
  EXPECT_NE(ReadTextFile(log).find("failed: step 2: timed out waiting for \"never\""), std::string::npos);

  // A bad script is found before the program is ready, so Start itself fails and error carries the
  // program's message.
  EXPECT_FALSE(proc.Start({"--script", bad}, log, error));
  EXPECT_NE(error.find("bad script: line 2: unknown step bogus"), std::string::npos) << error;
  // The bad script is given again on purpose: the complaint is about the two options, so they are
  // checked before the file is loaded.
  EXPECT_FALSE(proc.Start({"--demo", "--script", bad}, log, error));
  EXPECT_NE(error.find("give either --script FILE or --demo"), std::string::npos) << error;
}

TEST(JixFakeServerProgram, DemoModeLogsInApprovesTxAndPlaysTalksUntilStopped) {
  TTempDir dir;
  const std::string log = dir / "log.txt", portFile = dir / "port";
  TJixFakeServerProcess proc;
  std::string error;
  ASSERT_TRUE(proc.Start({"--demo", "--ipv6", "--talk-every", "2", "--talk-packets", "2", "--network", "Net1",
                          "--port-file", portFile},
                         log, error))
      << error;
  // The port file holds the number and a newline, and must agree with the port that the process
  // helper reports.
  EXPECT_EQ(ReadTextFile(portFile), std::to_string(proc.Port()) + "\n");
  const int fd = Connect(proc.Port(), true);
  ASSERT_NE(fd, -1);
  std::string got;
  WriteAll(fd, kLogin);
  ASSERT_TRUE(ReadUntil(fd, "</NT>\r\n", got, 5000));
  EXPECT_NE(got.find("<AL>OK</AL><MT>Welcome to the fake server</MT><NT>Net1</NT>"), std::string::npos) << got;
  WriteAll(fd, "RX0\r\n");
  got.clear();
  ASSERT_TRUE(ReadExact(fd, 10, got, 5000));
  EXPECT_EQ(got, "\x05" "1\r\nNet1\r\n");
  got.clear();
  ASSERT_TRUE(ReadUntil(fd, "</S>\r\n", got, 5000));
  // The 24 bytes are the marker, a zero value of two bytes, the count line of three and the 18
  // characters up to the first name.
  EXPECT_EQ(got.substr(0, 24), std::string("\x03\x00\x00", 3) + "1\r\n<ID>FAKE1</ID><ON>");
  WriteAll(fd, "P\r\nP\r\nTX0\r\n");
  EXPECT_EQ(NextMarker(fd), "\x01");
  got.clear();
  // The two bytes after the approval marker are taken off here, so that the later NextMarker
  // starts at a marker and not inside the approval.
  ReadExact(fd, 2, got, 5000);
  WriteAll(fd, "TX1\r\n" + std::string(325, 'v') + "RX0\r\n");
  // A remote talk follows within the talk interval.
  EXPECT_EQ(NextMarker(fd), "\x02");
  ::close(fd);
  // Being stopped is the normal end of demo mode, so the exit code is 0.
  EXPECT_EQ(proc.Stop(), 0);
  const std::string text = ReadTextFile(log);
  EXPECT_NE(text.find("stopped by"), std::string::npos) << text;
}

}  // namespace
