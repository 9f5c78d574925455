// lhcall end to end: the real binary, the real library, a registry file of
// the test's own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "testsupport/reference_files.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// What one run of the tool gave back: a parsed answer for each output line, and the exit code,
// where -1 means it did not exit normally.
struct ScriptRun {
  std::vector<json> answers;
  int exit_code = -1;
};

// Runs the tool as a separate process for each script. Every test gets its own folder with the
// script and a class registry, so what one test registers is not seen by another.
class Lhcall : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run at the same time apart.
    dir_ = fs::temp_directory_path() / ("lh-lhcall-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier process with the same id may have left, since an old registry file
    // would make classes appear registered.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  ScriptRun RunScript(const std::vector<std::string>& steps) {
    auto script = dir_ / "script.jsonl";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the tool opens it.
    std::ofstream(script) << [&] {
      std::string all;
      for (const auto& s : steps) all += s + "\n";
      return all;
    }();
    std::string command = std::string(LHCALL_BINARY) + " --registry " + (dir_ / "classes.reg").string() + " " +
                          script.string();
    ScriptRun run;
    FILE* out = ::popen(command.c_str(), "r");
    // An answer has to fit in this buffer, because each piece fgets returns is parsed as a
    // complete JSON text.
    char line[1 << 16];
    while (std::fgets(line, sizeof line, out)) run.answers.push_back(json::parse(line));
    // pclose waits for the tool to end, so the exit code is final when it is read.
    int status = ::pclose(out);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  std::string Register() { return R"({"regsvr": ")" + std::string(LEDGERHUB_LIBRARY) + R"("})"; }

  fs::path dir_;
};

TEST_F(Lhcall, CreatesBothClassesAndResolvesNamesThroughDispatch) {
  ScriptRun run = RunScript({
      Register(),
      R"({"create": "LedgerHub.KelCostServer", "as": "srv"})",
      R"({"create": "LedgerHub.KelProj", "as": "proj"})",
      R"({"dispid": "srv.GeProjLock", "params": ["FileName", "param2"]})",
      R"({"dispid": "srv.GEPROJLOCK"})",
      R"({"dispid": "srv.GetProjLock"})",
      R"({"dispid": "srv.UplBatchSysData", "params": ["Detals"]})",
      R"({"dispid": "srv.SetProjPwd", "params": ["Pwd", "Param3"]})",
      R"({"dispid": "srv.AS_GetRecords"})",
      R"({"dispid": "proj.CloseDB"})",
      R"({"call": "srv.GetCondData", "args": ["x"]})",
      R"({"release": "proj"})",
      R"({"release": "srv"})",
  });
  ASSERT_EQ(run.exit_code, 0);
  // One answer for each of the thirteen steps; the indices below follow the order of the script.
  ASSERT_EQ(run.answers.size(), 13u);
  EXPECT_EQ(run.answers[0], json({{"ok", true}}));
  EXPECT_EQ(run.answers[1]["result"], json({{"vt", "DISPATCH"}, {"class", "KelCostServer"}}));
  EXPECT_EQ(run.answers[2]["result"], json({{"vt", "DISPATCH"}, {"class", "KelProj"}}));
  EXPECT_EQ(run.answers[3]["dispid"], 0x133);
  // A parameter's id is its position in the method, counted from 0.
  EXPECT_EQ(run.answers[3]["params"], json({0, 1}));
  // The same id as for the mixed-case spelling shows that names are matched without regard to
  // case.
  EXPECT_EQ(run.answers[4]["dispid"], 0x133);
  // The spelling matters otherwise: GeProjLock is a method of the object, GetProjLock is not.
  EXPECT_EQ(run.answers[5]["ok"], false);
  EXPECT_EQ(run.answers[5]["hresult"], "0x80020006");
  EXPECT_EQ(run.answers[6]["dispid"], 0x12F);
  EXPECT_EQ(run.answers[6]["params"], json({1}));
  EXPECT_EQ(run.answers[7]["params"], json({1, 2}));
  EXPECT_EQ(run.answers[8]["dispid"], 20000001) << "IAppServer's methods stand ahead of the own ones";
  EXPECT_EQ(run.answers[9]["dispid"], 0xCF);
  EXPECT_EQ(run.answers[10]["hresult"], "0x80020004") << "a missing argument";
}

