// The fake system manager service (see jix_fake_manager.h).
#include "jix_fake_manager.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace jix_test {

namespace {

using Clock = std::chrono::steady_clock;

// A request longer than this is cut; the service only records it.
constexpr size_t kMaxRequest = 65536;

// True as well when the peer has closed or the socket has failed, since poll reports those too;
// the recv that follows then tells the caller. An interrupted poll counts as not readable, and the
// callers' loops simply try again.
bool Readable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeoutMs) > 0;
}

}  // namespace

TFakeManagerService::TFakeManagerService() {
  // Without a listener no thread starts, which is why the destructor asks joinable() first.
  if (f_Listener.Ok()) f_Thread = std::thread([this] { Run(); });
}

TFakeManagerService::~TFakeManagerService() {
  // Nothing wakes the thread: its loops look at f_Stop between short waits, so the join may take
  // some moments.
  f_Stop.store(true);
  if (f_Thread.joinable()) f_Thread.join();
}

void TFakeManagerService::Push(const TManagerStep& Step) {
  std::lock_guard<std::mutex> lock(f_Lock);
  f_Steps.push_back(Step);
}

void TFakeManagerService::SetDefault(const TManagerStep& Step) {
  std::lock_guard<std::mutex> lock(f_Lock);
  f_Default = Step;
}

void TFakeManagerService::Release() {
  {
    std::lock_guard<std::mutex> lock(f_Lock);
    // Counted rather than signalled, so a Release that comes before its HOLD step is kept until
    // that step takes it.
    ++f_Releases;
  }
  f_Changed.notify_all();
}

int TFakeManagerService::Connections() const {
  std::lock_guard<std::mutex> lock(f_Lock);
  return f_Connections;
}

std::vector<std::string> TFakeManagerService::Requests() const {
  std::lock_guard<std::mutex> lock(f_Lock);
  return f_Requests;
}

// Count is a total since construction, not a number of new arrivals; it returns at once when the
// total is already reached.
bool TFakeManagerService::WaitConnections(int Count, int TimeoutMs) const {
  std::unique_lock<std::mutex> lock(f_Lock);
  return f_Changed.wait_for(lock, std::chrono::milliseconds(TimeoutMs),
                            [&] { return f_Connections >= Count; });
}

// A connection served by DROP adds no request, so this total can stay below that of the
// connections.
bool TFakeManagerService::WaitRequests(int Count, int TimeoutMs) const {
  std::unique_lock<std::mutex> lock(f_Lock);
  return f_Changed.wait_for(lock, std::chrono::milliseconds(TimeoutMs),
                            [&] { return static_cast<int>(f_Requests.size()) >= Count; });
}

// Sleeps in slices of at most 20 ms to notice a stop: 50 ms become about 20, 20 and 10.
bool TFakeManagerService::Pause(int Ms) const {
  const auto deadline = Clock::now() + std::chrono::milliseconds(Ms);
  while (!f_Stop.load()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 20)));
  }
  return false;
}

void TFakeManagerService::Run() {
  while (!f_Stop.load()) {
    const int fd = f_Listener.Accept(50);
    if (fd == -1) continue;
    TManagerStep step;
    {
      std::lock_guard<std::mutex> lock(f_Lock);
      ++f_Connections;
      if (!f_Steps.empty()) {
        // The step is copied under the lock and fixed at accept time; a Push or SetDefault from
        // the test afterwards affects later connections.
        step = f_Steps.front();
        f_Steps.pop_front();
      } else {
        step = f_Default;
      }
    }
    f_Changed.notify_all();
    // Served on this same thread, so the next client is not accepted until this one is finished.
    Serve(fd, step);
    ::close(fd);
  }
}

void TFakeManagerService::Serve(int Fd, const TManagerStep& Step) {
  if (Step.Kind == TManagerStep::DROP) return;
  // One request line, read in small steps so that nothing after it is taken.
  std::string request;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  bool complete = false;
  while (!f_Stop.load() && Clock::now() < deadline && request.size() < kMaxRequest) {
    if (!Readable(Fd, 50)) continue;
    char c;
    if (::recv(Fd, &c, 1, 0) != 1) break;
    request.push_back(c);
    if (c == '\n') {
      complete = true;
      break;
    }
  }
  {
    std::lock_guard<std::mutex> lock(f_Lock);
    // A request cut short by a close, the time limit or the size limit is recorded too, possibly
    // empty, but gets no answer.
    f_Requests.push_back(request);
  }
  f_Changed.notify_all();
  if (!complete) return;
  switch (Step.Kind) {
    case TManagerStep::ANSWER:
      // When the service stops during the delay, Pause returns false and the answer is left out.
      if (Pause(Step.DelayMs)) (void)WriteAll(Fd, Step.Bytes);
      break;
    case TManagerStep::SILENCE: {
      const auto until = Clock::now() + std::chrono::milliseconds(Step.DelayMs);
      while (!f_Stop.load() && Clock::now() < until) {
        if (!Readable(Fd, 20)) continue;
        // Whatever the client sends meanwhile is read and dropped, so that its close shows up as a
        // recv of 0.
        char buf[256];
        if (::recv(Fd, buf, sizeof buf, 0) <= 0) break;  // the client gave up
      }
      break;
    }
    case TManagerStep::HOLD:
      while (!f_Stop.load()) {
        {
          std::lock_guard<std::mutex> lock(f_Lock);
          // Takes exactly one release, so two HOLD steps need two Release calls; this break leaves
          // the while loop.
          if (f_Releases > 0) {
            --f_Releases;
            break;
          }
        }
        if (!Readable(Fd, 20)) continue;
        char buf[256];
        if (::recv(Fd, buf, sizeof buf, 0) <= 0) break;  // the client gave up
      }
      break;
    // HANG_UP ends here: returning makes Run close the socket.
    default:
      break;
  }
}

}  // namespace jix_test
