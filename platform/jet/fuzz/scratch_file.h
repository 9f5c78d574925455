#pragma once
// The fuzzer's input as a file in a folder of this process's own, rewritten
// for each input: a writer needs a real folder beside the file, where each
// change keeps its rollback journal.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/jet/rollback_journal.h"

namespace lh::jet {

class ScratchFile {
public:
  ScratchFile(const std::uint8_t* data, std::size_t size) {
    static const Folder folder;
    path_ = (folder.path / "input.mdb").string();
    std::filesystem::remove(journal_path_for(path_));  // one input's journal never meets the next
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    ok_ = static_cast<bool>(out);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

private:
  // Made at the first input, removed when the fuzzer exits.
  struct Folder {
    std::filesystem::path path = std::filesystem::temp_directory_path() / ("lh-jet-fuzz-" + std::to_string(::getpid()));
    Folder() { std::filesystem::create_directories(path); }
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  std::string path_;
  bool ok_ = false;
};

}  // namespace lh::jet
