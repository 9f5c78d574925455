#pragma once
// Internal glue to the Firebird OO API: the master interface (after the
// engine's configuration is in place) and a status whose failures become
// SqlError.
#include <firebird/Interface.h>

#include <utility>

#include "platform/sql/sql_error.h"

namespace lh::sql::detail {

// The master interface; sets up the embedded engine's environment first.
Firebird::IMaster* master();
Firebird::IUtil* util();

// Converts a caught Firebird exception into our error.
[[noreturn]] void throw_sql_error(const Firebird::FbException& e);

// One status object per connection or statement user; not shared by threads.
class Status {
 public:
  Status();
  ~Status();
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;

  Firebird::ThrowStatusWrapper* operator&() { return &wrapper_; }

  // Runs f(status) and turns a Firebird failure into SqlError.
  template <class F>
  decltype(auto) call(F&& f) {
    try {
      return std::forward<F>(f)(&wrapper_);
    } catch (const Firebird::FbException& e) {
      throw_sql_error(e);
    }
  }

 private:
  Firebird::IStatus* raw_;
  Firebird::ThrowStatusWrapper wrapper_;
};

}  // namespace lh::sql::detail
