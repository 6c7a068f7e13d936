// The server backend: a PostgreSQL database reached through libpq.
//
// Every statement runs in a savepoint of its own and every batch of rows in
// one (pg_transaction.h), so a failure undoes only its statement or, for a
// batch, leads to its rows being stored one by one in one round trip
// (pg_bulk.h); the run's transaction goes on. Before a value is sent it is
// checked against what the server would refuse (pg_columns.h; the columns
// come from the catalogue when the insert is prepared). Preparing runs
// inside a savepoint that is released at once, so a missing table or column
// fails only its own statement.
//
// An insert that stores nothing, without an error, for a row whose unique
// key is held already ("on conflict do nothing"; a table with rules allows
// no such clause, so there a held key is a failure that gives -1) goes in
// batches: queued rows are put in their binary form as they come and sent
// with COPY, one batch in flight while the next is filled (pg_bulk.h).
// Outcomes are those of one statement after the other, in order.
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
