// The dynamic-password and account-registration thread. Besides the network
// servers, the Jix network runs a system manager service that hands out
// dynamic passwords and registers new accounts; this thread talks to it over
// its own connection, one short exchange per request:
//
//   password request:  DP:<EA>e-mail</EA><PW>password</PW><Sr>server</Sr> CR LF
//   registration:      IG:<ON>..</ON><EA>..</EA><BC>..</BC><DS>..</DS><NN>..</NN><CT>..</CT> CR LF
//
// and one answer line back (see the events).
//
// The engine fills the input fields, calls RequestPassword or
// RequestRegistration and reacts to the events, which run on this thread. A
// request takes a copy of the fields when it is made, so the caller may fill
// them again for its next request at any time.
//
// Each request carries a number of the caller's (the engine's link attempt
// it is made for); RequestNumber() gives it in the event handlers, so that
// the late events of a request the caller has given up (a cancelled request
// still hands over the password it got) are told from those of its next.
//
// Safety. No event meant for logging carries the password: the request line
// handed to OnPasswordRequestSent has an empty PW value, and no error text
// quotes a field's value. A value that would end or forge a tagged field (CR,
// LF or "</") is refused before anything is sent, and so is an e-mail address
// or password that the service's byte-per-character encoding cannot carry.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_types.h"
#include "link/nuv_jix_conn.h"
#include "link/nuv_jix_conn_mk.h"
#include "link/nuv_jix_exception.h"
#include "link/nuv_jix_side_thread.h"
#include "settings/nuv_jix_cfg_tables.h"

// A request while another one runs ("busy").
NUV_DECLARE_EXCEPTION(EJIXErrorDynPassBusy, EJIXError);
// A request field that cannot be sent as it is; the message names the field,
// never its value.
NUV_DECLARE_EXCEPTION(EJIXErrorInvalidRequestField, EJIXError);

// State of the thread.
constexpr uint8_t JIX_DYNPASS_IDLE = 0;
constexpr uint8_t JIX_DYNPASS_REGISTERING = 1;
constexpr uint8_t JIX_DYNPASS_REQUESTING = 2;

// Longest answer line read from the service.
constexpr int32_t JIX_DYNPASS_MAX_ANSWER = 16384;

// The password request line without its CR LF. The e-mail address and the
// password go out as one byte per character (a character above U+00FF is
// refused), the server name in its ASCII form ("xn--" labels). Raises
// EJIXErrorInvalidRequestField naming the field ("EMail", "Password",
// "ServerName") for a value with CR, LF or "</" or outside Latin-1.
AnsiString BuildPasswordRequestLine(const UnicodeString& email, const UnicodeString& password,
                                    const UnicodeString& serverName);

// The texts of a registration, in the order they go out.
struct TJIXRegistrationTexts {
  UnicodeString OperatorText;     // ON
  UnicodeString EMail;            // EA
  UnicodeString BandChannelText;  // BC
  UnicodeString Description;      // DS
  UnicodeString Country;          // NN
  UnicodeString CityText;         // CT
};

// The registration line without its CR LF, each text converted by Converter.
// Raises EJIXErrorInvalidRequestField naming the field for a converted value
// holding CR, LF or "</".
AnsiString BuildRegistrationLine(TAnsiUnicodeConverter& converter,
                                 const TJIXRegistrationTexts& texts);

class TJIXDynamicPassword : public TJIXSideThread {
 public:
  using TOnCreate = std::function<void(TJIXDynamicPassword&)>;
  using TOnText = std::function<void(const UnicodeString& text)>;
  using TOnRegistered = std::function<void()>;
  using TOnError = std::function<void(const UnicodeString& reason, const UnicodeString& answer)>;
  using TOnProxyError = std::function<void(uint8_t kind, const UnicodeString& text)>;

  // Creates the connection through Maker (which must outlive this object),
  // runs OnCreate (the place to assign the events and, in tests, the clock
  // and the sleep) and starts the thread.
  explicit TJIXDynamicPassword(const TJIXConnectionMaker& maker, const TOnCreate& onCreate = {});
  // Stops the thread at once (a running exchange is aborted) and waits for it.
  ~TJIXDynamicPassword() override;

  // Start a request with the number Number; raise EJIXErrorDynPassBusy
  // ("busy") while a request runs that has not been cancelled. A
  // registration pending together with a password request runs first. A
  // request made after a Cancel runs, also while the cancelled request is
  // still ending (its apply delay cut short, its password still handed
  // over): the later call wins, and the cancel never takes it along.
  void RequestPassword(uint32_t number = 0);
  void RequestRegistration(uint32_t number = 0);
  // Drops the pending requests; a running one ends at the start of the next
  // pass, and its delay or back-off sleep at once. Nothing while idle.
  void Cancel();
  // Ends the thread at its next check; a running exchange is aborted.
  void Shutdown();

