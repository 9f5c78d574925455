#pragma once

#include <filesystem>
#include <string_view>

namespace lh {

// Replaces the content of a file so that every reader, and the file after a
// crash or power loss, sees either the old content or the whole new one:
// the bytes go to a temporary file beside it (named ".NAME.tmp-XXXXXX", so it
// is never taken for the file itself), are flushed to disk, and the temporary
// file is renamed over the original. The file keeps its permissions and,
// where allowed, its owner (a file that did not exist is created readable
// by its owner only); a symbolic link is followed and stays a link.
// Throws std::system_error naming the file on failure (the temporary file is
// removed and the original stays as it was).
void ReplaceFileContent(const std::filesystem::path& file, std::string_view content);

}  // namespace lh
