#include "platform/sql/firebird_status.h"

#include <ibase.h>

#include <string>

#include "platform/sql/engine_setup.h"

namespace lh::sql::detail {

Firebird::IMaster* master() {
  static Firebird::IMaster* instance = [] {
    prepare_engine_environment();
    return Firebird::fb_get_master_interface();
  }();
  return instance;
}

Firebird::IUtil* util() { return master()->getUtilInterface(); }

void throw_sql_error(const Firebird::FbException& e) {
  Firebird::IStatus* status = e.getStatus();
  char buffer[2048];
  unsigned length = util()->formatStatus(buffer, sizeof buffer - 1, status);
  std::string message(buffer, length);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  long code = 0;
  const intptr_t* errors = status->getErrors();
  if (errors && errors[0] == isc_arg_gds) code = static_cast<long>(errors[1]);
  char state[FB_SQLSTATE_SIZE] = {};
  fb_sqlstate(state, reinterpret_cast<const ISC_STATUS*>(errors));
  throw SqlError(message.empty() ? "Firebird error " + std::to_string(code) : message, code, state);
}

Status::Status() : raw_(master()->getStatus()), wrapper_(raw_) {}

Status::~Status() { raw_->dispose(); }

}  // namespace lh::sql::detail

#if defined(__SANITIZE_ADDRESS__)
#define LH_WITH_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LH_WITH_ASAN 1
#endif
#endif
#if defined(LH_WITH_ASAN)
// The embedded engine keeps process-wide caches (character set converters,
// ICU data, its memory pools) until exit and frees none of them; leak reports
// from inside the client library are not ours to fix.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfbclient.so\n"
         "leak:libEngine12.so\n"
         "leak:libfbintl.so\n"
         "leak:libicuuc.so\n"
         "leak:libicui18n.so\n";
}
#endif
