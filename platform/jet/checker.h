#pragma once
// Structural check of a Jet file: every page the catalog reaches (table
// definitions, usage maps and their bitmap pages, data and LVAL pages) is
// of the right kind, belongs to one table, is marked used in the global
// map; every row decodes; moved rows and their pointers pair up; row
// counts and free-space fields agree with the pages.

#include <string>
#include <vector>

#include "platform/jet/database.h"

namespace lh::jet {

// One line per fault found; empty when the file is sound.
std::vector<std::string> check_database(const Database& db);

}  // namespace lh::jet
