// A scripted fake of the network's system manager service on loopback: it
// accepts one connection after the other, reads one request line from each,
// records it byte for byte and answers as the next step of its script says
// (an exact answer, after a delay or not; silence; a hang-up). When the script
// is used up, the default step serves every further connection.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/jix_test_net.h"

namespace jix_test {

// What the service does with one connection.
struct TManagerStep {
  enum TKind {
    ANSWER,   // after DelayMs, write Bytes, then close
    SILENCE,  // say nothing until the client closes or DelayMs pass
    HOLD,     // say nothing until the client closes or the test calls Release
    HANG_UP,  // close right after the request, without an answer
    DROP      // close at once, without reading anything
  };
  TKind Kind = ANSWER;
  std::string Bytes;
  int DelayMs = 0;

  // The answer Text followed by CR LF.
  static TManagerStep Line(const std::string& Text, int DelayMs = 0) {
    return {ANSWER, Text + "\r\n", DelayMs};
  }
  // Exactly these bytes.
  static TManagerStep Raw(const std::string& Bytes) { return {ANSWER, Bytes, 0}; }
  static TManagerStep Silence(int MaxMs) { return {SILENCE, std::string(), MaxMs}; }
  // Then closes, so that a test decides how long the exchange stays open.
  static TManagerStep Hold() { return {HOLD, std::string(), 0}; }
  static TManagerStep HangUp() { return {HANG_UP, std::string(), 0}; }
  static TManagerStep Drop() { return {DROP, std::string(), 0}; }
};

class TFakeManagerService {
 public:
  // Listens on 127.0.0.1 and serves until destroyed. The default step answers
  // "-" (no password).
  TFakeManagerService();
  ~TFakeManagerService();
  TFakeManagerService(const TFakeManagerService&) = delete;
  TFakeManagerService& operator=(const TFakeManagerService&) = delete;

  bool Ok() const { return f_Listener.Ok(); }
  uint16_t Port() const { return f_Listener.Port(); }

  // The step for the next connection that has none yet.
  void Push(const TManagerStep& Step);
  // The step once the pushed ones are used up.
  void SetDefault(const TManagerStep& Step);
  // Ends the HOLD step under way, or the next one.
  void Release();

  // Connections accepted so far.
  int Connections() const;
  // Every request line received so far, with its line end, in order.
  std::vector<std::string> Requests() const;
  // Wait until that many connections (requests) have arrived.
  bool WaitConnections(int Count, int TimeoutMs) const;
  bool WaitRequests(int Count, int TimeoutMs) const;

 private:
  void Run();
  void Serve(int Fd, const TManagerStep& Step);
  // Sleeps up to Ms, false when the service is stopping.
  bool Pause(int Ms) const;

  TLoopbackListener f_Listener;
  mutable std::mutex f_Lock;
  mutable std::condition_variable f_Changed;
  std::deque<TManagerStep> f_Steps;
  TManagerStep f_Default = TManagerStep::Line("-");
  int f_Connections = 0;
  int f_Releases = 0;  // Release calls not yet taken by a HOLD step
  std::vector<std::string> f_Requests;
  std::atomic<bool> f_Stop{false};
  std::thread f_Thread;
};

}  // namespace jix_test
