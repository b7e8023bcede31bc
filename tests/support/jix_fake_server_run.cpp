// The fake network server's own thread: playing the steps, accepting,
// reading and recording, writing, expecting and the serve mode (see
// jix_fake_server.h).
#include "support/jix_fake_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace jix_test {

namespace {

// Plays a list of steps against one TCP client at a time, on the server's own thread. Run picks
// the next step under f_Lock and Play carries it out; its waits mostly go through Pump, which also
// reads from the client and sends automatic keep-alives. ReadAvailable turns received bytes into
// items, and DoExpect and DoServe consume them from f_Cursor on. f_Link and f_Fd hold the state of
// the connection, while steps, items and errors are guarded by f_Lock and changes are announced
// through f_Changed. Times are wrapping 32-bit values, so they are compared through a signed
// difference, never directly.
int32_t Diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

std::string HexByte(uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", b);
  return buf;
}

// A short description of bytes the server sends, for the log.
std::string Describe(const std::string& Bytes) {
  if (Bytes.empty()) return "nothing";
  const uint8_t first = static_cast<uint8_t>(Bytes[0]);
  std::string text;
  // Text starts with a byte from 0x20 to 0x7F; for anything else only the first byte and the size
  // are logged.
  if (first < 0x20 || first >= 0x80) {
    text = "marker " + HexByte(first);
  } else {
    text = "\"" + LogSafe(Bytes.substr(0, 80)) + (Bytes.size() > 80 ? "...\"" : "\"");
  }
  return text + " (" + std::to_string(Bytes.size()) + " bytes)";
}

// True when the file at Path (read whole; a missing file holds nothing)
// holds Text.
bool FileHolds(const std::string& Path, const std::string& Text) {
  const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string content;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // Searched only after the whole file is joined, so a text that spans two reads is found as well.
  return content.find(Text) != std::string::npos;
}

std::string DescribeItem(const TJixClientItem& I) {
  std::string text = "client " + std::to_string(I.Conn) + ": ";
  switch (I.Kind) {
    case TJixClientItem::VOICE:
      return text + I.Text + " voice packet (" + std::to_string(I.Blocks) + " blocks)";
    case TJixClientItem::TEXT_MESSAGE_EXT:
      return text + LogSafe(I.Text.substr(0, 200));
    case TJixClientItem::LINE:
      break;
  }
  return text + LogSafe(I.Text.substr(0, 400)) + (I.Text.size() > 400 ? "..." : "");
}

}  // namespace

// ---- the server thread ----

void TJixFakeServer::Run() {
  while (!f_Stop.load()) {
    TStep step;
    bool have = false;
    size_t index = 0;
    {
      std::lock_guard<std::mutex> lock(f_Lock);
      // While f_Failed is set, the remaining steps are skipped, including steps added after the
      // failure.
      if (f_Failed) f_Next = f_Steps.size();
      if (f_Next < f_Steps.size()) {
        index = f_Next;
        // The step is copied so that Play can run without the lock, which the methods it calls
        // take themselves.
        step = f_Steps[f_Next];
        have = true;
      } else if (!f_Done) {
        f_Done = true;
        f_Changed.notify_all();
      }
    }
    if (!have) {
      // Out of steps: stay connected and keep recording until more come.
      std::string error;
      // Pump leaves the error empty when it returns because of a stop, and that is not recorded as
      // a fault.
      if (!Pump(1000, error) && !error.empty()) {
        std::lock_guard<std::mutex> lock(f_Lock);
        f_Errors.push_back("after the last step: " + error);
      }
      continue;
    }
    std::string error;
    const bool ok = Play(step, error);
    // A stop makes the running step fail; leaving here keeps that out of the error list.
    if (f_Stop.load()) break;
    if (!ok) {
      Log("step " + std::to_string(index + 1) + " failed: " + error);
      DoClose(false);
    }
    std::lock_guard<std::mutex> lock(f_Lock);
    if (!ok) f_Errors.push_back("step " + std::to_string(index + 1) + ": " + error);
    // A loop step, or after a failure the next loop step, starts over while
    // it has passes left.
    size_t loopAt = index;
    // After a failure the steps up to the next loop step are skipped. Without a later loop step
    // the script ends as failed.
    if (!ok) {
      loopAt = f_Steps.size();
      for (size_t i = index + 1; i < f_Steps.size(); ++i) {
        if (f_Steps[i].Kind == TStep::LOOP) {
          loopAt = i;
          break;
        }
      }
    }
    if (loopAt < f_Steps.size() && f_Steps[loopAt].Kind == TStep::LOOP) {
      // -1 marks a loop that is not counting yet. With Count 2 the first arrival loads 2, lowers
      // it to 1 and restarts, the second lowers it to 0 and restarts, and the third finds 0 and
      // goes on: three passes in all. Putting -1 back lets a later loop step run this one afresh,
      // since every restart goes to step 0.
      if (f_LoopLeft[loopAt] < 0) f_LoopLeft[loopAt] = f_Steps[loopAt].Count;
      if (f_LoopLeft[loopAt] > 0) {
        --f_LoopLeft[loopAt];
        f_Next = 0;
      } else {
        f_LoopLeft[loopAt] = -1;
        f_Next = loopAt + 1;
      }
    } else if (!ok) {
      f_Failed = true;
    } else {
      f_Next = index + 1;
    }
    f_Changed.notify_all();
  }
  // A reset does not wait for the client, so the thread ends promptly.
  DoClose(true);
  std::lock_guard<std::mutex> lock(f_Lock);
  f_Ended = true;
  f_Changed.notify_all();
}

