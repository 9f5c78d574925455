/*
 * Adds the snapshot table to a project database and turns results, a packet column or a variant
 * array, into plain vectors that tests can compare whole.
 */
#include "server/tests/project_exec_support.h"

#include <charconv>
#include <sstream>

#include "server/project_files/upgrade.h"

namespace lh::server::testing {

void AddRcjSnapshots(const std::filesystem::path& project) {
  std::ifstream in(fixtures::script_folder() / "project_rcj_snapshot.sql");
  std::stringstream rows;
  rows << in.rdbuf();
  // The statement that makes the table has to run before the rows that go into it, so both travel
  // in one script in that order.
  fixtures::run_script_on(project, std::string(Version55Statement()) + ";\n" + rows.str());
}

std::vector<std::string> Column(const packet::DataPacket& p, const std::string& field) {
  int index = p.field_index(field);
  // Stops here because -1 cast to size_t would index far past the row.
  if (index < 0) throw std::runtime_error("no field " + field);
  std::vector<std::string> out;
  for (const auto& row : p.rows) {
    const packet::Value& v = row.values[static_cast<std::size_t>(index)];
    switch (v.kind()) {
      case packet::ValueKind::null: out.push_back("null"); break;
      case packet::ValueKind::text: out.push_back(text::cp936_to_utf8(v.as_text())); break;
      case packet::ValueKind::integer: out.push_back(std::to_string(v.as_integer())); break;
      default: {
        char buf[64];
        // Without a precision, to_chars writes the shortest digits that read back as the same
        // double, so 1.0 becomes 1.
        auto end = std::to_chars(buf, buf + sizeof buf, v.to_double()).ptr;
        out.emplace_back(buf, end);
      }
    }
  }
  return out;
}

std::vector<com::Variant> Elements(const com::VARIANT& v) {
  std::vector<com::Variant> out;
  if (auto elements = ArrayElements(v))
    for (auto& e : *elements) out.push_back(std::move(e.value));
  return out;
}

}  // namespace lh::server::testing
