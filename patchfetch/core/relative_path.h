#pragma once
// Paths that a manifest names ("MC", "RarFile"): relative to the program
// folder, folders separated by "\". They come from the server, so every one is
// checked before anything is fetched or written under it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lh::patchfetch {

// Why a manifest path is refused, or nullopt when it is a plain relative path
// of a file inside the program folder. Refused: absolute paths, drive letters
// and other colons, "." and ".." segments, empty segments, control characters,
// "/" used as a separator, and the upgrader's own working files (the staging
// folder, the manifests, the settings, its programs), in any letter case.
std::optional<std::string> refuse_reason(std::string_view manifest_path);

// Whether a name in the program folder is one of the upgrader's own files
// (its programs, settings, manifests, journal), in any letter case.
bool is_upgrader_file(std::string_view name);

// "a\b\c.dll" -> "a/b/c.dll" (call only for paths refuse_reason accepts).
std::filesystem::path to_local(std::string_view manifest_path);

// The folder part with "/" separators ("a\b\c.dll" -> "a/b"; "c.dll" -> "").
std::string remote_folder(std::string_view manifest_path);

// The file-name part ("a\b\c.dll" -> "c.dll").
std::string file_name_part(std::string_view manifest_path);

// Whether the extension is ".rar" in any letter case.
bool is_rar_name(std::string_view manifest_path);

}  // namespace lh::patchfetch
