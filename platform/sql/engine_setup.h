#pragma once
// The environment of the embedded Firebird engine.
//
// Firebird's default server mode lets only one process open a database file.
// Several client processes must share files, so unless the host has set
// FIREBIRD itself we point it at a private configuration root with
// ServerMode = SuperClassic (plus a link to the system's intl modules).
//
// SuperClassic processes coordinate through lock files in one folder
// (FIREBIRD_LOCK). Two processes that open one database file with two lock
// folders each believe they are alone and corrupt it, so the folder is one
// per machine and never comes from a user's environment: the installation's
// choice, else a fixed folder made world-writable with the sticky bit (the
// engine's own default is root-only). An explicit FIREBIRD_LOCK of the host
// is the administrator's choice and is kept.
#include <filesystem>

namespace lh::sql {

// The machine's lock folder when the installation names none.
inline constexpr const char* kDefaultEngineLockFolder = "/tmp/ledgerhub-firebird-lock";

// The installation's lock folder; takes effect only before the engine starts
// and throws SqlError when the running engine already uses another one.
void use_engine_lock_folder(const std::filesystem::path& folder);

// Idempotent; called before the first Firebird client call.
void prepare_engine_environment();

// The configuration root and lock folder this process uses (after prepare).
std::filesystem::path engine_config_root();
std::filesystem::path engine_lock_folder();

// Throws SqlError naming the folder and what to do when this process cannot
// create or use the lock folder or a lock file in it (another user's, say).
// Called before every embedded attachment, so nothing ever runs on a lock
// table of its own.
void check_engine_lock_folder();

}  // namespace lh::sql
