// labels: unit real-peer
// tools/check-layering, run as CI runs it: on the tree itself, on the small
// fixture tree whose link/ includes audio/, and on trees made here from the
// real CMakeLists.txt with one include each, so the graph it checks is the one
// the build links. The script runs on the build machine's python3, a real
// program beside the test (so not under the ARM emulator).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/jix_console_process.h"
#include "support/jix_state_files_support.h"

namespace fs = std::filesystem;
using jix_test::RunToEnd;
using jix_test::TJixRunResult;
using jix_test::TTempDir;

namespace {

// The checkout plays two parts: it is the tree under test in the first case, and the source of the
// script, the CMakeLists.txt and the engine headers from which the other trees are made. kScript
// is built from it, so it has to stay defined first.
const std::string kSource = JIX_SOURCE_DIR;
const std::string kScript = kSource + "/tools/check-layering";

// The root is the script's one argument, so the same script can judge any tree. The tests tell its
// exit codes apart: 0 for a tree that passes, 1 for findings, which are read from Err, and 2 when
// there is no graph to check against.
TJixRunResult Check(const std::string& root, const TTempDir& scratch) {
  return RunToEnd(kScript, {root}, "", scratch.Path());
}

// Creates the file with its directories.
void Put(const std::string& root, const std::string& rel, const std::string& body) {
  // Directories that already exist are left as they are, so several files can go into one folder.
  fs::create_directories(fs::path(root + "/" + rel).parent_path());
  // ASSERT_TRUE needs a function returning void, and a failure leaves only Put: the calling test
  // runs on, already marked as failed.
  ASSERT_TRUE(jix_test::WriteAll(root + "/" + rel, body)) << rel;
}

}  // namespace

TEST(CheckLayering, TheTreeKeepsItsLibraryGraph) {
  TTempDir scratch;
  const TJixRunResult r = Check(kSource, scratch);
  // The summary text is asked for as well as the exit code, so a script that ended with 0 without
  // reaching its summary would not pass.
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("files keep the library graph"), std::string::npos) << r.Out;
}

TEST(CheckLayering, AnIncludeUpTheGraphFailsNamingFileAndLine) {
  TTempDir scratch;
  const TJixRunResult r = Check(std::string(JIX_FIXTURES_DIR) + "/layering", scratch);
  EXPECT_EQ(r.ExitCode, 1) << r.Out << r.Err;
  // Only the one include: audio/ may include link/, and a bare name resolves
  // beside the including file.
  EXPECT_NE(r.Err.find("link/nuv_conn.cpp:4: includes \"audio/nuv_play.h\" of jix_audio, "
                       "which jix_link does not link"),
            std::string::npos)
      << r.Err;
  EXPECT_NE(r.Err.find("1 finding(s)"), std::string::npos) << r.Err;
}

