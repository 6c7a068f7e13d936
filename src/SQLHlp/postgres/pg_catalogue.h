// Inside the server backend: what the server's catalogue says about the
// tables the run writes, asked in one query when an insert is prepared, and
// the session's search path.
#ifndef BRINDLECOT_SQLHLP_POSTGRES_PG_CATALOGUE_H_
#define BRINDLECOT_SQLHLP_POSTGRES_PG_CATALOGUE_H_

#include <string_view>

#include "SQLHlp/backend.h"
#include "SQLHlp/postgres/pg_bulk.h"
#include "SQLHlp/postgres/pg_transaction.h"

namespace brindlecot {

// Points the session's search path at `schema`; Status::kSchemaMissing when
// the database has none of that name.
Status setSearchPath(PgTransaction& tx, std::string_view schema);

// Fills, for the table `target->table` (with its schema) and the columns of
// `shape`: each column's type, NOT NULL and width, in the order of `shape`
// (a column the catalogue does not know stays empty: preparing the insert
// fails on it); the columns of the table's unique key on plain columns (the
// primary key first) as positions in `shape`, empty when the insert does not
// fill such a key; and the table's traits (BulkTarget).
Status describeTable(PgTransaction& tx, const InsertShape& shape, BulkTarget* target);

}  // namespace brindlecot

#endif  // BRINDLECOT_SQLHLP_POSTGRES_PG_CATALOGUE_H_
