// The server backend: a PostgreSQL database reached through libpq.
//
// An insert's rows go in batches (pg_bulk.h), a query runs on its own, each
// inside a savepoint of the run's transaction (pg_transaction.h), so that a
// failure undoes only its own statement or rows. A value is checked against
// what the server would refuse before it is sent (pg_columns.h). A row
// whose unique key is held already stores nothing and gives -1. Where a
// column's type has no binary form here, an insert's rows go one at a time,
// each as a query would ("on conflict do nothing"; a table with rules takes
// no such clause, and a held key there fails its row with -1).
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
