// The buffered connection over a scripted transport on a virtual clock: line
// and byte reads, writes, time-outs, wake-ups and aborts.
#include <gtest/gtest.h>

#include <climits>
#include <deque>

#include "link/nuv_jix_conn.h"
#include "link/nuv_jix_exception.h"

namespace {

// A transport whose peer is a script of timed events. Waits advance the
// virtual clock to the next event instead of sleeping.
class TFakeConn : public TJIXConnection {
 public:
  // ABORT and WAKE both signal the waiter. ABORT_SHUTDOWN only marks the connection aborted and
  // changes the stream state, so the owner meets the dead socket first.
  enum TKind { DATA, CLOSE, WAKE, ABORT, ROOM, ABORT_SHUTDOWN };
  // The time is absolute on the virtual clock. Bytes matter only for DATA and room only for ROOM.
  struct Ev {
    TTickMs at;
    TKind kind;
    AnsiString bytes;
    int32_t room = 0;
  };

  explicit TFakeConn(bool raise) : TJIXConnection(raise) {
    // The connection computes its deadlines from the same clock that Sleep advances, so a time-out
    // of 8000 ms passes instantly and can be checked to the millisecond.
    SetTickSource([this] { return now; });
  }

  // The delay counts from the current virtual time, not from the start of the test: after a read
  // that timed out at 13000, a delay of 0 means due at 13000. Events with equal times keep the
  // order in which they were scripted, because the search steps past equal entries before
  // inserting.
  void At(TTickMs dt, TKind kind, AnsiString bytes = AnsiString(), int32_t room = 0) {
    Ev e{now + dt, kind, std::move(bytes), room};
    auto it = script.begin();
    while (it != script.end() && it->at <= e.at) ++it;
    script.insert(it, std::move(e));
  }

  TTickMs now = 5000;
  std::deque<Ev> script;
  bool open = true;
  bool peerClosed = false;
  bool recvError = false;
  bool sendError = false;
  bool sendPeerClosed = false;
  bool abortInSend = false;  // an Abort lands while the send runs
  bool wakePending = false;
  // Effectively unlimited by default. A test that scripts ROOM events must first set a small
  // value, because ROOM adds to this number and would overflow it otherwise.
  int32_t sendRoom = INT_MAX;
  AnsiString pending;  // bytes the peer sent that were not received yet
  AnsiString sent;
  int recvCalls = 0, waitCalls = 0, closeCalls = 0, clearWakeCalls = 0, releaseCalls = 0;
  uint32_t longestWait = 0;

  bool IsHandleValid() override { return open; }
  bool IsConnected() override { return open; }

  // Bytes still pending are handed out before the close is reported, so data sent ahead of a close
  // is not lost. CS_Ok with a count of 0 means nothing has arrived yet, which differs from
  // CS_PeerClosed.
  TJIXConnStatus Recv(void* dest, int32_t maxCount, int32_t& count) override {
    ++recvCalls;
    count = 0;
    if (recvError) return CS_Error;
    Deliver();
    if (!pending.empty()) {
      // A short read leaves the rest for the next call: with "abcdef" pending and room for 4,
      // "abcd" is returned and "ef" stays.
      count = std::min<int32_t>(maxCount, static_cast<int32_t>(pending.size()));
      memcpy(dest, pending.data(), static_cast<size_t>(count));
      pending.erase(0, static_cast<size_t>(count));
      return CS_Ok;
    }
    return peerClosed ? CS_PeerClosed : CS_Ok;
  }

  // Accepts only as much as there is room for and still returns CS_Ok. With room for 3 and 10
  // bytes offered, s is 3 and the next call reports 0 until a ROOM event adds more.
  TJIXConnStatus Send(const void* src, int32_t count, int32_t& s) override {
    if (abortInSend) {
      // The abort comes without a wake-up, so the connection can tell this failure from a real one
      // only by its aborted state.
      Abort();
      return CS_Error;
    }
    if (sendPeerClosed) return CS_PeerClosed;
    if (sendError) return CS_Error;
    s = std::min(count, sendRoom);
    sendRoom -= s;
    sent.append(static_cast<const char*>(src), static_cast<size_t>(s));
    return CS_Ok;
  }

