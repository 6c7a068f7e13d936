// Inside the server backend: what a column's type means here, in one place.
// The rule a value must pass before it is sent, learnt from the catalogue,
// or for a query's parameter from the server's description of the statement
// (NULL into a NOT NULL column -1400; a text wider than its varchar/char
// column -12899, where the server would cut trailing blanks silently; a
// value an integer cannot take -1722, -1438; a NUL byte, which a text cannot
// carry), and the value's binary form, in which an insert's batches go
// (COPY ... FROM STDIN (FORMAT binary)) and a single statement's values where
// their type has one (else as their text). Texts arrive as UTF-8 (the session converts them), and a
// column's width counts their characters, as the server does. A value that
// passes can fail on the server only for what the server alone knows (keys,
// triggers, checks, locks, a character its own encoding cannot hold).
//
// Binary forms: texts go as the bytes they are; integers as big-endian two's
// complement of their width; timestamps, given as 'YYYY-MM-DD HH:MM:SS', as
// microseconds since 2000-01-01 00:00:00.
#ifndef BRINDLECOT_SQLHLP_POSTGRES_PG_COLUMNS_H_
#define BRINDLECOT_SQLHLP_POSTGRES_PG_COLUMNS_H_

#include <span>
#include <string>
#include <vector>

#include "SQLHlp/backend.h"
#include "SQLHlp/status.h"

namespace brindlecot {

using PgOid = unsigned int;  // libpq's Oid

// Type OIDs, fixed by the server's catalogue.
namespace pgtype {
inline constexpr PgOid kInt8 = 20;
inline constexpr PgOid kInt2 = 21;
inline constexpr PgOid kInt4 = 23;
inline constexpr PgOid kText = 25;
inline constexpr PgOid kBpchar = 1042;
inline constexpr PgOid kVarchar = 1043;
inline constexpr PgOid kTimestamp = 1114;
}  // namespace pgtype

// A column of a table, or a parameter the server typed (never NOT NULL,
// no width).
struct PgColumn {
  PgOid type = 0;
  bool notNull = false;
  int maxChars = -1;  // a varchar(n) or char(n) column: n
};

// The column with the catalogue's attnotnull, atttypid, atttypmod.
PgColumn columnOf(bool notNull, PgOid type, int typmod);

// Status::OK() when the server would take `value`, a text in UTF-8.
Status checkValue(const PgColumn& column, const BindValue& value);

// Whether the column's type has a binary form here.
bool hasBinaryForm(const PgColumn& column);

// Appends one field (its length, then its bytes; -1 for NULL); false, with
// `out` as it was, when a checked value does not read as the column's type.
bool appendField(const PgColumn& column, const BindValue& value, std::string* out);

void appendCopyHeader(std::string* out);
void appendCopyTrailer(std::string* out);

// One statement's values as libpq sends them.
struct PgParams {
  std::string bytes;                  // the values, one after the other
  std::vector<const char*> values;    // into `bytes`; null for NULL
  std::vector<int> lengths, formats;  // format 1: binary; 0: a text ending in a NUL
};

// Checks `values` against `columns` and puts each into its binary form, or
// its text where the column has none.
Status paramsOf(std::span<const PgColumn> columns, std::span<const BindValue> values, PgParams* out);

}  // namespace brindlecot

#endif  // BRINDLECOT_SQLHLP_POSTGRES_PG_COLUMNS_H_
