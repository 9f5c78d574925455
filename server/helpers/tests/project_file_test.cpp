/*
 * Runs UnpackProjectFile on real files in a temp folder and compares the bytes on disk afterwards.
 * The tests cover good packed files, files that must not be touched, damaged streams, a write that
 * fails and a process killed partway. The last two run the unpack in a forked child, so that a
 * lowered limit or a kill does not hit the test process, and the parent then inspects the folder
 * they share.
 */
#include "server/helpers/project_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "server/helpers/packed_stream.h"
#include "server/helpers/tests/packed_fixture.h"

namespace lh {
namespace {

namespace fs = std::filesystem;
using testing::DatabaseLikeBytes;
using testing::PackedFile;
using testing::Scrambled;
using testing::ReadFile;
using testing::SizedStream;
using testing::SizeField;
using testing::WriteFile;
using testing::Zlib;

class UnpackProjectFileTest : public testing::TempFolder {};

// A file replaced through a new one gets another inode number, so an equal number before and after
// shows that the file was not replaced, even where its bytes are the same.
ino_t Inode(const fs::path& file) {
  struct stat info {};
  ::stat(file.c_str(), &info);
  return info.st_ino;
}

// Empty content packs to 4 size bytes and 8 zlib bytes; these 12 are below the 23 that the
// scramble needs.
TEST_F(UnpackProjectFileTest, TurnsAPackedFileIntoExactlyItsContent) {
  // The smallest streams are shorter than the scramble and carry none.
  const std::string contents[] = {"", "tiny", DatabaseLikeBytes(64 * 1024, 3), DatabaseLikeBytes(3 << 20, 4)};
  for (const auto& content : contents) {
    SCOPED_TRACE(content.size());
    fs::path file = dir_ / "proj.fdb";
    WriteFile(file, PackedFile(SizedStream(content)));
    // The mode is set explicitly so that the check after the unpack can tell whether the
    // replacement file took it over.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    UnpackProjectFile(file);

    EXPECT_EQ(ReadFile(file), content);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(Others({"proj.fdb"}), std::vector<std::string>{});
  }
}

TEST_F(UnpackProjectFileTest, UnpacksTheTargetOfASymbolicLinkAndKeepsTheLink) {
  std::string content = DatabaseLikeBytes(10000, 5);
  WriteFile(dir_ / "real.fdb", PackedFile(SizedStream(content)));
  // The link target is relative and resolves against the link's own folder. Replacing the link's
  // path instead of its target would turn the link into a plain file, which the check below would
  // catch.
  fs::create_symlink("real.fdb", dir_ / "link.fdb");

  UnpackProjectFile(dir_ / "link.fdb");

  EXPECT_TRUE(fs::is_symlink(dir_ / "link.fdb"));
  EXPECT_EQ(ReadFile(dir_ / "real.fdb"), content);
}

TEST_F(UnpackProjectFileTest, LeavesEverythingButPackedFilesAlone) {
  // Most of these are near misses of the mark 0x01 0x03: nothing at all, its first byte alone, a
  // wrong second byte, the two swapped, and a wrong first byte.
  const std::string plain[] = {
      "",
      std::string("\x01", 1),
      std::string("\x01\x04", 2) + Scrambled(SizedStream("x")),
      std::string("\x03\x01", 2) + Scrambled(SizedStream("x")),
      std::string("\x00\x03", 2) + Scrambled(SizedStream("x")),
      DatabaseLikeBytes(5000, 6),
  };
  for (const auto& bytes : plain) {
    SCOPED_TRACE(bytes.size());
    fs::path file = dir_ / "plain.fdb";
    WriteFile(file, bytes);
    ino_t before = Inode(file);
    UnpackProjectFile(file);
    EXPECT_EQ(ReadFile(file), bytes);
    EXPECT_EQ(Inode(file), before) << "rewritten";
  }
  fs::create_directory(dir_ / "folder.fdb");
  EXPECT_NO_THROW(UnpackProjectFile(dir_ / "folder.fdb"));
  EXPECT_NO_THROW(UnpackProjectFile(dir_ / "missing.fdb"));
  EXPECT_EQ(Others({"plain.fdb", "folder.fdb"}), std::vector<std::string>{});
}

TEST_F(UnpackProjectFileTest, BadPackedDataFailsAndLeavesTheFileByteForByte) {
  const std::string content = DatabaseLikeBytes(20000, 7);
  const std::string zlib = Zlib(content);
  // Each stream gets the correct mark from PackedFile, so the unpack gets past the file check and
  // must fail on the stream itself. The sizes 20001 and 19999 are one off the real 20000.
  const std::string streams[] = {
      "",
      SizeField(-5) + zlib,
      SizeField(20001) + zlib,
      SizeField(19999) + zlib,
      SizedStream(content) + "trailing garbage",
      SizedStream(content).substr(0, 200),
      SizeField(20000) + std::string(300, '\x55'),
  };
  for (const auto& stream : streams) {
    SCOPED_TRACE(stream.size());
    fs::path file = dir_ / "proj.fdb";
    std::string packed = PackedFile(stream);
    WriteFile(file, packed);
    EXPECT_THROW(UnpackProjectFile(file), PackedStreamError);
    EXPECT_EQ(ReadFile(file), packed);
    EXPECT_EQ(Others({"proj.fdb"}), std::vector<std::string>{});
  }
}

// A write that fails half-way (here the file size limit, standing in for a
// full disk) reports the error and leaves the packed file and no temporary.
TEST_F(UnpackProjectFileTest, AFailedWriteLeavesThePackedFileAndNoTemporary) {
  const std::string content = DatabaseLikeBytes(4 << 20, 9);
  const std::string packed = PackedFile(SizedStream(content));
  fs::path file = dir_ / "proj.fdb";
  WriteFile(file, packed);
  // The 1 MiB limit set below has to lie between the two sizes: the packed file fits under it,
  // while the 4 MiB content does not, so writing the content fails partway.
  ASSERT_LT(packed.size(), 1u << 20);

  // A lowered hard limit cannot be raised again without privileges, so only the child gets it. The
  // child reports by exit code: 0 for the expected error, 2 for another system_error, 3 for any
  // other exception, 4 for no exception.
  pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write beyond the limit fails with EFBIG instead of ending the
    // process.
    struct rlimit limit = {1 << 20, 1 << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      UnpackProjectFile(file);
    } catch (const std::system_error& error) {
      ::_exit(std::string(error.what()).find("proj.fdb") != std::string::npos && error.code().value() == EFBIG ? 0 : 2);
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(4);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(ReadFile(file), packed);
  EXPECT_EQ(Others({"proj.fdb"}), std::vector<std::string>{});
}

// A process killed at any moment of the rewrite leaves the file either still
// packed or wholly unpacked. The temporary file it may leave behind has a
// name of its own and does not disturb a later unpack.
TEST_F(UnpackProjectFileTest, AKilledUnpackNeverLeavesAPartialFile) {
  const std::string content = DatabaseLikeBytes(16 << 20, 8);
  const std::string packed = PackedFile(SizedStream(content));
  fs::path file = dir_ / "proj.fdb";

  // Starts from a freshly written packed file each time. A negative kill_after lets the child
  // finish; otherwise it is killed after that delay. The raw wait status comes back, which is 0
  // only for a normal exit with code 0.
  auto run_child = [&](std::chrono::microseconds kill_after) {
    WriteFile(file, packed);
    pid_t child = ::fork();
    if (child == 0) {
      try {
        UnpackProjectFile(file);
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    if (kill_after.count() >= 0) {
      std::this_thread::sleep_for(kill_after);
      ::kill(child, SIGKILL);
    }
    // Waiting also makes sure that the child is gone before the caller reads the file.
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
  };

  // How long a whole unpack takes here, to spread the kills over it.
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run_child(std::chrono::microseconds(-1)), 0);
  // This time includes writing the packed file and the fork, while a kill delay starts only after
  // both, so the late kills may find the child already finished.
  auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_EQ(ReadFile(file), content);

  int still_packed = 0, unpacked = 0;
  constexpr int kKills = 24;
  for (int k = 0; k <= kKills; ++k) {
    // The delays run from zero to the whole time in 24 equal steps: if whole is 240 ms, the kills
    // are 10 ms apart.
    run_child(whole * k / kKills);
    std::string now = ReadFile(file);
    if (now == packed) {
      ++still_packed;
    } else {
      ASSERT_EQ(now.size(), content.size()) << "partial file after a kill at " << k << "/" << kKills;
      // Compared inside ASSERT_TRUE so that a failure does not print two 16 MiB strings.
      ASSERT_TRUE(now == content) << "damaged file after a kill at " << k << "/" << kKills;
      ++unpacked;
    }
    for (const auto& stray : Others({"proj.fdb"})) {
      // rfind from position 0 can match only at the start, so this tests for the prefix.
      EXPECT_EQ(stray.rfind(".proj.fdb.tmp-", 0), 0u) << stray;
      if (k % 2 == 0) fs::remove(dir_ / stray);  // keep some for the last unpack
    }
  }
  EXPECT_EQ(still_packed + unpacked, kKills + 1);

  WriteFile(file, packed);
  UnpackProjectFile(file);
  EXPECT_EQ(ReadFile(file), content);
}

}  // namespace
}  // namespace lh