TEST(CheckLayering, TheGraphComesFromTheTreesOwnCMakeLists) {
  TTempDir scratch;
  struct TCase {
    const char* Name;
    const char* File;      // the including file
    const char* Included;  // created empty
    bool Fails;
  };
  // File names matter here, not just folders. radio/nuv_x.cpp may include
  // console/nuv_jix_run_types.h although console stands above radio, because that unit has a
  // library of its own lower in the graph; link/nuv_x.cpp may not include the same header.
  const TCase cases[] = {
      {"link includes audio (up)", "link/nuv_x.cpp", "audio/nuv_jix_paudio.h", true},
      {"radio includes link (beside)", "radio/nuv_x.cpp", "link/nuv_jix_conn.h", true},
      {"foundation includes settings", "foundation/nuv_x.h", "settings/nuv_jix_setup.h", true},
      {"engine includes console", "engine/nuv_x.cpp", "console/nuv_jix_run.h", true},
      {"console includes radio", "console/nuv_x.cpp", "radio/nuv_jix_ifc.h", false},
      {"audio includes link", "audio/nuv_x.h", "link/nuv_jix_qflat.h", false},
      // The two one-unit libraries sit where the graph puts them, not where
      // their folders' libraries do.
      {"settings includes the sysfs GPIO unit", "settings/nuv_x.cpp", "radio/nuv_sysfs_gpio.h",
       false},
      {"the sysfs GPIO unit includes its own folder's library", "radio/nuv_sysfs_gpio.cpp",
       "radio/nuv_jix_ifc.h", true},
      {"radio includes the run types", "radio/nuv_x.cpp", "console/nuv_jix_run_types.h", false},
      {"link includes the run types", "link/nuv_x.cpp", "console/nuv_jix_run_types.h", true},
      {"the run types include the runner", "console/nuv_jix_run_types.cpp", "console/nuv_jix_run.h",
       true},
      {"the PortAudio binding includes the engine", "audio/nuv_portaudio_pa.cpp",
       "engine/nuv_jix_mngr.h", true},
      {"the program includes the runner", "console/jixconsole.cpp", "console/nuv_jix_run.h", false},
      {"a library includes a test helper", "link/nuv_x.cpp", "tests/support/jix_test_net.h", true},
      // Tests, benchmarks and fuzzers may include anything.
      {"a test includes the program's units", "tests/link/test_x.cpp", "console/nuv_jix_run.h",
       false},
      {"a benchmark", "bench/bench_x.cpp", "engine/nuv_jix_mngr.h", false},
      {"a fuzzer", "fuzz/fuzz_x.cpp", "console/nuv_jix_run.h", false},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Counted up before use, so the first case gets tree1. A root for each case keeps one case's
    // include out of the next one's findings.
    const std::string root = scratch / ("tree" + std::to_string(++n));
    // copy_file does not create directories, so the root must be there first.
    fs::create_directories(root);
    fs::copy_file(kSource + "/CMakeLists.txt", root + "/CMakeLists.txt");
    Put(root, c.Included, "#pragma once\n");
    Put(root, c.File, std::string("// one include\n#include \"") + c.Included + "\"\n");
    const TJixRunResult r = Check(root, scratch);
    if (c.Fails) {
      EXPECT_EQ(r.ExitCode, 1) << r.Out << r.Err;
      EXPECT_NE(r.Err.find(std::string(c.File) + ":2: includes \"" + c.Included + "\""),
                std::string::npos)
          << r.Err;
    } else {
      EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    }
  }
  // A link added in CMakeLists.txt is a link the check honours.
  const std::string root = scratch / "linked";
  fs::create_directories(root);
  // A small graph of its own, in which radio reaches link only through the last line. With the
  // real CMakeLists.txt the same direction, radio including link, is a finding in the cases above.
  Put(root, "CMakeLists.txt",
      "jix_subsystem(foundation LIBS Threads::Threads)\n"
      "jix_subsystem(link LIBS jix_foundation)\n"
      "jix_subsystem(radio LIBS jix_foundation)\n"
      "target_link_libraries(jix_radio PUBLIC jix_link)\n");
  Put(root, "link/nuv_conn.h", "#pragma once\n");
  Put(root, "radio/nuv_ifc.cpp", "#include \"link/nuv_conn.h\"\n");
  TJixRunResult r = Check(root, scratch);
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  // Without a graph there is nothing to check against: an error, not a pass.
  fs::remove(root + "/CMakeLists.txt");
  // The sources are still those that just passed, so only the missing CMakeLists.txt can turn the
  // 0 into a 2.
  r = Check(root, scratch);
  EXPECT_EQ(r.ExitCode, 2) << r.Out << r.Err;
  // Here the file exists but declares no library, which must end in the same way as having no
  // file.
  Put(root, "CMakeLists.txt", "project(x)\n");
  r = Check(root, scratch);
  EXPECT_EQ(r.ExitCode, 2) << r.Out << r.Err;
}

