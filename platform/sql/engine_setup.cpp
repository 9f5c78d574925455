/*
 * Prepares this process for the Firebird client: its character type, configuration root and lock
 * folder, and the environment variables that pass the folders on. The work runs once, on the first
 * call that asks for it, and later calls read the stored results, so an installation's own lock
 * folder has to be named before that. A separate check creates the lock folder if needed and tests
 * this user's access to it.
 */
#include "platform/sql/engine_setup.h"

#include <dlfcn.h>
#include <firebird/Interface.h>
#include <sys/stat.h>
#include <unistd.h>

#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/install/install_layout.h"
#include "platform/sql/sql_error.h"

namespace lh::sql {

namespace fs = std::filesystem;

namespace {

std::once_flag g_once;

fs::path env_path(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? fs::path(v) : fs::path();
}

// With the XDG variable at /x the result is /x/ledgerhub; with only HOME=/home/u and the suffix
// .cache it is /home/u/.cache/ledgerhub; with neither, a temporary folder named by user id, so
// that users do not share one.
fs::path user_folder(const char* xdg_variable, const char* home_suffix) {
  if (auto p = env_path(xdg_variable); !p.empty()) return p / "ledgerhub";
  if (auto home = env_path("HOME"); !home.empty()) return home / home_suffix / "ledgerhub";
  return fs::temp_directory_path() / ("ledgerhub-" + std::to_string(getuid()));
}

// The intl modules of the installed client library: <libdir>/firebird/3.0/intl.
fs::path system_intl_folder() {
  Dl_info info{};
  // Asks the loader which file holds the client library, so the modules match the one in use:
  // /opt/fb/lib/libfbclient.so leads to /opt/fb/lib/firebird/3.0/intl.
  if (dladdr(reinterpret_cast<void*>(&Firebird::fb_get_master_interface), &info) && info.dli_fname) {
    fs::path candidate = fs::path(info.dli_fname).parent_path() / "firebird" / "3.0" / "intl";
    if (fs::exists(candidate)) return candidate;
  }
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu/firebird/3.0/intl", "/usr/lib/firebird/3.0/intl",
                          "/opt/firebird/intl"})
    if (fs::exists(dir)) return dir;
  return {};
}

// Writes a file by rename so a concurrent process never reads half of it.
void write_atomically(const fs::path& path, const std::string& content) {
  std::error_code ec;
  if (fs::exists(path, ec)) {
    std::ifstream in(path, std::ios::binary);
    std::string existing((std::istreambuf_iterator<char>(in)), {});
    if (existing == content) return;
  }
  fs::path temp = path;
  // The process id keeps two processes off one temporary file, which sits beside the target
  // because rename cannot cross file systems.
  temp += ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << content;
  }
  fs::rename(temp, path, ec);
}

fs::path g_root;
fs::path g_lock;
fs::path g_chosen_lock;  // the installation's folder, before the engine starts
bool g_prepared = false;
// Guards the chosen folder and the prepared flag, so a choice falls wholly before or after the
// preparation.
std::mutex g_lock_mutex;

bool utf8_character_type() { return std::string_view(nl_langinfo(CODESET)) == "UTF-8"; }

// The client library converts file names through the process's character
// type, and file names here are UTF-8: a process still in the "C" locale
// would fail on every Chinese file name.
void use_utf8_file_names() {
  if (utf8_character_type()) return;
  // The user's own locale comes first, C.UTF-8 only if that is not UTF-8. Number and date formats
  // stay as they were.
  if (std::setlocale(LC_CTYPE, "") && utf8_character_type()) return;
  std::setlocale(LC_CTYPE, "C.UTF-8");
}

