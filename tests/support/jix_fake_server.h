// The fake network server: a scripted server of the Jix network protocol on a
// loopback port, for the protocol tests in-process and, through the program
// jix_fake_server (jix_fake_server_main.cpp), for end-to-end runs.
//
// How it works
//   The constructor listens on a free port of 127.0.0.1 (or ::1). Steps are
//   queued with the methods below (chainable) and played in order on the
//   server's own thread once Start() was called; steps may also be queued
//   while it runs, and a test may drive it step by step with WaitDone().
//   One client is served at a time. The first step that needs a client
//   accepts one (within the accept time-out); after Close() or a successful
//   ExpectClose() the next such step accepts the next client (reconnect
//   tests). When the queued steps are played, the server stays connected and
//   keeps recording until more steps come or Stop().
//
//   Everything the client sends is recorded byte for byte per connection and
//   cut into items (lines, voice packets, "TME:" lines; jix_fake_server_msgs.h)
//   as it arrives; Received(), Items(), Lines() and VoicePackets() read the
//   recording from any thread.
//
//   Every wait has a time-out; Stop() (and the destructor) wakes the thread at
//   once, closes everything and joins it.
//
//   A failing step (an expect that times out, a client that closed, a write
//   that fails) is recorded in Errors(), closes the connection and ends the
//   script; when a Loop() step follows, the script goes on there instead (the
//   standalone demo survives clients that vanish).
//
// Typical use:
//   TJixFakeServer srv;
//   srv.Handshake().ExpectLine("RX0").Send(NetworkList({"Demo"}))
//      .ExpectLine("P").ExpectLine("TX0").Send(TxApprovedMarker()).ExpectVoice(2);
//   srv.Start();
//   ... connect the protocol to 127.0.0.1:srv.Port() ...
//   ASSERT_TRUE(srv.WaitDone(10000)) << srv.Error();
//   EXPECT_EQ(srv.Lines()[1], "RX0");
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/jix_fake_server_msgs.h"

namespace jix_test {

// The reactive mode used by the demo: after the login it answers the
// client's TX requests with the approval marker, sends keep-alives while
// nobody talks and plays a remote transmission every TalkEveryMs.
struct TJixServeOptions {
  int DurationMs = 60000;   // the serve step ends after this long (bounded)
  int KeepAliveMs = 2000;   // keep-alive marker after this long without sending, while idle
  int TalkEveryMs = 0;      // a remote transmission this often; 0 none
  int TalkPackets = 10;     // packets of each remote transmission
  int Talker = 1;           // talker index of its packets
  bool ShortPackets = false;  // SOUND_SHORT (0x81) instead of SOUND (0x02)
  double ToneHz = 440;
  bool ApproveTx = true;    // answer "TX0" with 0x01; otherwise ignore it
  int TxSilenceMs = 5000;   // a client TX with nothing received this long is ended by a keep-alive
};

class TJixFakeServer {
 public:
  struct TOptions {
    bool IPv6 = false;        // listen on ::1 instead of 127.0.0.1
    uint16_t Port = 0;        // 0: a free port
    int AcceptTimeoutMs = 10000;  // implicit accepts
    int ExpectTimeoutMs = 5000;   // expects without their own time-out
    int WriteTimeoutMs = 10000;   // a write that makes no progress this long fails
    // Keep the recorded bytes and voice payloads. The standalone program turns
    // this off so that a long run keeps only the items' texts.
    bool Retain = true;
    size_t MaxRecordBytes = 64u << 20;  // a client sending more is cut off
  };

  TJixFakeServer();
  explicit TJixFakeServer(const TOptions& Options);
  explicit TJixFakeServer(bool IPv6);
  ~TJixFakeServer();
  TJixFakeServer(const TJixFakeServer&) = delete;
  TJixFakeServer& operator=(const TJixFakeServer&) = delete;

  // Assigned before Start(): one line per event (client items with secrets
  // masked, what the server sent, accepts, closes, step failures); called on
  // the server thread.
  std::function<void(const std::string&)> OnLog;

  // ---- steps (queued; any thread) ----

