#pragma once
// The Return values of tagged operations: packets of the open query, packet
// pairs, value arrays, and the values of the first row read as the
// platform's field accessors read them (a NULL reads as the empty text or 0).
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/com/variant.h"
#include "platform/sql/query.h"

namespace lh::server::operations {

// A packet with metadata of every row of the open query.
com::Variant query_packet(sql::Query& query);

// A variant array with bounds 0 to 1, both elements VT_EMPTY.
com::Variant new_packet_pair();
// Puts a packet into element 0 or 1 of a packet pair.
void set_pair_element(com::VARIANT& pair, std::int32_t index, com::Variant packet);

// A variant array with low bound 0 holding the values in order.
com::Variant value_array(std::initializer_list<com::Variant> values);

// The current row's value of a field as the platform's accessors read it:
// as text (a number in its shortest decimal form with "." as separator, a
// NULL as the empty text), as a 32-bit integer and as a double (a NULL as 0).
// A value that does not convert throws, naming the field.
com::Variant field_text(const sql::Field& field);
std::int32_t field_integer(const sql::Field& field);
double field_double(const sql::Field& field);

// True when the open query stands on a row.
inline bool has_row(const sql::Query& query) { return query.active() && !query.eof(); }

}  // namespace lh::server::operations
