// "ratebook --import FILE.bgq [--area AREA] --save OUT.mdb" run as a
// program from a folder of its own that holds the mapping file and the
// system library, as an installation has them.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>

#include "platform/jet/tests/independent_readers.h"
#include "ratebook/tests/import/tarvo_files.h"
#include "ratebook/tests/price_files.h"

namespace lh::ratebook {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Runs the ratebook binary as a separate process and judges it by its exit status, its stderr text
// and the files it leaves on disk. SetUp builds the program folder, each test writes its input
// files beside that folder, and run() returns status and messages together in an Outcome. Failure
// tests also look at OUT afterwards, since a right message alone would not show that nothing was
// written.
struct Outcome {
  int status;
  std::string err;
};

class HeadlessImportTest : public ::testing::Test {
protected:
  void SetUp() override {
    program_ = folder_ / "ratebook";
    fs::create_directories(program_);
    std::error_code ec;
    // A hard link spares copying the binary for each test, but it cannot cross file systems. The
    // error code overload keeps that from throwing, and the plain copy then takes over.
    fs::create_hard_link(LH_BINARY_DIR "/ratebook/ratebook", program_ / "ratebook", ec);
    if (ec) fs::copy_file(LH_BINARY_DIR "/ratebook/ratebook", program_ / "ratebook");
    // Maps code 1001 to 20001, the one entry written to the system library below, so the two must
    // be changed together.
    testing::write_bytes(program_ / "TarvoToKelBm.txt", "1001=20001\n");
    testing::write_system_library(program_ / "信息价" / "系统库.mdb", {{20001, "部颁水泥", "吨", 3}});
  }

  // The shell splits args into words, so a path in it must go through q() first. Redirection
  // truncates stderr.txt on each run, so err holds the messages of this run only.
  Outcome run(const std::string& args) {
    const fs::path err = folder_ / "stderr.txt";
    const std::string command = jet::testing::shell_quote((program_ / "ratebook").string()) + " " + args + " 2>" +
                                jet::testing::shell_quote(err.string());
    const int status = std::system(command.c_str());
    std::ifstream in(err);
    // Anything but a normal exit becomes -1, which matches none of the statuses the tests expect.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(std::istreambuf_iterator<char>(in), {})};
  }
  std::string q(const fs::path& p) const { return jet::testing::shell_quote(p.string()); }

  TempFolder folder_;
  fs::path program_;
};

TEST_F(HeadlessImportTest, ImportsAndSavesWithoutAWindow) {
  const fs::path month = folder_ / "month.bgq", out = folder_ / "out.mdb";
  testing::write_bgq(month, {testing::price_table("MonthPrice", "库编码", {"厦门", "福州"}, {{"1001", "水泥", 350}, {"1002", "砂", 80}})});

  Outcome r = run("--import " + q(month) + " --area 福州 --save " + q(out));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("保存成功！3 条记录已写入"), std::string::npos) << r.err;
  // Two rows go in and three come out: 1001 is saved under its own code and again as 20001, with
  // the library's name and unit but the same price, while 1002 has no mapping. For 福州, the second
  // area, the 350 and 80 given above are expected as 351.0000 and 81.0000.
  EXPECT_EQ(testing::exported_rows(out),
            (std::vector<testing::ExportedRow>{{"1", "1001", "水泥", "规格1", "t", "351.0000"},
                                               {"1", "20001", "部颁水泥", "规格1", "吨", "351.0000"},
                                               {"1", "1002", "砂", "规格2", "t", "81.0000"}}));
  EXPECT_EQ(testing::reader_and_check_faults(out), std::vector<std::string>{});
}