// A step that needs a client accepts one itself when there is none, so an accept step is optional.
// PEER_CLOSED fails instead: a step meant for the client that left must not silently go on with a
// new one.
bool TJixFakeServer::NeedClient(std::string& Error) {
  if (f_Link == OPEN) return true;
  if (f_Link == PEER_CLOSED) {
    Error = "the client closed the connection";
    return false;
  }
  return DoAccept(f_Options.AcceptTimeoutMs, Error);
}

bool TJixFakeServer::Play(const TStep& S, std::string& Error) {
  const int expectMs = S.Ms >= 0 ? S.Ms : f_Options.ExpectTimeoutMs;
  switch (S.Kind) {
    case TStep::ACCEPT:
      return DoAccept(S.Ms >= 0 ? S.Ms : f_Options.AcceptTimeoutMs, Error);
    case TStep::HANDSHAKE:
      // Waits for a line that starts with "CT:" before it answers; items skipped on the way count
      // as consumed.
      return NeedClient(Error) && DoExpect("CT:*", 0, f_Options.ExpectTimeoutMs, Error) &&
             DoSend(S.Bytes, Error, "handshake");
    case TStep::EXPECT_LINE:
      return NeedClient(Error) && DoExpect(S.Bytes, 0, expectMs, Error);
    case TStep::EXPECT_VOICE:
      return NeedClient(Error) && DoExpect(std::string(), S.Count, expectMs, Error);
    case TStep::EXPECT_CLOSE: {
      if (f_Link == NONE) {
        Error = "no client to wait for";
        return false;
      }
      const uint32_t start = Now();
      // A client that closed before this step passes at once. DoClose then turns PEER_CLOSED into
      // NONE, so that a following step can accept a new client.
      while (f_Link == OPEN) {
        const int32_t left = expectMs - Diff(Now(), start);
        if (left <= 0) {
          Error = "timed out waiting for the client to close";
          return false;
        }
        if (!Pump(std::min(left, 1000), Error)) return false;
      }
      DoClose(false);
      return true;
    }
    case TStep::EXPECT_FILE: {
      const uint32_t start = Now();
      for (;;) {
        // Looked at before the time is checked, so a timeout of 0 still tests the file once. No
        // client is needed for this step.
        if (FileHolds(S.Path, S.Bytes)) {
          Log("server: " + S.Path + " holds " + Describe(S.Bytes));
          return true;
        }
        const int32_t left = expectMs - Diff(Now(), start);
        if (left <= 0) {
          Error = "timed out waiting for " + S.Path + " to hold " + Describe(S.Bytes);
          return false;
        }
        // The file is looked at again after a short wait; what the client
        // sends meanwhile is recorded.
        if (!Pump(std::min(left, 20), Error)) {
          if (Error.empty()) Error = "stopped";
          return false;
        }
      }
    }
    case TStep::SEND:
      return NeedClient(Error) && DoSend(S.Bytes, Error);
    case TStep::TRICKLE:
      if (!NeedClient(Error)) return false;
      // Each byte is a send of its own, left out of the log by the empty label, and a pause
      // follows every byte, the last one included.
      for (char c : S.Bytes)
        if (!DoSend(std::string(1, c), Error, "") || !DoSleep(S.Ms, Error)) return false;
      Log("server: trickled " + Describe(S.Bytes));
      return true;
    case TStep::KEEP_ALIVE:
      for (int i = 0; i < S.Count; ++i) {
        if (!NeedClient(Error) || !DoSend(KeepAliveMarker(), Error)) return false;
        // The pause lies only between markers: 3 markers with 200 ms take about 400 ms.
        if (i + 1 < S.Count && !DoSleep(S.Ms, Error)) return false;
      }
      return true;
    case TStep::SOUND:
    case TStep::TALK: {
      if (!NeedClient(Error)) return false;
      // The talker is stored high byte first: bytes 0x01 0x02 give 258. Going through uint8_t
      // keeps a byte from 0x80 up from being sign-extended where char is signed.
      const uint16_t talker = static_cast<uint16_t>(static_cast<uint8_t>(S.Bytes[0]) << 8 |
                                                    static_cast<uint8_t>(S.Bytes[1]));
      f_Tone.SetTone(S.Hz);
      // A short packet carries one block and a long one five, so both paces come to 40 ms per
      // block. A SOUND step brings its own interval.
      const int interval = S.Kind == TStep::TALK ? (S.Flag ? 40 : 200) : S.Ms;
      const uint32_t start = Now();
      for (int i = 0; i < S.Count; ++i) {
        // Each packet is due at a multiple of the interval from the start, so delays do not add
        // up. At 200 ms, packet 3 is due at 600; if 630 ms have passed, the wait is -30 and it
        // goes out at once.
        const int32_t wait = interval * i - Diff(Now(), start);
        if (wait > 0 && !DoSleep(wait, Error)) return false;
        const std::string packet =
            S.Flag ? SoundShortPacket(talker, f_Tone.NextBlock()) : SoundPacket(talker, f_Tone.NextBlocks(5));
        if (!DoSend(packet, Error)) return false;
      }
      if (S.Kind == TStep::TALK) return DoSleep(interval, Error) && DoSend(KeepAliveMarker(), Error);
      return true;
    }
    case TStep::SLEEP:
      return DoSleep(S.Ms, Error);
    case TStep::AUTO_KEEP_ALIVE:
      // Only stores the interval; Pump does the sending, so these markers go out while a step
      // waits.
      f_AutoKeepAliveMs = S.Ms;
      return true;
    case TStep::CLOSE_MID_PACKET: {
      if (!NeedClient(Error)) return false;
      f_Tone.SetTone(440);
      const std::string packet = SoundPacket(1, f_Tone.NextBlocks(5));
      // At most 1 + 2 + 100 = 103 bytes go out before the close, which leaves the client with an
      // unfinished packet.
      if (!DoSend(packet.substr(0, 1 + 2 + 100), Error, "part of a SOUND packet")) return false;
      DoClose(false);
      return true;
    }
    case TStep::CLOSE:
      // A client that already left is no error here; DoClose just brings the link back to NONE.
      if (f_Link == NONE) {
        Error = "no client to close";
        return false;
      }
      DoClose(S.Flag);
      return true;
    case TStep::SERVE:
      return DoServe(S.Serve, Error);
    case TStep::LOOP:
      return true;
    case TStep::CALL:
      // Runs on the server thread without f_Lock held. A step without a function counts as passed.
      if (S.Fn && !S.Fn(*this)) {
        Error = "the call step failed";
        return false;
      }
      return true;
  }
  return true;
}

