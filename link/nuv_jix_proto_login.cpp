// The protocol thread: the login line, the handshake answer, the choice of
// the protocol variant and the two login phases.
#include <cstring>
#include <memory>

#include "link/nuv_jix_exception.h"
#include "link/nuv_jix_logininfo.h"
#include "link/nuv_jix_proto.h"

// Takes a connection from the login line to the point where server markers are read.
// StepHandshaking sends the login line, reads two answer lines, stores what they say and picks the
// protocol variant. StepLoginPhase1 and StepLoginPhase2 then run that variant, so they depend on
// the kept second line and on the handshake having succeeded. Each step moves the state on at its
// end, and failures are turned into events, a reset or a protocol error.
uint32_t JixLegacyLoginAnswerUnknown(uint32_t controlValue) {
  (void)controlValue;
  throw EJIXErrorJIXProtocol(
      u"The server needs the older login variant, which this program does not speak");
}

// ---------------------------------------------------------------------------
// Variants

void TJixProtoCustom::LoginPhase1(const AnsiString& line2) {
  (void)line2;
  throw Exception(u"Empty method TJixProtoCustom.LoginPhase1");
}

void TJixProtoCustom::LoginPhase2() { throw Exception(u"Empty method TJixProtoCustom.LoginPhase2"); }

void TJixProtoCustom::ParseCommonAnswer(const AnsiString& line2) {
  ::ParseCommonAnswer(line2, f_LinkAttr != nullptr ? f_LinkAttr->Server : nullptr);
}

TJixProto2010002::TJixProto2010002(TJIXProtocol& owner, TJixLegacyLoginAnswer answer)
    : TJixProtoCustom(owner), f_Answer(std::move(answer)) {
  // An empty callback is replaced by one that throws, so LoginPhase2 can call f_Answer without a
  // check.
  if (!f_Answer) f_Answer = JixLegacyLoginAnswerUnknown;
}

void TJixProto2010002::LoginPhase1(const AnsiString& line2) {
  // The control value is kept here because the answer computed from it is sent only in
  // LoginPhase2.
  f_KP = ParseControlValue(line2);
  ParseCommonAnswer(line2);
}

void TJixProto2010002::LoginPhase2() {
  const uint32_t answer = f_Answer(f_KP);
  // The line carries exactly five digits, so 99999 is the largest answer that fits; 42 goes out as
  // "00042" plus CR LF.
  if (answer > 99999) throw EJIXErrorJIXProtocol(u"Invalid login answer of the older variant");
  const AnsiString line = ZeroPaddedStrA(answer, 5) + "\r\n";
  // The only line that raises no OnDataSent.
  f_Owner.WriteOut(line.data(), static_cast<int32_t>(line.size()), true);
}

void TJixProto2012000::LoginPhase1(const AnsiString& line2) { ParseCommonAnswer(line2); }

// ---------------------------------------------------------------------------
// Steps

UnicodeString TJIXProtocol::ToText(const AnsiString& bytes) { return f_Converter.AnsiToUnicode(bytes); }

// Also runs when parsing the answer failed, with whatever the parser had filled in by then.
void TJIXProtocol::ApplyLoginAnswer(const TJIXLoginAnswer& answer) {
  f_ShortFrames = answer.ShortFrames();
  // Copies five bytes without the terminating zero; PumpTransmit encodes the audio blocks right
  // behind this header, so it must be set before any transmission.
  std::memcpy(f_TxPacket, f_ShortFrames ? "TX8\r\n" : "TX1\r\n", 5);
  f_ServerFeatures.store(answer.ServerFeatures, std::memory_order_release);
  f_AccessLevel.store(answer.AccessLevel, std::memory_order_release);
  std::lock_guard<std::mutex> lock(f_TextLock);
  // An answer without access information leaves the earlier text in place.
  if (answer.HasAccessInformation) f_AccessInformation = answer.AccessInformation;
  f_Network = answer.Network;
}

