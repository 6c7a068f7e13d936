// The server backend: a PostgreSQL database reached through libpq.
//
// The connect identifier is "host[:port]/dbname" (a host in brackets may be
// an IPv6 address; a leading "//" is allowed), or a bare name that libpq
// looks up as a service in pg_service.conf. The session speaks Windows-1252,
// the encoding of the source files, so a text is stored as the same
// characters whatever the database's own encoding.
//
// The run's transaction never aborts on the normal path or on an ordinary
// failing row: inserts do not raise on a duplicate (the shared session adds
// "on conflict do nothing"), and every execution is checked before it is
// sent against what the server would refuse: NULL into a NOT NULL column
// (-1400), a text wider than its varchar/char column (-12899, where the
// server would cut trailing blanks silently), a value that an integer
// parameter cannot take (-1722, -1438), a byte that has no character. The
// widths come from the catalogue when an insert is prepared. Preparing runs
// inside a savepoint that is released at once, so a missing table or column
// fails only its own statement and costs no subtransaction.
//
// A failure that nothing could foresee (a site's trigger, check or foreign
// key, a deadlock with another run) aborts the server's transaction. The
// backend then rolls it back, begins anew and replays, from a spool file,
// every execution that had changed rows in the run so far, so that only the
// failed statement is lost; no savepoint is held on the normal path. A
// statement that a deadlock (-60) or a serialisation conflict ended is tried
// again in the new transaction (a few times, as the other run may be met
// again). If the replay fails too, or the
// connection is lost (-3113), the transaction is gone: transactionOpen()
// turns false and nothing of the run is committed.
//
// Executions are sent and their results collected in two steps
// (PQsendQueryPrepared / PQgetResult), one statement at a time; the spool
// keeps executions in order, so a pipeline can later queue several sends
// before collecting their results without changing this contract.
#ifndef BRINDLECOT_SQLHLP_POSTGRES_BACKEND_H_
#define BRINDLECOT_SQLHLP_POSTGRES_BACKEND_H_

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "SQLHlp/backend.h"

namespace brindlecot {

// Oracle codes that the server backend gives beyond those of status.h.
inline constexpr int kPgConnectionLost = -3113;        // end-of-file on communication channel
inline constexpr int kPgOtherFailure = Status::kOtherFailure - 1;
inline constexpr int kPgBadCharacter = Status::kOtherFailure - 2;  // a byte with no character

using PgKeywords = std::vector<std::pair<std::string, std::string>>;

// The libpq connection keywords for `identifier`, `user` and `password`
// (an empty user or password is left to libpq's defaults). False, with
// `error` filled, when the identifier has neither form.
bool postgresConnectKeywords(std::string_view identifier, std::string_view user,
                             std::string_view password, PgKeywords* keywords, std::string* error);

struct PgConnectionCloser {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
using PgConnection = std::unique_ptr<PGconn, PgConnectionCloser>;

// Connects with `keywords`; a refused connect gives its Status.
Status connectPostgres(const PgKeywords& keywords, PgConnection* out);

// Opens the server session that `identifier` names.
Status openPostgresBackend(std::string_view identifier, std::string_view user,
                           std::string_view password, std::unique_ptr<Backend>* out);

// The Status for an error that the server reported with `sqlstate`.
Status postgresStatus(std::string_view sqlstate, std::string detail);
// The Status for a connect that libpq refused with `message`.
Status postgresConnectStatus(std::string_view message);

}  // namespace brindlecot

#endif  // BRINDLECOT_SQLHLP_POSTGRES_BACKEND_H_