TEST_F(Lhcall, CreatingAnUnregisteredClassFails) {
  ScriptRun run = RunScript({R"({"create": "LedgerHub.KelCostServer", "as": "srv"})"});
  // No step registered the library in this test's registry file, yet the run ends with 0, because
  // a failed creation is an answer and not a malformed step.
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.answers[0]["ok"], false);
  EXPECT_EQ(run.answers[0]["hresult"], "0x800401F3");
}

TEST_F(Lhcall, MalformedStepsStopWithExitCodeTwo) {
  for (std::string bad : {"not json", R"({"frobnicate": 1})", R"({"call": "nobody.Method"})",
                          R"({"call": "x", "args": [{"vt": "NOPE"}]})"}) {
    // A valid step follows the bad one, so a single answer proves that the run stopped and did not
    // merely report the error.
    ScriptRun run = RunScript({bad, Register()});
    EXPECT_EQ(run.exit_code, 2) << bad;
    ASSERT_EQ(run.answers.size(), 1u) << bad;
    EXPECT_EQ(run.answers[0]["ok"], false);
  }
}

// Nested arrays become nested VARIANT arrays, one level of conversion each:
// a nesting no client builds is a malformed step, not a stack overflow.
TEST_F(Lhcall, ArgumentsNestedTooDeeplyAreAMalformedStep) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  ScriptRun run = RunScript({
      Register(),
      R"({"create": "LedgerHub.KelCostServer", "as": "srv"})",
      R"({"call": "srv.Exec", "args": [0, )" + nested(64) + "]}",
      R"({"call": "srv.Exec", "args": [0, )" + nested(50000) + "]}",
      R"({"release": "srv"})",
  });
  EXPECT_EQ(run.exit_code, 2);
  ASSERT_EQ(run.answers.size(), 4u);
  EXPECT_EQ(run.answers[2]["ok"], true) << "64 levels still convert: " << run.answers[2].dump();
  EXPECT_EQ(run.answers[3]["ok"], false);
  EXPECT_NE(run.answers[3].dump().find("nested deeper than 64"), std::string::npos) << run.answers[3].dump();

  // Any step: an unknown one would be printed back whole in its error.
  ScriptRun unknown = RunScript({R"({"frobnicate": )" + nested(50000) + "}"});
  EXPECT_EQ(unknown.exit_code, 2);
  ASSERT_EQ(unknown.answers.size(), 1u);
  EXPECT_NE(unknown.answers[0].dump().find("nested deeper than 64"), std::string::npos);
}

TEST_F(Lhcall, LoadsEditsAndSavesPackets) {
  LH_NEED_REFERENCE(lh::testing::testdata("datapacket/jvcl-lookup-items.cds"));
  auto xml = (dir_ / "items.xml").string();
  ScriptRun run = RunScript({
      R"({"load": ")" + lh::testing::testdata("datapacket/jvcl-lookup-items.cds").string() + R"(", "as": "items"})",
      R"({"edit": "items", "ops": [{"insert": {"ID": 1, "OMSCHR": "水泥", "LISTTYPE": 2, "LISTID": 3}}, {"insert": {"ID": 2, "OMSCHR": "钢筋", "LISTTYPE": 2, "LISTID": 4}}], "as": "d"})",
      R"({"save": "d", "file": ")" + xml + R"(", "format": "xml"})",
      R"({"load": ")" + xml + R"(", "as": "back"})",
      R"({"edit": "items", "ops": [{"delete": {"where": {"ID": 9}}}]})",
      R"({"edit": "items", "ops": [{"insert": {"ID": 3, "OMSCHR": "😀"}}]})",
  });
  // The last two edits fail on purpose, but as answers, so the script still runs to its end.
  ASSERT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.answers.size(), 6u);
  const json& fields = run.answers[0]["result"]["fields"];
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[1]["name"], "OMSCHR");
  EXPECT_EQ(fields[1]["type"], "ftString");
  EXPECT_EQ(fields[1]["size"], 20);
  EXPECT_EQ(run.answers[0]["result"]["rows"], json::array());

  const json& delta = run.answers[1]["result"];
  // Both rows were inserted, and 4 is the state the delta gives each of them.
  EXPECT_EQ(delta["states"], json({4, 4}));
  EXPECT_EQ(delta["rows"][0], json({1, "水泥", 2, 3}));
  // The rows went through an XML file and came back equal to the delta they were saved from.
  EXPECT_EQ(run.answers[3]["result"]["rows"], delta["rows"]) << "the XML file form keeps the Chinese text";
  // The packet kept as "items" is still empty here, because the earlier insert went into the delta
  // "d" only.
  EXPECT_EQ(run.answers[4]["ok"], false) << "deleting a row that is not there";
  EXPECT_EQ(run.answers[5]["ok"], false) << "a text code page 936 cannot hold";
}

}  // namespace