// The engine's event list against its handlers: trees made of the real
// engine headers with one change each.
TEST(CheckLayering, TheEventListAndItsHandlersMustAgree) {
  TTempDir scratch;
  const std::string events = "engine/nuv_jix_mngr_events.h";
  const std::string mngr = "engine/nuv_jix_mngr.h";
  const std::string link = "engine/nuv_jix_mngr_link.h";
  const std::string receive = "engine/nuv_jix_mngr_receive.h";
  std::vector<std::string> headers;
  // Looks at engine/ itself, not at folders below it, and keeps paths relative to the root, the
  // form Put takes. The order of the entries does not matter.
  for (const auto& e : fs::directory_iterator(kSource + "/engine")) {
    if (e.path().extension() == ".h") headers.push_back("engine/" + e.path().filename().string());
  }
  auto real = [](const std::string& rel) { return jix_test::ReadAll(kSource + "/" + rel); };
  // Changes the first match only, in a copy, so the checkout stays untouched. When the text is no
  // longer in the header the test fails and prints it; otherwise a case would run on an unchanged
  // header. This happens while the table is built, before any SCOPED_TRACE names the case.
  auto replaced = [](std::string s, const std::string& from, const std::string& to) {
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
  };
  // Must match the declaration in the link header exactly, with indent and line end, since cases
  // cut it out as a whole line. Others append it to another header, wrapped in a struct.
  const std::string handler = "  void On(const TEvLoggedIn& e);\n";
  struct TCase {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Changed;  // file, new content
    const char* Finding;                                       // empty: the tree passes
  };
  // Each edit breaks one rule and leaves the rest intact. For the row listed twice, the
  // replacement closes the first LOG_LINES row with empty fields and a line continuation, then
  // opens a second one that takes over the remainder of the original row.
  const TCase cases[] = {
      {"the real headers", {}, ""},
      {"a handled row without its handler", {{link, replaced(real(link), handler, "")}},
       "MF_LOGGED_IN: engine/nuv_jix_mngr_link.h declares no handler On(const TEvLoggedIn&)"},
      {"a handler of no event", {{mngr, real(mngr) + "void On(const TEvBogus& e);\n"}},
       "On(const TEvBogus&) handles no event of the list"},
      {"a handler of a relay row", {{mngr, real(mngr) + "void On(const TEvKeepAlive&);\n"}},
       "On(const TEvKeepAlive&) handles a relay row"},
      {"a flag and a record named apart",
       {{events, replaced(real(events), "X(LOGGED_IN, LoggedIn,", "X(LOGGED_IN, LogedIn,")}},
       "flag MF_LOGGED_IN and record TEvLogedIn are not named alike"},
      {"a row listed twice",
       {{events, replaced(real(events), "X(LOG_LINES, LogLines, MANAGER, ANY, \"log lines\"",
                          "X(LOG_LINES, LogLines, MANAGER, ANY, \"log lines\", , , ) \\\n"
                          "  X(LOG_LINES, LogLines, MANAGER, ANY, \"log lines again\"")}},
       "flag LOG_LINES is listed twice"},
      {"a relay row without its slot",
       {{events, replaced(real(events), ", OnKeepAlive, JIX_W(PROTO, OnKeepAlive)",
                          ", , JIX_W(PROTO, OnKeepAlive)")}},
       "MF_KEEP_ALIVE: a relay row without a slot"},
      {"a handler in its concern's unit and in the manager's header",
       {{mngr, real(mngr) + "struct X {\n" + handler + "};\n"}},
       "MF_LOGGED_IN: On(const TEvLoggedIn&) is declared in engine/nuv_jix_mngr.h and "
       "engine/nuv_jix_mngr_link.h"},
      {"a handler outside its concern's unit",
       {{link, replaced(real(link), handler, "")},
        {receive, real(receive) + "struct Y {\n" + handler + "};\n"}},
       "On(const TEvLoggedIn&) belongs to engine/nuv_jix_mngr_link.h (concern LINK of MF_LOGGED_IN)"},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string root = scratch / ("events" + std::to_string(++n));
    fs::create_directories(root);
    // Needed although the cases are about events: without a graph the script ends with 2, neither
    // of the codes expected below.
    fs::copy_file(kSource + "/CMakeLists.txt", root + "/CMakeLists.txt");
    for (const std::string& h : headers) Put(root, h, real(h));
    // Has to come after the real headers are copied, as it writes over them; the other way round
    // each change would be lost.
    for (const auto& [file, body] : c.Changed) Put(root, file, body);
    const TJixRunResult r = Check(root, scratch);
    if (std::string(c.Finding).empty()) {
      EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    } else {
      EXPECT_EQ(r.ExitCode, 1) << r.Out << r.Err;
      // Asks only that the expected finding is among those printed, as one edit may lead to more
      // than one.
      EXPECT_NE(r.Err.find(c.Finding), std::string::npos) << r.Err;
    }
  }
}
