// Inside the server backend: what the server's catalogue says about the
// tables the run writes, asked when a statement is prepared.
#ifndef BRINDLECOT_SQLHLP_POSTGRES_PG_CATALOGUE_H_
#define BRINDLECOT_SQLHLP_POSTGRES_PG_CATALOGUE_H_

#include <string>
#include <string_view>
#include <vector>

#include "SQLHlp/backend.h"
#include "SQLHlp/postgres/pg_transaction.h"
#include "SQLHlp/postgres/pg_columns.h"

namespace brindlecot {

// Points the session's search path at `schema`; Status::kSchemaMissing when
// the database has none of that name.
Status setSearchPath(PgTransaction& tx, std::string_view schema);

// Each column of `shape` (NOT NULL, width, type), in its order, for the
// table `qualifiedTable`. A column the catalogue does not know stays empty:
// preparing the insert has already failed on it.
Status columnsOf(PgTransaction& tx, const std::string& qualifiedTable, const InsertShape& shape,
                 std::vector<PgColumn>* columns);

// The columns of the table's unique key on plain columns (the primary key
// first) as positions in `shape`; empty when the table has no such key that
// the insert fills.
std::vector<int> uniqueKey(PgTransaction& tx, const std::string& qualifiedTable, const InsertShape& shape);

// What decides how rows go into a table.
struct TableTraits {
  // The table has rules: an insert cannot say "on conflict", and COPY would
  // not fire them.
  bool hasRules = false;
  // COPY stores as an insert would: a plain or partitioned table without
  // rules and without row-level security (which COPY does not take).
  bool copyAllowed = false;
  // The run's role may read the table (an import role need not): only then
  // can a batch learn beforehand which of its keys the table holds.
  bool mayRead = false;
};
TableTraits tableTraits(PgTransaction& tx, const std::string& qualifiedTable);

}  // namespace brindlecot

#endif  // BRINDLECOT_SQLHLP_POSTGRES_PG_CATALOGUE_H_
