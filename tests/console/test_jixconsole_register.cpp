// labels: e2e
// timeout: 120
// "jixconsole REGISTER" as a child process against the fake system manager
// service, which runs in the test process on loopback: the registration line
// the service receives, what the program prints for each answer, the exit
// code, and that the account's password is never printed.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/jix_console_process.h"
#include "support/jix_fake_manager.h"
#include "support/jix_state_files_support.h"
#include "support/jix_test_process.h"

using namespace jix_test;

namespace {

const std::string kPassword = "Reg-Secret-9931";

// The six account lines the program prints before it sends anything.
const std::string kAccountLines =
    "CallsignOpname: R1ABC, Ivan\n"
    "EMail: ivan@example.org\n"
    "BandChannel: 145.500 FM\n"
    "Description: Hill top gateway\n"
    "Country: Latvia\n"
    "CityCityPart: Riga - Centre\n";

const std::string kRequest =
    "IG:<ON>R1ABC, Ivan</ON><EA>ivan@example.org</EA><BC>145.500 FM</BC>"
    "<DS>Hill top gateway</DS><NN>Latvia</NN><CT>Riga - Centre</CT>\r\n";

// The text after the time stamp ("YYYY-MM-DD hh:mm:ss.mmm: ") of each log
// line; plain lines as they are.
std::vector<std::string> Texts(const std::string& out) {
  std::vector<std::string> texts;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    if (line.size() > 25 && line[4] == '-' && line[10] == ' ' && line.compare(23, 2, ": ") == 0)
      line = line.substr(25);
    texts.push_back(line);
    at = end + 1;
  }
  return texts;
}

bool Has(const std::vector<std::string>& texts, const std::string& text) {
  for (const auto& t : texts)
    if (t == text) return true;
  return false;
}

class ConsoleRegister : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(f_Service.Ok());
    f_Bin = f_Dir / "bin";
    f_Work = f_Dir / "work";
    std::filesystem::create_directories(f_Bin);
    std::filesystem::create_directories(f_Work);
    f_Program = f_Bin + "/jixconsole";
    std::filesystem::copy_file(JIX_CONSOLE_PROGRAM, f_Program);
  }
  // A gateway account; Manager holds the [Manager] lines, Auth more [Auth]
  // lines (a later key replaces an earlier one).
  std::string Config(const std::string& manager, const std::string& auth = "") {
    const std::string path = f_Dir / "reg.cfg";
    EXPECT_TRUE(WriteAll(path,
                         "[Auth]\nCallsign= R1ABC \nOperatorName=Ivan\nEMailAddress=ivan@example.org\n"
                         "City=Riga\nCityPart=Centre\nCountry=Latvia\nPassword=" +
                             kPassword +
                             "\nDescription=Hill top gateway\nBandChannel=145.500 FM\n"
                             "ClientType=GATEWAY\n" + auth +
                             "[Server]\nServerAddress=127.0.0.1\nServerPort=5200\n"
                             "[Manager]\n" +
                             manager + "[System]\nWriteDir=" + f_Work + "\n"));
    return path;
  }
  std::string ServiceLines() {
    return "ManagerAddress=127.0.0.1\nManagerPort=" + std::to_string(f_Service.Port()) + "\n";
  }
  TJixRunResult Register(const std::string& cfg) {
    // The console writes in the system charset: UTF-8 here.
    return RunToEnd(f_Program, {"REGISTER", cfg}, f_Work, f_Dir.Path(), 30000,
                    {"LANG=C.UTF-8", "MM_CHARSET="});
  }

  TFakeManagerService f_Service;
  TTempDir f_Dir;
  std::string f_Bin, f_Work, f_Program;
};

TEST_F(ConsoleRegister, AnswersOfTheService) {
  struct TCase {
    const char* answer;
    std::string result;  // the line that reports the answer
  };
  const TCase cases[] = {
      {"OK", "New static password was sent by email: ivan@example.org"},
      {"NOK", "JIX System Manager error: PROTOCOL: Wrong auth value(s) or user is online"},
      {"NU", "JIX System Manager error: PROTOCOL: Callsign/User \"R1ABC, Ivan\" already in use"},
      // Answers are compared exactly.
      {"ok", "JIX System Manager error: PROTOCOL: got unknown answer"},
      {"  OK  ", "New static password was sent by email: ivan@example.org"},
  };
  const std::string cfg = Config(ServiceLines());
  int requests = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    f_Service.Push(TManagerStep::Line(c.answer));
    const TJixRunResult r = Register(cfg);
    EXPECT_EQ(r.ExitCode, 7);
    EXPECT_EQ(r.Err, "");
    ASSERT_EQ(r.Out.rfind(kAccountLines, 0), 0u) << r.Out;
    const std::vector<std::string> texts = Texts(r.Out);
    EXPECT_TRUE(Has(texts, "Connected to JIX System Manager: OK")) << r.Out;
    EXPECT_TRUE(Has(texts, "Static password is requested")) << r.Out;
    // The answer's line ends the engine. When the request and the answer
    // reach the engine in one pass, the answer is reported first (the loop
    // handles the service's errors before the request's report).
    ASSERT_GE(texts.size(), 3u);
    const std::vector<std::string> last(texts.end() - 3, texts.end() - 1);
    EXPECT_TRUE(Has(last, c.result)) << r.Out;
    EXPECT_EQ(texts.back(), "Aborting ...") << r.Out;
    EXPECT_EQ(r.Out.find(kPassword), std::string::npos) << r.Out;
    ++requests;
    ASSERT_EQ(static_cast<int>(f_Service.Requests().size()), requests);
    EXPECT_EQ(f_Service.Requests().back(), kRequest);
  }
}

