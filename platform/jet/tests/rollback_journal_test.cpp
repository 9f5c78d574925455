// The journal itself: one cut short or damaged (its process died, or the
// machine lost power, while it was written) is never played back, nor one
// made for another file of the same name; one that cannot be read stops the
// open with the reason; one that cannot be made stops the change before the
// file is touched.

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/jet/checker.h"
#include "platform/jet/database.h"
#include "platform/jet/jet_error.h"
#include "platform/jet/page_file.h"
#include "platform/jet/rollback_journal.h"
#include "platform/jet/tests/temp_file.h"

namespace lh::jet {
namespace {

namespace fs = std::filesystem;
using Bytes8 = std::vector<std::uint8_t>;

constexpr std::size_t kHeader = 56;  // of a journal of this version

Bytes8 bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes8(std::istreambuf_iterator<char>(in), {});
}

void put_file(const std::string& path, const Bytes8& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::size_t row_count(const std::string& path) { return Database::open(path, Database::Access::ReadOnly).read_all("t").size(); }

class JournalOfAChange : public ::testing::Test {
protected:
  // A file with three rows, and the journal of an insert whose process died
  // once the journal was written, before any page of the file.
  void SetUp() override {
    {
      Database db = Database::create(base_);
      db.execute("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT(50))");
      for (int i = 0; i < 3; ++i) db.insert("t", {{"k", std::int64_t{i}}, {"v", std::string("值") + std::to_string(i)}});
    }
    leave_journal();
  }

  // The file as base_, with the journal of the torn insert beside it.
  void leave_journal() {
    fs::remove(file_);
    fs::copy_file(base_, file_);
    {
      Database db = Database::open(file_);
      db.file().set_io_observer([](IoStep s, std::uint32_t) { return s == IoStep::PageWrite ? IoFault::Crash : IoFault::None; });
      EXPECT_THROW(db.insert("t", {{"k", std::int64_t{9}}}), SimulatedCrash);
    }
    journal_ = bytes_of(journal_path_for(file_));
    ASSERT_TRUE(decode_journal(journal_, kPageSize));
    ASSERT_EQ(bytes_of(file_), bytes_of(base_));
  }

  // A sound file that is no part of that change: any page of the journal
  // played onto it would show.
  static void make_other(const std::string& path) {
    Database db = Database::create(path);
    db.execute("CREATE TABLE n (a INTEGER, b TEXT(20))");
    for (int i = 0; i < 2; ++i) db.insert("n", {{"a", std::int64_t{i}}, {"b", std::string("other")}});
  }

  testing::TempFolder tmp_;
  std::string base_ = tmp_.path("base.mdb"), file_ = tmp_.path("file.mdb");
  Bytes8 journal_;
};

TEST_F(JournalOfAChange, OneCutShortOrDamagedIsDiscardedAndTheFileKept) {
  struct Damage {
    const char* what;
    std::function<void(Bytes8&)> apply;
  };
  const Damage damages[] = {
      {"empty", [](Bytes8& j) { j.clear(); }},
      {"cut inside the header", [](Bytes8& j) { j.resize(20); }},
      {"the header alone", [](Bytes8& j) { j.resize(kHeader); }},
      {"cut inside a page", [](Bytes8& j) { j.resize(kHeader + 8 + 2000); }},
      {"the last byte missing", [](Bytes8& j) { j.pop_back(); }},
      {"a byte too many", [](Bytes8& j) { j.push_back(0); }},
      {"the original length changed", [](Bytes8& j) { j[17] ^= 1; }},
      {"the inode number of its file changed", [](Bytes8& j) { j[36] ^= 1; }},
      {"the birth time of its file changed", [](Bytes8& j) { j[44] ^= 1; }},
      {"another version", [](Bytes8& j) { j[8] = 3; }},
      {"a page number changed", [](Bytes8& j) { j[kHeader] ^= 1; }},
      {"a byte of a page changed", [](Bytes8& j) { j[kHeader + 8 + 100] ^= 0x40; }},
      {"another magic", [](Bytes8& j) { j[0] = 'X'; }},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.what);
    Bytes8 damaged = journal_;
    d.apply(damaged);
    EXPECT_FALSE(decode_journal(damaged, kPageSize));
    put_file(journal_path_for(file_), damaged);
    {
      Database reader = Database::open(file_, Database::Access::ReadOnly);
      EXPECT_FALSE(reader.file().read_through_journal());
      EXPECT_EQ(reader.read_all("t").size(), 3u);
    }
    EXPECT_TRUE(fs::exists(journal_path_for(file_))) << "a read-only open removed the journal";
    Database::open(file_).insert("t", {{"k", std::int64_t{7}}});
    EXPECT_FALSE(fs::exists(journal_path_for(file_)));
    EXPECT_EQ(row_count(file_), 4u);
    fs::remove(file_);
    fs::copy_file(base_, file_);
  }
}

// The same journal as version 1 wrote it: a 32-byte header without the
// file it was made for.
Bytes8 in_first_version(const Bytes8& journal) {
  Bytes8 old(journal.begin(), journal.begin() + 28);
  old[8] = 1;
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), old.data(), 28);
  for (int i = 0; i < 4; ++i) old.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  old.insert(old.end(), journal.begin() + kHeader, journal.end());
  return old;
}

