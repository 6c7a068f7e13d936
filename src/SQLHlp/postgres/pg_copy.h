// The rows of a batch in the binary form of COPY ... FROM STDIN (FORMAT
// binary), the server's bulk path: a header, one tuple per row (its field
// count, then per field its length, -1 for NULL, and its bytes), a trailer.
// Texts go as the bytes they are (the server converts them from the
// session's encoding as it does for any text); integers as big-endian two's
// complement of their width; timestamps, given as 'YYYY-MM-DD HH:MM:SS', as
// microseconds since 2000-01-01 00:00:00.
#ifndef BRINDLECOT_SQLHLP_POSTGRES_PG_COPY_H_
#define BRINDLECOT_SQLHLP_POSTGRES_PG_COPY_H_

#include <optional>
#include <string>
#include <vector>

#include "SQLHlp/backend.h"
#include "SQLHlp/postgres/pg_packed_values.h"
#include "SQLHlp/postgres/pg_value_rules.h"

namespace brindlecot {

// Whether every column's type (ParamRule::type) has a binary form here.
bool copySupports(const std::vector<ParamRule>& rules);

// "copy <schema><table> (c1,...) from stdin (format binary)".
std::string copySql(const InsertSpec& spec, const SqlDialect& dialect);

void appendCopyHeader(std::string* out);
// Appends one row; false, with `out` as it was, when a value does not read
// as its column's type.
bool appendCopyRow(const std::vector<ParamRule>& rules, const PackedValues& values, std::string* out);
void appendCopyTrailer(std::string* out);

}  // namespace brindlecot

#endif  // BRINDLECOT_SQLHLP_POSTGRES_PG_COPY_H_
