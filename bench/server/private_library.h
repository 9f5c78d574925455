#pragma once
// A private installation of ledgerhub for a benchmark: a copy of the library
// in a folder of the benchmark's own, registered in a registry file there,
// so files "beside the library" are the benchmark's.
#include <filesystem>

namespace lh::bench {

// Copies `library` into `folder`, points the class registry at a file there
// and registers the copy; throws when registration fails.
void RegisterPrivateLibrary(const std::filesystem::path& library, const std::filesystem::path& folder);

}  // namespace lh::bench
