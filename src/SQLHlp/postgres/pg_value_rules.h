// What the server would refuse in a parameter, learnt from its catalogue when
// a statement is prepared, and checked before each value is sent: NULL into
// a NOT NULL column (-1400), a text wider than its varchar/char column
// (-12899, where the server would cut trailing blanks silently), a value that
// an integer cannot take (-1722, -1438), a NUL byte, which a text parameter
// cannot carry. Texts arrive as UTF-8 (the session converts them), and a
// column's width counts their characters, as the server does. A value that
// passes can fail on the server only for what the server alone knows (keys,
// triggers, checks, locks, a character its own encoding cannot hold).
#ifndef BRINDLECOT_SQLHLP_POSTGRES_PG_VALUE_RULES_H_
#define BRINDLECOT_SQLHLP_POSTGRES_PG_VALUE_RULES_H_

#include <optional>
#include <string_view>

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

struct ParamRule {
  bool notNull = false;
  int maxChars = -1;     // a varchar(n) or char(n) column: n
  int integerBytes = 0;  // an integer of 2, 4 or 8 bytes
  PgOid type = 0;        // the column's type; 0 when not learnt from a column
};

// An integer text as the server reads it: blanks around, an optional sign,
// digits. nullopt when it is no number or beyond 64 bits (`tooLarge`).
std::optional<long long> parseServerInteger(std::string_view text, bool* tooLarge);

// The bytes of an integer type, 0 for any other type.
int integerBytesOf(PgOid type);

// The rule of a column with the catalogue's attnotnull, atttypid, atttypmod.
ParamRule columnRule(bool notNull, PgOid type, int typmod);

// Status::OK() when the server would take `value`, a text in UTF-8, under
// `rule`.
Status checkValue(const ParamRule& rule, const BindValue& value);

}  // namespace brindlecot

#endif  // BRINDLECOT_SQLHLP_POSTGRES_PG_VALUE_RULES_H_
