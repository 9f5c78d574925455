#pragma once
// MD5 digests of whole files, as the upgrader compares installed files with
// its manifest.

#include <filesystem>
#include <string>

#include "common/md5.h"

namespace lh {

// Digest of the file's content. Throws std::system_error, naming the file,
// when it cannot be opened or read.
Md5Digest Md5OfFile(const std::filesystem::path& file);

// The upgrader's file digest: 32 lower-case hex digits of the content. A file
// that cannot be opened or read (missing, a folder, no permission) yields the
// digest of no bytes, which never matches a manifest entry of a real file, so
// the caller fetches it again.
std::string FileMd5Hex(const std::filesystem::path& file);

}  // namespace lh