void prepare() {
  use_utf8_file_names();
  // A root given from outside is used as it is; no configuration file or link is written there.
  g_root = env_path("FIREBIRD");
  if (g_root.empty()) {
    fs::path root = user_folder("XDG_CACHE_HOME", ".cache") / "firebird";
    std::error_code ec;
    fs::create_directories(root, ec);
    if (!ec) {
      write_atomically(root / "firebird.conf",
                      "# Written by ledgerhub: lets several processes share a database file.\n"
                      "ServerMode = SuperClassic\n");
      fs::path intl = system_intl_folder();
      if (!intl.empty() && !fs::exists(root / "intl", ec)) fs::create_directory_symlink(intl, root / "intl", ec);
      setenv("FIREBIRD", root.c_str(), 0);
      g_root = root;
    }
  }
  // FIREBIRD_LOCK from outside wins over the installation's folder, which wins over the built-in
  // default.
  g_lock = env_path("FIREBIRD_LOCK");
  if (g_lock.empty()) {
    g_lock = g_chosen_lock.empty() ? fs::path(kDefaultEngineLockFolder) : g_chosen_lock;
    // Overwriting is needed because a variable that is set but empty also gets here.
    setenv("FIREBIRD_LOCK", g_lock.c_str(), 1);
  }
  g_prepared = true;
}

std::string lock_folder_advice(const fs::path& folder) {
  return "every process that opens a database file on this machine must share the lock folder " + folder.string() +
         ": give its users one group that may read and write it and the files in it (or name another folder as "
         "LockFolder in ledgerhub.conf), or open the files through a Firebird server (Server in ledgerhub.conf)";
}

[[noreturn]] void refuse_lock_folder(const fs::path& folder, const std::string& why) {
  throw SqlError("cannot use the Firebird lock folder " + folder.string() + " (" + why + "); " +
                 lock_folder_advice(folder));
}

// Makes the folder as /tmp is: everyone may add lock files, nobody may
// remove another's.
void create_shared_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  // An existing folder is accepted with its mode unchanged; check_engine_lock_folder then judges
  // whether this user can work in it.
  if (::mkdir(folder.c_str(), 01777) == 0) {
    ::chmod(folder.c_str(), 01777);  // mkdir's mode passes through the umask
  } else if (errno != EEXIST) {
    refuse_lock_folder(folder, std::string("cannot create it: ") + std::strerror(errno));
  }
}

}  // namespace

void use_engine_lock_folder(const fs::path& folder) {
  std::lock_guard guard(g_lock_mutex);
  if (folder.empty()) return;
  // After the preparation the folder is fixed: the same path passes, "/a/./b" counting as "/a/b",
  // and another one throws.
  if (g_prepared) {
    if (fs::path(folder).lexically_normal() != g_lock.lexically_normal())
      throw SqlError("the Firebird lock folder of this process is already " + g_lock.string() + ", not " +
                     folder.string() + "; " + lock_folder_advice(folder));
    return;
  }
  g_chosen_lock = folder;
}

void check_engine_lock_folder() {
  const fs::path folder = engine_lock_folder();
  create_shared_folder(folder);
  struct stat st {};
  // lstat does not follow links, so a symbolic link is refused even when it points to a folder.
  if (::lstat(folder.c_str(), &st) != 0) refuse_lock_folder(folder, std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) refuse_lock_folder(folder, "it is not a folder");
  if (::access(folder.c_str(), R_OK | W_OK | X_OK) != 0)
    refuse_lock_folder(folder, "this user may not write to it" + install::group_membership_hint(folder));
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    // Lock files come and go as other processes attach and detach.
    if (::access(entry.path().c_str(), R_OK | W_OK) != 0 && errno != ENOENT)
      refuse_lock_folder(folder, "this user may not read and write its lock file " + entry.path().filename().string() +
                                     install::group_membership_hint(folder));
  }
}

void prepare_engine_environment() {
  // Threads arriving meanwhile wait until the preparation is done; if it throws, the next call
  // tries again.
  std::call_once(g_once, [] {
    std::lock_guard guard(g_lock_mutex);
    prepare();
  });
}

fs::path engine_config_root() {
  prepare_engine_environment();
  return g_root;
}

fs::path engine_lock_folder() {
  prepare_engine_environment();
  return g_lock;
}

}  // namespace lh::sql
