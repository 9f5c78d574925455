/*
 * Moves 4096-byte pages between a file and memory by page number, and buffers a transaction's
 * changes until commit. Encoding happens at the edge of the file: read_into decodes once the whole
 * page has arrived and write encodes a private copy, so buffers in memory hold plain pages. A
 * Transaction answers reads from its own changed pages first and from the file otherwise. Its
 * pages reach the file in commit, which then takes its new base count from the file's length.
 */
#include "platform/jet/page_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/jet/jet_error.h"
#include "platform/jet/rc4.h"

namespace lh::jet {

namespace {
std::string errno_text() { return std::strerror(errno); }

// The four key bytes are the XOR result, lowest byte first: key 0x01020304 on page 5 gives
// 0x01020301, so RC4 gets 01 03 02 01. Each page thus has its own keystream, and a page must be
// decoded under the number it was written with.
void code_page(std::uint32_t db_key, std::uint32_t number, std::uint8_t* data) {
  std::uint32_t k = db_key ^ number;
  std::uint8_t key[4] = {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k >> 8),
                         static_cast<std::uint8_t>(k >> 16), static_cast<std::uint8_t>(k >> 24)};
  rc4_apply(key, std::span<std::uint8_t>(data, kPageSize));
}
}  // namespace

PageFile::PageFile(const std::string& path, Mode mode) : path_(path) {
  int flags = O_CLOEXEC;
  if (mode == Mode::ReadOnly) flags |= O_RDONLY;
  else if (mode == Mode::ReadWrite) flags |= O_RDWR;
  else flags |= O_RDWR | O_CREAT | O_EXCL;
  // O_EXCL makes CreateNew fail on an existing path, so a database already there is not
  // overwritten.
  fd_ = ::open(path.c_str(), flags, 0644);
  if (fd_ < 0) throw JetError("cannot open \"" + path + "\": " + errno_text());
  writable_ = mode != Mode::ReadOnly;
}

PageFile::~PageFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::uint32_t PageFile::page_count() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) throw JetError("cannot stat \"" + path_ + "\": " + errno_text());
  // The division drops an incomplete page at the end: 10000 bytes count as 2 pages.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(st.st_size) / kPageSize);
}

void PageFile::read_into(std::uint32_t number, std::uint8_t* out) const {
  off_t off = static_cast<off_t>(number) * static_cast<off_t>(kPageSize);
  std::size_t done = 0;
  // pread may deliver part of a page, so the loop resumes after the bytes already received.
  while (done < kPageSize) {
    ssize_t n = ::pread(fd_, out + done, kPageSize - done, off + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw JetError("cannot read page " + std::to_string(number) + " of \"" + path_ + "\": " + errno_text());
    }
    // End of file before 4096 bytes is an error, even if part of the page was there.
    if (n == 0)
      throw JetError("damaged file: page " + std::to_string(number) + " lies beyond the end of \"" + path_ + "\"");
    done += static_cast<std::size_t>(n);
  }
  if (db_key_ != 0 && number != 0) code_page(db_key_, number, out);
}

Page PageFile::read(std::uint32_t number) const {
  Page p(kPageSize);
  read_into(number, p.data());
  return p;
}

void PageFile::write(std::uint32_t number, const Page& page) {
  if (!writable_) throw JetError("\"" + path_ + "\" is open read-only");
  // The observer runs before a byte of this page is written, so an exception from it leaves the
  // page as it was.
  if (observer_) observer_(number);
  Page coded = page;
  if (db_key_ != 0 && number != 0) code_page(db_key_, number, coded.data());
  off_t off = static_cast<off_t>(number) * static_cast<off_t>(kPageSize);
  std::size_t done = 0;
  while (done < kPageSize) {
    ssize_t n = ::pwrite(fd_, coded.data() + done, kPageSize - done, off + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw JetError("cannot write page " + std::to_string(number) + " of \"" + path_ + "\": " + errno_text());
    }
    done += static_cast<std::size_t>(n);
  }
}

void PageFile::sync() {
  if (::fdatasync(fd_) != 0) throw JetError("cannot flush \"" + path_ + "\": " + errno_text());
}

Transaction::Transaction(PageFile& file) : file_(file), base_count_(file.page_count()) {}

// Pages allocated here are already in dirty_, so the check against base_count_ concerns only pages
// that must come from the file.
Page Transaction::read(std::uint32_t number) const {
  auto it = dirty_.find(number);
  if (it != dirty_.end()) return it->second;
  if (number >= base_count_) throw JetError("damaged file: page " + std::to_string(number) + " does not exist");
  return file_.read(number);
}

std::uint32_t Transaction::page_count() const { return base_count_ + allocated_; }

Page& Transaction::edit(std::uint32_t number) {
  auto it = dirty_.find(number);
  if (it != dirty_.end()) return it->second;
  if (number >= base_count_ + allocated_) throw JetError("page " + std::to_string(number) + " does not exist");
  order_.push_back(number);
  // The reference stays valid while other pages are edited, because map nodes do not move; commit
  // clears the map and ends its life.
  return dirty_.emplace(number, file_.read(number)).first->second;
}

Page& Transaction::edit_last(std::uint32_t number) {
  // The page also enters order_ through edit, so commit has to filter it out of the ordinary
  // pages.
  if (std::find(last_.begin(), last_.end(), number) == last_.end()) last_.push_back(number);
  return edit(number);
}

std::uint32_t Transaction::allocate() {
  std::uint32_t n = base_count_ + allocated_++;
  // 2^19 pages of 4096 bytes are 2 GiB, so the highest page number allowed is 524287.
  if (n >= (1u << 19)) throw JetError("database would exceed the 2 GiB limit of Jet 4");
  order_.push_back(n);
  dirty_.emplace(n, Page(kPageSize, 0));
  return n;
}

// With 10 pages in the file, edits of 5 and 1, edit_last of 3 and a new page 10, the write order
// is 10, 1, 5, 3. Each page goes out once, and new pages go in ascending order, so the file grows
// without gaps.
void Transaction::commit(bool sync) {
  std::vector<std::uint32_t> sequence;
  auto deferred = [&](std::uint32_t n) { return std::find(last_.begin(), last_.end(), n) != last_.end(); };
  for (std::uint32_t n : order_)
    if (is_new(n)) sequence.push_back(n);
  for (std::uint32_t n : order_)
    if (n == 1 && !is_new(n)) sequence.push_back(n);
  for (std::uint32_t n : order_)
    if (!is_new(n) && n != 1 && !deferred(n)) sequence.push_back(n);
  for (std::uint32_t n : last_)
    if (!is_new(n) && n != 1) sequence.push_back(n);
  for (std::uint32_t n : sequence) file_.write(n, dirty_.at(n));
  if (sync && !sequence.empty()) file_.sync();
  dirty_.clear();
  order_.clear();
  last_.clear();
  base_count_ = file_.page_count();
  allocated_ = 0;
}

}  // namespace lh::jet
