#pragma once
// Page-level access to a Jet file and the write transaction.
//
// The file is opened without any lock ("deny none"): other programs may
// read it at the same time. A Transaction collects every page an operation
// changes; its commit is one change of the file, atomic against a crash
// through a rollback journal beside it (rollback_journal.h): after a crash
// at any point, the next open by this engine finds the change wholly made
// or wholly undone. The pages are written in a fixed order (see commit())
// so that readers that know no journal find at worst pages nothing
// references yet, a row count one behind, or stale index pages, which they
// do not read.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/jet/bytes.h"
#include "platform/jet/rollback_journal.h"

namespace lh::jet {

constexpr std::size_t kPageSize = 4096;
using Page = std::vector<std::uint8_t>;

enum class PageType : std::uint8_t {
  Header = 0x00,
  Data = 0x01,
  TableDef = 0x02,
  IndexNode = 0x03,
  IndexLeaf = 0x04,
  UsageBitmap = 0x05,
};

class PageReader {
public:
  virtual ~PageReader() = default;
  virtual Page read(std::uint32_t number) const = 0;
  virtual std::uint32_t page_count() const = 0;
};

// The steps of writing one change, in order, as the test seam sees them,
// and what the seam makes of one: nothing, a failure as of a full disk (the
// change is undone, JetError thrown), or the death of the process.
enum class IoStep { JournalWrite, JournalSync, PageWrite, FileSync, JournalRemove };
enum class IoFault { None, Fail, Crash };
// Thrown by a simulated death: nothing more is written or undone, and the
// file takes no more changes, as if its process had been killed.
struct SimulatedCrash {};

class PageFile : public PageReader {
public:
  enum class Mode { ReadOnly, ReadWrite, CreateNew };
  // A rollback journal left beside the file by a change that did not finish
  // is played back at once (ReadWrite), or read into memory so the file
  // reads as it was before that change (ReadOnly). One cut short while it
  // was written is discarded: the file had not been touched yet. So is one
  // made for another file of this name, removed or replaced since (ReadOnly
  // leaves it in place and reads the file as it is). CreateNew removes one
  // left by a removed file of the same name.
  PageFile(const std::string& path, Mode mode);
  ~PageFile() override;
  PageFile(const PageFile&) = delete;
  PageFile& operator=(const PageFile&) = delete;

  Page read(std::uint32_t number) const override;
  void read_into(std::uint32_t number, std::uint8_t* out) const;
  std::uint32_t page_count() const override;
  bool writable() const { return writable_; }
  const std::string& path() const { return path_; }
  // Why no change can be written: the file is open read-only, its folder
  // takes no journal, or an earlier failure could not be undone.
  std::optional<std::string> write_refusal() const;
  // Whether this read-only view shows the file as a journal left beside it
  // restores it.
  bool read_through_journal() const { return restored_length_.has_value(); }

  // Pages other than 0 are RC4-encoded with (key XOR page number) when the
  // header's database key is not zero.
  void set_database_key(std::uint32_t key) { db_key_ = key; }

  // Writes one change: `pages` in this order. Every page that exists in the
  // file is saved in the journal first; the journal is removed once the
  // pages are written (`durable`: each step flushed to stable storage).
  // A failure undoes what was written and rethrows.
  // Without `durable` a change is still atomic against a killed process, not
  // against a power failure until the next sync().
  void write_change(const std::vector<std::pair<std::uint32_t, const Page*>>& pages, bool durable);
  void sync();

  // How long an open or a change waits for a change that another process
  // is making to end before it refuses with the reason.
  static inline std::chrono::milliseconds other_change_wait{10000};

  // Test seam, asked before each step of write_change.
  void set_io_observer(std::function<IoFault(IoStep, std::uint32_t page)> observer) { observer_ = std::move(observer); }

private:
  std::optional<std::string> state_refusal() const;
  void step(IoStep s, std::uint32_t page);
  std::uint64_t length() const;
  void read_stored(std::uint32_t number, std::uint8_t* out) const;
  void write_stored(std::uint32_t number, const std::uint8_t* data);
  JournalImage originals(const std::vector<std::pair<std::uint32_t, const Page*>>& pages) const;
  void play_back(const JournalImage& image, bool durable);
  bool journal_is_mine(const JournalImage& image) const;
  void recover();
  void undo(const JournalImage& image, JournalFile* journal, bool durable) noexcept;

  std::string path_;
  std::string journal_path_;
  int fd_ = -1;
  FileIdentity identity_;
  bool writable_ = false;
  bool abandoned_ = false;
  std::optional<std::string> broken_;
  std::uint32_t db_key_ = 0;
  // A read-only view through a journal: its pages, and the length it gives.
  std::map<std::uint32_t, std::vector<std::uint8_t>> restored_;
  std::optional<std::uint64_t> restored_length_;
  std::function<IoFault(IoStep, std::uint32_t)> observer_;
};

class Transaction : public PageReader {
public:
  explicit Transaction(PageFile& file);
  Page read(std::uint32_t number) const override;
  std::uint32_t page_count() const override;

  // A page to change; it is written on commit.
  Page& edit(std::uint32_t number);
  // A page to change that is written after every other page: the table
  // definition, whose row count confirms the change.
  Page& edit_last(std::uint32_t number);
  // A new zeroed page at the end of the file.
  std::uint32_t allocate();
  bool is_new(std::uint32_t number) const { return number >= base_count_; }
  // A page as the file held it when the transaction began.
  Page committed(std::uint32_t number) const { return file_.read(number); }
  std::uint32_t base_count() const { return base_count_; }
  // Where the search for a free page to reuse resumes (see usage_map.cpp):
  // no page below it is both free in the committed global map and still
  // free in this change. Back to 0 when a commit makes a new committed map.
  std::uint32_t reuse_search_start() const { return reuse_search_start_; }
  void set_reuse_search_start(std::uint32_t page) { reuse_search_start_ = page; }

  // One change of the file (PageFile::write_change), its pages written in
  // the order that readers without the journal take best: new pages
  // (content nobody references yet), then the global usage map (page 1, so
  // a page is never marked free while in use), then the other changed pages
  // in the order the operation first touched them (a moved row's new copy
  // before the pointer to it: such a reader may see both copies for a
  // moment, never neither), then the table definitions.
  void commit(bool sync);

private:
  PageFile& file_;
  std::uint32_t base_count_;
  std::uint32_t allocated_ = 0;
  std::uint32_t reuse_search_start_ = 0;
  std::map<std::uint32_t, Page> dirty_;
  std::vector<std::uint32_t> order_;
  std::vector<std::uint32_t> last_;
};

}  // namespace lh::jet