  void DoClose() override {
    open = false;
    ++closeCalls;
    DoReset();
  }
  // Unlike DoClose, this does not call DoReset: the aborted state has to outlive the release of
  // the transport until the next Connect.
  void DoReleaseAborted() override {
    open = false;
    ++releaseCalls;
  }
  // The receive and send texts differ, so a test can tell which of them reached an exception
  // message.
  void GetRecvErrorText(UnicodeString& t) override { t = u"Socket error 104: Connection reset by peer"; }
  void GetSendErrorText(UnicodeString& t) override { t = u"Socket error 32: Broken pipe"; }

  // With neither direction requested, only a wake-up or the time-out ends this wait.
  int32_t DoWait(uint32_t t) override { return Sleep(t, false, false); }
  int32_t DoWaitReadable(uint32_t t) override { return Sleep(t, true, false); }
  int32_t DoWaitWritable(uint32_t t) override { return Sleep(t, false, true); }
  // The signal is sticky. Sleep looks at it but does not clear it, so every later wait returns at
  // once until DoClearWake runs.
  void DoWake() override { wakePending = true; }
  void DoClearWake() override {
    wakePending = false;
    ++clearWakeCalls;
  }

 private:
  // Applies every event that is due.
  void Deliver() {
    // Runs from both Recv and Sleep and never moves the clock. Each event is taken off the script
    // before it is acted on, so it applies exactly once.
    while (!script.empty() && script.front().at <= now) {
      Ev e = std::move(script.front());
      script.pop_front();
      switch (e.kind) {
        case DATA: pending += e.bytes; break;
        case CLOSE: peerClosed = true; break;
        case WAKE: WakeUp(); break;
        case ABORT:
          Abort();
          WakeUp();
          break;
        case ROOM: sendRoom += e.room; break;
        case ABORT_SHUTDOWN:
          // Another thread's Abort as the socket sees it: the shut-down
          // descriptor turns readable (end of stream) and refuses sends
          // before the wake-up signal arrives.
          Abort();
          // Makes the next wait for reading end at once and the next Recv report the end of the
          // stream, as long as no bytes are pending.
          peerClosed = true;
          sendPeerClosed = true;
          // A blocked writer must leave its wait to run into the refused send, so the descriptor
          // has to look writable as well.
          sendRoom = INT_MAX;
          break;
      }
    }
  }

  // A closed peer counts as readable, as on a real socket; without that a reader would sleep until
  // its time-out instead of learning of the close.
  bool Ready(bool readable, bool writable) const {
    if (readable && (!pending.empty() || peerClosed)) return true;
    if (writable && sendRoom > 0) return true;
    return false;
  }

