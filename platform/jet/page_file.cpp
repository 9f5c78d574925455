/*
 * Reads and writes 4096-byte pages through one file descriptor and collects page edits in memory
 * until they are written together. A Transaction copies pages out of the PageFile into dirty_, and
 * commit() sorts them and hands them to write_change(), which saves the old bytes in a journal,
 * encodes copies, writes them and removes the journal. The "stored" functions handle bytes as the
 * file holds them, still encoded, so the journal and its playback need no key. Failures travel as
 * exceptions, and broken_ or abandoned_, once set, makes the object refuse further changes.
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

// The key is the XOR result in little-endian order: db_key 0x12345678 and page 1 give 0x12345679,
// so the bytes 79 56 34 12. Since RC4 is an XOR, the same call encodes and decodes.
void code_page(std::uint32_t db_key, std::uint32_t number, std::uint8_t* data) {
  std::uint32_t k = db_key ^ number;
  std::uint8_t key[4] = {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k >> 8),
                         static_cast<std::uint8_t>(k >> 16), static_cast<std::uint8_t>(k >> 24)};
  rc4_apply(key, std::span<std::uint8_t>(data, kPageSize));
}

// Whether page `number` lies wholly inside a file of `length` bytes.
bool inside(std::uint32_t number, std::uint64_t length) {
  // Widened before adding 1, so that page 0xFFFFFFFF does not wrap to 0. A partly present page
  // does not count: with 8191 bytes page 0 is inside, but page 1 needs 8192.
  return (static_cast<std::uint64_t>(number) + 1) * kPageSize <= length;
}
}  // namespace

PageFile::PageFile(const std::string& path, Mode mode) : path_(path), journal_path_(journal_path_for(path)) {
  int flags = O_CLOEXEC;
  if (mode == Mode::ReadOnly) flags |= O_RDONLY;
  else if (mode == Mode::ReadWrite) flags |= O_RDWR;
  else flags |= O_RDWR | O_CREAT | O_EXCL;
  // O_EXCL makes CreateNew fail on an existing path, so the journal unlinked further down cannot
  // belong to a file that was already here.
  fd_ = ::open(path.c_str(), flags, 0644);
  if (fd_ < 0) throw JetError("cannot open \"" + path + "\": " + errno_text());
  writable_ = mode != Mode::ReadOnly;
  // The destructor does not run when a constructor throws, so the descriptor has to be closed in
  // the catch block.
  try {
    // Must come before recovery, because journal_is_mine() compares the journal's owner with this
    // identity.
    identity_ = identity_of_open(fd_, path);
    if (mode == Mode::ReadWrite) {
      recover();
    } else if (mode == Mode::CreateNew) {
      // The file did not exist: a journal of its name is left by a removed
      // file, and would put that file's pages into this one. One that
      // cannot be removed stops the next open with the reason.
      ::unlink(journal_path_.c_str());
    } else {
      LeftJournal left(journal_path_, false, other_change_wait);
      auto image = left.found() ? decode_journal(left.read(), kPageSize) : std::nullopt;
      if (image && journal_is_mine(*image)) {
        // Having this value is what switches reads and page_count() to the restored view, even if
        // the journal holds no pages.
        restored_length_ = image->original_length;
        for (auto& [n, stored] : image->pages) restored_[n] = std::move(stored);
      }
    }
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

PageFile::~PageFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> PageFile::state_refusal() const {
  if (!writable_) return "the file \"" + path_ + "\" is open read-only";
  if (broken_) return *broken_;
  if (abandoned_) return "the file \"" + path_ + "\" was abandoned in the middle of a change";
  return std::nullopt;
}

std::optional<std::string> PageFile::write_refusal() const {
  if (auto why = state_refusal()) return why;
  return journal_refusal(path_);
}

std::uint64_t PageFile::length() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) throw JetError("cannot stat \"" + path_ + "\": " + errno_text());
  return static_cast<std::uint64_t>(st.st_size);
}

// A partial page at the end is dropped by the division: 10000 bytes give 2 pages.
std::uint32_t PageFile::page_count() const {
  return static_cast<std::uint32_t>(restored_length_.value_or(length()) / kPageSize);
}

void PageFile::read_stored(std::uint32_t number, std::uint8_t* out) const {
  if (restored_length_) {
    auto it = restored_.find(number);
    if (it != restored_.end()) {
      std::memcpy(out, it->second.data(), kPageSize);
      return;
    }
    // The unfinished change may have made the file longer, so pages past the restored length are
    // refused although the file may hold bytes there.
    if (!inside(number, *restored_length_))
      throw JetError("damaged file: page " + std::to_string(number) + " lies beyond the end of \"" + path_ + "\"");
  }
  off_t off = static_cast<off_t>(number) * static_cast<off_t>(kPageSize);
  std::size_t done = 0;
  // pread may return fewer bytes than asked or be interrupted by a signal, so it is repeated from
  // where it stopped. A return of 0 means the end of the file.
  while (done < kPageSize) {
    ssize_t n = ::pread(fd_, out + done, kPageSize - done, off + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw JetError("cannot read page " + std::to_string(number) + " of \"" + path_ + "\": " + errno_text());
    }
    if (n == 0)
      throw JetError("damaged file: page " + std::to_string(number) + " lies beyond the end of \"" + path_ + "\"");
    done += static_cast<std::size_t>(n);
  }
}

void PageFile::read_into(std::uint32_t number, std::uint8_t* out) const {
  read_stored(number, out);
  if (db_key_ != 0 && number != 0) code_page(db_key_, number, out);
}

Page PageFile::read(std::uint32_t number) const {
  Page p(kPageSize);
  read_into(number, p.data());
  return p;
}

// Takes bytes that are already encoded. Writing past the end makes the file longer, which is how
// new pages are added.
void PageFile::write_stored(std::uint32_t number, const std::uint8_t* data) {
  off_t off = static_cast<off_t>(number) * static_cast<off_t>(kPageSize);
  std::size_t done = 0;
  while (done < kPageSize) {
    ssize_t n = ::pwrite(fd_, data + done, kPageSize - done, off + static_cast<off_t>(done));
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

void PageFile::step(IoStep s, std::uint32_t page) {
  if (!observer_) return;
  IoFault fault = observer_(s, page);
  if (fault == IoFault::Fail) throw JetError("cannot write \"" + path_ + "\": a failure injected by a test");
  if (fault == IoFault::Crash) {
    // Set before the throw, so that the catch block in write_change() skips the undo and leaves
    // file and journal as they are.
    abandoned_ = true;
    throw SimulatedCrash{};
  }
}

// Cutting the file to its old length removes appended pages: from 16 pages back to an original
// 57344 bytes leaves 14. Running it twice gives the same result, so an interrupted playback can
// start again as long as the journal remains.
void PageFile::play_back(const JournalImage& image, bool durable) {
  for (const auto& [n, stored] : image.pages) write_stored(n, stored.data());
  if (::ftruncate(fd_, static_cast<off_t>(image.original_length)) != 0)
    throw JetError("cannot restore the length of \"" + path_ + "\": " + errno_text());
  if (durable) sync();
}

// A journal of version 1 does not say which file it was made for. It is
// played back as before: the change it belongs to surely left the file
// torn, while a file put in place over such a journal is the rarer case.
bool PageFile::journal_is_mine(const JournalImage& image) const {
  return !image.owner || same_file(*image.owner, identity_);
}

void PageFile::recover() {
  LeftJournal left(journal_path_, true, other_change_wait);
  if (!left.found()) return;
  auto image = decode_journal(left.read(), kPageSize);
  if (image && journal_is_mine(*image)) {
    play_back(*image, true);
  } else if (image) {
    // Made for another file of this name. When that is the file there now
    // (this one was replaced while open), its own next open plays it back.
    auto there = identity_at(path_);
    if (there && same_file(*image->owner, *there)) return;
  }
  // Reached only after playback has succeeded or the journal proved of no use here. If play_back()
  // throws, the journal stays for another attempt.
  left.remove();
}

// Runs while another exception is being handled, so its own failure is kept in broken_ instead of
// thrown. `journal` is null when the change only added pages; the image then has no pages and only
// the length is restored.
void PageFile::undo(const JournalImage& image, JournalFile* journal, bool durable) noexcept {
  try {
    play_back(image, durable);
    if (journal) journal->remove(durable);
  } catch (const std::exception& e) {
    broken_ = std::string("a failed change of \"") + path_ + "\" could not be undone (" + e.what() +
              "); it is undone when the file is opened again";
  }
}

JournalImage PageFile::originals(const std::vector<std::pair<std::uint32_t, const Page*>>& pages) const {
  JournalImage image{length(), {}, identity_};
  for (const auto& [n, page] : pages) {
    // Pages past the end have no old content; restoring the length removes them.
    if (!inside(n, image.original_length)) continue;
    image.pages.emplace_back(n, std::vector<std::uint8_t>(kPageSize));
    read_stored(n, image.pages.back().second.data());
  }
  return image;
}

void PageFile::write_change(const std::vector<std::pair<std::uint32_t, const Page*>>& pages, bool durable) {
  if (auto why = state_refusal()) throw JetError(*why);
  if (pages.empty()) return;
  JournalImage image{length(), {}, identity_};
  // A change that only appends takes no journal, since cutting the file to the length taken above
  // undoes it.
  bool overwrites =
      std::any_of(pages.begin(), pages.end(), [&](const auto& p) { return inside(p.first, image.original_length); });
  // Held from its creation to its removal, through an undo too.
  std::optional<JournalFile> journal;
  bool touched = false;
  try {
    if (overwrites) {
      step(IoStep::JournalWrite, 0);
      if (::access(journal_path_.c_str(), F_OK) == 0) {
        // Another process's change: wait for it to end, or undo it if its
        // process died; this change was made from pages it may have been
        // writing, so it is refused.
        recover();
        throw JetError("another program changed \"" + path_ + "\" at the same time; nothing of this change was written");
      }
      struct stat st;
      if (::fstat(fd_, &st) != 0) throw JetError("cannot stat \"" + path_ + "\": " + errno_text());
      journal.emplace(journal_path_, st.st_mode);
      // Taken again under the journal's lock: no other change can be under
      // way now, so these are the pages as the file holds them.
      image = originals(pages);
      journal->write(encode_journal(image, kPageSize));
      if (durable) {
        step(IoStep::JournalSync, 0);
        // The old pages must reach stable storage before the first one is overwritten, or a power
        // failure could leave a torn page with no copy to restore.
        journal->sync();
      }
    }
    // Encoding works on a copy, so the caller's pages stay readable.
    Page coded(kPageSize);
    for (const auto& [n, page] : pages) {
      step(IoStep::PageWrite, n);
      std::memcpy(coded.data(), page->data(), kPageSize);
      if (db_key_ != 0 && n != 0) code_page(db_key_, n, coded.data());
      // Set before the write, because a write that fails halfway has already changed the file.
      touched = true;
      write_stored(n, coded.data());
    }
    if (durable) {
      step(IoStep::FileSync, 0);
      // Must precede the journal's removal: once the journal is gone, nothing can restore pages
      // that were not flushed.
      sync();
    }
    if (journal) {
      step(IoStep::JournalRemove, 0);
      journal->remove(durable);
    }
  } catch (...) {
    if (abandoned_) throw;
    if (touched) {
      undo(image, journal ? &*journal : nullptr, durable);
    } else if (journal) {
      // The file is as it was; a journal left over would only restore that.
      try {
        journal->remove(durable);
      } catch (const JetError&) {
      }
    }
    throw;
  }
}

Transaction::Transaction(PageFile& file) : file_(file), base_count_(file.page_count()) {}

// Edited and allocated pages come from dirty_, so an operation sees its own changes. Allocated
// pages are all there, so checking against base_count_ is enough for the rest.
Page Transaction::read(std::uint32_t number) const {
  auto it = dirty_.find(number);
  if (it != dirty_.end()) return it->second;
  if (number >= base_count_) throw JetError("damaged file: page " + std::to_string(number) + " does not exist");
  return file_.read(number);
}

std::uint32_t Transaction::page_count() const { return base_count_ + allocated_; }

// The reference stays valid while other pages are edited, as map insertions move no elements, but
// ends at a successful commit(). order_ records a page once, at its first edit.
Page& Transaction::edit(std::uint32_t number) {
  auto it = dirty_.find(number);
  if (it != dirty_.end()) return it->second;
  if (number >= base_count_ + allocated_) throw JetError("page " + std::to_string(number) + " does not exist");
  order_.push_back(number);
  return dirty_.emplace(number, file_.read(number)).first->second;
}

Page& Transaction::edit_last(std::uint32_t number) {
  if (std::find(last_.begin(), last_.end(), number) == last_.end()) last_.push_back(number);
  return edit(number);
}

std::uint32_t Transaction::allocate() {
  std::uint32_t n = base_count_ + allocated_++;
  // Page numbers stop at 524287, as 2^19 pages of 4096 bytes make 2 GiB.
  if (n >= (1u << 19)) throw JetError("database would exceed the 2 GiB limit of Jet 4");
  order_.push_back(n);
  dirty_.emplace(n, Page(kPageSize, 0));
  return n;
}

// Each changed page lands in exactly one of four groups. With base_count_ 14, order_ 5, 14, 1, 9
// and last_ 5, the sequence is 14, 1, 9, 5. New pages and page 1 keep their early place even if
// edit_last() was called for them.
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
  std::vector<std::pair<std::uint32_t, const Page*>> pages;
  for (std::uint32_t n : sequence) pages.emplace_back(n, &dirty_.at(n));
  file_.write_change(pages, sync);
  // Reached only if the write succeeded; after an exception the edits are still held. The pointers
  // in `pages` refer into dirty_, so it must not be cleared sooner.
  dirty_.clear();
  order_.clear();
  last_.clear();
  // Counted again because the file may have grown: pages just added are no longer new to the next
  // change.
  base_count_ = file_.page_count();
  allocated_ = 0;
  reuse_search_start_ = 0;
}

}  // namespace lh::jet