TEST_F(HeadlessImportTest, FailuresExitWithTheMessageAndWriteNothing) {
  const fs::path month = folder_ / "month.bgq", yearly = folder_ / "year.bgq", text = folder_ / "text.bgq",
                 out = folder_ / "out.mdb";
  testing::write_bgq(month, {testing::price_table("MonthPrice", "库编码", {"龙岩", "漳州"}, {{"1001", "水泥", 1}})});
  testing::write_bgq(yearly, {testing::price_table("YearPrice", "库编码", {"单价"}, {{"1001", "水泥", 1}})});
  testing::write_bytes(text, "not a database");
  struct Case {
    std::string args;
    int status;
    std::string message_part;
  };
  // Status 1 is for a complete command whose import fails, 2 for a command line that is itself
  // wrong, here with --save missing or given twice.
  const std::vector<Case> cases = {
      {"--import " + q(month) + " --save " + q(out), 1, "请用 --area 指定地区（龙岩、漳州）"},
      {"--import " + q(month) + " --area 福州 --save " + q(out), 1, "没有地区“福州”的价格列"},
      {"--import " + q(text) + " --save " + q(out), 1, "不是可读的Access数据库"},
      {"--import " + q(yearly), 2, "用法: ratebook --import"},
      {"--import " + q(yearly) + " --save " + q(out) + " --save " + q(out), 2, "用法"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message_part), std::string::npos) << r.err;
    // The cases share one OUT, so the run that succeeds must stay after this loop.
    EXPECT_FALSE(fs::exists(out));
  }
  // An area for a table with its own prices is mentioned and not used.
  Outcome r = run("--import " + q(yearly) + " --area 福州 --save " + q(out));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("有自己的单价列，未使用 --area 福州"), std::string::npos) << r.err;
}

// A file that cannot be opened gives an empty string, so comparing with the earlier text also
// catches a deleted file.
std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A target that may not be replaced is named with the reason, and what is
// there stays as it was.
TEST_F(HeadlessImportTest, TargetsThatMayNotBeReplacedGiveTheReason) {
  const fs::path yearly = folder_ / "year.bgq", held = folder_ / "held.mdb", folder = folder_ / "folder.mdb";
  testing::write_bgq(yearly, {testing::price_table("YearPrice", "库编码", {"单价"}, {{"1001", "水泥", 1}})});
  testing::write_bytes(held, "the earlier file");
  fs::create_directory(folder);
  // Stays in scope to the end of the test, so the file is held during both runs.
  const testing::HeldFile other(held, testing::HeldFile::Lock::shared);
  struct Case {
    fs::path out;
    std::string message_part;
  };
  for (const Case& c : {Case{held, "正被其他程序使用，不能替换"}, Case{folder, "是一个文件夹，不能保存为信息价文件"}}) {
    SCOPED_TRACE(c.out);
    Outcome r = run("--import " + q(yearly) + " --save " + q(c.out));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message_part), std::string::npos) << r.err;
    // The refusal must not be reported as a clash of names as well.
    EXPECT_EQ(r.err.find("有重名的信息价目"), std::string::npos) << r.err;
  }
  EXPECT_EQ(contents(held), "the earlier file");
  EXPECT_TRUE(fs::is_directory(folder));
  // A file saved inside the folder would also be wrong, and the check above would miss it.
  EXPECT_TRUE(fs::is_empty(folder));
}

// A bulletin whose pages do not add up is refused whole: no part of it is
// saved over an existing OUT.
TEST_F(HeadlessImportTest, DamagedBulletinWritesNothing) {
  const fs::path bulletin = folder_ / "damaged.bgq", out = folder_ / "out.mdb";
  testing::write_damaged_bulletin(bulletin, testing::PageDamage::zeroed_page);
  // OUT exists beforehand here, so the test can tell an untouched file from one replaced or
  // removed.
  testing::write_bytes(out, "the earlier file");

  Outcome r = run("--import " + q(bulletin) + " --save " + q(out));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("的表“JiXiePrice”已损坏，未导入"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("保存成功"), std::string::npos) << r.err;
  EXPECT_EQ(contents(out), "the earlier file");
  // OUT lies directly in this folder, so a leftover beside it with .saving- in its name is found
  // without descending further.
  for (const auto& entry : fs::directory_iterator(folder_.path()))
    EXPECT_EQ(entry.path().filename().string().find(".saving-"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace lh::ratebook
