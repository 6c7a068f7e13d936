/*
 * Asks the server's catalogue about the table an insert targets, and sets the session's search
 * path. setSearchPath folds the schema name the way the server folds unquoted names, and takes an
 * empty answer as a missing schema. describeTable gets one row per live column of the table. It
 * places each row by name among the insert's columns to fill their types, and builds the unique
 * key from the rows that carry a key position.
 */
#include "SQLHlp/postgres/pg_catalogue.h"

#include <cstdlib>
#include <string>
#include <type_traits>

#include "SQLHlp/postgres/pg_wait.h"

namespace brindlecot {
namespace {

// set_config runs only for a matching namespace row, so no row means the schema is absent and the
// search path stays as it was.
constexpr char kSetSchemaSql[] =
    "select pg_catalog.set_config('search_path', pg_catalog.quote_ident(nspname), false) "
    "from pg_catalog.pg_namespace where nspname = $1";

// One row per column: the table's traits, the column, and its place in the
// unique key (from 0; null outside it) with the key's length.
constexpr char kTableSql[] =
    "select c.relhasrules, c.relkind in ('r', 'p') and not c.relhasrules and not c.relrowsecurity, "
    "a.attname, a.attnotnull, a.atttypid, a.atttypmod, "
    "pg_catalog.array_position(k.indkey::int2[], a.attnum) - pg_catalog.array_lower(k.indkey::int2[], 1), "
    "pg_catalog.cardinality(k.indkey::int2[]) "
    "from pg_catalog.pg_class c join pg_catalog.pg_attribute a on a.attrelid = c.oid "
    "and a.attnum > 0 and not a.attisdropped "
    "left join lateral (select i.indkey from pg_catalog.pg_index i where i.indrelid = c.oid "
    "and i.indisunique and i.indpred is null and i.indexprs is null "
    "order by i.indisprimary desc, i.indexrelid limit 1) k on true "
    "where c.oid = pg_catalog.to_regclass($1)";

static_assert(std::is_same_v<Oid, PgOid>, "PgOid is libpq's Oid");

// Only ASCII letters change, whatever the locale; the bytes of a multi-byte UTF-8 name pass
// through unchanged.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A name as the server folds it when written without quotes.
std::string folded(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = asciiLower(c);
  return out;
}

// The position of column `name` (as the catalogue spells it) in `shape`, or -1.
int positionOf(const InsertShape& shape, std::string_view name) {
  for (std::size_t i = 0; i < shape.columns.size(); ++i) {
    // Only the insert's name is folded, and the catalogue's name is compared as stored; the first
    // matching column wins.
    if (folded(shape.columns[i].name) == name) return static_cast<int>(i);
  }
  return -1;
}

// Runs `sql` with the one parameter `value`, handing its rows to `each`.
Status queryWith(PgTransaction& tx, const char* sql, const std::string& value, const PgResults& each) {
  // With null types, lengths and formats, libpq sends the one parameter as text and the server
  // infers its type.
  const char* values[] = {value.c_str()};
  return readAnswer(tx.conn(), PQsendQueryParams(tx.conn(), sql, 1, nullptr, values, nullptr, nullptr, 0), each);
}

// Booleans come back in text format as 't' or 'f'.
bool isTrue(PGresult* r, int row, int column) { return PQgetvalue(r, row, column)[0] == 't'; }

}  // namespace

Status setSearchPath(PgTransaction& tx, std::string_view schema) {
  const std::string name = folded(schema);
  bool found = false;
  Status status = queryWith(tx, kSetSchemaSql, name, [&found](PGresult* r) { found = PQntuples(r) > 0; });
  if (status.ok() && !found) return Status(Status::kSchemaMissing, "schema " + name + " does not exist");
  return status;
}

Status describeTable(PgTransaction& tx, const InsertShape& shape, BulkTarget* target) {
  // Every column of the insert starts as an empty PgColumn, so a column the table lacks keeps type
  // 0.
  target->types.assign(shape.columns.size(), PgColumn());
  target->key.clear();
  bool keyFilled = true;
  // For an unknown table, to_regclass gives null and the query returns no rows. The status stays
  // OK, with the types and the key left empty.
  Status status = queryWith(tx, kTableSql, target->table, [&](PGresult* r) {
    for (int row = 0; row < PQntuples(r); ++row) {
      target->hasRules = isTrue(r, row, 0);
      target->copyAllowed = isTrue(r, row, 1);
      const int position = positionOf(shape, PQgetvalue(r, row, 2));
      if (position >= 0) {
        target->types[static_cast<std::size_t>(position)] =
            columnOf(isTrue(r, row, 3), static_cast<PgOid>(std::strtoul(PQgetvalue(r, row, 4), nullptr, 10)),
                     std::atoi(PQgetvalue(r, row, 5)));
      }
      if (PQgetisnull(r, row, 6)) continue;
      // Every key row carries the same length, so only the first resize grows the key, padding the
      // new slots with -1.
      target->key.resize(static_cast<std::size_t>(std::atoi(PQgetvalue(r, row, 7))), -1);
      const std::size_t place = std::strtoul(PQgetvalue(r, row, 6), nullptr, 10);
      if (place < target->key.size()) target->key[place] = position;
      // A key column the insert does not fill leaves -1 in its slot and clears keyFilled. An
      // example is the second of two key columns being absent from the shape.
      keyFilled = keyFilled && position >= 0 && place < target->key.size();
    }
  });
  if (!status.ok() || !keyFilled) target->key.clear();
  return status;
}

}  // namespace brindlecot
