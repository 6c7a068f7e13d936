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

// Runs `sql` with the one parameter `value`, handing its rows to `each`.
Status queryWith(PgTransaction& tx, const char* sql, const std::string& value, const PgResults& each) {
  const char* values[] = {value.c_str()};
  return readAnswer(tx.conn(), PQsendQueryParams(tx.conn(), sql, 1, nullptr, values, nullptr, nullptr, 0), each);
}

}  // namespace

Status setSearchPath(PgTransaction& tx, std::string_view schema) {
  const std::string name = folded(schema);
  bool found = false;
  Status status = queryWith(tx, kSetSchemaSql, name, [&found](PGresult* r) { found = PQntuples(r) > 0; });
  if (status.ok() && !found) return Status(Status::kSchemaMissing, "schema " + name + " does not exist");
  return status;
}

Status columnsOf(PgTransaction& tx, const std::string& qualifiedTable, const InsertShape& shape,
                 std::vector<PgColumn>* columns) {
  columns->assign(shape.columns.size(), PgColumn());
  return queryWith(tx, kColumnsSql, qualifiedTable, [&](PGresult* r) {
    for (int row = 0; row < PQntuples(r); ++row) {
      int position = positionOf(shape, PQgetvalue(r, row, 0));
      if (position < 0) continue;
      (*columns)[static_cast<std::size_t>(position)] =
          columnOf(PQgetvalue(r, row, 1)[0] == 't', static_cast<PgOid>(std::strtoul(PQgetvalue(r, row, 2), nullptr, 10)),
                   std::atoi(PQgetvalue(r, row, 3)));
    }
  });
}

std::vector<int> uniqueKey(PgTransaction& tx, const std::string& qualifiedTable, const InsertShape& shape) {
  std::vector<int> positions;
  bool complete = true;
  Status status = queryWith(tx, kUniqueKeySql, qualifiedTable, [&](PGresult* r) {
    for (int row = 0; row < PQntuples(r); ++row) {
      const int position = positionOf(shape, PQgetvalue(r, row, 0));
      complete = complete && position >= 0;
      positions.push_back(position);
    }
  });
  if (!status.ok() || !complete) positions.clear();
  return positions;
}

TableTraits tableTraits(PgTransaction& tx, const std::string& qualifiedTable) {
  TableTraits traits;
  queryWith(tx, kTraitsSql, qualifiedTable, [&traits](PGresult* r) {
    if (PQntuples(r) != 1) return;
    traits.hasRules = PQgetvalue(r, 0, 0)[0] == 't';
    traits.copyAllowed = PQgetvalue(r, 0, 1)[0] == 't';
    traits.mayRead = PQgetvalue(r, 0, 2)[0] == 't';
  });
  return traits;
}

}  // namespace brindlecot
