// Reads every table of a (mutated) Jet file and runs the structural check.
// Damage must surface as JetError: no crash, no hang, no read outside the
// file.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/jet/checker.h"
#include "platform/jet/database.h"
#include "platform/jet/jet_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fd = ::memfd_create("jet-fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  try {
    using lh::jet::Database;
    Database db = Database::open("/proc/self/fd/" + std::to_string(fd), Database::Access::ReadOnly);
    for (const auto& name : db.table_names(true)) {
      try {
        db.columns(name);
        db.scan(name, [](const lh::jet::Record&) { return true; });
      } catch (const lh::jet::JetError&) {
      }
    }
    lh::jet::check_database(db);
  } catch (const lh::jet::JetError&) {
  }
  ::close(fd);
  return 0;
}