// A torn change with its whole journal: read-only views see the old file,
// the first writable open restores it byte for byte. So does a journal of
// version 1, which cannot say which file it was made for.
TEST_F(JournalOfAChange, AWholeJournalRestoresATornFile) {
  const Bytes8 original = bytes_of(base_);
  const std::size_t pages = original.size() / kPageSize;
  auto page_at = [](auto& file, std::size_t n) { return file.begin() + static_cast<std::ptrdiff_t>(n * kPageSize); };
  JournalImage image{original.size(), {}, identity_at(file_)};
  Bytes8 torn = original;
  const Bytes8 garbage(kPageSize, 0xA5);
  for (std::size_t n = 0; n < pages; n += 2) {
    image.pages.emplace_back(static_cast<std::uint32_t>(n), Bytes8(page_at(original, n), page_at(original, n + 1)));
    std::copy(garbage.begin(), garbage.end(), page_at(torn, n));
  }
  torn.insert(torn.end(), garbage.begin(), garbage.end());  // a page the change appended
  const Bytes8 journal = encode_journal(image, kPageSize);
  for (const Bytes8& written : {journal, in_first_version(journal)}) {
    SCOPED_TRACE(written == journal ? "this version" : "version 1");
    put_file(file_, torn);  // in place: still the file the journal was made for
    put_file(journal_path_for(file_), written);
    {
      Database reader = Database::open(file_, Database::Access::ReadOnly);
      EXPECT_TRUE(reader.file().read_through_journal());
      EXPECT_EQ(reader.file().page_count(), pages);
      EXPECT_EQ(reader.read_all("t").size(), 3u);
    }
    EXPECT_TRUE(bytes_of(file_) == torn);
    Database::open(file_);
    EXPECT_TRUE(bytes_of(file_) == original);
    EXPECT_FALSE(fs::exists(journal_path_for(file_)));
  }
}

// A journal outlives the file it was made for when that file is removed:
// a new file of the same name is no part of that change.
TEST_F(JournalOfAChange, OneLeftByARemovedFileIsNotPlayedBackOntoANewOne) {
  fs::remove(file_);
  const std::string fresh = tmp_.path("fresh.mdb");
  for (const std::string& path : {file_, fresh}) {
    Database db = Database::create(path);
    db.execute("CREATE TABLE n (a INTEGER)");
    db.insert("n", {{"a", std::int64_t{1}}});
  }
  EXPECT_FALSE(fs::exists(journal_path_for(file_)));
  EXPECT_EQ(fs::file_size(file_), fs::file_size(fresh)) << "pages of the removed file were put into the new one";
  Database db = Database::open(file_, Database::Access::ReadOnly);
  EXPECT_EQ(db.read_all("n").size(), 1u);
  for (const auto& f : check_database(db)) ADD_FAILURE() << "check: " << f;
}

