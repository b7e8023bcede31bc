// The fake network server: listening, queueing steps, control and the
// recording (see jix_fake_server.h; its thread is in jix_fake_server_run.cpp).
#include "support/jix_fake_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace jix_test {

// ---- construction ----

TJixFakeServer::TJixFakeServer() : TJixFakeServer(TOptions()) {}

// The lambda is called on the spot to build the options, because a delegating constructor has no
// place for statements before the delegation.
TJixFakeServer::TJixFakeServer(bool IPv6) : TJixFakeServer([IPv6] {
    TOptions o;
    o.IPv6 = IPv6;
    return o;
  }()) {}

TJixFakeServer::TJixFakeServer(const TOptions& Options) : f_Options(Options), f_IPv6(Options.IPv6) {
  int p[2];
  // The pipe lets other threads interrupt the server thread's wait. Without it nothing listens
  // either, so f_ListenFd stays -1 and Ok() tells of both failures.
  if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0) {
    f_WakeRead = p[0];
    f_WakeWrite = p[1];
    Listen();
  }
}

TJixFakeServer::~TJixFakeServer() {
  // The thread has to be joined before the descriptors it uses are closed.
  Stop();
  if (f_ListenFd != -1) ::close(f_ListenFd);
  if (f_WakeRead != -1) ::close(f_WakeRead);
  if (f_WakeWrite != -1) ::close(f_WakeWrite);
}

// f_ListenFd is set as the very last step, so a failure at any point leaves Ok() false and no
// socket open.
void TJixFakeServer::Listen() {
  // Loopback only: the address is fixed here, never taken from a script.
  int fd = ::socket(f_IPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd == -1) return;
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // A test may hold the port it gives (TRefusingPort), so that the port
  // still refuses, and stays its own, once this server has stopped.
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_storage ss{};
  socklen_t len;
  if (f_IPv6) {
    auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
    s6->sin6_family = AF_INET6;
    s6->sin6_addr = in6addr_loopback;
    s6->sin6_port = htons(f_Options.Port);
    len = sizeof(sockaddr_in6);
  } else {
    auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
    s4->sin_family = AF_INET;
    s4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    s4->sin_port = htons(f_Options.Port);
    len = sizeof(sockaddr_in);
  }
  // With port 0 the system picks a free one at bind; getsockname writes the chosen address back
  // into ss, from which f_Port is read.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    ::close(fd);
    return;
  }
  f_Port = ntohs(f_IPv6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                        : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  f_ListenFd = fd;
}

