/*
 * Turns the pages a change is about to overwrite into journal bytes and back, and handles the
 * journal file on disk. A change runs encode_journal, creates a JournalFile, writes, syncs,
 * overwrites the database and removes the journal. An opener takes what it finds through
 * LeftJournal, reads it, and lets decode_journal reject a damaged image before same_file compares
 * its owner with the file at hand. The two classes meet through flock on the journal itself, so
 * neither side needs any other shared state. Failures of the system calls surface as JetError,
 * while a journal that does not decode is an ordinary nullopt.
 */
#include "platform/jet/rollback_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/jet/jet_error.h"

namespace lh::jet {

namespace {

constexpr char kMagic[8] = {'L', 'H', 'J', 'E', 'T', 'R', 'B', 'J'};
constexpr std::uint32_t kVersion = 2;
constexpr std::size_t kHeaderSize = 56;
constexpr std::size_t kFirstVersionHeaderSize = 32;
constexpr std::size_t kEntryHeaderSize = 8;

// Chains both spans into one checksum, as if they lay next to each other. An empty second span is
// skipped because zlib's crc32 answers a null buffer with its start value, which would discard the
// sum of the first.
std::uint32_t crc_of(ByteSpan a, ByteSpan b = {}) {
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, a.data(), static_cast<uInt>(a.size()));
  if (!b.empty()) crc = crc32(crc, b.data(), static_cast<uInt>(b.size()));
  return static_cast<std::uint32_t>(crc);
}

std::string errno_text() { return std::strerror(errno); }

// A bare name such as "a.mdb" has an empty parent, which open and access would not take for the
// current folder, hence ".".
std::string folder_of(const std::string& file) {
  std::filesystem::path parent = std::filesystem::path(file).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

// A removed or created name lasts a power failure only once its folder is
// flushed too.
void sync_folder(const std::string& file) {
  std::string folder = folder_of(file);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw JetError("cannot open the folder \"" + folder + "\" to flush it: " + errno_text());
  int rc = ::fsync(fd);
  // close may overwrite errno, and the message below needs the one fsync left.
  int saved = errno;
  ::close(fd);
  errno = saved;
  if (rc != 0) throw JetError("cannot flush the folder \"" + folder + "\": " + errno_text());
}

// Gone already is as good: a change that ended, or another opener, took it.
void remove_journal(const std::string& path, bool sync) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    throw JetError("cannot remove the rollback journal \"" + path + "\": " + errno_text());
  // Flushed even when the name was already gone, since whoever removed it may not have flushed the
  // folder yet.
  if (sync) sync_folder(path);
}

std::optional<FileIdentity> identity(int dirfd, const char* path, int flags) {
  struct statx sx;
  if (::statx(dirfd, path, flags, STATX_INO | STATX_BTIME, &sx) != 0) return std::nullopt;
  FileIdentity id{makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino, 0};
  // The mask tells whether the file system supplied a birth time. Without it birth_ns stays 0 and
  // same_file falls back on the device number. With 2 s and 5 ns the value is 2000000005.
  if (sx.stx_mask & STATX_BTIME)
    id.birth_ns = static_cast<std::uint64_t>(sx.stx_btime.tv_sec) * 1000000000u + sx.stx_btime.tv_nsec;
  return id;
}

}  // namespace

bool same_file(const FileIdentity& a, const FileIdentity& b) {
  if (a.inode != b.inode) return false;
  // A journal left by a power failure is played back after a reboot, which
  // may number the devices anew (NVMe partitions, device-mapper, btrfs); an
  // inode number with its birth time names one file without the device.
  if (a.birth_ns != 0 && b.birth_ns != 0) return a.birth_ns == b.birth_ns;
  return a.device == b.device;
}

FileIdentity identity_of_open(int fd, const std::string& path) {
  // AT_EMPTY_PATH asks about the descriptor itself, so the answer fits the open file even if its
  // name now leads to another one.
  auto id = identity(fd, "", AT_EMPTY_PATH);
  if (!id) throw JetError("cannot stat \"" + path + "\": " + errno_text());
  return *id;
}

