#pragma once

#include <filesystem>

namespace lh {

// Turns a packed project file (the bytes 0x01 0x03, then a scrambled packed
// stream, see packed_stream.h) into its plain database on disk. A missing
// path, a folder, or a file that starts with any other two bytes is left
// alone. The file is replaced atomically (ReplaceFileContent), so a crash or
// a full disk leaves either the packed or the whole unpacked file. Throws
// std::system_error when the file cannot be read or replaced and
// PackedStreamError when its packed stream is damaged; either way the file
// stays byte for byte as it was.
void UnpackProjectFile(const std::filesystem::path& file);

}  // namespace lh