  // Waits for the next client (closing the current one first).
  TJixFakeServer& Accept(int TimeoutMs = -1);
  // Waits for the login line ("CT:" ...), then sends line 1 and line 2.
  TJixFakeServer& Handshake(const TJixHandshake& Answer = TJixHandshake());
  TJixFakeServer& Handshake(const std::string& Line1, const std::string& Line2);
  // Waits for a client line (or "TME:" line) matching Pattern (GlobMatch: "*"
  // any run, "?" one byte), skipping other items. Items are consumed in order:
  // the next expect starts after the matched item.
  TJixFakeServer& ExpectLine(const std::string& Pattern, int TimeoutMs = -1);
  // Waits for Count voice packets (after the last consumed item).
  TJixFakeServer& ExpectVoice(int Count, int TimeoutMs = -1);
  // Waits until the client closes the connection.
  TJixFakeServer& ExpectClose(int TimeoutMs = -1);
  // Waits until the file at Path holds Text: a mark the client leaves
  // outside the connection (a line of its log, say), so that a script goes
  // on once the client has got that far instead of after a guessed time.
  // What the client sends meanwhile is recorded; no client is needed.
  TJixFakeServer& ExpectFile(const std::string& Path, const std::string& Text, int TimeoutMs = -1);
  // Raw bytes (any marker with any payload, garbage, broken forms).
  TJixFakeServer& Send(const std::string& Bytes);
  // Text + CR LF.
  TJixFakeServer& SendLine(const std::string& Text);
  // Bytes one at a time, PauseMs apart.
  TJixFakeServer& Trickle(const std::string& Bytes, int PauseMs);
  // Count keep-alive markers (0x00), IntervalMs apart.
  TJixFakeServer& KeepAlive(int Count = 1, int IntervalMs = 0);
  // Count SOUND packets (SOUND_SHORT when Short) of the tone, IntervalMs
  // apart, from the server's tone encoder (one continuous GSM stream).
  TJixFakeServer& Sound(uint16_t Talker, int Count = 1, double ToneHz = 440, int IntervalMs = 0, bool Short = false);
  // A remote transmission: Packets packets paced like a real talk (200 ms, or
  // 40 ms for SOUND_SHORT), then one keep-alive that ends it.
  TJixFakeServer& Talk(uint16_t Talker, int Packets, double ToneHz = 440, bool Short = false);
  // Count pseudo-random bytes.
  TJixFakeServer& Garbage(int Count, uint32_t Seed = 1);
  // Waits Ms sending nothing (silence), recording what comes.
  TJixFakeServer& Sleep(int Ms);
  // While the server waits, a keep-alive goes out whenever nothing was sent
  // for Ms (0 turns it off). Off at the start.
  TJixFakeServer& KeepAliveEvery(int Ms);
  // A SOUND marker and part of its payload, then a close.
  TJixFakeServer& CloseMidPacket();
  // Closes the connection (with an RST when Reset).
  TJixFakeServer& Close(bool Reset = false);
  // The reactive mode (see TJixServeOptions); ends early when the client closes.
  TJixFakeServer& Serve(const TJixServeOptions& Options);
  // Starts the script over from its first step, Count more times.
  TJixFakeServer& Loop(int Count = 1000);
  // Runs Fn on the server thread (a test hook, e.g. to check state between
  // steps); false from Fn fails the step.
  TJixFakeServer& Call(std::function<bool(TJixFakeServer&)> Fn);

  // ---- control ----

  // False when the listening socket could not be made.
  bool Ok() const { return f_ListenFd != -1; }
  uint16_t Port() const { return f_Port; }
  // "127.0.0.1" or "::1".
  std::string Host() const { return f_IPv6 ? "::1" : "127.0.0.1"; }
  void Start();
  // Stops at once: wakes the thread, closes the connection, joins.
  void Stop();
  // True when every queued step has been played (a failed script counts as
  // played) within TimeoutMs.
  bool WaitDone(int TimeoutMs);
  // Waits until the recording holds an item matching Pattern (as ExpectLine)
  // on connection Conn (-1 any), not consuming it. True when found.
  bool WaitForLine(const std::string& Pattern, int TimeoutMs, int Conn = -1);
  // Waits until Count voice packets in all were received on Conn (-1 any).
  bool WaitForVoice(int Count, int TimeoutMs, int Conn = -1);
  // Waits until Count clients have been accepted.
  bool WaitForConnections(int Count, int TimeoutMs);