std::optional<FileIdentity> identity_at(const std::string& path) {
  auto id = identity(AT_FDCWD, path.c_str(), 0);
  // Any error but ENOENT throws, so that a failed lookup is not taken for a missing file.
  if (!id && errno != ENOENT) throw JetError("cannot stat \"" + path + "\": " + errno_text());
  return id;
}

std::string journal_path_for(const std::string& file) { return file + "-journal"; }

std::vector<std::uint8_t> encode_journal(const JournalImage& image, std::size_t page_size) {
  if (!image.owner) throw JetError("a journal must name the file it was made for");
  // Sized once for the whole journal: two pages of 4096 bytes give 56 + 2 * (8 + 4096) = 8264
  // bytes. decode_journal demands exactly this length.
  std::vector<std::uint8_t> out(kHeaderSize + image.pages.size() * (kEntryHeaderSize + page_size));
  std::memcpy(out.data(), kMagic, sizeof kMagic);
  put_u32(out, 8, kVersion);
  put_u32(out, 12, static_cast<std::uint32_t>(page_size));
  put_u64(out, 16, image.original_length);
  put_u32(out, 24, static_cast<std::uint32_t>(image.pages.size()));
  put_u64(out, 28, image.owner->device);
  put_u64(out, 36, image.owner->inode);
  put_u64(out, 44, image.owner->birth_ns);
  // Has to come after the header fields are in place, since it sums the bytes already in the
  // buffer.
  put_u32(out, kHeaderSize - 4, crc_of(ByteSpan(out.data(), kHeaderSize - 4)));
  std::size_t at = kHeaderSize;
  for (const auto& [number, bytes] : image.pages) {
    if (bytes.size() != page_size) throw JetError("a journal page must be one page long");
    put_u32(out, at, number);
    // Sums the number as just stored in the buffer, so the line above must run first. Covering the
    // number keeps a sound page from being put back at a wrong place.
    put_u32(out, at + 4, crc_of(ByteSpan(out.data() + at, 4), bytes));
    std::memcpy(out.data() + at + kEntryHeaderSize, bytes.data(), page_size);
    at += kEntryHeaderSize + page_size;
  }
  return out;
}

std::optional<JournalImage> decode_journal(ByteSpan bytes, std::size_t page_size) {
  if (bytes.size() < kFirstVersionHeaderSize || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
    return std::nullopt;
  // Checked against its checksum below, as the whole header is.
  const std::uint32_t version = get_u32(bytes, 8);
  // 0 marks a version this code cannot read. The size is tested again below because the first test
  // covers just the shorter header.
  const std::size_t header = version == kVersion ? kHeaderSize : version == 1 ? kFirstVersionHeaderSize : 0;
  if (header == 0 || bytes.size() < header) return std::nullopt;
  if (get_u32(bytes, header - 4) != crc_of(bytes.first(header - 4))) return std::nullopt;
  if (get_u32(bytes, 12) != page_size) return std::nullopt;
  // Held in 64 bits so that the product below does not wrap at 32. The exact length match then
  // guarantees that the loop's subspans stay inside the buffer.
  std::uint64_t count = get_u32(bytes, 24);
  if (bytes.size() != header + count * (kEntryHeaderSize + page_size)) return std::nullopt;
  JournalImage image;
  image.original_length = get_u64(bytes, 16);
  if (version == kVersion) image.owner = FileIdentity{get_u64(bytes, 28), get_u64(bytes, 36), get_u64(bytes, 44)};
  for (std::size_t at = header; at < bytes.size(); at += kEntryHeaderSize + page_size) {
    ByteSpan page = bytes.subspan(at + kEntryHeaderSize, page_size);
    if (get_u32(bytes, at + 4) != crc_of(bytes.subspan(at, 4), page)) return std::nullopt;
    std::uint32_t number = get_u32(bytes, at);
    // Only pages inside the original file are saved; anything else is not
    // a journal this engine wrote.
    if ((static_cast<std::uint64_t>(number) + 1) * page_size > image.original_length) return std::nullopt;
    image.pages.emplace_back(number, std::vector<std::uint8_t>(page.begin(), page.end()));
  }
  return image;
}

JournalFile::JournalFile(const std::string& path, unsigned permissions) : path_(path) {
  // O_EXCL makes the creation itself the test for a rival, with no gap between looking and
  // creating. The mask drops execute and set-id bits.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(permissions & 0666));
  if (fd_ < 0 && errno == EEXIST)
    throw JetError("another program is changing \"" + path + "\" or left a change unfinished; nothing was written");
  if (fd_ < 0) throw JetError("cannot create the rollback journal \"" + path + "\": " + errno_text());
  // Between the creation and the lock, another process may have taken the
  // empty journal for one cut short and removed it.
  struct stat mine, named;
  // The lock may have to wait for an opener that got in first. Once it is held, a name that is
  // gone or leads to another inode means this descriptor holds a removed file, which would protect
  // nothing.
  if (::flock(fd_, LOCK_EX) != 0 || ::fstat(fd_, &mine) != 0 || ::stat(path.c_str(), &named) != 0 ||
      mine.st_ino != named.st_ino || mine.st_dev != named.st_dev) {
    ::close(fd_);
    throw JetError("another program opened the file while this change began; nothing was written");
  }
}

JournalFile::~JournalFile() { ::close(fd_); }

void JournalFile::write(ByteSpan bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as a failure too, otherwise the loop would spin without progress.
    if (n <= 0) throw JetError("cannot write the rollback journal \"" + path_ + "\": " + (n < 0 ? errno_text() : "nothing written"));
    done += static_cast<std::size_t>(n);
  }
}

