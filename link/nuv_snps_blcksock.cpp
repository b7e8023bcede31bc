// The blocking socket: descriptor, options, connect, waits, errors, close.
#include "link/nuv_snps_blcksock.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "foundation/nuv_clock.h"
#include "link/nuv_idna.h"

namespace {

// The texts of the known error numbers; null for any other.
const char16_t* KnownErrorText(int32_t ErrorCode) noexcept {
  // The numbers from 4 up are Linux errno values; on a system with another numbering the texts
  // would not match.
  switch (ErrorCode) {
    // Zero has a non-null entry, so UpdateErrorDesc takes the non-allocating path after a success
    // too.
    case 0: return u"";
    case 2: return u"Non authoritative - host not found";
    case 3: return u"Non recoverable error";
    case 4: return u"Interrupted system call";
    case 9: return u"Bad file descriptor";
    case 11: return u"Operation would block";
    case 13: return u"Permission denied";
    case 14: return u"Bad address";
    case 22: return u"Invalid argument";
    case 24: return u"Too many open files";
    case 36: return u"File name is too long";
    case 39: return u"Directory is not empty";
    case 40: return u"Too many levels of symbolic links";
    case 66: return u"Too many levels of remote in path";
    case 87: return u"Too many users";
    case 88: return u"Socket operation on nonsocket";
    case 89: return u"Destination address required";
    case 90: return u"Message too long";
    case 91: return u"Protocol wrong type for Socket";
    case 92: return u"Protocol not available";
    case 93: return u"Protocol not supported";
    case 94: return u"Socket not supported";
    case 95: return u"Operation not supported on Socket";
    case 96: return u"Protocol family not supported";
    case 97: return u"Address family not supported";
    case 98: return u"Address already in use";
    case 99: return u"Can't assign requested address";
    case 100: return u"Network is down";
    case 101: return u"Network is unreachable";
    case 102: return u"Network dropped connection on reset";
    case 103: return u"Software caused connection abort";
    case 104: return u"Connection reset by peer";
    case 105: return u"No Buffer space available";
    case 106: return u"Socket is already connected";
    case 107: return u"Socket is not connected";
    case 108: return u"Can't send after Socket shutdown";
    case 109: return u"Too many references:can't splice";
    case 110: return u"Connection timed out";
    case 111: return u"Connection refused";
    case 112: return u"Host is down";
    case 113: return u"No route to host";
    case 114: return u"Operation already in progress";
    case 115: return u"Operation now in progress";
    case 116: return u"Stale NFS file handle";
    case 122: return u"Disk quota exceeded";
    // errno values are positive, so the negative codes cannot collide with one from the system.
    case -1: return u"Too many processes";
    case -2: return u"Network subsystem is unusable";
    case -3: return u"Winsock DLL cannot support this application";
    case -4: return u"Winsock not initialized";
    case -5: return u"Disconnect";
    case -6: return u"Valid name, no data record of requested type";
    case -7: return u"Host not found";
    default: return nullptr;
  }
}

}  // namespace


// The code and the bare message are kept beside the combined text, so a handler need not parse
// "SSocket error 111: Connection refused".
ESynapseError::ESynapseError(int32_t Code, const UnicodeString& Message)
    : Exception(u"SSocket error " + IntToStrU(Code) + u": " + Message), ErrorCode(Code), ErrorMessage(Message) {}

// The pointer refers to this object's own OnStatus, so a hook assigned later takes effect without
// touching it. Copying is deleted, which keeps the pointer from referring to another object.
TBlockSocket::TBlockSocket() : f_StatusTarget(&OnStatus) {
  Clock = [] { return GetTickMs(); };
}

TBlockSocket::~TBlockSocket() {
  // The owner may be half gone by now: no more status reports.
  f_StatusTarget = nullptr;
  // In a destructor the virtual call resolves to this class's CloseSocket; an override in a
  // derived class does not run from here.
  try {
    CloseSocket();
  } catch (...) {
    // A status hook may raise; a destructor must not.
    AbortSocket();
  }
}

TTickMs TBlockSocket::Now() const { return Clock ? Clock() : GetTickMs(); }

void TBlockSocket::DoStatus(THookSocketReason Reason, const UnicodeString& Value) {
  // Both tests are needed: the pointer is null during destruction, and calling an empty
  // std::function throws. The hook runs on the calling thread, and what it throws passes through
  // to the caller.
  if (f_StatusTarget != nullptr && *f_StatusTarget) (*f_StatusTarget)(*this, Reason, Value);
}

// ---- options ----

