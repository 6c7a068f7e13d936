// Reaching a PostgreSQL server: the connect identifier of the configuration
// turned into libpq's connection keywords, and the connect itself. Used by
// the server backend, the administration command and the test fixture.
//
// The connect waits at most kConnectTimeout for each host it tries, and the
// session then never waits for ever: the connection is non-blocking, a row
// that another transaction holds is waited for at most as long as on the
// embedded database (then -54), and every wait for the server's answer has a
// deadline (pg_wait.h, inside the backend). A service of several hosts finds
// the one that takes writes; a server that takes none (a hot standby) fails
// the connect with -16000.
//
// The identifier is "host[:port]/dbname" (a host in brackets may be an IPv6
// address; a leading "//" is allowed), or a bare name that libpq looks up as
// a service in pg_service.conf. The session's texts travel as UTF-8 (the
// shared session converts them from and to Windows-1252), and timestamps
// read back as ISO texts.
//
// libpq's own header stays inside the backend: a PgConnection holds libpq's
// connection type by its forward declaration.
#ifndef BRINDLECOT_SQLHLP_POSTGRES_PG_CONNECT_H_
#define BRINDLECOT_SQLHLP_POSTGRES_PG_CONNECT_H_

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "SQLHlp/status.h"

struct pg_conn;  // libpq's PGconn

namespace brindlecot {

// How long the connect waits for each host it tries.
inline constexpr std::chrono::seconds kConnectTimeout{30};

using PgKeywords = std::vector<std::pair<std::string, std::string>>;

// The libpq connection keywords for `identifier`, `user` and `password`
// (an empty user or password is left to libpq's defaults). False, with
// `error` filled, when the identifier has neither form.
bool postgresConnectKeywords(std::string_view identifier, std::string_view user,
                             std::string_view password, PgKeywords* keywords, std::string* error);

struct PgConnectionCloser {
  void operator()(pg_conn* conn) const;
};
using PgConnection = std::unique_ptr<pg_conn, PgConnectionCloser>;

// Connects with `keywords` and bounds the session's waits; a refused
// connect gives its Status.
Status connectPostgres(const PgKeywords& keywords, PgConnection* out);

}  // namespace brindlecot

#endif  // BRINDLECOT_SQLHLP_POSTGRES_PG_CONNECT_H_
