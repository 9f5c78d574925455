#pragma once
// Page-level access to a Jet file and the write transaction.
//
// The file is opened without any lock ("deny none"): other programs may
// read it at the same time. A Transaction collects every page an operation
// changes and writes them in one fixed order on commit (see commit()), so a
// process that dies between two page writes leaves a file that readers
// still take as consistent.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/jet/bytes.h"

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

class PageFile : public PageReader {
public:
  enum class Mode { ReadOnly, ReadWrite, CreateNew };
  PageFile(const std::string& path, Mode mode);
  ~PageFile() override;
  PageFile(const PageFile&) = delete;
  PageFile& operator=(const PageFile&) = delete;

  Page read(std::uint32_t number) const override;
  void read_into(std::uint32_t number, std::uint8_t* out) const;
  std::uint32_t page_count() const override;
  bool writable() const { return writable_; }
  const std::string& path() const { return path_; }

  // Pages other than 0 are RC4-encoded with (key XOR page number) when the
  // header's database key is not zero.
  void set_database_key(std::uint32_t key) { db_key_ = key; }
  void write(std::uint32_t number, const Page& page);
  void sync();

  // Called before each page write. An exception from it stops the
  // transaction at that point, as if the process had died between two
  // writes; the crash-consistency tests rely on it.
  void set_write_observer(std::function<void(std::uint32_t page)> observer) { observer_ = std::move(observer); }

private:
  std::string path_;
  int fd_ = -1;
  bool writable_ = false;
  std::uint32_t db_key_ = 0;
  std::function<void(std::uint32_t)> observer_;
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

  // Write order: new pages (content nobody references yet), then the global
  // usage map (page 1, so a page is never marked free while in use), then
  // the other changed pages in the order the operation first touched them,
  // then the table definitions.
  void commit(bool sync);

private:
  PageFile& file_;
  std::uint32_t base_count_;
  std::uint32_t allocated_ = 0;
  std::map<std::uint32_t, Page> dirty_;
  std::vector<std::uint32_t> order_;
  std::vector<std::uint32_t> last_;
};

}  // namespace lh::jet
