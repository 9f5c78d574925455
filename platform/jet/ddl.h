#pragma once
// The Jet DDL the engine runs: CREATE TABLE with Jet's column types, e.g.
// "Create Table 信息表 ( [FID] Integer, [Name] Varchar(50), [DJValue] Money )".
// Jet's INTEGER is 32-bit (Long); SMALLINT is the 16-bit Integer; CHAR(n)
// is a fixed-length Text, TEXT(n) and VARCHAR(n) are variable. PRIMARY KEY
// and UNIQUE, on a column or as "CONSTRAINT name PRIMARY KEY (a, b)", make
// indexes; other constraints and column properties are refused.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/jet/table_def.h"

namespace lh::jet {

struct CreateTable {
  std::string name;
  std::vector<ColumnSpec> columns;
  std::vector<IndexSpec> indexes;  // from PRIMARY KEY and UNIQUE constraints
};

using Statement = std::variant<CreateTable>;

// Throws JetError naming the position of the first thing not understood.
Statement parse_statement(std::string_view sql);

}  // namespace lh::jet