void TBlockSocket::ApplyOption(const TSynaOption& Option) {
  int r = 0;
  int on = Option.Enabled ? 1 : 0;
  switch (Option.Option) {
    case TSynaOption::SOT_Linger: {
      linger li{};
      li.l_onoff = on;
      // Value is in milliseconds, but SO_LINGER takes whole seconds: 1500 gives 1, and 999 gives
      // 0, which with l_onoff set makes close reset the connection.
      li.l_linger = Option.Value / 1000;
      r = setsockopt(f_Socket, SOL_SOCKET, SO_LINGER, &li, sizeof li);
      break;
    }
    case TSynaOption::SOT_RecvBuff:
      r = setsockopt(f_Socket, SOL_SOCKET, SO_RCVBUF, &Option.Value, sizeof Option.Value);
      break;
    case TSynaOption::SOT_SendBuff:
      r = setsockopt(f_Socket, SOL_SOCKET, SO_SNDBUF, &Option.Value, sizeof Option.Value);
      break;
    case TSynaOption::SOT_NonBlock:
      r = ioctl(f_Socket, FIONBIO, &on);
      // Updated only when the call succeeded, because Connect relies on this flag to decide
      // whether it must switch modes.
      if (r == 0) f_NonBlockMode = Option.Enabled;
      break;
    case TSynaOption::SOT_RecvTimeout:
    case TSynaOption::SOT_SendTimeout: {
      timeval tv{};
      tv.tv_sec = Option.Value / 1000;
      // The remainder becomes microseconds: 1500 ms gives tv_sec 1 and tv_usec 500000.
      tv.tv_usec = (Option.Value % 1000) * 1000;
      r = setsockopt(f_Socket, SOL_SOCKET,
                     Option.Option == TSynaOption::SOT_RecvTimeout ? SO_RCVTIMEO : SO_SNDTIMEO, &tv, sizeof tv);
      break;
    }
    case TSynaOption::SOT_TCPNoDelay:
      r = setsockopt(f_Socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      break;
    case TSynaOption::SOT_Reuse:
      r = setsockopt(f_Socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      break;
    case TSynaOption::SOT_TTL:
      if (f_RemoteSin.sin_family == AF_INET6) {
        r = setsockopt(f_Socket, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &Option.Value, sizeof Option.Value);
      } else {
        r = setsockopt(f_Socket, IPPROTO_IP, IP_TTL, &Option.Value, sizeof Option.Value);
      }
      break;
    case TSynaOption::SOT_Broadcast:
      r = setsockopt(f_Socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
      break;
    case TSynaOption::SOT_MulticastTTL:
      if (f_RemoteSin.sin_family == AF_INET6) {
        r = setsockopt(f_Socket, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &Option.Value, sizeof Option.Value);
      } else {
        r = setsockopt(f_Socket, IPPROTO_IP, IP_MULTICAST_TTL, &Option.Value, sizeof Option.Value);
      }
      break;
    case TSynaOption::SOT_MulticastLoop:
      if (f_RemoteSin.sin_family == AF_INET6) {
        r = setsockopt(f_Socket, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &on, sizeof on);
      } else {
        r = setsockopt(f_Socket, IPPROTO_IP, IP_MULTICAST_LOOP, &on, sizeof on);
      }
      break;
    case TSynaOption::SOT_IPv6Only:
      r = setsockopt(f_Socket, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
      break;
  }
  // SockCheck reads errno, so no other call may come between the option call and this line.
  SockCheck(r);
  ExceptCheck();
}

// Options queued here are applied by InternalCreateSocket in the order they came, so the last
// setting of the same option wins. AbortSocket discards the queue, so set options after closing an
// old connection, not before.
void TBlockSocket::DelayedOption(const TSynaOption& Option) {
  if (f_Socket == -1) {
    f_DelayedOptions.push_back(Option);
  } else {
    ApplyOption(Option);
  }
}

// Without a descriptor this only queues the change, and NonBlockMode() reports the old state until
// ApplyOption has run.
void TBlockSocket::SetNonBlockMode(bool Enabled) {
  TSynaOption o;
  o.Option = TSynaOption::SOT_NonBlock;
  o.Enabled = Enabled;
  DelayedOption(o);
}

void TBlockSocket::SetTcpNoDelay(bool Enabled) {
  TSynaOption o;
  o.Option = TSynaOption::SOT_TCPNoDelay;
  o.Enabled = Enabled;
  DelayedOption(o);
}

// ---- errors ----

int32_t TBlockSocket::SockCheck(int32_t SockResult) {
  // A result other than -1 counts as success and wipes the previous error, so call this only where
  // that error is no longer needed.
  f_LastError = 0;
  if (SockResult == -1) {
    // errno is saved first, since building the description below may change it.
    f_LastError = errno;
    if (f_LastError == EWOULDBLOCK) f_LastError = NUV_WSAEWOULDBLOCK;
  }
  UpdateErrorDesc();
  return f_LastError;
}

void TBlockSocket::UpdateErrorDesc() {
  // A known text is copied into the room the description already has: a
  // non-blocking socket says "would block" on every empty receive, and the
  // audio paths must not allocate for that.
  if (const char16_t* text = KnownErrorText(f_LastError)) {
    f_LastErrorDesc.assign(text);
  } else {
    // The virtual call is reached only for numbers without a known text, so an override cannot
    // replace the texts of KnownErrorText.
    f_LastErrorDesc = GetErrorDescEx();
  }
}

void TBlockSocket::ExceptCheck() {
  // Several callers write f_LastError directly, so the text is refreshed here before it is
  // reported or thrown.
  UpdateErrorDesc();
  // In-progress and would-block are normal states of a non-blocking socket: they stay in LastError
  // but are neither reported nor raised.
  if (f_LastError != 0 && f_LastError != NUV_WSAEINPROGRESS && f_LastError != NUV_WSAEWOULDBLOCK) {
    // The report comes before the throw, so the hook learns of the failure in either mode, for
    // example as "111,Connection refused".
    DoStatus(HR_Error, IntToStrU(f_LastError) + u"," + f_LastErrorDesc);
    if (RaiseExcept) throw ESynapseError(f_LastError, f_LastErrorDesc);
  }
}

UnicodeString TBlockSocket::GetErrorDescEx() { return GetErrorDesc(f_LastError); }

UnicodeString TBlockSocket::GetErrorDesc(int32_t ErrorCode) {
  if (const char16_t* text = KnownErrorText(ErrorCode)) return text;
  return u"Other socket error (" + IntToStrU(ErrorCode) + u")";
}

// ---- waits ----

bool TBlockSocket::WaitFor(const THookExtWaitFor& Hook, short Events, uint32_t Timeout) {
  if (Hook) {
    f_LastError = 0;
    // A hook that returns false without setting an error looks like a poll time-out: false with
    // LastError 0.
    int32_t error = 0;
    bool ok = Hook(*this, Timeout, error);
    f_LastError = error;
    if (f_LastError != 0) UpdateErrorDesc();
    return ok;
  }
  f_LastError = 0;
  // poll ignores a negative descriptor and would merely sleep through the time-out, so a closed
  // socket fails at once.
  if (f_Socket == -1) {
    f_LastError = EBADF;
    return false;
  }
  // The time is measured from one start, so signals cannot stretch the wait: with 1000 ms, an
  // interruption after 300 ms leaves 700 for the next poll.
  const TTickMs start = Now();
  for (;;) {
    const TTickMs elapsed = Now() - start;
    const uint32_t remaining = elapsed >= Timeout ? 0 : Timeout - elapsed;
    pollfd p{};
    p.fd = f_Socket;
    p.events = Events;
    // poll takes an int and treats a negative value as no limit, so large time-outs are capped at
    // the highest int.
    int r = ::poll(&p, 1, remaining > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(remaining));
    // poll also returns a positive count for an error or hang-up, so true means the next call will
    // not block, not that it will succeed.
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno == EINTR && remaining > 0) continue;
    SockCheck(-1);
    return false;
  }
}

bool TBlockSocket::CanConnect(uint32_t Timeout) {
  bool ok = WaitFor(OnExtCanConnect, POLLOUT, Timeout);
  // With a connect hook set, no writable report is sent, unlike in CanWrite, which reports in both
  // cases.
  if (ok && !OnExtCanConnect) DoStatus(HR_CanWrite, UnicodeString());
  return ok;
}

bool TBlockSocket::CanWrite(uint32_t Timeout) {
  bool ok = WaitFor(OnExtCanWrite, POLLOUT, Timeout);
  if (ok) DoStatus(HR_CanWrite, UnicodeString());
  return ok;
}

bool TBlockSocket::InternalCanRead(uint32_t Timeout) { return WaitFor(OnExtCanRead, POLLIN, Timeout); }

bool TBlockSocket::CanRead(uint32_t Timeout) {
  bool ok = InternalCanRead(Timeout);
  if (!ok) {
    // The exchange consumes the request, so one RequestStop ends one wait. It also skips the
    // second look below.
    if (StopFlag.exchange(false, std::memory_order_acq_rel)) {
      ok = false;
    } else if (f_LastError == 0) {
      // A last look without waiting catches data that arrived just as the first wait ended.
      ok = InternalCanRead(0);
    }
  }
  // A poll time-out leaves LastError 0 and simply returns false, while a hook that sets 110 gets
  // reported here and raises if RaiseExcept is set.
  ExceptCheck();
  if (ok) DoStatus(HR_CanRead, UnicodeString());
  return ok;
}

// Turns a pending stop request into error 103 and clears it. With RaiseExcept set the caller gets
// the exception instead of the true result.
bool TBlockSocket::TestStopFlag() {
  if (!StopFlag.exchange(false, std::memory_order_acq_rel)) return false;
  f_LastError = NUV_WSAECONNABORTED;
  ExceptCheck();
  return true;
}

// Failures also give 0 and leave LastError alone, so 0 does not tell an idle connection from a
// closed one. Bytes already in f_Buffer are not counted.
int32_t TBlockSocket::WaitingData() {
  if (f_Socket == -1) return 0;
  int x = 0;
  if (ioctl(f_Socket, FIONREAD, &x) != 0) return 0;
  if (x < 0) return 0;
  return x > 65536 ? 65536 : x;
}

// ---- connect ----

void TBlockSocket::SetSin(TVarSin& Sin, const UnicodeString& IP, const UnicodeString& Port) {
  DoStatus(HR_ResolvingBegin, IP + u":" + Port);
  f_LastError = 0;
  int32_t family = NUV_SF_ANY;
  if (Family == SF_IP4) family = NUV_SF_IP4;
  if (Family == SF_IP6) family = NUV_SF_IP6;
  // A literal address settles the family itself, but only while the family is open and no
  // descriptor has fixed it yet.
  if (f_Socket == -1 && Family == SF_Any) {
    if (IsIP(IP)) {
      family = NUV_SF_IP4;
    } else if (IsIP6(IP)) {
      family = NUV_SF_IP6;
    }
  }
  // A lookup failure is only stored here; Connect tests it, skips its remaining steps and reports
  // it at its end. The resolving-end report is sent in either case.
  f_LastError =
      SetVarSin(Sin, HostNameToAscii(IP), NarrowAscii(Port), family, PreferIP4, Resolver);
  DoStatus(HR_ResolvingEnd, GetSinIP(Sin) + u":" + IntToStrU(GetSinPort(Sin)));
}

void TBlockSocket::InternalCreateSocket(const TVarSin& Sin) {
  // A stop request left from an earlier connection must not abort the new one; a request made
  // before this point is dropped.
  ClearStopFlag();
  f_SendCounter = 0;
  f_RecvCounter = 0;
  f_LastError = 0;
  const int domain = Sin.sin_family == AF_INET6 ? AF_INET6 : AF_INET;
  // Setting close-on-exec in the same call leaves no gap in which a process started by another
  // thread could inherit the descriptor.
  int fd = ::socket(domain, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd == -1) {
    SockCheck(-1);
    ExceptCheck();
    return;
  }
  {
    // ShutdownFromOtherThread reads the number under this lock, so it is published under it too.
    std::lock_guard<std::mutex> lock(f_FdLock);
    f_Socket = fd;
  }
  f_FamilySave = Family;
  if (OnExtSocketCreated) OnExtSocketCreated(*this, fd);
  ExceptCheck();
  DoStatus(HR_SocketCreate, domain == AF_INET6 ? u"IPv6" : u"IPv4");
  std::vector<TSynaOption> queued;
  // The queue is emptied before anything is applied, so if an option raises, the list is not
  // applied again to a later socket.
  queued.swap(f_DelayedOptions);
  for (const TSynaOption& o : queued) ApplyOption(o);
}

// Resolves, creates a descriptor if there is none, then connects. Each step runs only while
// f_LastError is 0, so the first failure falls through to the ExceptCheck near the end. A failed
// connect leaves the descriptor open for the owner to close.
void TBlockSocket::Connect(const UnicodeString& IP, const UnicodeString& Port) {
  TVarSin sin{};
  SetSin(sin, IP, Port);
  if (f_LastError == 0) {
    if (f_Socket == -1) InternalCreateSocket(sin);
  }
  if (f_LastError == 0 && f_Socket != -1) {
    f_RemoteSin = sin;
    if (ConnectionTimeout < 1) {
      SockCheck(::connect(f_Socket, reinterpret_cast<const sockaddr*>(&sin), SizeOfVarSin(sin)));
    } else {
      const bool wasNonBlocking = f_NonBlockMode;
      int on = 1;
      // In non-blocking mode connect returns at once, typically with 115, and CanConnect can then
      // bound the wait. A blocking connect would ignore ConnectionTimeout.
      if (!wasNonBlocking && ioctl(f_Socket, FIONBIO, &on) == 0) f_NonBlockMode = true;
      SockCheck(::connect(f_Socket, reinterpret_cast<const sockaddr*>(&sin), SizeOfVarSin(sin)));
      if (f_LastError == NUV_WSAEINPROGRESS || f_LastError == NUV_WSAEWOULDBLOCK) {
        if (!CanConnect(ConnectionTimeout)) {
          // A poll time-out sets no error; without this line it would pass for a successful
          // connect below.
          if (f_LastError == 0) f_LastError = NUV_WSAETIMEDOUT;
        } else {
          int soError = 0;
          socklen_t len = sizeof soError;
          // The socket also turns writable when the attempt fails, so SO_ERROR decides: 0 means
          // connected, 111 refused.
          if (getsockopt(f_Socket, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
          f_LastError = soError;
        }
      }
      // Undoes only the switch made above. ioctl is called without SockCheck, which would
      // overwrite the result of the connect.
      if (!wasNonBlocking && f_NonBlockMode) {
        int off = 0;
        if (ioctl(f_Socket, FIONBIO, &off) == 0) f_NonBlockMode = false;
      }
    }
  }
  if (f_LastError == 0) {
    socklen_t len = sizeof f_LocalSin;
    getsockname(f_Socket, reinterpret_cast<sockaddr*>(&f_LocalSin), &len);
    len = sizeof f_RemoteSin;
    getpeername(f_Socket, reinterpret_cast<sockaddr*>(&f_RemoteSin), &len);
    // Bytes left from an earlier connection must not be read as data of this one.
    f_Buffer.clear();
  }
  ExceptCheck();
  // On a non-blocking socket without ConnectionTimeout, 115 is still in LastError here, so no
  // connect report is sent.
  if (f_LastError == 0) DoStatus(HR_Connect, IP + u":" + Port);
}

// ---- close ----

void TBlockSocket::Purge() {
  // A pause of one millisecond lets the peer's last bytes arrive. Closing with unread data makes
  // TCP send a reset, which can cost the peer data it has not read yet.
  timespec ts{0, 1000000};
  nanosleep(&ts, nullptr);
  // Bounded: a peer that keeps sending must not hold the close up.
  char scratch[4096];
  // At most 256 reads of 4096 bytes, 1 MiB in all. MSG_DONTWAIT makes each return at once, even on
  // a blocking socket.
  for (int pass = 0; pass < 256 && f_Socket != -1; ++pass) {
    ssize_t r = ::recv(f_Socket, scratch, sizeof scratch, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (r <= 0) break;
  }
  f_LastError = 0;
  UpdateErrorDesc();
}

void TBlockSocket::CloseSocket() {
  // Only a socket without a pending error gets the orderly end: SHUT_WR tells the peer that no
  // more data follows, then the input is drained.
  if (f_Socket != -1 && f_LastError == 0) {
    ::shutdown(f_Socket, SHUT_WR);
    Purge();
  }
  AbortSocket();
}

// Can be called repeatedly: without a descriptor it still resets the state but sends no close
// report.
void TBlockSocket::AbortSocket() {
  const bool had = f_Socket != -1;
  if (had) {
    // Closing and clearing under one lock keeps another thread from shutting down a number the
    // system has already given to a different file.
    std::lock_guard<std::mutex> lock(f_FdLock);
    ::close(f_Socket);
    f_Socket = -1;
  }
  f_DelayedOptions.clear();
  f_NonBlockMode = false;
  f_Buffer.clear();
  // Returns to the family saved when the last descriptor was created.
  Family = f_FamilySave;
  // Sent last and outside the lock, so the hook already sees Socket() as -1.
  if (had) DoStatus(HR_SocketClose, UnicodeString());
}

// Calls no hook and leaves LastError alone, since both belong to the owner's thread.
void TBlockSocket::ShutdownFromOtherThread() noexcept {
  std::lock_guard<std::mutex> lock(f_FdLock);
  if (f_Socket != -1) ::shutdown(f_Socket, SHUT_RDWR);
}

// ---- addresses ----

UnicodeString TBlockSocket::GetRemoteSinIP() { return GetSinIP(f_RemoteSin); }
// AbortSocket does not clear the stored addresses, so the last peer can still be queried after a
// close.
int32_t TBlockSocket::GetRemoteSinPort() { return GetSinPort(f_RemoteSin); }
// The local address is filled in only after a successful connect.
UnicodeString TBlockSocket::GetLocalSinIP() { return GetSinIP(f_LocalSin); }
int32_t TBlockSocket::GetLocalSinPort() { return GetSinPort(f_LocalSin); }