TJIXProtocol::TStepResult TJIXProtocol::StepHandshaking() {
  // Both lines are cleared first, so the error context below cannot show text from an earlier
  // attempt.
  f_Line1.clear();
  f_Line2.clear();
  TJIXLinkAttr* la = f_LinkAttr.load(std::memory_order_acquire);
  // A placeholder whose login phases throw, held until the server version decides the real
  // variant.
  f_Variant = std::make_unique<TJixProtoCustom>(*this);
  f_Variant->Attach(la);
  try {
    if (la == nullptr) throw Exception(u"connect attributes server not provided");
    AnsiString line;
    AnsiString masked;
    BuildLoginLine(line, ClientVersion, la->LoginInfo, WantedNetwork, la->ExtensionFlags, f_Converter);
    // Only the masked form leaves the protocol: whoever shows or logs it
    // never sees the password.
    BuildMaskedLoginLine(masked, ClientVersion, la->LoginInfo, WantedNetwork, la->ExtensionFlags, f_Converter);
    if (OnConnectionString) OnConnectionString(ClientVersion, ToText(TrimA(masked)));
    WriteLine(line);

    f_Conn->Params.ReadTimeout = static_cast<int32_t>(RECEIVE_TIMEOUT_MS);
    f_Conn->RaiseOnPeerClose = true;
    try {
      f_Conn->ReadLine(f_Line1, MAX_LINE);
      if (f_Conn->Aborted()) throw TLinkAborted();
      f_FirstNumber.store(ParseHandshakeLine1(f_Line1), std::memory_order_release);
      f_LastActivity = Now();
      f_Conn->ReadLine(f_Line2, MAX_LINE);
      if (f_Conn->Aborted()) throw TLinkAborted();
    } catch (const Exception&) {
      // The link state is reset before the handlers below report the failure.
      ResetState();
      throw;
    }
    const int32_t serverVersion = ParseServerVersion(f_Line2);
    f_ServerVersion.store(serverVersion, std::memory_order_release);
    if (OnHandshakeAnswer) OnHandshakeAnswer(HandshakeFirstNumber(), serverVersion, ToText(f_Line2));

    // The refused password is the engine's own; the answer carries none.
    TJIXLoginAnswer answer;
    try {
      ParseLoginAnswer(f_Line2, f_Converter, UnicodeString(), answer);
    } catch (...) {
      // The server's facts are stored even for a refused login, before the handlers below raise
      // their events.
      ApplyLoginAnswer(answer);
      throw;
    }
    ApplyLoginAnswer(answer);

    if (UseOlderLoginVariant(serverVersion, ClientVersion)) {
      f_Variant = std::make_unique<TJixProto2010002>(*this, f_LegacyAnswer);
    } else {
      f_Variant = std::make_unique<TJixProto2012000>(*this);
    }
    f_Variant->Attach(la);
    SetState(PROTO_STATE_LOGIN_P1);
  } catch (const EJIXErrorProtocolAnswerWrong& e) {
    SetState(PROTO_STATE_DISCONNECTING);
    f_ReqDisconnect.store(1, std::memory_order_release);
    // A rethrow from here is not caught by the handlers that follow, so without an event handler
    // the exception leaves the step, with the state already set to disconnecting.
    if (!OnLoginWrong) throw;
    OnLoginWrong(e.AnswerMessage);
  } catch (const EJIXErrorProtocolAnswerBlocked& e) {
    SetState(PROTO_STATE_DISCONNECTING);
    if (!OnLoginBlocked) throw;
    OnLoginBlocked(e.AnswerInfo);
  } catch (const EJIXErrorProtocolAnswerError& e) {
    SetState(PROTO_STATE_DISCONNECTING);
    if (!OnLoginError) throw;
    OnLoginError(e.AnswerInfo);
  } catch (const EJIXErrorPeerDisconnected& e) {
    if (OnConnectError) OnConnectError(e.Message());
    ResetState();
    return STEP_WAIT;
  } catch (const EJIXErrorConnection& e) {
    if (OnConnectError) OnConnectError(u"Connect error: " + e.Message());
    ResetState();
    return STEP_WAIT;
  } catch (const Exception& e) {
    UnicodeString context = ToText(f_Line1);
    // The second line is still empty when the failure came before it was read.
    if (!f_Line2.empty()) context += u": " + ToText(f_Line2);
    ProtocolError(e.Message(), context);
  }
  return STEP_PROGRESS;
}

TJIXProtocol::TStepResult TJIXProtocol::StepLoginPhase1() {
  try {
    if (OnLoginPhase1Begin) OnLoginPhase1Begin();
    f_Variant->LoginPhase1(f_Line2);
    // The level was stored during the handshake; zero is turned away before the end of the phase
    // is reported.
    if (AccessLevel() == 0) RaiseInvalidClientMode();
    f_LastActivity = Now();
    if (OnLoginPhase1End) OnLoginPhase1End(AccessLevel());
    SetState(PROTO_STATE_LOGIN_P2);
  } catch (const Exception& e) {
    ProtocolError(e.Message(), ToText(f_Line2));
  }
  return STEP_PROGRESS;
}

TJIXProtocol::TStepResult TJIXProtocol::StepLoginPhase2() {
  try {
    if (OnLoginPhase2Begin) OnLoginPhase2Begin();
    f_Variant->LoginPhase2();
    f_LastActivity = Now();
    if (OnLoginPhase2End) OnLoginPhase2End();
    // Sent after the variant's own phase 2 output. In the state set below, the next network list
    // completes the login and enters idle.
    SendRx0();
    if (OnLoginSequence) OnLoginSequence();
    SetState(PROTO_STATE_LOGIN_SEQ);
  } catch (const Exception& e) {
    ProtocolError(e.Message(), u"PROTO_STATE_LOGIN_P2");
  }
  return STEP_PROGRESS;
}
