#pragma once
// Price files for the Jet benchmarks, made once per run in a temporary
// folder: the "信息表" table with `rows` rows, optionally with a primary key
// on Code and a unique index on (Name, Code).

#include <filesystem>
#include <string>

namespace lh::bench {

inline constexpr const char* kTable = "信息表";

// The run's folder; the caller removes it at the end.
std::filesystem::path work_dir();
std::string price_file(int rows, bool indexed = false);

}  // namespace lh::bench