namespace {

// "save" writes either XML form; a change that XML cannot carry (a field
// set to NULL in a delta) is refused and no file is left, while the binary
// form keeps it.
TEST_F(Lhcall, SavesBothXmlFormsAndRefusesWhatXmlCannotCarry) {
  const std::string packet = (dir_ / "prices.xml").string(), utf8 = (dir_ / "utf8.xml").string(),
                    refused = (dir_ / "delta.xml").string(), binary = (dir_ / "delta.cds").string();
  std::ofstream(packet) << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\">"
                           "<METADATA><FIELDS><FIELD attrname=\"ID\" fieldtype=\"i4\"><PARAM Name=\"PROVFLAGS\" Value=\"7\" "
                           "Type=\"i4\" Roundtrip=\"True\"/></FIELD><FIELD attrname=\"NAME\" fieldtype=\"string\" WIDTH=\"10\"/>"
                           "</FIELDS><PARAMS/></METADATA><ROWDATA><ROW ID=\"1\" NAME=\"水泥\"/><ROW ID=\"2\" NAME=\"砂\"/>"
                           "</ROWDATA></DATAPACKET>";
  ScriptRun run = RunScript({
      R"({"load": ")" + packet + R"(", "as": "p"})",
      R"({"save": "p", "file": ")" + utf8 + R"(", "format": "xml-utf8"})",
      R"({"edit": "p", "ops": [{"modify": {"where": {"ID": 1}, "set": {"NAME": null}}}], "as": "d"})",
      R"({"save": "d", "file": ")" + refused + R"(", "format": "xml"})",
      R"({"save": "d", "file": ")" + refused + R"(", "format": "xml-utf8"})",
      R"({"save": "d", "file": ")" + binary + R"("})",
      R"({"load": ")" + binary + R"(", "as": "back"})",
  });
  ASSERT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.answers.size(), 7u);
  EXPECT_EQ(run.answers[1], json({{"ok", true}}));
  std::ifstream in(utf8, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(written.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>", 0), 0u) << written;
  EXPECT_NE(written.find("NAME=\"水泥\""), std::string::npos) << written;
  for (std::size_t i : {3u, 4u}) {
    EXPECT_EQ(run.answers[i]["ok"], false) << run.answers[i];
    const std::string message = run.answers[i].value("description", "");
    EXPECT_NE(message.find("field \"NAME\" is set to NULL"), std::string::npos) << run.answers[i];
    EXPECT_NE(message.find("binary form"), std::string::npos) << run.answers[i];
  }
  EXPECT_FALSE(fs::exists(refused));
  EXPECT_EQ(run.answers[5], json({{"ok", true}}));
  EXPECT_EQ(run.answers[6]["result"]["rows"], run.answers[2]["result"]["rows"]);
  EXPECT_EQ(run.answers[6]["result"]["rows"][1][1], nullptr) << run.answers[6];
}

}  // namespace