// Milliseconds cut to 32 bits, which wrap after about 49.7 days. Compare times by unsigned
// subtraction, which stays right across the wrap, and not with < on the values themselves.
uint32_t TJixFakeServer::Now() const {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void TJixFakeServer::Wake() {
  if (f_WakeWrite == -1) return;
  const char b = 1;
  // The result may be ignored: the write end does not block, and when the pipe is full, unread
  // bytes are already there to wake the reader.
  [[maybe_unused]] ssize_t r = ::write(f_WakeWrite, &b, 1);
}

void TJixFakeServer::Log(const std::string& Text) {
  if (OnLog) OnLog(Text);
}

// ---- steps ----

TJixFakeServer& TJixFakeServer::Add(TStep Step) {
  {
    std::lock_guard<std::mutex> lock(f_Lock);
    f_Steps.push_back(std::move(Step));
    // f_LoopLeft runs parallel to f_Steps, one entry per step, so both must grow under the same
    // lock.
    f_LoopLeft.push_back(-1);
    // f_Done starts out true, so WaitDone with nothing queued succeeds at once; each new step
    // makes it wait again.
    f_Done = false;
  }
  Wake();
  return *this;
}

TJixFakeServer& TJixFakeServer::Accept(int TimeoutMs) {
  TStep s;
  s.Kind = TStep::ACCEPT;
  s.Ms = TimeoutMs;
  return Add(std::move(s));
}

TJixFakeServer& TJixFakeServer::Handshake(const TJixHandshake& Answer) {
  TStep s;
  s.Kind = TStep::HANDSHAKE;
  // The answer is turned into bytes now, so changing the handshake object after queueing has no
  // effect.
  s.Bytes = Answer.Bytes();
  return Add(std::move(s));
}

TJixFakeServer& TJixFakeServer::Handshake(const std::string& Line1, const std::string& Line2) {
  TStep s;
  s.Kind = TStep::HANDSHAKE;
  s.Bytes = Line1 + "\r\n" + Line2 + "\r\n";
  return Add(std::move(s));
}

TJixFakeServer& TJixFakeServer::ExpectLine(const std::string& Pattern, int TimeoutMs) {
  TStep s;
  s.Kind = TStep::EXPECT_LINE;
  s.Bytes = Pattern;
  s.Ms = TimeoutMs;
  return Add(std::move(s));
}

TJixFakeServer& TJixFakeServer::ExpectVoice(int Count, int TimeoutMs) {
  TStep s;
  s.Kind = TStep::EXPECT_VOICE;
  // Counts below 1 are raised, so ExpectVoice(0) still waits for one packet.
  s.Count = std::max(Count, 1);
  s.Ms = TimeoutMs;
  return Add(std::move(s));
}

TJixFakeServer& TJixFakeServer::ExpectClose(int TimeoutMs) {
  TStep s;
  s.Kind = TStep::EXPECT_CLOSE;
  s.Ms = TimeoutMs;
  return Add(std::move(s));
}

TJixFakeServer& TJixFakeServer::ExpectFile(const std::string& Path, const std::string& Text, int TimeoutMs) {
  TStep s;
  s.Kind = TStep::EXPECT_FILE;
  s.Path = Path;
  // Bytes carries the text to look for here, not data to send.
  s.Bytes = Text;
  s.Ms = TimeoutMs;
  return Add(std::move(s));
}

TJixFakeServer& TJixFakeServer::Send(const std::string& Bytes) {
  TStep s;
  s.Kind = TStep::SEND;
  s.Bytes = Bytes;
  return Add(std::move(s));
}

// SendLine("P") queues three bytes: P, CR and LF.
TJixFakeServer& TJixFakeServer::SendLine(const std::string& Text) { return Send(Text + "\r\n"); }

TJixFakeServer& TJixFakeServer::Trickle(const std::string& Bytes, int PauseMs) {
  TStep s;
  s.Kind = TStep::TRICKLE;
  s.Bytes = Bytes;
  // Negative pauses become 0, since -1 is the step's default for a time that was not given.
  s.Ms = std::max(PauseMs, 0);
  return Add(std::move(s));
}

TJixFakeServer& TJixFakeServer::KeepAlive(int Count, int IntervalMs) {
  TStep s;
  s.Kind = TStep::KEEP_ALIVE;
  s.Count = std::max(Count, 1);
  s.Ms = std::max(IntervalMs, 0);
  return Add(std::move(s));
}

TJixFakeServer& TJixFakeServer::Sound(uint16_t Talker, int Count, double ToneHz, int IntervalMs, bool Short) {
  TStep s;
  s.Kind = TStep::SOUND;
  // The talker index travels in Bytes, already in the form Be16 gives it.
  s.Bytes = Be16(Talker);
  s.Count = std::max(Count, 1);
  s.Hz = ToneHz;
  s.Ms = std::max(IntervalMs, 0);
  s.Flag = Short;
  return Add(std::move(s));
}

// Unlike Sound it takes no interval, so Ms keeps its default of -1 and Flag alone tells the two
// packet kinds apart.
TJixFakeServer& TJixFakeServer::Talk(uint16_t Talker, int Packets, double ToneHz, bool Short) {
  TStep s;
  s.Kind = TStep::TALK;
  s.Bytes = Be16(Talker);
  s.Count = std::max(Packets, 1);
  s.Hz = ToneHz;
  s.Flag = Short;
  return Add(std::move(s));
}

// A 32-bit xorshift generator: the same seed gives the same bytes, so a failing run can be
// repeated. The top byte of each state is sent; with Seed 1 the states 0x00042021 and 0x04080601
// give the bytes 00 and 04.
TJixFakeServer& TJixFakeServer::Garbage(int Count, uint32_t Seed) {
  std::string bytes;
  // Zero has to be replaced, because shifts and xors of 0 stay 0 and the output would be all zero
  // bytes.
  uint32_t x = Seed == 0 ? 0x9E3779B9u : Seed;
  for (int i = 0; i < Count; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes.push_back(static_cast<char>(x >> 24));
  }
  return Send(bytes);
}

TJixFakeServer& TJixFakeServer::Sleep(int Ms) {
  TStep s;
  s.Kind = TStep::SLEEP;
  s.Ms = std::max(Ms, 0);
  return Add(std::move(s));
}

TJixFakeServer& TJixFakeServer::KeepAliveEvery(int Ms) {
  TStep s;
  s.Kind = TStep::AUTO_KEEP_ALIVE;
  s.Ms = std::max(Ms, 0);
  return Add(std::move(s));
}

TJixFakeServer& TJixFakeServer::CloseMidPacket() {
  TStep s;
  s.Kind = TStep::CLOSE_MID_PACKET;
  return Add(std::move(s));
}

TJixFakeServer& TJixFakeServer::Close(bool Reset) {
  TStep s;
  s.Kind = TStep::CLOSE;
  s.Flag = Reset;
  return Add(std::move(s));
}

TJixFakeServer& TJixFakeServer::Serve(const TJixServeOptions& Options) {
  TStep s;
  s.Kind = TStep::SERVE;
  s.Serve = Options;
  return Add(std::move(s));
}

TJixFakeServer& TJixFakeServer::Loop(int Count) {
  TStep s;
  s.Kind = TStep::LOOP;
  // Zero is allowed here, unlike the counts of the sending steps: no further pass is asked for.
  s.Count = std::max(Count, 0);
  return Add(std::move(s));
}

TJixFakeServer& TJixFakeServer::Call(std::function<bool(TJixFakeServer&)> Fn) {
  TStep s;
  s.Kind = TStep::CALL;
  // Fn runs on the server thread, so it must not call Stop(), which would have that thread join
  // itself.
  s.Fn = std::move(Fn);
  return Add(std::move(s));
}

// ---- control ----

void TJixFakeServer::Start() {
  // A second Start while the thread exists does nothing, nor does one without a listening socket.
  if (f_Thread.joinable() || !Ok()) return;
  f_Thread = std::thread([this] { Run(); });
}

void TJixFakeServer::Stop() {
  // The flag is set before the wake-up, so the woken thread finds it. Calling Stop again is
  // harmless because of the joinable() check; the destructor relies on that.
  f_Stop.store(true);
  Wake();
  if (f_Thread.joinable()) f_Thread.join();
}

bool TJixFakeServer::WaitDone(int TimeoutMs) {
  std::unique_lock<std::mutex> lock(f_Lock);
  // f_Ended is part of the condition so that a caller does not sit out the time-out once the
  // thread is gone. The result is f_Done alone, so a thread that ended with steps left gives
  // false.
  f_Changed.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [this] { return f_Done || f_Ended; });
  return f_Done;
}

