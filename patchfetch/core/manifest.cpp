/*
 * Turns manifest bytes into checked entries and writes manifests back out. Input is first brought
 * to UTF-8, then parsed as XML, and each entry ends up either among the usable ones or among the
 * refused ones with a reason. A fault in the document as a whole throws ManifestError, while a
 * fault in an entry only moves it to the refused ones. The merge for the local copy edits the
 * server's document in place, so it goes through the same conversion and parsing.
 */
#include "patchfetch/core/manifest.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <unordered_map>

#include "patchfetch/core/relative_path.h"
#include "patchfetch/core/release_state.h"
#include "platform/text/encoding.h"

namespace lh::patchfetch {
namespace {

bool is_valid_utf8(std::string_view s) {
  try {
    text::utf8_to_utf16(s);
    return true;
  } catch (const text::EncodingError&) {
    return false;
  }
}

// Looks at the XML declaration alone, so a GB name later in the document has no effect. The
// lower-casing lets encoding="GB2312" match; text that does not start with "<?xml" counts as
// undeclared.
bool declares_gb_encoding(std::string_view bytes) {
  auto end = bytes.find("?>");
  if (bytes.substr(0, 5) != "<?xml" || end == std::string_view::npos) return false;
  std::string decl(bytes.substr(0, end));
  std::transform(decl.begin(), decl.end(), decl.begin(), [](unsigned char c) { return std::tolower(c); });
  return decl.find("gb2312") != std::string::npos || decl.find("gbk") != std::string::npos ||
         decl.find("gb18030") != std::string::npos;
}

// Manifests written on Chinese Windows carry GBK names; everything past this
// point works in UTF-8, the file system's encoding.
std::string to_utf8(std::string_view bytes) {
  // The declaration is asked first because some GBK byte pairs also form valid UTF-8 and would
  // otherwise be taken over as wrong characters.
  if (!declares_gb_encoding(bytes) && is_valid_utf8(bytes)) return std::string(bytes);
  try {
    return text::cp936_to_utf8(bytes);
  } catch (const text::EncodingError& e) {
    throw ManifestError("the manifest is neither UTF-8 nor GBK text (offset " + std::to_string(e.offset()) + ")");
  }
}

pugi::xml_node files_of(const pugi::xml_document& doc) {
  pugi::xml_node root = doc.document_element();
  if (!root) throw ManifestError("the manifest has no root element");
  pugi::xml_node files = root.child("FILES");
  if (!files) throw ManifestError("the manifest has no FILES element");
  return files;
}

void load_document(pugi::xml_document& doc, const std::string& utf8) {
  // Line breaks written literally into "WJRemark" stay line breaks.
  constexpr unsigned flags = pugi::parse_default & ~pugi::parse_wconv_attribute;
  // The encoding is passed explicitly since the text was converted already, whatever its
  // declaration says.
  pugi::xml_parse_result result = doc.load_buffer(utf8.data(), utf8.size(), flags, pugi::encoding_utf8);
  if (!result) throw ManifestError(std::string("the manifest is not XML: ") + result.description() +
                                   " at offset " + std::to_string(result.offset));
}

std::optional<std::uint64_t> release_of(pugi::xml_node root) {
  pugi::xml_attribute attribute = root.attribute("Release");
  if (!attribute) return std::nullopt;
  const std::string_view text = attribute.value();
  auto release = parse_release(text);
  // A Release that is present but unreadable, even an empty one, must not pass for a manifest
  // without a release.
  if (!release) throw ManifestError("the manifest's Release \"" + std::string(text) + "\" is not a decimal number");
  return release;
}

}  // namespace

bool is_md5_hex(std::string_view text) {
  // The unsigned char parameter matters: isxdigit is undefined for the negative values a plain
  // char can hold.
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

const ManifestEntry* Manifest::find(std::string_view mc) const {
  for (const auto& entry : entries)
    if (entry.mc == mc) return &entry;
  return nullptr;
}

Manifest parse_manifest(std::string_view bytes, bool files_required) {
  pugi::xml_document doc;
  load_document(doc, to_utf8(bytes));
  if (!doc.document_element()) throw ManifestError("the manifest has no root element");
  Manifest manifest;
  manifest.remark = doc.document_element().attribute("WJRemark").value();
  manifest.release = release_of(doc.document_element());
  if (!files_required && !doc.document_element().child("FILES")) return manifest;
  pugi::xml_node files = files_of(doc);

  std::vector<ManifestEntry> candidates;
  // Hashed, so that reading stays linear in the entries.
  std::unordered_map<std::string_view, int> uses;
  for (pugi::xml_node node : files.children()) {
    if (node.type() != pugi::node_element) continue;  // comments, text
    // pugixml gives an empty string for an absent attribute, so a missing MC and an empty one are
    // treated alike.
    ManifestEntry entry{node.attribute("MC").value(), node.attribute("VALUE").value(),
                        node.attribute("RarFile").value()};
    if (entry.mc.empty()) {
      manifest.refused.push_back({"", "条目没有 MC"});
      continue;
    }
    candidates.push_back(std::move(entry));
  }
  uses.reserve(candidates.size());
  // Counting waits until the vector has stopped growing: the keys view the names inside it, and a
  // reallocation could leave them dangling. With a.dll, b.dll, a.dll the counts are 2 and 1, so
  // the first and third entries are marked as repeated and only b.dll can be used.
  for (const auto& entry : candidates) ++uses[entry.mc];
  // Decided before any entry moves away from the names the index points to.
  std::vector<bool> repeated(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) repeated[i] = uses[candidates[i].mc] > 1;
  uses.clear();
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    ManifestEntry& entry = candidates[i];
    std::optional<std::string> reason;
    // The first reason found is the one reported. An empty RarFile is allowed and skips the path
    // check. The repeat count covers every named entry, so a good entry is refused too when its
    // twin has a bad digest.
    if (auto why = refuse_reason(entry.mc)) reason = "MC: " + *why;
    else if (!entry.rar_file.empty() && (why = refuse_reason(entry.rar_file))) reason = "RarFile: " + *why;
    else if (!is_md5_hex(entry.value)) reason = "VALUE 不是 32 位十六进制数";
    // Two entries for one file cannot both be right: fetch neither.
    else if (repeated[i]) reason = "MC 重复出现";
    if (reason) manifest.refused.push_back({entry.mc, *reason});
    else manifest.entries.push_back(std::move(entry));
  }
  return manifest;
}

Manifest load_manifest_file(const std::filesystem::path& file, bool files_required) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ManifestError("cannot read " + file.string());
  std::ostringstream bytes;
  // An empty file yields empty text here, which parse_manifest then rejects.
  bytes << in.rdbuf();
  return parse_manifest(bytes.str(), files_required);
}