bool TJixFakeServer::DoAccept(int TimeoutMs, std::string& Error) {
  // Also clears PEER_CLOSED, so there is one client at a time.
  if (f_Link != NONE) DoClose(false);
  const uint32_t start = Now();
  for (;;) {
    if (f_Stop.load()) {
      Error = "stopped";
      return false;
    }
    // Tried before the time is checked, so a client already waiting is taken even with a timeout
    // of 0.
    const int fd = ::accept4(f_ListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd != -1) {
      // Without this the kernel may hold back and merge small writes, which would spoil the timing
      // of trickled bytes and packets.
      int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      f_Fd = fd;
      f_Link = OPEN;
      f_LastSent = Now();
      int number;
      {
        std::lock_guard<std::mutex> lock(f_Lock);
        f_Conns.emplace_back();
        number = static_cast<int>(f_Conns.size()) - 1;
        // Expect steps look only at items from f_Cursor on, so nothing an earlier client sent can
        // match for this one.
        f_Cursor = f_Items.size();
        f_Connected = true;
        f_Changed.notify_all();
      }
      Log("client " + std::to_string(number) + " connected");
      return true;
    }
    // ECONNABORTED means a client left before it was accepted; the wait simply goes on.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
      Error = std::string("accept failed: ") + std::strerror(errno);
      return false;
    }
    const int32_t left = TimeoutMs - Diff(Now(), start);
    if (left <= 0) {
      Error = "no client connected within " + std::to_string(TimeoutMs) + " ms";
      return false;
    }
    pollfd fds[2] = {{f_WakeRead, POLLIN, 0}, {f_ListenFd, POLLIN, 0}};
    if (::poll(fds, 2, std::min<int32_t>(left, 1000)) > 0 && (fds[0].revents & POLLIN)) {
      char buf[64];
      // Emptied, as a byte left in the wake descriptor would make each later poll return at once.
      while (::read(f_WakeRead, buf, sizeof buf) > 0) {
      }
    }
  }
}