// The account's texts reach the service in the account's charset; the
// console shows them as the configuration has them.
TEST_F(ConsoleRegister, AccountTextsInTheAccountsCharset) {
  struct TCase {
    const char* charset;
    std::string city;  // the CT value sent
  };
  const TCase cases[] = {
      {"UTF-8", "R\xc4\xabga - Centre"},
      {"CP1257", "R\xeega - Centre"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.charset);
    f_Service.Push(TManagerStep::Line("OK"));
    const size_t before = f_Service.Requests().size();
    const TJixRunResult r = Register(
        Config(ServiceLines(), "City=R\xc4\xabga\nCharsetName=" + std::string(c.charset) + "\n"));
    EXPECT_EQ(r.ExitCode, 7);
    EXPECT_NE(r.Out.find("CityCityPart: R\xc4\xabga - Centre\n"), std::string::npos) << r.Out;
    const std::vector<std::string> requests = f_Service.Requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_NE(requests.back().find("<CT>" + c.city + "</CT>"), std::string::npos) << requests.back();
  }
}

// Without the service's address nothing is sent: with dynamic passwords on
// (the default) the start-up check refuses the configuration, with them off
// the registration's own check does. (A ManagerPort outside 1..65535 reads as
// the default port, so the port check cannot fail from a configuration file.)
TEST_F(ConsoleRegister, NoRequestWithoutTheServiceAddress) {
  const std::string port = "ManagerPort=" + std::to_string(f_Service.Port()) + "\n";
  {
    const TJixRunResult r = Register(Config("ManagerAddress=\n" + port));
    EXPECT_EQ(r.ExitCode, 3);
    EXPECT_EQ(r.Err, "ERROR: JIX system manager address is not defined\n");
    EXPECT_EQ(r.Out, "");
  }
  {
    const TJixRunResult r = Register(Config("ManagerAddress=\n" + port + "DynamicPasswordMode=NO\n"));
    EXPECT_EQ(r.ExitCode, 7);
    EXPECT_TRUE(Has(Texts(r.Out), "Error: SystemManager address is empty")) << r.Out;
    EXPECT_EQ(r.Out.find("CallsignOpname:"), std::string::npos) << r.Out;
  }
  EXPECT_EQ(f_Service.Connections(), 0);
}

// A termination signal while the service keeps silent ends the run with the
// stop's exit code and without a result line.
TEST_F(ConsoleRegister, TerminatedWhileWaitingForTheAnswer) {
  f_Service.Push(TManagerStep::Silence(20000));
  TJixChildProcess child;
  std::string error;
  const std::string out = f_Dir / "term.out";
  ASSERT_TRUE(child.Start(f_Program, {"REGISTER", Config(ServiceLines())}, f_Work, out,
                          f_Dir / "term.err", error, {"LANG=C.UTF-8"}))
      << error;
  ASSERT_TRUE(f_Service.WaitRequests(1, 30000));
  // The request reaches the service before the program has printed that it
  // sent it; the stop comes once the line is out.
  ASSERT_TRUE(WaitUntil([&] { return ReadAll(out).find("Static password is requested") != std::string::npos; },
                        10000))
      << ReadAll(out);
  ASSERT_TRUE(child.Signal(SIGTERM));
  int code = -1;
  ASSERT_TRUE(child.WaitExit(30000, code));
  EXPECT_EQ(code, 0);
  const std::string text = ReadAll(out);
  const std::vector<std::string> texts = Texts(text);
  EXPECT_TRUE(Has(texts, "Static password is requested")) << text;
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "Aborting ...") << text;
  EXPECT_EQ(text.find("New static password"), std::string::npos) << text;
  EXPECT_EQ(text.find("JIX System Manager error"), std::string::npos) << text;
}

// A service that is not there ends the run with the connection error instead
// of retrying for ever.
TEST_F(ConsoleRegister, ServiceNotListening) {
  std::string port;
  {
    TLoopbackListener closed;
    ASSERT_TRUE(closed.Ok());
    port = std::to_string(closed.Port());
  }
  const TJixRunResult r = Register(Config("ManagerAddress=127.0.0.1\nManagerPort=" + port + "\n"));
  EXPECT_EQ(r.ExitCode, 7);
  EXPECT_EQ(r.Out.rfind(kAccountLines, 0), 0u) << r.Out;
  const std::vector<std::string> texts = Texts(r.Out);
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[texts.size() - 2].rfind("JIX System Manager error: ", 0), 0u) << r.Out;
  EXPECT_EQ(texts.back(), "Aborting ...") << r.Out;
  EXPECT_EQ(r.Out.find(kPassword), std::string::npos) << r.Out;
}

}  // namespace