std::string merge_for_local(std::string_view server_bytes, const Manifest* old_local,
                            const std::set<std::string>& not_installed) {
  if (not_installed.empty()) return std::string(server_bytes);
  pugi::xml_document doc;
  load_document(doc, to_utf8(server_bytes));
  pugi::xml_node files = files_of(doc);
  std::unordered_map<std::string_view, const ManifestEntry*> old_entries;
  // Only usable old entries are indexed, so a name the old manifest refused counts as having no
  // old entry. The views and pointers lead into old_local.
  if (old_local)
    for (const auto& entry : old_local->entries) old_entries.emplace(entry.mc, &entry);
  for (pugi::xml_node node = files.first_child(); node;) {
    // Taken now because remove_child destroys the node and its link to the next one.
    pugi::xml_node next = node.next_sibling();
    std::string mc = node.attribute("MC").value();
    if (node.type() == pugi::node_element && not_installed.count(mc)) {
      auto found = old_entries.find(mc);
      const ManifestEntry* old = found == old_entries.end() ? nullptr : found->second;
      if (!old) {
        files.remove_child(node);
      } else {
        // Both attributes go back together, RarFile even when empty, so that an old digest is not
        // paired with the server's new package.
        auto set = [&](const char* name, const std::string& value) {
          pugi::xml_attribute a = node.attribute(name);
          if (!a) a = node.append_attribute(name);
          a.set_value(value.c_str());
        };
        set("VALUE", old->value);
        set("RarFile", old->rar_file);
      }
    }
    node = next;
  }
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  std::string text = out.str();
  // The text is UTF-8 now, whatever the server declared.
  if (declares_gb_encoding(text)) {
    pugi::xml_node decl = doc.first_child();
    if (decl.type() == pugi::node_declaration) decl.attribute("encoding").set_value("UTF-8");
    std::ostringstream again;
    doc.save(again, "  ", pugi::format_default, pugi::encoding_utf8);
    text = again.str();
  }
  return text;
}

std::string write_manifest(const std::string& remark, const std::vector<ManifestEntry>& entries,
                           std::optional<std::uint64_t> release) {
  pugi::xml_document doc;
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  pugi::xml_node root = doc.append_child("UPGRADEWJ");
  root.append_attribute("WJRemark") = remark.c_str();
  // Left out when not given, so that reading it back yields no release rather than 0.
  if (release) root.append_attribute("Release") = std::to_string(*release).c_str();
  pugi::xml_node files = root.append_child("FILES");
  for (const auto& entry : entries) {
    pugi::xml_node file = files.append_child("FILE");
    file.append_attribute("MC") = entry.mc.c_str();
    file.append_attribute("VALUE") = entry.value.c_str();
    file.append_attribute("RarFile") = entry.rar_file.c_str();
  }
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

}  // namespace lh::patchfetch
