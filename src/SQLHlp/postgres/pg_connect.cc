#include "SQLHlp/postgres/pg_connect.h"

#include <charconv>
#include <cstdlib>

#include "SQLHlp/backend.h"
#include "SQLHlp/postgres/pg_status.h"
#include "SQLHlp/postgres/pg_wait.h"

namespace brindlecot {
namespace {

bool validPort(std::string_view port) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  return ec == std::errc() && end == port.data() + port.size() && value >= 1 && value <= 65535;
}

// Host, port and database of "host[:port]/dbname" ("[v6]" hosts allowed).
bool serverKeywords(std::string_view server, std::string_view dbname, PgKeywords* keywords) {
  std::string_view host = server;
  std::string_view port;
  bool portGiven = false;
  if (server.starts_with('[')) {
    std::size_t close = server.find(']');
    if (close == std::string_view::npos) return false;
    host = server.substr(1, close - 1);
    std::string_view after = server.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return false;
      port = after.substr(1);
      portGiven = true;
    }
  } else if (std::size_t colon = server.rfind(':'); colon != std::string_view::npos) {
    host = server.substr(0, colon);
    port = server.substr(colon + 1);
    portGiven = true;
  }
  if (host.empty() || dbname.empty() || dbname.find('/') != std::string_view::npos ||
      (portGiven && !validPort(port))) {
    return false;
  }
  keywords->emplace_back("host", host);
  if (portGiven) keywords->emplace_back("port", port);
  keywords->emplace_back("dbname", dbname);
  return true;
}

}  // namespace

bool postgresConnectKeywords(std::string_view identifier, std::string_view user,
                             std::string_view password, PgKeywords* keywords, std::string* error) {
  keywords->clear();
  std::string_view rest = identifier;
  if (rest.starts_with("//")) rest.remove_prefix(2);
  std::size_t slash = rest.find('/');
  const bool valid = slash == std::string_view::npos
                         ? !rest.empty()
                         : serverKeywords(rest.substr(0, slash), rest.substr(slash + 1), keywords);
  if (!valid) {
    keywords->clear();
    *error = "connect identifier \"" + std::string(identifier) +
             "\" is neither host[:port]/dbname nor a service name";
    return false;
  }
  if (slash == std::string_view::npos) keywords->emplace_back("service", rest);
  if (!user.empty()) keywords->emplace_back("user", user);
  if (!password.empty()) keywords->emplace_back("password", password);
  // The session sends and reads its texts as UTF-8 (SQLHlp/session.h).
  keywords->emplace_back("client_encoding", "UTF8");
  // Timestamps read back as they are sent: 'YYYY-MM-DD HH:MM:SS'. No
  // statement timeout: the session's waits have bounds of their own, and a
  // timeout that cancelled the commit's wait for a synchronous standby
  // would let the server report a commit that the standby may not have.
  keywords->emplace_back("options", "-c DateStyle=ISO -c statement_timeout=0");
  keywords->emplace_back("fallback_application_name", "brindlecot");
  // Per host of a service; a service with several hosts takes the first
  // one that takes writes (a primary, never a hot standby).
  keywords->emplace_back("connect_timeout", std::to_string(kConnectTimeout.count()));
  keywords->emplace_back("target_session_attrs", "read-write");
  // A server that vanishes without closing the connection is noticed
  // within about two minutes instead of never.
  keywords->emplace_back("keepalives", "1");
  keywords->emplace_back("keepalives_idle", "60");
  keywords->emplace_back("keepalives_interval", "10");
  keywords->emplace_back("keepalives_count", "6");
  return true;
}

void PgConnectionCloser::operator()(pg_conn* conn) const { PQfinish(conn); }

namespace {

// The session waits for a row that another transaction holds as long as
// the embedded database does, or less where the server is set so, and then
// fails with -54: set here, and the answer deadline with it (pg_wait.h).
Status boundWaits(PGconn* conn) {
  const std::string bound = std::to_string(kLockWaitMs);
  const std::string sql = "select least(nullif(setting::bigint, 0), " + bound +
                          "), pg_catalog.set_config('lock_timeout', least(nullif(setting::bigint, 0), " + bound +
                          ") || 'ms', false) from pg_catalog.pg_settings where name = 'lock_timeout'";
  if (PQsetnonblocking(conn, 1) != 0) return pgConnectionStatus(conn);
  long long lockWaitMs = kLockWaitMs;
  Status status = readAnswer(conn, PQsendQuery(conn, sql.c_str()), [&lockWaitMs](PGresult* r) {
    if (PQntuples(r) == 1) lockWaitMs = std::atoll(PQgetvalue(r, 0, 0));
  });
  setAnswerDeadline(conn, std::chrono::milliseconds(lockWaitMs) + kAnswerMargin);
  return status;
}

}  // namespace

Status connectPostgres(const PgKeywords& keywords, PgConnection* out) {
  std::vector<const char*> names;
  std::vector<const char*> values;
  for (const auto& [name, value] : keywords) {
    names.push_back(name.c_str());
    values.push_back(value.c_str());
  }
  names.push_back(nullptr);
  values.push_back(nullptr);
  PgConnection conn(PQconnectdbParams(names.data(), values.data(), 0));
  if (!conn) return Status(Status::kServerFailure, "out of memory");
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    return postgresConnectStatus(trimmedMessage(PQerrorMessage(conn.get())));
  }
  Status status = boundWaits(conn.get());
  if (!status.ok()) return status;
  *out = std::move(conn);
  return status;
}

}  // namespace brindlecot
