#include "SQLHlp/postgres/pg_catalogue.h"

#include <cstdlib>

#include "SQLHlp/postgres/pg_wait.h"

namespace brindlecot {
namespace {

constexpr char kSetSchemaSql[] =
    "select pg_catalog.set_config('search_path', pg_catalog.quote_ident(nspname), false) "
    "from pg_catalog.pg_namespace where nspname = $1";

constexpr char kColumnsSql[] =
    "select attname, attnotnull, atttypid, atttypmod from pg_catalog.pg_attribute "
    "where attrelid = pg_catalog.to_regclass($1) and attnum > 0 and not attisdropped";

constexpr char kUniqueKeySql[] =
    "select a.attname from (select i.indrelid, i.indkey from pg_catalog.pg_index i "
    "where i.indrelid = pg_catalog.to_regclass($1) and i.indisunique and i.indpred is null "
    "and i.indexprs is null order by i.indisprimary desc, i.indexrelid limit 1) k "
    "cross join lateral unnest(k.indkey::int2[]) with ordinality c(attnum, position), "
    "pg_catalog.pg_attribute a where a.attrelid = k.indrelid and a.attnum = c.attnum "
    "order by c.position";

constexpr char kTraitsSql[] =
    "select c.relhasrules, c.relkind in ('r', 'p') and not c.relhasrules and not c.relrowsecurity, "
    "pg_catalog.has_table_privilege(c.oid, 'SELECT') "
    "from pg_catalog.pg_class c where c.oid = pg_catalog.to_regclass($1)";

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
    if (folded(shape.columns[i].name) == name) return static_cast<int>(i);
  }
  return -1;
}

PgResult queryWith(PgTransaction& tx, const char* sql, const std::string& value) {
  const char* values[] = {value.c_str()};
  return answerTo(tx.conn(), PQsendQueryParams(tx.conn(), sql, 1, nullptr, values, nullptr, nullptr, 0));
}

}  // namespace

Status setSearchPath(PgTransaction& tx, std::string_view schema) {
  const std::string name = folded(schema);
  PgResult result = queryWith(tx, kSetSchemaSql, name);
  if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) return tx.resultStatus(result.get());
  if (PQntuples(result.get()) == 0) return Status(Status::kSchemaMissing, "schema " + name + " does not exist");
  return Status::OK();
}

Status columnsOf(PgTransaction& tx, const std::string& qualifiedTable, const InsertShape& shape,
                 std::vector<PgColumn>* columns) {
  columns->assign(shape.columns.size(), PgColumn());
  PgResult result = queryWith(tx, kColumnsSql, qualifiedTable);
  const PGresult* r = result.get();
  if (PQresultStatus(r) != PGRES_TUPLES_OK) return tx.resultStatus(r);
  for (int row = 0; row < PQntuples(r); ++row) {
    int position = positionOf(shape, PQgetvalue(r, row, 0));
    if (position < 0) continue;
    (*columns)[static_cast<std::size_t>(position)] =
        columnOf(PQgetvalue(r, row, 1)[0] == 't', static_cast<PgOid>(std::strtoul(PQgetvalue(r, row, 2), nullptr, 10)),
                 std::atoi(PQgetvalue(r, row, 3)));
  }
  return Status::OK();
}

std::vector<int> uniqueKey(PgTransaction& tx, const std::string& qualifiedTable, const InsertShape& shape) {
  PgResult key = queryWith(tx, kUniqueKeySql, qualifiedTable);
  std::vector<int> positions;
  if (PQresultStatus(key.get()) != PGRES_TUPLES_OK) return positions;
  for (int row = 0; row < PQntuples(key.get()); ++row) {
    const int position = positionOf(shape, PQgetvalue(key.get(), row, 0));
    if (position < 0) return {};
    positions.push_back(position);
  }
  return positions;
}

TableTraits tableTraits(PgTransaction& tx, const std::string& qualifiedTable) {
  TableTraits traits;
  PgResult result = queryWith(tx, kTraitsSql, qualifiedTable);
  if (PQresultStatus(result.get()) != PGRES_TUPLES_OK || PQntuples(result.get()) != 1) return traits;
  traits.hasRules = PQgetvalue(result.get(), 0, 0)[0] == 't';
  traits.copyAllowed = PQgetvalue(result.get(), 0, 1)[0] == 't';
  traits.mayRead = PQgetvalue(result.get(), 0, 2)[0] == 't';
  return traits;
}

}  // namespace brindlecot
