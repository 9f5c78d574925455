// The save of the import buffer as a price file: the second record under
// the maker's code, the "_1" fallback while the last saved file is in use,
// the buffer's order, and the saves it refuses without touching a file.
// Every file written is read back by mdbtools and mdb-reader.

#include <gtest/gtest.h>

#include <fstream>

#include "ratebook/core/import/code_mapping.h"
#include "ratebook/core/import/import_error.h"
#include "ratebook/core/import/import_save.h"
#include "ratebook/tests/import/tarvo_files.h"
#include "ratebook/tests/price_files.h"

namespace lh::ratebook {
namespace {

using testing::TempFolder;
using Row = std::vector<std::optional<std::string>>;

// The fields stand in the order in which fill() hands them to AppendQtXXj. The code is text here,
// because the buffer takes codes as strings.
struct BufferRecord {
  std::string code, name, guige, unit;
  double price;
};

// Binary mode keeps the bytes exactly as they are on disk. A missing file reads as an empty
// string, so a comparison with the expected text fails instead of throwing.
std::string contents(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class ImportSaveTest : public ::testing::Test {
public:
  void SetUp() override {
    library_ = folder_ / "信息价" / "系统库.mdb";
    // 20001 is the target of the mapping in fill(), so 1001 finds its library material. 20002 is
    // in the library, but no mapping line leads to it.
    testing::write_system_library(library_, {{20001, "部颁水泥", "吨", 3}, {20002, "部颁砂", "m3", 3}});
  }

  // Fills the buffer through the same three calls an import needs: begin, append, finish. A second
  // call starts over, which the tests with several cases rely on: their messages count records
  // from 1 again.
  void fill(const std::vector<BufferRecord>& records) {
    // 1001 leads to a code of the system library, 1002 to one the library lacks; any other code
    // has no line at all.
    const CodeMapping mapping = CodeMapping::parse("1001=20001\n1002=99999\n", "m.txt");
    buffer_.begin_fill();
    for (const auto& r : records) buffer_.AppendQtXXj(mapping, r.code, r.name, r.guige, r.unit, r.price);
    buffer_.finish_fill();
  }

  // Returns the number of records written, which exceeds the buffer's count when a record is also
  // written under its library code. All saves of one test share connection_, so the file of the
  // last one stays in use.
  std::size_t save(const SaveTarget& target) { return save_import_buffer(buffer_, target, library_, connection_); }

  void expect_read_back(const std::filesystem::path& file, const std::vector<Row>& rows) {
    SCOPED_TRACE(file.string());
    // Rows are compared in file order, so this also checks the order in which the save wrote them.
    EXPECT_EQ(testing::exported_rows(file), rows);
    EXPECT_EQ(testing::reader_and_check_faults(file), std::vector<std::string>{});
  }

  // The folder holds only these names (no file left half written).
  void expect_files(std::vector<std::string> names) {
    std::vector<std::string> have;
    // The iterator does not descend, so the system library in its subfolder is not counted.
    for (const auto& e : std::filesystem::directory_iterator(folder_.path()))
      if (e.is_regular_file()) have.push_back(e.path().filename().string());
    // Directory order is unspecified, so both lists are sorted before they are compared.
    std::sort(have.begin(), have.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(have, names);
  }

  // Declared first and so destroyed last: the connection and the held file are gone before the
  // folder is.
  TempFolder folder_;
  std::filesystem::path library_;
  ImportBuffer buffer_;
  SaveConnection connection_;
  // Optional, so that a case can take hold of a file midway and the next round can release it with
  // reset().
  std::optional<testing::HeldFile> other_;
};

const std::vector<BufferRecord> kTwoRecords = {{"1001", "水泥", "P.O42.5", "t", 350.5}, {"1003", "砂", "", "m3", 80}};
const Row kFirst = {"1", "1001", "水泥", "P.O42.5", "t", "350.5000"};
// The code, name and unit come from the system library, while the specification and the price stay
// those of the buffer record.
const Row kFirstUnderMakersCode = {"1", "20001", "部颁水泥", "P.O42.5", "吨", "350.5000"};
// An empty specification is read back as NULL, not as an empty text.
const Row kSecond = {"1", "1003", "砂", std::nullopt, "m3", "80.0000"};

TEST_F(ImportSaveTest, AMappedLibraryMaterialIsWrittenTwice) {
  // 1002 maps to 99999, an integer that is no library code: one record.
  fill({kTwoRecords[0], kTwoRecords[1], {"1002", "石", "", "m3", 60}});
  // Three buffer records and one more for 1001 under 20001 make four.
  EXPECT_EQ(save({folder_ / "out.mdb"}), 4u);
  expect_read_back(folder_ / "out.mdb", {kFirst, kFirstUnderMakersCode, kSecond, {"1", "1002", "石", std::nullopt, "m3", "60.0000"}});
}

TEST_F(ImportSaveTest, TheBufferIsSavedInItsCurrentOrder) {
  fill(kTwoRecords);
  buffer_.sort("编号", SortOrder::descending);
  save({folder_ / "out.mdb"});
  // The record under the library code follows its own buffer record; it is not sorted by its own
  // code, or 20001 would come first.
  expect_read_back(folder_ / "out.mdb", {kSecond, kFirst, kFirstUnderMakersCode});
}

TEST_F(ImportSaveTest, SavingAgainWithoutTheDialogWhileTheFileIsInUse) {
  fill(kTwoRecords);
  const auto path = folder_ / "福州_2024.mdb";
  // Nothing holds the path yet, so it is returned unchanged.
  EXPECT_EQ(target_without_dialog(path).path, path);
  save(target_without_dialog(path));
  // The save connection still holds the first file: the second goes to "_1".
  const SaveTarget second = target_without_dialog(path);
  EXPECT_EQ(second.path, folder_ / "福州_2024_1.mdb");
  // 80 now comes before 350.5, so the two files differ in order and each read-back shows which
  // save wrote it.
  buffer_.sort("单价", SortOrder::ascending);
  save(second);
  expect_read_back(path, {kFirst, kFirstUnderMakersCode, kSecond});
  expect_read_back(second.path, {kSecond, kFirst, kFirstUnderMakersCode});
  // Now "_1" is held and the first file is free again: it is replaced.
  EXPECT_EQ(target_without_dialog(path).path, path);
  // Without a sort the buffer is back in the order it was filled, 1001 before 1003.
  buffer_.sort("单价", SortOrder::none);
  save(target_without_dialog(path));
  expect_read_back(path, {kFirst, kFirstUnderMakersCode, kSecond});
  expect_files({"福州_2024.mdb", "福州_2024_1.mdb"});
}

// A code written twice would leave two records the editor cannot tell apart.
TEST_F(ImportSaveTest, ACodeThatWouldBeWrittenTwiceIsRefusedNamingBothRecords) {
  // A code can double in two ways: two buffer records share it, or the library code of one record
  // equals the buffer code of another, as 1001 mapped to 20001 meets a record 20001.
  const struct {
    std::vector<BufferRecord> records;
    std::string code, first, second;
  } cases[] = {
      {{{"1003", "砂", "", "m3", 80}, {"1003", "中砂", "", "m3", 85}}, "1003", "第1条记录（编号1003）", "第2条记录（编号1003）"},
      {{kTwoRecords[0], {"20001", "水泥", "", "t", 300}}, "20001", "第1条记录（编号1001）对应的部颁材料20001", "第2条记录（编号20001）"},
  };
  for (const auto& c : cases) {
    fill(c.records);
    try {
      save({folder_ / "out.mdb"});
      ADD_FAILURE() << "saved with code " << c.code << " twice";
    } catch (const ImportError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("代号" + c.code), std::string::npos) << what;
      EXPECT_NE(what.find(c.first + "与" + c.second), std::string::npos) << what;
    }
    // The refusal must come before out.mdb is created, so the folder holds no file at all.
    expect_files({});
  }
}

TEST_F(ImportSaveTest, NoSecondFallback) {
  fill(kTwoRecords);
  const auto path = folder_ / "p.mdb", fallback = folder_ / "p_1.mdb";
  testing::write_bytes(path, "held");
  // The fallback is not in use, it merely exists. That is enough to refuse it, since overwriting
  // it would lose a file the user never named.
  testing::write_bytes(fallback, "there before");
  const testing::HeldFile holder(path, testing::HeldFile::Lock::shared);
  // Both calls stand inside the macro, so it does not matter whether choosing the target or saving
  // to it throws.
  EXPECT_THROW(save(target_without_dialog(path)), ImportError);
  EXPECT_EQ(contents(path), "held");
  EXPECT_EQ(contents(fallback), "there before");
}

TEST_F(ImportSaveTest, RefusedSavesChangeNoFile) {
  // The 50 Chinese characters take 150 bytes in UTF-8, so these cases tell a limit in characters
  // from one in bytes.
  const std::string fifty(50, 'x'), cjk_fifty = [] {
    std::string s;
    for (int i = 0; i < 50; ++i) s += "材";
    return s;
  }();
  struct Case {
    const char* what;
    std::vector<BufferRecord> records;
    std::function<void(ImportSaveTest&)> prepare;  // may be empty
    std::string message_part;                       // empty: the save goes ahead
  };
  // The lengths in the messages follow from the texts: 50 characters and "x" make 51, 50 and "kg"
  // make 52. A case with an empty message part must succeed, which keeps the limits from being
  // drawn too tight.
  const std::vector<Case> cases = {
      {"50 characters fit", {{"1", cjk_fifty, fifty, cjk_fifty, 1}}, {}, ""},
      {"a name over 50 characters", {{"1", "a", "", "", 1}, {"2", cjk_fifty + "x", "", "", 1}}, {},
       "第2条记录（编号2）的“名称”有51个字符，超过信息价文件该列的50个字符"},
      {"a unit over 50 characters", {{"1", "a", "", fifty + "kg", 1}}, {}, "第1条记录（编号1）的“单位”有52个字符"},
      {"a price outside Money", {{"1", "a", "", "", 1e300}}, {}, "单价超出"},
      {"the target held by another program", kTwoRecords,
       [](ImportSaveTest& t) { t.other_.emplace(t.folder_ / "out.mdb", testing::HeldFile::Lock::shared); },
       "正被其他程序使用，不能替换"},
      {"a buffer whose fill did not finish", kTwoRecords, [](ImportSaveTest& t) { t.buffer_.begin_fill(); },
       "导入的数据不完整"},
      {"a mapped record and no system library", kTwoRecords,
       [](ImportSaveTest& t) { std::filesystem::remove(t.library_); }, "找不到系统库"},
      {"no mapped record needs no system library", {kTwoRecords[1]},
       [](ImportSaveTest& t) { std::filesystem::remove(t.library_); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew each round, because some cases remove it.
    testing::write_system_library(library_, {{20001, "部颁水泥", "吨", 3}});
    const auto out = folder_ / "out.mdb";
    // A save that went ahead leaves out.mdb open on the connection, and a case may hold it through
    // other_. Both must let go before the file can be removed and written again.
    connection_.close();
    other_.reset();
    std::filesystem::remove(out);
    // This text is no database, so the reader's check after a successful save also proves that the
    // file was replaced.
    testing::write_bytes(out, "the earlier file");
    fill(c.records);
    // Runs after fill() and after out.mdb is written: begin_fill() has to undo a finished fill,
    // and the lock needs a file to hold. An empty std::function must not be called, it would
    // throw.
    if (c.prepare) c.prepare(*this);
    if (c.message_part.empty()) {
      EXPECT_NO_THROW(save({out}));
      EXPECT_EQ(testing::reader_and_check_faults(out), std::vector<std::string>{});
    } else {
      try {
        save({out});
        ADD_FAILURE() << "saved";
      } catch (const ImportError& e) {
        EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
      }
      EXPECT_EQ(contents(out), "the earlier file");
    }
    // Holds for refused and successful saves alike: out.mdb was there before, and no temporary
    // file may stay beside it.
    expect_files({"out.mdb"});
  }
}

}  // namespace
}  // namespace lh::ratebook