// Nor when another file is put in place under the name of the one it was
// made for, as a save that writes a new file beside the old one and then
// renames it over (or links it where the old one was removed) does.
TEST_F(JournalOfAChange, OneLeftByAReplacedFileIsNotPlayedBackOntoItsSuccessor) {
  const std::string other = tmp_.path("other.mdb");
  struct Replacement {
    const char* how;
    std::function<void()> put_in_place;
  };
  const Replacement replacements[] = {
      {"renamed over it", [&] { make_other(other); fs::rename(other, file_); }},
      // The removed file's inode number is free for the next file made, and
      // file systems such as ext4 give it out again at once.
      {"linked where it was removed",
       [&] {
         fs::remove(file_);
         make_other(other);
         fs::create_hard_link(other, file_);
         fs::remove(other);
       }},
  };
  for (const auto& r : replacements) {
    SCOPED_TRACE(r.how);
    leave_journal();
    r.put_in_place();
    const Bytes8 put_in = bytes_of(file_);
    try {
      Database reader = Database::open(file_, Database::Access::ReadOnly);
      EXPECT_FALSE(reader.file().read_through_journal());
      EXPECT_EQ(reader.read_all("n").size(), 2u);
    } catch (const JetError& e) {
      ADD_FAILURE() << "a read-only open read the file through the journal: " << e.what();
    }
    EXPECT_TRUE(fs::exists(journal_path_for(file_))) << "a read-only open removed the journal";
    EXPECT_TRUE(bytes_of(file_) == put_in);
    {
      Database db = Database::open(file_);
      EXPECT_EQ(db.read_all("n").size(), 2u);
      for (const auto& f : check_database(db)) ADD_FAILURE() << "check: " << f;
    }
    EXPECT_TRUE(bytes_of(file_) == put_in) << "pages of the replaced file were put into its successor";
    EXPECT_FALSE(fs::exists(journal_path_for(file_))) << "the stale journal stayed";
  }
}

// A file replaced while it is open: the journal now beside its name is its
// successor's, whose torn change the next open of that name undoes. A change
// of the replaced file neither plays it back nor removes it.
TEST_F(JournalOfAChange, OneOfTheFileNowAtTheNameIsLeftToThatFile) {
  fs::remove(journal_path_for(file_));
  Database replaced = Database::open(file_);
  const std::string other = tmp_.path("other.mdb");
  make_other(other);
  const Bytes8 successor = bytes_of(other);
  fs::rename(other, file_);
  {
    Database db = Database::open(file_);
    // Dies once the first page is written: the file is torn.
    db.file().set_io_observer([written = 0](IoStep s, std::uint32_t) mutable {
      return s == IoStep::PageWrite && ++written == 2 ? IoFault::Crash : IoFault::None;
    });
    EXPECT_THROW(db.insert("n", {{"a", std::int64_t{9}}}), SimulatedCrash);
  }
  ASSERT_TRUE(fs::exists(journal_path_for(file_)));
  ASSERT_FALSE(bytes_of(file_) == successor);
  EXPECT_THROW(replaced.insert("t", {{"k", std::int64_t{9}}}), JetError);
  EXPECT_TRUE(fs::exists(journal_path_for(file_))) << "the successor's journal was taken by the replaced file";
  EXPECT_EQ(replaced.read_all("t").size(), 3u);
  Database::open(file_);
  EXPECT_TRUE(bytes_of(file_) == successor);
  EXPECT_FALSE(fs::exists(journal_path_for(file_)));
}

TEST_F(JournalOfAChange, OneThatCannotBeReadStopsTheOpenWithTheReason) {
  fs::remove(journal_path_for(file_));
  fs::create_directory(journal_path_for(file_));  // unreadable as a journal, even to root
  for (auto access : {Database::Access::ReadOnly, Database::Access::ReadWrite}) {
    try {
      Database::open(file_, access);
      ADD_FAILURE() << "opened beside a journal it cannot read";
    } catch (const JetError& e) {
      EXPECT_NE(std::string(e.what()).find("rollback journal"), std::string::npos) << e.what();
    }
  }
}

TEST_F(JournalOfAChange, OneThatCannotBeMadeStopsTheChangeBeforeTheFileIsTouched) {
  fs::remove(journal_path_for(file_));
  Database db = Database::open(file_);
  fs::create_directory(journal_path_for(file_));
  try {
    db.insert("t", {{"k", std::int64_t{9}}});
    ADD_FAILURE() << "changed the file without a journal";
  } catch (const JetError& e) {
    EXPECT_NE(std::string(e.what()).find("rollback journal"), std::string::npos) << e.what();
  }
  EXPECT_EQ(bytes_of(file_), bytes_of(base_));
  fs::remove(journal_path_for(file_));
  db.insert("t", {{"k", std::int64_t{9}}});
  EXPECT_EQ(db.read_all("t").size(), 4u);
}

}  // namespace
}  // namespace lh::jet