  // Jumps from event to event until one satisfies the wait. A pending wake-up wins over readiness,
  // and both win over the time-out. With t = 100 at 5000 the end is 5100: an event at 5030 moves
  // the clock there and is applied, and if it does not help, the loop goes on with the same end.
  // An event due exactly at the end still counts. The loop terminates because every jump is
  // followed by a delivery that shortens the script.
  int32_t Sleep(uint32_t t, bool readable, bool writable) {
    ++waitCalls;
    longestWait = std::max(longestWait, t);
    EXPECT_LT(t, 86400000u) << "the waiter refuses time-outs of a day or more";
    const TTickMs end = now + t;
    for (;;) {
      Deliver();
      if (wakePending) return WAITER2_INTERRUPT;
      if (Ready(readable, writable)) return WAITER2_DESCRIPTOR;
      if (script.empty() || script.front().at > end) {
        // The clock lands exactly on the end, which lets tests compare elapsed time with the
        // configured time-out.
        now = end;
        return WAITER2_TIMEOUT;
      }
      now = script.front().at;
    }
  }
};

class JixConnTest : public ::testing::Test {
 protected:
  // Built not to raise when the peer closes during a line read; tests of the raising mode create
  // their own connection with true.
  TFakeConn c{false};
  AnsiString line;
};

// The second line must come out of the buffer, hence a single receive. Once everything is
// consumed, the read position is back at 0.
TEST_F(JixConnTest, TwoLinesFromOneReceive) {
  c.At(0, TFakeConn::DATA, "AB\r\nCD\n");
  c.ReadLine(line, 100);
  EXPECT_EQ(line, "AB");
  c.ReadLine(line, 100);
  EXPECT_EQ(line, "CD");
  EXPECT_EQ(c.recvCalls, 1);
  EXPECT_EQ(c.BufferCount(), 0);
  EXPECT_EQ(c.BufferPos(), 0);
}

// The limit shortens what is returned, not what is consumed. For "xxx\ryyy\n" and a limit of 4,
// the cut leaves "xxx\r", the trailing CR is dropped, and "yyy\n" is skipped, so the next read
// starts at "next". A limit of 0 still consumes a whole line.
TEST_F(JixConnTest, LongLinesAreCutAndConsumedToTheirLineFeed) {
  const struct {
    AnsiString data;
    int32_t maxLen;
    AnsiString first;
  } cases[] = {
      {AnsiString(300, 'a') + "\nnext\n", 100, AnsiString(100, 'a')},
      {"xxx\ryyy\nnext\n", 4, "xxx"},  // the CR kept by the cut is removed
      {"whole line\nnext\n", 0, ""},
  };
  for (const auto& k : cases) {
    TFakeConn conn(false);
    conn.At(0, TFakeConn::DATA, k.data);
    conn.ReadLine(line, k.maxLen);
    EXPECT_EQ(line, k.first);
    conn.ReadLine(line, 100);
    EXPECT_EQ(line, "next");
  }
}

// The CR ends one receive and the LF starts the next, so the line end can be recognised only on
// the joined bytes. The 4 unread bytes are "rest".
TEST_F(JixConnTest, LineSplitOverReceivesIsJoined) {
  c.At(10, TFakeConn::DATA, "he");
  c.At(20, TFakeConn::DATA, "llo\r");
  c.At(30, TFakeConn::DATA, "\nrest");
  c.ReadLine(line, 100);
  EXPECT_EQ(line, "hello");
  EXPECT_EQ(c.Unread(), 4);
}

// Without raising, a close ends the line like a line feed would. Later reads return empty without
// waiting or moving the clock, and the connection stays open until its owner closes it.
TEST_F(JixConnTest, PeerCloseWithoutRaiseReturnsWhatArrivedThenEmptyAtOnce) {
  c.At(0, TFakeConn::DATA, "1234567");
  c.At(5, TFakeConn::CLOSE);
  c.ReadLine(line, 100);
  EXPECT_EQ(line, "1234567");
  const int waits = c.waitCalls;
  const TTickMs t = c.now;
  c.ReadLine(line, 100);
  EXPECT_EQ(line, "");
  EXPECT_EQ(c.waitCalls, waits);
  EXPECT_EQ(c.now, t);
  EXPECT_TRUE(c.open);
}

TEST_F(JixConnTest, PeerCloseWithRaiseClosesAndRaises) {
  TFakeConn r(true);
  r.At(0, TFakeConn::DATA, "1234567");
  r.At(5, TFakeConn::CLOSE);
  try {
    r.ReadLine(line, 100);
    FAIL() << "no exception";
  } catch (const EJIXErrorPeerDisconnected& e) {
    EXPECT_EQ(e.Message(), u"Socket error 104: Connection reset by peer");
  }
  EXPECT_FALSE(r.open);
}

// A time-out leaves the connection usable. The flag survives the exception, so CheckReadTimedOut
// raises again until another read succeeds.
TEST_F(JixConnTest, ReadTimeoutFiresEventOnceThenRaises) {
  int events = 0;
  c.SetOnReadTimeout([&] { ++events; });
  const TTickMs start = c.now;
  EXPECT_THROW(c.ReadLine(line, 100), EJIXErrorReadTimedout);
  EXPECT_EQ(events, 1);
  EXPECT_TRUE(c.ReadTimedOut());
  EXPECT_EQ(c.now - start, 8000u);
  EXPECT_THROW(c.CheckReadTimedOut(), EJIXErrorReadTimedout);
  EXPECT_TRUE(c.open);
  // The next successful read clears the flag.
  c.At(0, TFakeConn::DATA, "ok\n");
  c.ReadLine(line, 100);
  EXPECT_FALSE(c.ReadTimedOut());
  EXPECT_NO_THROW(c.CheckReadTimedOut());
}

// The deadline covers the whole line, not each receive. A byte arrives every 10 ms until 1990; if
// each one restarted the 100 ms, the read would last about two seconds instead of at most 110 ms.
TEST_F(JixConnTest, TricklingPeerStillTimesOut) {
  c.Params.ReadTimeout = 100;
  for (TTickMs t = 10; t < 2000; t += 10) c.At(t, TFakeConn::DATA, "x");
  const TTickMs start = c.now;
  EXPECT_THROW(c.ReadLine(line, 10000), EJIXErrorReadTimedout);
  EXPECT_LE(c.now - start, 110u);
  EXPECT_LT(c.waitCalls, 20);
}

// The connection must clear the signal before waiting again. Otherwise each wait would return at
// 100 ms without advancing the clock, and the data due at 200 would never be reached.
TEST_F(JixConnTest, WakeUpAloneDoesNotEndARead) {
  c.At(100, TFakeConn::WAKE);
  c.At(200, TFakeConn::DATA, "late\n");
  c.ReadLine(line, 100);
  EXPECT_EQ(line, "late");
  EXPECT_GE(c.clearWakeCalls, 1);
}

// Each wake-up may cost only the time that has passed: after one at 20 ms, 30 of the 50 ms remain.
// Restarting the full time-out would keep the read alive through all 999 wake-ups.
TEST_F(JixConnTest, WakeUpFloodIsBoundedByTheDeadline) {
  c.Params.ReadTimeout = 50;
  for (TTickMs t = 1; t < 1000; ++t) c.At(t, TFakeConn::WAKE);
  EXPECT_THROW(c.ReadLine(line, 100), EJIXErrorReadTimedout);
}

TEST_F(JixConnTest, AbortEndsReadWithoutErrorAndStaysUntilReset) {
  c.At(0, TFakeConn::DATA, "part\r");
  c.At(100, TFakeConn::ABORT);
  c.ReadLine(line, 100);
  EXPECT_EQ(line, "part\r");  // returned as collected, CR kept
  EXPECT_TRUE(c.Aborted());
  EXPECT_FALSE(c.open);       // the owner released the transport
  char b[4];
  // From here on every operation must return quietly without waiting or touching the transport,
  // until Connect clears the aborted state.
  const int waits = c.waitCalls;
  c.ReadBuffer(b, 4);
  c.WriteBuffer("abc", 3);
  c.ReadLine(line, 10);
  EXPECT_EQ(c.waitCalls, waits);
  EXPECT_EQ(c.sent, "");
  EXPECT_EQ(c.BytesAvailable(), 0);
  c.Connect();
  EXPECT_FALSE(c.Aborted());
}

// Two receives for two arrivals: the reader waits for readiness instead of polling the transport
// in between.
TEST_F(JixConnTest, ReadBufferCollectsAcrossReceives) {
  c.At(0, TFakeConn::DATA, "abc");
  c.At(50, TFakeConn::DATA, "de");
  char b[5];
  c.ReadBuffer(b, 5);
  EXPECT_EQ(AnsiString(b, 5), "abcde");
  EXPECT_EQ(c.recvCalls, 2);
}

TEST_F(JixConnTest, ReadBufferTimeoutKeepsConnectionOpen) {
  c.Params.ReadTimeout = 300;
  c.At(0, TFakeConn::DATA, "ab");
  char b[5];
  EXPECT_THROW(c.ReadBuffer(b, 5), EJIXErrorReadTimedout);
  EXPECT_TRUE(c.ReadTimedOut());
  EXPECT_TRUE(c.open);
}

// A fixed-size read cannot return fewer bytes, so it raises even on a connection built not to
// raise. A closed peer stays readable, so a loop that ignored the close would spin without the
// clock moving; the limit on wait calls catches that.
TEST_F(JixConnTest, ReadBufferAtEndOfStreamEndsAtOnce) {
  c.At(0, TFakeConn::DATA, "ab");
  c.At(10, TFakeConn::CLOSE);
  char b[5];
  const TTickMs start = c.now;
  EXPECT_THROW(c.ReadBuffer(b, 5), EJIXErrorPeerDisconnected);
  EXPECT_LT(c.now - start, 100u);
  EXPECT_LT(c.waitCalls, 5);
  EXPECT_FALSE(c.open);
}

// INT32_MAX milliseconds is almost 25 days, so the connection has to split it into waits shorter
// than a day.
TEST_F(JixConnTest, VeryLongTimeoutIsWaitedInPieces) {
  c.Params.ReadTimeout = INT32_MAX;
  c.At(100, TFakeConn::DATA, "x\n");
  c.ReadLine(line, 10);
  EXPECT_EQ(line, "x");
  EXPECT_LT(c.longestWait, 86400000u);
}

// Data that is already due must still be read with a time-out of 0; only the second read, with
// nothing left, times out.
TEST_F(JixConnTest, ZeroTimeoutPollsOnce) {
  c.Params.ReadTimeout = 0;
  c.At(0, TFakeConn::DATA, "now\n");
  c.ReadLine(line, 10);
  EXPECT_EQ(line, "now");
  EXPECT_THROW(c.ReadLine(line, 10), EJIXErrorReadTimedout);
}

TEST_F(JixConnTest, BytesAvailableNeverWaits) {
  EXPECT_EQ(c.BytesAvailable(), 0);
  EXPECT_EQ(c.waitCalls, 0);
  c.At(0, TFakeConn::DATA, "xyz");
  EXPECT_EQ(c.BytesAvailable(), 3);
}

// A receive error raises whatever the peer-close setting, unlike an orderly close, and it closes
// the connection.
TEST_F(JixConnTest, ReceiveErrorClosesAndRaisesReadError) {
  c.recvError = true;
  c.At(0, TFakeConn::DATA, "x");
  try {
    c.ReadLine(line, 10);
    FAIL();
  } catch (const EJIXErrorRead& e) {
    EXPECT_EQ(e.Message(), u"Read error: Socket error 104: Connection reset by peer");
  }
  EXPECT_FALSE(c.open);
}

TEST_F(JixConnTest, ReadLineToBufferNeverRaisesForPeerClose) {
  TByteBuffer buf;
  // The 23 characters of the result do not fit into the initial 4, so the buffer has to grow. The
  // terminating zero lies behind Length and is not counted in it.
  ByteBufferInit(buf, 4);
  c.At(0, TFakeConn::DATA, "a long tail without end\r");
  c.At(1, TFakeConn::CLOSE);
  c.ReadLineToBuffer(buf, 1000);
  EXPECT_EQ(AnsiString(reinterpret_cast<char*>(buf.Data), static_cast<size_t>(buf.Length)),
            "a long tail without end");
  EXPECT_EQ(buf.Data[buf.Length], 0);

  // The quiet ending depends on the connection's setting: built with true, the same peer close
  // raises here too.
  TFakeConn r(true);
  r.At(0, TFakeConn::DATA, "x");
  r.At(1, TFakeConn::CLOSE);
  EXPECT_THROW(r.ReadLineToBuffer(buf, 10), EJIXErrorPeerDisconnected);
}

TEST_F(JixConnTest, ReadLineToBufferIntoAnEmptyRecord) {
  TByteBuffer buf;
  c.At(0, TFakeConn::DATA, "hi\n");
  c.ReadLineToBuffer(buf, 10);
  ASSERT_NE(buf.Data, nullptr);
  EXPECT_EQ(buf.Length, 2);
  EXPECT_EQ(buf.Data[2], 0);
}

// The ten bytes go out as "012", "3456" and "789" as room appears at 0, 60 and 90 ms. The wake-up
// at 40 must neither end the write nor cause bytes to be sent twice.
TEST_F(JixConnTest, WriteWaitsForRoomAndSurvivesWakeUp) {
  c.sendRoom = 3;
  c.At(40, TFakeConn::WAKE);
  c.At(60, TFakeConn::ROOM, "", 4);
  c.At(90, TFakeConn::ROOM, "", 100);
  c.WriteBuffer("0123456789", 10);
  EXPECT_EQ(c.sent, "0123456789");
  EXPECT_FALSE(c.WriteTimedOut());
}

// Bytes accepted before the time-out stay sent, so after the exception the peer may hold a partial
// message although the connection is still open.
TEST_F(JixConnTest, WriteTimesOutWithoutRoom) {
  c.Params.WriteTimeout = 200;
  c.sendRoom = 2;
  const TTickMs start = c.now;
  EXPECT_THROW(c.WriteBuffer("abcdef", 6), EJIXErrorWriteTimedout);
  EXPECT_TRUE(c.WriteTimedOut());
  EXPECT_EQ(c.now - start, 200u);
  EXPECT_EQ(c.sent, "ab");
  EXPECT_TRUE(c.open);
}

// An aborted write returns normally after sending just one of three bytes. The caller learns of
// the shortfall only from Aborted().
TEST_F(JixConnTest, AbortEndsABlockedWrite) {
  c.Params.WriteTimeout = 10000;
  c.sendRoom = 1;
  c.At(100, TFakeConn::ABORT);
  c.WriteBuffer("abc", 3);
  EXPECT_EQ(c.sent, "a");
  EXPECT_TRUE(c.Aborted());
}

TEST(JixConnAbort, ShutDownSocketBeforeTheWakeUpIsNoFailure) {
  // The aborting thread shuts the socket down before it signals the waiter,
  // so the owner may see end of stream or a failed send first: an aborted
  // operation still ends without an exception.
  {
    TFakeConn c(true);
    AnsiString line;
    c.At(0, TFakeConn::DATA, "par");
    c.At(100, TFakeConn::ABORT_SHUTDOWN);
    EXPECT_NO_THROW(c.ReadLine(line, 100));
    EXPECT_EQ(line, "par");
    EXPECT_TRUE(c.Aborted());
  }
  {
    TFakeConn c(true);
    AnsiString line;
    c.At(100, TFakeConn::ABORT_SHUTDOWN);
    TByteBuffer buf;
    EXPECT_NO_THROW(c.ReadLineToBuffer(buf, 100));
    EXPECT_EQ(buf.Length, 0);
  }
  // ReadBuffer normally raises at the end of the stream in either mode, so the exemption for
  // aborts is checked in both.
  for (bool raise : {true, false}) {
    TFakeConn c(raise);
    char b[5];
    c.At(0, TFakeConn::DATA, "ab");
    c.At(100, TFakeConn::ABORT_SHUTDOWN);
    EXPECT_NO_THROW(c.ReadBuffer(b, 5)) << raise;
    EXPECT_TRUE(c.Aborted());
  }
  {
    TFakeConn c(false);
    c.abortInSend = true;
    EXPECT_NO_THROW(c.WriteBuffer("abc", 3));
    EXPECT_TRUE(c.Aborted());
  }
}

// Write failures raise even on a connection built not to raise. A closed peer gives a fixed
// message, while a send error carries the transport's own text behind a prefix.
TEST_F(JixConnTest, WriteFailuresCloseAndRaise) {
  c.sendPeerClosed = true;
  try {
    c.WriteBuffer("a", 1);
    FAIL();
  } catch (const EJIXErrorPeerDisconnected& e) {
    EXPECT_EQ(e.Message(), u"Peer disconnected");
  }
  EXPECT_FALSE(c.open);
  TFakeConn e(false);
  e.sendError = true;
  try {
    e.WriteBuffer("a", 1);
    FAIL();
  } catch (const EJIXErrorWrite& x) {
    EXPECT_EQ(x.Message(), u"Write error: Socket error 32: Broken pipe");
  }
  EXPECT_FALSE(e.open);
}

// Buffered bytes belong to the old stream; if Close kept them, the next connection would begin by
// reading them.
TEST_F(JixConnTest, CloseResetsForTheNextConnect) {
  c.At(0, TFakeConn::DATA, "left over");
  EXPECT_EQ(c.BytesAvailable(), 9);
  c.Close();
  EXPECT_FALSE(c.Aborted());
  EXPECT_EQ(c.Unread(), 0);
}

TEST_F(JixConnTest, ParamsAndDefaults) {
  EXPECT_EQ(c.Params.ReadTimeout, 8000);
  UnicodeString peer;
  c.GetPeerAddress(peer);
  EXPECT_EQ(peer, u"not detected");
  TJIXConnectionParams p;
  p.CharsetName = u"no-such-charset-x";
  EXPECT_THROW(c.SetParams(p), EAnsiUnicodeConverterInvalidCharsetName);
  p.CharsetName = u"ISO-8859-1";
  p.ReadTimeout = 1234;
  c.SetParams(p);
  EXPECT_EQ(c.Params.ReadTimeout, 1234);
  EXPECT_EQ(c.Converter().CharsetName(), "ISO-8859-1");
}

}  // namespace