  // ---- recording (any thread) ----

  static constexpr int ALL = -1;
  // Connections accepted so far.
  int Connections() const;
  // True while a client is connected.
  bool ClientConnected() const;
  // The bytes received on Conn, or on all connections one after the other.
  std::string Received(int Conn = ALL) const;
  std::vector<TJixClientItem> Items(int Conn = ALL) const;
  // Texts of the LINE and TEXT_MESSAGE_EXT items.
  std::vector<std::string> Lines(int Conn = ALL) const;
  // Whole voice packets.
  std::vector<std::string> VoicePackets(int Conn = ALL) const;
  // Failures of steps, in order; Error() is the first or empty.
  std::vector<std::string> Errors() const;
  std::string Error() const;
  // Bytes the server has written on Conn.
  std::string Sent(int Conn = ALL) const;

 private:
  struct TStep {
    enum TKind {
      ACCEPT, HANDSHAKE, EXPECT_LINE, EXPECT_VOICE, EXPECT_CLOSE, EXPECT_FILE, SEND, TRICKLE, KEEP_ALIVE, SOUND,
      TALK, SLEEP, AUTO_KEEP_ALIVE, CLOSE_MID_PACKET, CLOSE, SERVE, LOOP, CALL
    };
    TKind Kind = SEND;
    std::string Bytes;  // data, pattern, handshake answer or the text of a file
    std::string Path;   // EXPECT_FILE
    int Count = 0;
    int Ms = -1;
    double Hz = 0;
    bool Flag = false;  // SOUND/TALK short packets; CLOSE reset
    TJixServeOptions Serve;
    std::function<bool(TJixFakeServer&)> Fn;
  };

  struct TConn {
    std::string Bytes;  // received (only the unparsed tail unless Retain)
    size_t Parsed = 0;
    std::string Sent;
    uint64_t Total = 0;
  };
  enum TLinkState { NONE, OPEN, PEER_CLOSED };

  void Listen();
  TJixFakeServer& Add(TStep Step);
  void Wake();
  void Run();
  bool Play(const TStep& Step, std::string& Error);
  bool NeedClient(std::string& Error);
  bool DoAccept(int TimeoutMs, std::string& Error);
  void DoClose(bool Reset);
  bool DoSend(const std::string& Bytes, std::string& Error, const char* What = nullptr);
  bool DoExpect(const std::string& Pattern, int VoiceCount, int TimeoutMs, std::string& Error);
  bool DoSleep(int Ms, std::string& Error);
  bool DoServe(const TJixServeOptions& O, std::string& Error);
  // Waits up to Ms for client bytes (recorded), a wake-up or the auto
  // keep-alive; false when the server is stopping.
  bool Pump(int Ms, std::string& Error);
  bool ReadAvailable(std::string& Error);
  void Log(const std::string& Text);
  uint32_t Now() const;

  TOptions f_Options;
  bool f_IPv6 = false;
  int f_ListenFd = -1;
  uint16_t f_Port = 0;
  int f_WakeRead = -1, f_WakeWrite = -1;
  std::thread f_Thread;
  std::atomic<bool> f_Stop{false};

  // Guarded by f_Lock.
  mutable std::mutex f_Lock;
  std::condition_variable f_Changed;
  std::vector<TStep> f_Steps;
  std::vector<int> f_LoopLeft;  // passes left per step index (-1 not reached yet)
  size_t f_Next = 0;
  bool f_Done = true;
  bool f_Failed = false;
  std::vector<TConn> f_Conns;
  std::vector<TJixClientItem> f_Items;
  std::vector<std::string> f_Errors;
  bool f_Connected = false;
  bool f_Ended = false;  // the thread has ended

  // Server thread only.
  int f_Fd = -1;
  TLinkState f_Link = NONE;
  size_t f_Cursor = 0;  // next item an expect looks at
  uint32_t f_LastSent = 0;
  int f_AutoKeepAliveMs = 0;
  TJixToneGsm f_Tone;
};

}  // namespace jix_test