bool TJixFakeServer::WaitForLine(const std::string& Pattern, int TimeoutMs, int Conn) {
  std::unique_lock<std::mutex> lock(f_Lock);
  return f_Changed.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [&] {
    // Looks through the whole recording on each wake-up, so a line that came before the call
    // counts too. f_Cursor is not touched, and a later ExpectLine can still match the same item.
    return std::any_of(f_Items.begin(), f_Items.end(), [&](const TJixClientItem& i) {
      return (Conn == ALL || i.Conn == Conn) && i.Kind != TJixClientItem::VOICE && GlobMatch(Pattern, i.Text);
    });
  });
}

bool TJixFakeServer::WaitForVoice(int Count, int TimeoutMs, int Conn) {
  std::unique_lock<std::mutex> lock(f_Lock);
  return f_Changed.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [&] {
    // Counts from the start of the recording: after three packets, WaitForVoice(3) returns at
    // once, and two more need WaitForVoice(5).
    return std::count_if(f_Items.begin(), f_Items.end(), [&](const TJixClientItem& i) {
             return (Conn == ALL || i.Conn == Conn) && i.Kind == TJixClientItem::VOICE;
           }) >= Count;
  });
}

bool TJixFakeServer::WaitForConnections(int Count, int TimeoutMs) {
  std::unique_lock<std::mutex> lock(f_Lock);
  return f_Changed.wait_for(lock, std::chrono::milliseconds(TimeoutMs),
                            [&] { return static_cast<int>(f_Conns.size()) >= Count; });
}

// ---- recording ----

int TJixFakeServer::Connections() const {
  std::lock_guard<std::mutex> lock(f_Lock);
  return static_cast<int>(f_Conns.size());
}

bool TJixFakeServer::ClientConnected() const {
  std::lock_guard<std::mutex> lock(f_Lock);
  return f_Connected;
}

std::string TJixFakeServer::Received(int Conn) const {
  std::lock_guard<std::mutex> lock(f_Lock);
  std::string out;
  // A connection's number is its index in f_Conns, from 0 in order of acceptance; a number not in
  // use gives an empty string. With Retain off, Bytes holds just the unparsed tail.
  for (size_t c = 0; c < f_Conns.size(); ++c)
    if (Conn == ALL || static_cast<int>(c) == Conn) out += f_Conns[c].Bytes;
  return out;
}

std::string TJixFakeServer::Sent(int Conn) const {
  std::lock_guard<std::mutex> lock(f_Lock);
  std::string out;
  for (size_t c = 0; c < f_Conns.size(); ++c)
    if (Conn == ALL || static_cast<int>(c) == Conn) out += f_Conns[c].Sent;
  return out;
}

// Returns copies, so the caller can go through them while the server thread records more.
std::vector<TJixClientItem> TJixFakeServer::Items(int Conn) const {
  std::lock_guard<std::mutex> lock(f_Lock);
  std::vector<TJixClientItem> out;
  for (const TJixClientItem& i : f_Items)
    if (Conn == ALL || i.Conn == Conn) out.push_back(i);
  return out;
}

std::vector<std::string> TJixFakeServer::Lines(int Conn) const {
  std::vector<std::string> out;
  // Items takes f_Lock itself. Locking here as well would deadlock, as std::mutex is not
  // recursive; VoicePackets follows the same rule.
  for (const TJixClientItem& i : Items(Conn))
    if (i.Kind != TJixClientItem::VOICE) out.push_back(i.Text);
  return out;
}

std::vector<std::string> TJixFakeServer::VoicePackets(int Conn) const {
  std::vector<std::string> out;
  for (const TJixClientItem& i : Items(Conn))
    if (i.Kind == TJixClientItem::VOICE) out.push_back(i.Bytes);
  return out;
}

std::vector<std::string> TJixFakeServer::Errors() const {
  std::lock_guard<std::mutex> lock(f_Lock);
  return f_Errors;
}

std::string TJixFakeServer::Error() const {
  std::lock_guard<std::mutex> lock(f_Lock);
  // The first failure is the one reported, as later ones are often its consequence; front() may
  // not be called on an empty vector.
  return f_Errors.empty() ? std::string() : f_Errors.front();
}

}  // namespace jix_test
