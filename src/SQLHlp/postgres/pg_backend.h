// The server backend: a PostgreSQL database reached through libpq.
//
// The run's transaction never aborts on the normal path or on an ordinary
// failing row: an insert stores nothing, without an error, for a row whose
// unique key is held already ("on conflict do nothing"; a table with rules
// allows no such clause, so there a held key is contained as a failure and
// gives -1), and every value is
// checked before it is sent against what the server would refuse
// (pg_value_rules.h; the rules come from the catalogue when the insert is
// prepared). Preparing runs inside a savepoint that is released at once, so
// a missing table or column fails only its own statement and costs no
// subtransaction. A failure nothing could foresee is contained by beginning
// the transaction anew and replaying what the run had stored
// (pg_transaction.h).
//
// Queued inserts are pipelined: many are sent before their outcomes are read,
// and an insert into a table with a unique key goes in batches of many rows,
// with COPY where the table takes it (no rules, no row-level security; asked
// of the catalogue when the insert is prepared), else as one statement
// (pg_pipeline.h, pg_batch.h, pg_copy.h). Outcomes are those of one
// statement after the other, in order.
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
