#pragma once
// The environment of the embedded Firebird engine.
//
// Firebird's default server mode lets only one process open a database file.
// Several client processes of one user must share files, so unless the host
// has set FIREBIRD itself we point it at a private configuration root with
// ServerMode = SuperClassic (plus a link to the system's intl modules), and
// give every process of the user the same lock folder (FIREBIRD_LOCK), which
// SuperClassic needs to coordinate. Both live in per-user folders made at
// run time.
#include <filesystem>

namespace lh::sql {

// Idempotent; called before the first Firebird client call.
void prepare_engine_environment();

// The configuration root and lock folder this process uses (after prepare).
std::filesystem::path engine_config_root();
std::filesystem::path engine_lock_folder();

}  // namespace lh::sql
