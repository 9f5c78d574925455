#pragma once
// The rollback journal that makes a change of a Jet file atomic against a
// crash. Before a change overwrites pages of the file, their original bytes
// (as stored, still RC4-coded where the file is) and the file's original
// length go into FILE-journal beside it, which is flushed before the first
// overwrite. Once the change itself is flushed the journal is removed. A
// journal still there at the next open belongs to a change that did not
// finish; putting its pages back and cutting the file to its length undoes
// that change.
//
// A journal names the file it was made for. A file renamed over that one,
// or linked in its place once it was removed, is no part of the change, so
// a journal of another file is never played back: it is stale, and an open
// that may write removes it.
//
// Layout (little-endian): a 56-byte header — "LHJETRBJ", version (2), page
// size, the original length (8 bytes), the number of pages, the identity of
// the file (device, inode number, birth time in nanoseconds or 0, 8 bytes
// each), the CRC-32 of the 52 bytes before it — then per page its number,
// the CRC-32 of its number and bytes, and its bytes. A journal whose
// checksums or length do not add up was cut short while it was written: the
// file was not touched yet, so it is not played back. Version 1 had a
// 32-byte header without the identity, its CRC-32 covering the first 28.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/jet/bytes.h"

namespace lh::jet {

// Which file a journal was made for. Inode numbers are given out again once
// a file is removed; the birth time (0 where the file system keeps none)
// tells the new file from the removed one.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t birth_ns = 0;
};
bool same_file(const FileIdentity& a, const FileIdentity& b);
FileIdentity identity_of_open(int fd, const std::string& path);
// nullopt when no file is there.
std::optional<FileIdentity> identity_at(const std::string& path);

struct JournalImage {
  std::uint64_t original_length = 0;
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> pages;  // number, stored bytes
  // nullopt for a journal of version 1, which does not say.
  std::optional<FileIdentity> owner;
};

std::string journal_path_for(const std::string& file);

// The image must name its owner.
std::vector<std::uint8_t> encode_journal(const JournalImage& image, std::size_t page_size);
// nullopt for anything but a whole journal of pages of `page_size`.
std::optional<JournalImage> decode_journal(ByteSpan bytes, std::size_t page_size);

// A change holds its journal locked (flock) from its creation to its
// removal. Another process that finds a journal waits for that lock: a
// journal nobody holds belongs to a change whose process died, one held is
// a change under way, which is never played back over it.

// The journal of a change under way: created (it must not exist yet) with
// the permissions of the file it protects, since whoever opens that file
// next plays it back. The lock ends with the object; the journal stays
// unless removed.
class JournalFile {
public:
  JournalFile(const std::string& path, unsigned permissions);
  ~JournalFile();
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;
  void write(ByteSpan bytes);
  // Flushes the journal and its folder, which holds its name.
  void sync();
  void remove(bool sync);

private:
  std::string path_;
  int fd_ = -1;
};

// A journal found beside a file, taken once no change under way holds it
// (shared for reading, exclusive for playing it back), waiting at most
// `wait` before it refuses with the reason.
class LeftJournal {
public:
  LeftJournal(const std::string& path, bool exclusive, std::chrono::milliseconds wait);
  ~LeftJournal();
  LeftJournal(const LeftJournal&) = delete;
  LeftJournal& operator=(const LeftJournal&) = delete;
  // Whether one is there: false also when its change ended while we waited.
  bool found() const { return fd_ >= 0; }
  std::vector<std::uint8_t> read() const;
  void remove();

private:
  std::string path_;
  int fd_ = -1;
};

// Why no journal can be made beside `file` (its folder is not writable),
// or nullopt.
std::optional<std::string> journal_refusal(const std::string& file);

}  // namespace lh::jet
