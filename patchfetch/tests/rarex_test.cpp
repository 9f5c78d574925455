// The extractor adapter on the RAR samples: the flat result of "e -y", and
// nothing written when the archive cannot be extracted whole.
#include <gtest/gtest.h>

#include <map>

#include "patchfetch/core/process.h"
#include "patchfetch/tests/rar_writer.h"
#include "patchfetch/tests/upgrade_fixture.h"
#include "testsupport/reference_files.h"

namespace lh::patchfetch::test {
namespace {

namespace fs = std::filesystem;

int extract(const fs::path& archive, const fs::path& target) {
  auto run = RunAndWait(PF_RAREX, {"e", "-y", archive.string(), target.string()});
  return run ? run->exit_status : -1;
}

// Regular files by name with the first 8 digits of their MD5; links as "link".
std::map<std::string, std::string> flat_result(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& item : fs::directory_iterator(folder)) {
    const std::string name = item.path().filename().string();
    files[name] = item.is_symlink() ? "link" : md5_of(read_file(item.path())).substr(0, 8);
  }
  return files;
}

TEST(PatchfetchRarex, ExtractsEverySampleFlatAsEYDoes) {
  LH_NEED_REFERENCE(rar_samples());
  using Files = std::map<std::string, std::string>;
  const std::map<std::string, Files> expected = {
      {"rar4-stored-subdirs.rar",
       {{"file1.txt", "5149d403"}, {"file2.txt", "3d709e89"}, {"long fn.txt", "9d3bfd4f"}, {"file.txt", "bbe02f94"}}},
      {"rar5-stored-subdirs.rar",
       {{"file1.txt", "5149d403"}, {"file2.txt", "3d709e89"}, {"long fn.txt", "9d3bfd4f"}, {"file.txt", "bbe02f94"}}},
      {"rar4-compressed-dupnames.rar",
       {{"LibarchiveAddingTest.html", "78943e83"}, {"test.txt", "f03f566a"}, {"testlink", "link"}}},
      {"rar4-solid.rar", {{"stest1.txt", "2c3dc805"}, {"stest2.txt", "2c3dc805"}}},
      {"rar4-unicode-cjk.rar",
       {{"新規テキスト ドキュメント.txt", "d41d8cd9"}, {"漢字長いファイル名long-filename-in-漢字.txt", "7a48b332"},
        {"abcdefghijklmnopqrsテスト.txt", "45226aa2"}, {"ファイル", "link"}}},
      {"rar5-compressed-multi.rar",
       {{"test1.bin", "b0ee823d"}, {"test2.bin", "dbd7c92b"}, {"test3.bin", "47e41903"}, {"test4.bin", "06761069"}}},
      {"rar5-solid.rar",
       {{"test.bin", "2e01b70f"}, {"test1.bin", "b0ee823d"}, {"test2.bin", "dbd7c92b"}, {"test3.bin", "47e41903"},
        {"test4.bin", "06761069"}, {"test5.bin", "b3e8652a"}, {"test6.bin", "c7333a18"}}},
      // GBK names without a Unicode field; the later "readme.txt" wins.
      {"synthetic-rar4-gbk-names.rar", {{"文件 一.txt", "37268c91"}, {"readme.txt", "59d0d19f"}}},
  };
  for (const auto& [archive, files] : expected) {
    TempDir target;
    write_file(target.path() / "readme.txt", "replaced when the archive has one");
    if (archive != "synthetic-rar4-gbk-names.rar") fs::remove(target.path() / "readme.txt");
    EXPECT_EQ(extract(rar_samples() / archive, target.path()), 0) << archive;
    EXPECT_EQ(flat_result(target.path()), files) << archive;
  }
}

TEST(PatchfetchRarex, WritesNothingWhenTheArchiveIsNotWhole) {
  LH_NEED_REFERENCE(rar_samples());
  TempDir work;
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"encrypted", read_file(rar_samples() / "rar4-encrypted-mixed.rar")},
      {"rar5 cut between files", read_file(rar_samples() / "rar5-compressed-multi.rar").substr(0, 900)},
      {"rar4 cut", read_file(rar_samples() / "rar4-stored-subdirs.rar").substr(0, 300)},
      {"solid rar4 cut", read_file(rar_samples() / "rar4-solid.rar").substr(0, 150)},
      {"not an archive", "just text"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    const fs::path archive = work.path() / "a.rar";
    write_file(archive, c.bytes);
    TempDir target;
    write_file(target.path() / "kept.txt", "old");
    EXPECT_NE(extract(archive, target.path()), 0) << c.name;
    EXPECT_EQ(flat_result(target.path()), (std::map<std::string, std::string>{{"kept.txt", md5_of("old").substr(0, 8)}}))
        << c.name;
  }
  EXPECT_EQ(RunAndWait(PF_RAREX, {"x", "a.rar", "dir"})->exit_status, 2);
}

// One flipped bit anywhere in an archive either stops the extraction with
// nothing written or changes nothing of what comes out: a damaged name or a
// damaged member never unpacks as something else.
TEST(PatchfetchRarex, AChangedByteNeverUnpacksAsSomethingElse) {
  LH_NEED_REFERENCE(rar_samples());
  TempDir work;
  std::map<std::string, std::string> archives;
  for (const auto& item : fs::directory_iterator(rar_samples())) {
    const std::string name = item.path().filename().string();
    if (item.path().extension() == ".rar" && name.find("encrypted") == std::string::npos)
      archives[name] = read_file(item.path());
  }
  // Stored members, whose data no unpacker has to decode.
  archives["stored (written here)"] = stored_rar4({{"a.txt", std::string(200, 'a')}, {"dir/b.txt", "bbbb"}});
  ASSERT_GE(archives.size(), 9u);
  int refused = 0, cases = 0;
  for (const auto& [name, bytes] : archives) {
    const fs::path archive = work.path() / "a.rar";
    write_file(archive, bytes);
    TempDir whole;
    ASSERT_EQ(extract(archive, whole.path()), 0) << name;
    const auto expected = flat_result(whole.path());
    constexpr std::size_t kPositions = 20;
    for (std::size_t k = 0; k < kPositions; ++k) {
      const std::size_t at = 7 + (bytes.size() - 7) * k / kPositions;  // past the marker
      std::string changed = bytes;
      changed[at] = static_cast<char>(changed[at] ^ 0x01);
      write_file(archive, changed);
      TempDir target;
      write_file(target.path() / "kept.txt", "old");
      ++cases;
      if (extract(archive, target.path()) != 0) {
        ++refused;
        EXPECT_EQ(flat_result(target.path()).size(), 1u) << name << " byte " << at;
        continue;
      }
      auto result = flat_result(target.path());
      result.erase("kept.txt");
      EXPECT_EQ(result, expected) << name << " byte " << at;
    }
  }
  // Nearly every byte is covered by a checksum.
  EXPECT_GT(refused, cases * 3 / 4) << refused << " of " << cases;
  // The data of a stored member, whose header is sound.
  std::string stored = stored_rar4({{"a.txt", std::string(200, 'a')}});
  stored[stored.size() - 20 - 7] = 'b';
  write_file(work.path() / "a.rar", stored);
  TempDir target;
  EXPECT_NE(extract(work.path() / "a.rar", target.path()), 0);
  EXPECT_TRUE(flat_result(target.path()).empty());
}

}  // namespace
}  // namespace lh::patchfetch::test
