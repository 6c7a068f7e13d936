// The server backend: a PostgreSQL database reached through libpq.
//
// Every statement runs in a savepoint of its own and every batch of rows in
// one (pg_transaction.h), so a failure undoes only its statement or, for a
// batch, leads to its rows being stored a few at a time in one round trip
// (pg_bulk.h); the run's transaction goes on. Before a value is sent it is
// checked against what the server would refuse and put into its column's
// form (pg_columns.h): an insert's columns come from the catalogue
// (pg_catalogue.h), a query's parameters from the server's description of
// the prepared statement. Preparing runs inside a savepoint that is
// released at once, so a missing table or column fails only its own
// statement.
//
// An insert stores nothing, without an error, for a row whose unique key is
// held already ("on conflict do nothing"; a table with rules allows no such
// clause, so there a held key is a failure that gives -1). Its rows go in
// batches, one in flight while the next is filled (pg_bulk.h); only where a
// column's type has no binary form here do they go one at a time, each as
// a single statement. Outcomes are those of one statement after the other,
// in order.
#ifndef BRINDLECOT_SQLHLP_POSTGRES_PG_BACKEND_H_
#define BRINDLECOT_SQLHLP_POSTGRES_PG_BACKEND_H_

#include <memory>
#include <string_view>

#include "SQLHlp/backend.h"

namespace brindlecot {

// Opens the server session that `identifier` names (pg_connect.h).
Status openPostgresBackend(std::string_view identifier, std::string_view user,
                           std::string_view password, std::unique_ptr<Backend>* out);

}  // namespace brindlecot

#endif  // BRINDLECOT_SQLHLP_POSTGRES_PG_BACKEND_H_
