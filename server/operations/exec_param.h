#pragma once
// The Param of a tagged operation, read the way every Exec reads it: the
// whole of it as one scalar, or the elements of a one-dimensional variant
// array by absolute index. Every reader converts by the platform's variant
// rules and throws, before any statement runs, an error that names the tag
// and the element ("Exec 标记 104：参数 Param[6] 缺失").
//
// How an operation is written (see server/operations/*.h):
//   - a free function over the sql::Query it is given (the cost server passes
//     its system query, the project object its own), taking its arguments
//     already converted; the Exec of each class reads them with ExecParam;
//   - it runs its statements with open_statement / execute_statement
//     (statement.h), which close the query, set the text, bind by name and
//     open or execute;
//   - it returns its Return value (exec_result.h builds packets, packet
//     pairs and value arrays); an operation that fills a packet pair gets
//     the caller's Return and fills it step by step.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/variant.h"
#include "server/variant_args.h"

namespace lh::server::operations {

class ExecParam {
 public:
  ExecParam(std::int32_t tag, const com::VARIANT& param);

  std::int32_t tag() const { return tag_; }
  // The value itself, references resolved.
  const com::VARIANT& value() const { return param_; }
  // True for the numeric variant types: integers, floating point, currency, boolean.
  bool is_numeric() const;

  // The whole Param as a scalar.
  std::int32_t integer() const;
  // Only the low 16 bits count, as a signed value (65537 acts as 1).
  std::int16_t small_integer() const;
  // Text in the databases' code page 936.
  std::string text() const;
  bool boolean() const;

  // Element `index` of an array Param.
  std::int32_t integer(int index) const;
  // The same, refusing a negative number (a count or a position).
  std::int32_t count(int index) const;
  std::int16_t small_integer(int index) const;
  std::string text(int index) const;
  bool boolean(int index) const;

 private:
  const com::VARIANT& element(int index) const;
  [[noreturn]] void fail(const std::string& what, const std::string& problem) const;
  std::int32_t to_integer(const com::VARIANT& v, const std::string& what) const;
  std::string to_text(const com::VARIANT& v, const std::string& what) const;
  bool to_boolean(const com::VARIANT& v, const std::string& what) const;

  std::int32_t tag_;
  com::Variant param_;
  // The array's elements, read once on first use.
  mutable std::optional<std::vector<ArrayElement>> elements_;
};

}  // namespace lh::server::operations
