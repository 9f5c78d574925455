#pragma once
// BuildCondition: a structured condition (a variant array of [data type,
// field name, parameter kind, value] elements) as a WHERE text with one
// bound parameter per element, or a text condition used as it stands.
#include <string>

#include "platform/com/variant.h"
#include "platform/sql/query.h"

namespace lh::server {

// Clears the query's parameters, creates one per condition and returns the
// text that follows the table name.
std::string BuildCondition(sql::Query& query, const com::VARIANT& condition);

}  // namespace lh::server