void TJixFakeServer::DoClose(bool Reset) {
  if (f_Fd != -1) {
    if (Reset) {
      // A linger time of 0 makes close drop unsent data and send a reset instead of a FIN.
      linger l{1, 0};
      ::setsockopt(f_Fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    } else {
      // FIN after everything sent, then a short wait for the client's own
      // close, recording what it still sends: closing with unread bytes would
      // turn the close into a reset.
      ::shutdown(f_Fd, SHUT_WR);
      std::string ignored;
      const uint32_t start = Now();
      // ReadAvailable closes f_Fd itself when the client is gone, so f_Fd is tested again after
      // the call.
      while (f_Fd != -1 && !f_Stop.load() && ReadAvailable(ignored) && f_Fd != -1) {
        // The 200 ms cover the whole wait, however often the client sends in between.
        const int32_t left = 200 - Diff(Now(), start);
        if (left <= 0) break;
        pollfd fds[2] = {{f_WakeRead, POLLIN, 0}, {f_Fd, POLLIN, 0}};
        if (::poll(fds, 2, left) <= 0 || (fds[0].revents & POLLIN)) break;
      }
    }
    if (f_Fd != -1) {
      ::close(f_Fd);
      f_Fd = -1;
      Log(Reset ? "server: connection reset" : "server: connection closed");
    }
  }
  f_Link = NONE;
  std::lock_guard<std::mutex> lock(f_Lock);
  f_Connected = false;
  f_Changed.notify_all();
}

// Reads until the socket is empty. A client that closed is not a failure: the result is still true
// and f_Link tells what happened. False comes only from exceeding MaxRecordBytes.
bool TJixFakeServer::ReadAvailable(std::string& Error) {
  if (f_Fd == -1) return true;
  char buf[65536];
  for (;;) {
    const ssize_t r = ::recv(f_Fd, buf, sizeof buf, MSG_DONTWAIT);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (r <= 0) {
      Log(r == 0 ? "client closed the connection" : std::string("client connection lost: ") + std::strerror(errno));
      ::close(f_Fd);
      f_Fd = -1;
      f_Link = PEER_CLOSED;
      std::lock_guard<std::mutex> lock(f_Lock);
      f_Connected = false;
      f_Changed.notify_all();
      return true;
    }
    std::vector<std::string> logLines;
    bool overflow = false;
    {
      std::lock_guard<std::mutex> lock(f_Lock);
      TConn& c = f_Conns.back();
      const int conn = static_cast<int>(f_Conns.size()) - 1;
      c.Bytes.append(buf, static_cast<size_t>(r));
      c.Total += static_cast<uint64_t>(r);
      const size_t first = f_Items.size();
      // Splitting resumes at Parsed, so the incomplete end of one read is completed by the next.
      c.Parsed = SplitClientStream(c.Bytes, c.Parsed, f_Items);
      for (size_t i = first; i < f_Items.size(); ++i) {
        f_Items[i].Conn = conn;
        if (!f_Options.Retain && f_Items[i].Kind == TJixClientItem::VOICE) f_Items[i].Bytes.clear();
        // Collected here and logged below, once the lock is released.
        if (OnLog) logLines.push_back(DescribeItem(f_Items[i]));
      }
      if (!f_Options.Retain) {
        // Parsed is an offset into Bytes, so it must return to 0 together with the erase. Total
        // keeps growing, so the limit below counts everything received on the connection, not what
        // is still held.
        c.Bytes.erase(0, c.Parsed);
        c.Parsed = 0;
      }
      overflow = c.Total > f_Options.MaxRecordBytes;
      f_Changed.notify_all();
    }
    for (const std::string& l : logLines) Log(l);
    if (overflow) {
      // Cut off, so that a client that never stops cannot fill the memory.
      Error = "the client sent more than " + std::to_string(f_Options.MaxRecordBytes) + " bytes";
      Log(Error);
      linger l{1, 0};
      ::setsockopt(f_Fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      ::close(f_Fd);
      f_Fd = -1;
      f_Link = PEER_CLOSED;
      std::lock_guard<std::mutex> lock(f_Lock);
      f_Connected = false;
      f_Changed.notify_all();
      return false;
    }
  }
}

// Does one wait of at most Ms and may return early, so callers measure the time themselves and
// loop. False with an empty Error means a stop.
bool TJixFakeServer::Pump(int Ms, std::string& Error) {
  if (f_Stop.load()) return false;
  int wait = std::max(Ms, 0);
  if (f_AutoKeepAliveMs > 0 && f_Link == OPEN) {
    const int32_t idle = Diff(Now(), f_LastSent);
    // With an interval of 500 ms and 320 ms since the last send, the wait is cut to 180 ms; once
    // 500 are reached, the marker goes out first.
    if (idle >= f_AutoKeepAliveMs) {
      if (!DoSend(KeepAliveMarker(), Error)) return false;
      wait = std::min(wait, f_AutoKeepAliveMs);
    } else {
      wait = std::min(wait, f_AutoKeepAliveMs - idle);
    }
  }
  pollfd fds[2] = {{f_WakeRead, POLLIN, 0}, {f_Fd, POLLIN, 0}};
  const nfds_t n = f_Link == OPEN && f_Fd != -1 ? 2 : 1;
  if (::poll(fds, n, wait) > 0) {
    if (fds[0].revents & POLLIN) {
      char buf[64];
      while (::read(f_WakeRead, buf, sizeof buf) > 0) {
      }
    }
    // Tests for any event, not just POLLIN, so that a hang-up or error reaches recv and is handled
    // there.
    if (n == 2 && fds[1].revents != 0 && !ReadAvailable(Error)) return false;
  }
  return !f_Stop.load();
}

// Sends all of Bytes or fails. What decides the log line: null describes the bytes, an empty
// string logs nothing, other text is used as the label.
bool TJixFakeServer::DoSend(const std::string& Bytes, std::string& Error, const char* What) {
  if (f_Link != OPEN || f_Fd == -1) {
    Error = "the client closed the connection";
    return false;
  }
  size_t done = 0;
  uint32_t progress = Now();
  while (done < Bytes.size()) {
    if (f_Stop.load()) {
      Error = "stopped";
      return false;
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE, which
    // would end the process by default.
    const ssize_t r = ::send(f_Fd, Bytes.data() + done, Bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r > 0) {
      std::lock_guard<std::mutex> lock(f_Lock);
      if (f_Options.Retain) f_Conns.back().Sent.append(Bytes, done, static_cast<size_t>(r));
      done += static_cast<size_t>(r);
      progress = Now();
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Counted from the last bytes taken, not from the start, so a slow client that keeps reading
      // does not time out.
      if (Diff(Now(), progress) >= f_Options.WriteTimeoutMs) {
        Error = "write timed out";
        return false;
      }
      // The client may be writing too: keep reading while the write waits.
      pollfd fds[2] = {{f_WakeRead, POLLIN, 0}, {f_Fd, POLLIN | POLLOUT, 0}};
      if (::poll(fds, 2, 100) > 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        if (!ReadAvailable(Error)) return false;
        if (f_Link != OPEN) {
          Error = "the client closed the connection";
          return false;
        }
      }
      continue;
    }
    Error = std::string("write failed: ") + std::strerror(errno);
    return false;
  }
  f_LastSent = Now();
  if (What == nullptr) {
    Log("server: " + Describe(Bytes));
  } else if (*What != '\0') {
    Log(std::string("server: ") + What + " (" + std::to_string(Bytes.size()) + " bytes)");
  }
  return true;
}

bool TJixFakeServer::DoExpect(const std::string& Pattern, int VoiceCount, int TimeoutMs, std::string& Error) {
  const std::string what = VoiceCount > 0 ? std::to_string(VoiceCount) + " voice packet(s)" : "\"" + Pattern + "\"";
  const uint32_t start = Now();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(f_Lock);
      int voice = 0;
      for (size_t i = f_Cursor; i < f_Items.size(); ++i) {
        const TJixClientItem& item = f_Items[i];
        // With VoiceCount above 0 only voice packets count and lines are passed over; otherwise it
        // is the reverse. The count starts again from f_Cursor in each round, so 2 packets now and
        // 1 later satisfy a count of 3.
        const bool hit = VoiceCount > 0 ? item.Kind == TJixClientItem::VOICE && ++voice == VoiceCount
                                        : item.Kind != TJixClientItem::VOICE && GlobMatch(Pattern, item.Text);
        if (hit) {
          // Items passed over before the hit are consumed with it. On a failure the cursor stays
          // where it was.
          f_Cursor = i + 1;
          return true;
        }
      }
    }
    // Checked after the items, so that a line sent just before the client closed still matches.
    if (f_Link != OPEN) {
      Error = "the client closed the connection before " + what;
      return false;
    }
    const int32_t left = TimeoutMs - Diff(Now(), start);
    if (left <= 0) {
      Error = "timed out waiting for " + what;
      return false;
    }
    if (!Pump(std::min(left, 1000), Error)) {
      if (Error.empty()) Error = "stopped";
      return false;
    }
  }
}

bool TJixFakeServer::DoSleep(int Ms, std::string& Error) {
  const uint32_t start = Now();
  for (;;) {
    const int32_t left = Ms - Diff(Now(), start);
    if (left <= 0) return true;
    // Pump returns early when data arrives, hence the loop. A client that closes does not shorten
    // the sleep.
    if (!Pump(left, Error)) {
      if (Error.empty()) Error = "stopped";
      return false;
    }
  }
}

bool TJixFakeServer::DoServe(const TJixServeOptions& O, std::string& Error) {
  if (!NeedClient(Error)) return false;
  // REMOTE is the server playing its tone, CLIENT_TX a client with an approved request. Both start
  // only from IDLE, so they never overlap.
  enum { IDLE, REMOTE, CLIENT_TX } state = IDLE;
  const int autoKeepAlive = f_AutoKeepAliveMs;
  f_AutoKeepAliveMs = 0;  // keep-alives are this mode's own business
  const uint32_t start = Now();
  const int interval = O.ShortPackets ? 40 : 200;
  uint32_t nextTalk = start + static_cast<uint32_t>(std::max(O.TalkEveryMs, 0));
  uint32_t nextPacket = 0, lastFromClient = start;
  int packetsLeft = 0, talks = 0, approvals = 0, voice = 0;
  bool ok = true;
  while (ok && !f_Stop.load()) {
    const uint32_t now = Now();
    // Reaching the duration and losing the client both end the mode as a success.
    if (Diff(now, start) >= O.DurationMs) break;
    if (f_Link != OPEN) break;
    std::vector<TJixClientItem> fresh;
    {
      std::lock_guard<std::mutex> lock(f_Lock);
      for (size_t i = f_Cursor; i < f_Items.size(); ++i) {
        // Copied out because DoSend takes f_Lock itself and would deadlock if it were called with
        // the lock held.
        fresh.push_back(f_Items[i]);
        fresh.back().Bytes.clear();
      }
      f_Cursor = f_Items.size();
    }
    for (const TJixClientItem& item : fresh) {
      lastFromClient = now;
      if (item.Kind == TJixClientItem::VOICE) {
        if (state == CLIENT_TX) ++voice;
      } else if (item.Text == "TX0" && state == IDLE && O.ApproveTx) {
        ok = DoSend(TxApprovedMarker(), Error, "TX approval");
        state = CLIENT_TX;
        ++approvals;
      } else if (item.Text == "RX0" && state == CLIENT_TX) {
        state = IDLE;
        // Restarts the keep-alive interval, so the next marker comes KeepAliveMs after the client
        // ended its transmission.
        f_LastSent = now;
      }
    }
    if (!ok) break;
    // Any item from the client counts as a sign of life, not just voice.
    if (state == CLIENT_TX && Diff(now, lastFromClient) >= O.TxSilenceMs) {
      ok = DoSend(KeepAliveMarker(), Error, "keep-alive ending a silent client TX");
      state = IDLE;
    }
    if (state == IDLE && O.TalkEveryMs > 0 && Diff(now, nextTalk) >= 0) {
      state = REMOTE;
      packetsLeft = std::max(O.TalkPackets, 1);
      nextPacket = now;
      f_Tone.SetTone(O.ToneHz);
      ++talks;
      Log("serve: remote transmission " + std::to_string(talks));
    }
    // Sends one packet per pass on a fixed schedule. With 3 packets of 200 ms they go out at 0,
    // 200 and 400 ms and the closing keep-alive at 600; the next transmission is timed from that
    // end.
    if (ok && state == REMOTE && Diff(now, nextPacket) >= 0) {
      if (packetsLeft > 0) {
        const uint16_t talker = static_cast<uint16_t>(O.Talker);
        ok = DoSend(O.ShortPackets ? SoundShortPacket(talker, f_Tone.NextBlock())
                                   : SoundPacket(talker, f_Tone.NextBlocks(5)),
                    Error, "");
        --packetsLeft;
        nextPacket += static_cast<uint32_t>(interval);
      } else {
        ok = DoSend(KeepAliveMarker(), Error, "keep-alive ending the remote transmission");
        state = IDLE;
        nextTalk = now + static_cast<uint32_t>(O.TalkEveryMs);
      }
    }
    if (ok && state == IDLE && Diff(now, f_LastSent) >= O.KeepAliveMs) ok = DoSend(KeepAliveMarker(), Error, "");
    if (!ok) break;
    // Sleep until the next thing is due, or client data arrives.
    int32_t wait = std::min<int32_t>(1000, O.DurationMs - Diff(Now(), start));
    if (state == REMOTE) wait = std::min(wait, Diff(nextPacket, Now()));
    if (state == IDLE) {
      wait = std::min(wait, O.KeepAliveMs - Diff(Now(), f_LastSent));
      if (O.TalkEveryMs > 0) wait = std::min(wait, Diff(nextTalk, Now()));
    }
    if (!Pump(std::max<int32_t>(wait, 0), Error)) ok = false;
  }
  // Also restored after a failure, so the setting of an earlier step stays in force.
  f_AutoKeepAliveMs = autoKeepAlive;
  Log("serve: ended after " + std::to_string(talks) + " remote transmission(s), " + std::to_string(approvals) +
      " approved TX request(s), " + std::to_string(voice) + " voice packet(s)");
  if (!ok && Error.empty()) Error = "stopped";
  return ok;
}

}  // namespace jix_test
