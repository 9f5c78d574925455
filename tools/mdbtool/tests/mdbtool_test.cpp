// mdbtool as a user runs it: the real program, its output and exit status.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

namespace {

// What one run of the program left behind: exit status, standard output and standard error.
struct Outcome {
  int status;
  std::string out, err;
};

std::string quote(const std::string& s) {
  std::string q = "'";
  // A single quote cannot appear inside a single-quoted shell word, so it closes the word, adds an
  // escaped quote and reopens: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Gives each test its own empty directory and runs the built program there through the shell.
class MdbTool : public ::testing::Test {
protected:
  void SetUp() override {
    // The test name and process id keep tests that run at the same time out of each other's files.
    dir_ = std::filesystem::temp_directory_path() /
           ("lh-mdbtool-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // The non-ASCII name makes every test also cover such paths on the command line.
    file_ = (dir_ / "价格.mdb").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  Outcome run(const std::vector<std::string>& args) {
    std::string cmd = quote(MDBTOOL_PATH);
    for (const auto& a : args) cmd += " " + quote(a);
    std::string errfile = (dir_ / "stderr").string();
    // popen hands back standard output only, so standard error goes to a file that is read after
    // the program ends.
    cmd += " 2>" + quote(errfile);
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    int status = ::pclose(p);
    // A program that did not exit normally, killed by a signal for example, gives -1, which
    // matches neither the 0 nor the 1 the tests expect.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, slurp(errfile)};
  }

  // For steps that must succeed. EXPECT is used because the fatal ASSERT macros need a function
  // returning void; the test goes on after a failure here.
  Outcome ok(const std::vector<std::string>& args) {
    Outcome o = run(args);
    EXPECT_EQ(o.status, 0) << args[0] << ": " << o.err;
    return o;
  }

  std::vector<nlohmann::json> lines_of(const std::string& text) {
    std::vector<nlohmann::json> out;
    std::size_t start = 0, nl;
    // Only lines ended by a newline count. For "{}\n{}\n" the breaks are found at 2 and 5, giving
    // two values, and the search from 6 ends the loop.
    while ((nl = text.find('\n', start)) != std::string::npos) {
      out.push_back(nlohmann::json::parse(text.substr(start, nl - start)));
      start = nl + 1;
    }
    return out;
  }

  std::filesystem::path dir_;
  std::string file_;
};

const char* kPriceTable =
    "Create Table 信息表 (   [FID] Integer,   [Code] Integer,   [Name] Varchar(50),   [Guige] Varchar(50),   "
    "[Unit] Varchar(50),   [DJValue] Money )";

TEST_F(MdbTool, EditsAPriceFileFromCreateToCheck) {
  ok({"create", file_});
  ok({"exec", file_, kPriceTable});
  EXPECT_EQ(ok({"tables", file_}).out, "信息表\n");
  auto cols = lines_of(ok({"columns", file_, "信息表"}).out);
  ASSERT_EQ(cols.size(), 6u);
  // The SQL type Integer is reported as Long, and Money further down as Currency.
  EXPECT_EQ(cols[1], (nlohmann::json{{"name", "Code"}, {"type", "Long"}}));
  EXPECT_EQ(cols[2], (nlohmann::json{{"name", "Name"}, {"type", "Text"}, {"size", 50}}));
  EXPECT_EQ(cols[5]["type"], "Currency");
  // The three inserts give the money column a string, a number and a null, the JSON kinds it has
  // to accept.
  ok({"insert", file_, "信息表", R"({"FID":0,"Code":1,"Name":"水泥","Unit":"t","DJValue":"350.5"})"});
  ok({"insert", file_, "信息表", R"({"FID":0,"Code":2,"Name":"砂","Unit":"m3","DJValue":80})"});
  ok({"insert", file_, "信息表", R"({"FID":0,"Code":3,"Name":"石","Guige":"5-20mm","DJValue":null})"});
  EXPECT_EQ(ok({"update", file_, "信息表", "Code", "2", R"({"Name":"中砂","DJValue":"82.25"})"}).out, "{\"updated\":1}\n");
  // The key column is written "code" here although the table says Code: names match without regard
  // to case.
  EXPECT_EQ(ok({"delete", file_, "信息表", "code", "3"}).out, "{\"deleted\":1}\n");
  EXPECT_EQ(ok({"delete", file_, "信息表", "Code", "99"}).out, "{\"deleted\":0}\n");
  auto rows = lines_of(ok({"dump", file_, "信息表"}).out);
  ASSERT_EQ(rows.size(), 2u);
  // Currency prints with four decimals whatever was typed, so 350.5 returns as 350.5000, and the
  // omitted Guige comes back as null.
  EXPECT_EQ(rows[0], nlohmann::json::parse(R"({"FID":0,"Code":1,"Name":"水泥","Guige":null,"Unit":"t","DJValue":"350.5000"})"));
  EXPECT_EQ(rows[1]["Name"], "中砂");
  EXPECT_EQ(rows[1]["DJValue"], "82.2500");
  EXPECT_EQ(ok({"check", file_}).out, "ok\n");
}

TEST_F(MdbTool, FixedTextAndGuidColumnsDumpAsAccessShowsThem) {
  ok({"create", file_});
  ok({"exec", file_, "CREATE TABLE t ([Code] CHAR(4), [Tag] GUID)"});
  EXPECT_EQ(lines_of(ok({"columns", file_, "t"}).out)[0],
            (nlohmann::json{{"name", "Code"}, {"type", "Text"}, {"size", 4}, {"fixed", true}}));
  ok({"insert", file_, "t", R"({"Code":"ab","Tag":"{00000001-0000-0000-0000-00000000000a}"})"});
  ok({"insert", file_, "t", R"({"Code":"abcd"})"});
  auto rows = lines_of(ok({"dump", file_, "t"}).out);
  ASSERT_EQ(rows.size(), 2u);
  // CHAR(4) is fixed width, so "ab" returns with two spaces added, and the GUID's lower-case a
  // returns as a capital.
  EXPECT_EQ(rows[0], nlohmann::json::parse(R"({"Code":"ab  ","Tag":"{00000001-0000-0000-0000-00000000000A}"})"));
  EXPECT_EQ(rows[1], nlohmann::json::parse(R"({"Code":"abcd","Tag":null})"));
  EXPECT_EQ(ok({"check", file_}).out, "ok\n");
}

TEST_F(MdbTool, IndexedTableEditsKeepTheCheckClean) {
  ok({"create", file_});
  ok({"exec", file_, "Create Table 信息表 ([Code] Integer PRIMARY KEY, [Name] Varchar(50) UNIQUE, [DJValue] Money)"});
  for (int i = 1; i <= 30; ++i)
    ok({"insert", file_, "信息表", "{\"Code\":" + std::to_string(i) + ",\"Name\":\"材料" + std::to_string(i) + "\"}"});
  // Changes the primary key and the unique name in one edit, so both indexes have to follow the
  // row.
  EXPECT_EQ(ok({"update", file_, "信息表", "Code", "7", R"({"Code":700,"Name":"改名"})"}).out, "{\"updated\":1}\n");
  EXPECT_EQ(ok({"delete", file_, "信息表", "Code", "8"}).out, "{\"deleted\":1}\n");
  // Code 700 now belongs to the row that was 7. The name is new, so the collision is on the
  // primary key alone.
  Outcome duplicate = run({"insert", file_, "信息表", R"({"Code":700,"Name":"重复"})"});
  EXPECT_EQ(duplicate.status, 1);
  EXPECT_NE(duplicate.err.find("already holds this key"), std::string::npos) << duplicate.err;
  // Run after the refused insert, to show that it left no half-written row or index entry.
  EXPECT_EQ(ok({"check", file_}).out, "ok\n");
  // 30 rows inserted less the one deleted; the refused duplicate adds none.
  EXPECT_EQ(lines_of(ok({"dump", file_, "信息表"}).out).size(), 29u);
}

TEST_F(MdbTool, FailuresExitOneWithAReasonAndChangeNothing) {
  ok({"create", file_});
  ok({"exec", file_, kPriceTable});
  ok({"insert", file_, "信息表", R"({"Code":1,"Name":"水泥"})"});
  // Taken after the last successful edit, as the byte-for-byte reference for the comparison at the
  // end.
  std::string before = slurp(file_);
  struct Case {
    std::vector<std::string> args;
    const char* reason;
  };
  // Each case pairs a command with a fragment of its expected message. The long name has 51
  // characters, one over the Varchar(50) limit, which is counted in characters and not in its 153
  // UTF-8 bytes.
  std::vector<Case> cases = {
      {{"insert", file_, "信息表", "{not json"}, "not valid JSON"},
      {{"insert", file_, "信息表", R"({"Nope":1})"}, "no column \"Nope\""},
      {{"insert", file_, "信息表", R"({"Name":"一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一"})"}, "longer than 50"},
      {{"insert", file_, "价格表", "{}"}, "no table"},
      {{"update", file_, "信息表", "Code", "\"x\"", "{}"}, "not a whole number"},
      {{"exec", file_, "DROP TABLE 信息表"}, "expected CREATE"},
      {{"create", file_}, "cannot open"},
      {{"dump", file_}, "wrong number of arguments"},
      {{"frobnicate", file_}, "unknown command"},
      {{"tables", (dir_ / "missing.mdb").string()}, "cannot open"},
  };
  for (const auto& c : cases) {
    Outcome o = run(c.args);
    EXPECT_EQ(o.status, 1) << c.args[0];
    EXPECT_NE(o.err.find(c.reason), std::string::npos) << c.args[0] << ": " << o.err;
    // The reason belongs on standard error, so a script reading the output sees nothing from a
    // failed command.
    EXPECT_TRUE(o.out.empty()) << c.args[0];
  }
  EXPECT_EQ(slurp(file_), before);
}

TEST_F(MdbTool, CheckReportsAWrongRowCount) {
  ok({"create", file_});
  ok({"exec", file_, "CREATE TABLE t (a INTEGER)"});
  ok({"insert", file_, "t", R"({"a":1})"});
  // Find the user table's definition page ('N' at byte 40); its row count
  // sits at byte 16.
  std::string tables = ok({"tables", file_}).out;
  ASSERT_EQ(tables, "t\n");
  // Opening with both in and out keeps the contents; out alone would truncate the database.
  std::fstream f(file_, std::ios::in | std::ios::out | std::ios::binary);
  const auto pages = static_cast<int>(std::filesystem::file_size(file_) / 4096);
  bool found = false;
  for (int page = 3; page < pages && !found; ++page) {
    // 41 bytes reach just far enough to include the mark at offset 40.
    char head[41];
    f.seekg(page * 4096);
    f.read(head, 41);
    // The stored count must also be 1, matching the single insert above, before the page is taken
    // as the right one.
    if (head[0] == 0x02 && head[40] == 'N' && head[16] == 1) {
      found = true;
      // Overwrites just the low byte of the count, turning 1 into 5 while the page still holds one
      // row.
      f.seekp(page * 4096 + 16);
      f.put(5);
      break;
    }
  }
  // Closing flushes the changed byte to disk, where the separate check process has to find it.
  f.close();
  ASSERT_TRUE(found);
  Outcome o = run({"check", file_});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("definition says 5 rows, the pages hold 1"), std::string::npos) << o.err;
}

}  // namespace