void JournalFile::sync() {
  if (::fdatasync(fd_) != 0) throw JetError("cannot flush the rollback journal \"" + path_ + "\": " + errno_text());
  sync_folder(path_);
}

// Remove while the object still holds its lock: a LeftJournal waiting for it then finds a file
// without a name and reports none.
void JournalFile::remove(bool sync) { remove_journal(path_, sync); }

LeftJournal::LeftJournal(const std::string& path, bool exclusive, std::chrono::milliseconds wait) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    if (errno == ENOENT) return;
    throw JetError("cannot read the rollback journal \"" + path + "\": " + errno_text());
  }
  auto deadline = std::chrono::steady_clock::now() + wait;
  // flock has no timeout, so the lock is polled every 2 ms. The deadline is looked at after a
  // failed try, which means a wait of 0 still gets one attempt.
  while (::flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
      // The reason is built before close, which may change errno.
      std::string why = errno == EWOULDBLOCK ? "another program is in the middle of a change of the file" : errno_text();
      ::close(fd_);
      throw JetError("cannot take the rollback journal \"" + path + "\": " + why);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A change that ended while we waited removed its journal.
  struct stat st;
  // A link count of 0 means the open file has lost its name. Setting fd_ to -1 makes found() false
  // and keeps the destructor from closing twice.
  if (::fstat(fd_, &st) == 0 && st.st_nlink == 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

LeftJournal::~LeftJournal() {
  if (fd_ >= 0) ::close(fd_);
}

// Needs found() to be true, as pread on -1 fails and throws. Reading at explicit offsets leaves
// the descriptor's position alone, so a second call starts at the beginning again.
std::vector<std::uint8_t> LeftJournal::read() const {
  std::vector<std::uint8_t> out;
  std::uint8_t chunk[65536];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd_, chunk, sizeof chunk, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw JetError("cannot read the rollback journal \"" + path_ + "\": " + errno_text());
    if (n == 0) return out;
    out.insert(out.end(), chunk, chunk + n);
    at += n;
  }
}

// The folder is flushed so that a power failure cannot bring the name back, which would let an old
// journal undo later changes.
void LeftJournal::remove() { remove_journal(path_, true); }

std::optional<std::string> journal_refusal(const std::string& file) {
  std::string folder = folder_of(file);
  // Creating a name in a folder takes both write and search permission. Passing this test does not
  // promise that JournalFile will succeed.
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return "the folder \"" + folder + "\" is not writable, so no rollback journal can protect a change from a crash";
  return std::nullopt;
}

}  // namespace lh::jet