  uint8_t State() const noexcept { return f_State.load(std::memory_order_acquire); }
  // The number of the request the thread serves (or served last). It
  // changes only on this thread, when it takes a request, so an event
  // handler reads the number of the request its event belongs to.
  uint32_t RequestNumber() const noexcept { return f_RequestNumber.load(std::memory_order_acquire); }
  // The service's address of the request the thread serves; only on this
  // thread (in an event handler).
  const UnicodeString& RequestHost() const noexcept { return f_Active.Host; }
  int32_t RequestPort() const noexcept { return f_Active.Port; }
  // The last new password received (empty after a request that got none).
  UnicodeString NewPassword() const;

  // ---- input fields (copied by each request when it is made) ----
  // Wait before a new password is handed over, ms.
  int32_t ApplyDelay = 0;
  UnicodeString EMail;
  UnicodeString OperatorText;
  UnicodeString BandChannelText;
  UnicodeString Description;
  UnicodeString Country;
  UnicodeString CityText;
  // The password to confirm or replace.
  UnicodeString Password;
  // Host name of the network server the gateway will log in to.
  UnicodeString ServerName;
  // The account's [Auth] CharsetName: the registration texts go out in it,
  // as they do in the login line. Empty: one byte per character.
  UnicodeString CharsetName;
  TJIXTriState ProxyMode = TJIXTriState::NOT_SET;
  // The system manager service.
  UnicodeString Host;
  int32_t Port = 0;

  // ---- events (assign in OnCreate) ----
  // The request line without CR LF and with an empty PW value.
  TOnText OnPasswordRequestSent;
  // The registration line without CR LF, as text.
  TOnText OnRegistrationSent;
  // Carry a password to the engine; never log their argument.
  TOnText OnNewPassword;
  TOnText OnPasswordRefused;
  TOnRegistered OnRegistered;
  TOnError OnError;
  TOnText OnConnectError;
  TOnProxyError OnProxyError;
  TOnText OnException;
  // Handed to the connection before each connect.
  TJIXConnection::TOnResolving OnResolving;
  TJIXConnection::TOnConnected OnConnected;
  TJIXConnection::TOnProxyResolving OnProxyResolving;
  TJIXConnection::TOnProxyConnected OnProxyConnected;

 protected:
  void Execute() override;

 private:
  // What one request works with: the input fields as they were when it was
  // made, and its number.
  struct TRequest {
    uint32_t Number = 0;
    int32_t ApplyDelay = 0;
    UnicodeString EMail;
    UnicodeString OperatorText;
    UnicodeString BandChannelText;
    UnicodeString Description;
    UnicodeString Country;
    UnicodeString CityText;
    UnicodeString Password;
    UnicodeString ServerName;
    UnicodeString CharsetName;
    TJIXTriState ProxyMode = TJIXTriState::NOT_SET;
    UnicodeString Host;
    int32_t Port = 0;
  };
  TRequest Snapshot(uint32_t number) const;
  void RunPass();
  // Under f_RequestLock: the cancel and the request of this pass.
  void TakeRequests();
  // The request ended (answered, refused, failed to connect or cancelled).
  void EndRequest() noexcept;
  bool StopRequested() const noexcept;
  void ExchangePassword();
  void Register();
  // Connects, sends Line + CR LF and reads the trimmed answer. False when the
  // request ended without an answer (a connect failure, already reported, or
  // an abort); the connection is closed either way. Exceptions after
  // connecting go on to the thread loop.
  bool Exchange(const AnsiString& line, const std::function<void()>& sent, AnsiString& answer);
  void ActOnPasswordAnswer(const AnsiString& answer);
  void ActOnRegistrationAnswer(const AnsiString& answer);
  void ReportError(const UnicodeString& reason, const AnsiString& answer);

  void FailedPass(const UnicodeString& text);

  const TJIXConnectionMaker& f_Maker;
  std::atomic<uint8_t> f_State{JIX_DYNPASS_IDLE};
  // The requests, Cancel and the thread's taking up of a request are ordered
  // by this lock: a cancel applies to the request running when it was made,
  // and a request made after it is taken only after the cancel has been.
  mutable std::mutex f_RequestLock;
  std::atomic<uint8_t> f_CancelRequested{0};
  std::atomic<uint8_t> f_PasswordRequested{0};
  std::atomic<uint8_t> f_RegistrationRequested{0};
  TRequest f_PendingPassword;      // under f_RequestLock
  TRequest f_PendingRegistration;  // under f_RequestLock
  // The request the thread serves; written by the thread under
  // f_RequestLock, read by it (and its event handlers) without.
  TRequest f_Active;
  std::atomic<uint32_t> f_RequestNumber{0};
  mutable std::mutex f_ResultLock;
  UnicodeString f_NewPassword;
};
