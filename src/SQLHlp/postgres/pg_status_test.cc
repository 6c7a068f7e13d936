// The server's errors in the tool's codes, and connect identifiers as libpq's
// keywords: no server needed.
#include "SQLHlp/postgres/pg_status.h"

#include <gtest/gtest.h>

#include <map>

#include "SQLHlp/postgres/pg_connect.h"

namespace brindlecot {
namespace {

// Covers every exact table entry, the "08" class fallback through "08006" and "08000", and the
// unlisted "P0001", "XX000" and empty states, which all expect kServerFailure's code.
TEST(PostgresStatusTest, SqlStatesHaveOracleCodes) {
  const struct {
    const char* sqlstate;
    int code;
  } cases[] = {
      {"23505", -1},     {"42P01", -942},   {"42703", -904},   {"23502", -1400},
      {"22001", -12899}, {"3F000", -1435},  {"23503", -2291},  {"23514", -2290},
      {"28P01", -1017},  {"28000", -1017},  {"3D000", -12154}, {"42501", -1031},
      {"22P02", -1722},  {"22003", -1438},  {"40P01", -60},    {"55P03", -54},
      {"53100", -1653},  {"57P01", -3113},  {"08006", -3113},  {"08000", -3113},
      {"22P05", -20501}, {"22021", -20501}, {"P0001", -20500}, {"XX000", -20500},
      {"25006", -16000}, {"", -20500},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(postgresStatus(c.sqlstate, "detail").sqlcode(), c.code) << c.sqlstate;
  }
  // Besides mapping the code, the detail passes through unchanged.
  EXPECT_EQ(postgresStatus("23505", "key exists").detail(), "key exists");
}

// The two-host case has "Connection refused" first in the text yet expects the read-only code.
// This shows that the table's order, not the position in the message, decides the match.
TEST(PostgresStatusTest, RefusedConnectsHaveOracleCodes) {
  const struct {
    const char* message;
    int code;
  } cases[] = {
      {"could not translate host name \"db.invalid\" to address: Name or service not known", -12154},
      {"definition of service \"payroll\" not found", -12154},
      {"service file \"/etc/postgresql-common/pg_service.conf\" not found", -12154},
      {"connection to server at \"127.0.0.1\", port 5 failed: FATAL:  database \"x\" does not exist", -12154},
      {"connection to server at \"localhost\" (::1), port 5 failed: Connection refused\n\tIs the server "
       "running on that host and accepting TCP/IP connections?",
       -12541},
      {"connection to server at \"h\", port 5 failed: FATAL:  password authentication failed for user \"u\"",
       -1017},
      {"connection to server at \"h\", port 5 failed: fe_sendauth: no password supplied", -1017},
      {"connection to server at \"h\", port 5 failed: FATAL:  role \"u\" does not exist", -1017},
      {"connection to server at \"h\", port 5 failed: timeout expired", -12170},
      {"connection to server at \"h\", port 5 failed: FATAL:  sorry, too many clients already", -12516},
      {"connection to server at \"127.0.0.1\", port 5 failed: session is read-only", -16000},
      {"connection to server at \"h\", port 5 failed: server is in hot standby mode", -16000},
      // A service of two hosts: the primary gone, the standby not yet promoted.
      {"connection to server at \"127.0.0.1\", port 5 failed: Connection refused\n\tIs the server running on "
       "that host and accepting TCP/IP connections?\nconnection to server at \"127.0.0.1\", port 6 failed: "
       "session is read-only",
       -16000},
      {"something nobody foresaw", -20500},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(postgresConnectStatus(c.message).sqlcode(), c.code) << c.message;
  }
}

// postgresConnectKeywords turns an identifier into libpq keywords. It takes host[:port]/dbname,
// with an optional leading "//" and bracketed IPv6 hosts, or a bare word as a service name. It
// refuses ports out of 1..65535, non-digit or empty ports, an empty host, an empty or nested path,
// bad brackets and an empty identifier.
TEST(PostgresConnectKeywordsTest, EasyConnectOrServiceName) {
  using Keys = std::map<std::string, std::string>;
  const struct {
    const char* identifier;
    bool ok;
    Keys expected;  // host, port, dbname, service
  } cases[] = {
      {"db.example.org/zeit", true, {{"host", "db.example.org"}, {"dbname", "zeit"}}},
      {"db.example.org:5433/zeit", true, {{"host", "db.example.org"}, {"port", "5433"}, {"dbname", "zeit"}}},
      {"//10.1.2.3:5432/zeit", true, {{"host", "10.1.2.3"}, {"port", "5432"}, {"dbname", "zeit"}}},
      {"[::1]:6000/zeit", true, {{"host", "::1"}, {"port", "6000"}, {"dbname", "zeit"}}},
      {"[fe80::1]/zeit", true, {{"host", "fe80::1"}, {"dbname", "zeit"}}},
      {"zeitserver", true, {{"service", "zeitserver"}}},
      {"host:0/zeit", false, {}},
      {"host:65536/zeit", false, {}},
      {"host:54x/zeit", false, {}},
      {"host:/zeit", false, {}},
      {":5432/zeit", false, {}},
      {"host/", false, {}},
      {"host/a/b", false, {}},
      {"[::1/zeit", false, {}},
      {"[::1]x/zeit", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    PgKeywords keywords;
    std::string error;
    // ASSERT ends the whole test at the first identifier whose outcome differs, because the checks
    // below rely on a successful parse.
    ASSERT_EQ(postgresConnectKeywords(c.identifier, "u", "p", &keywords, &error), c.ok) << c.identifier;
    if (!c.ok) {
      // Every refusal must quote the identifier in its error. For the empty identifier this holds
      // trivially, since finding an empty string returns 0.
      EXPECT_NE(error.find(c.identifier), std::string::npos) << error;
      continue;
    }
    Keys target;
    // Only the four addressing keys are compared with the expected map. The user, password,
    // encoding and session-attribute keys are checked the same way for every accepted case.
    Keys all(keywords.begin(), keywords.end());
    for (const char* key : {"host", "port", "dbname", "service"}) {
      if (all.count(key)) target[key] = all[key];
    }
    EXPECT_EQ(target, c.expected) << c.identifier;
    EXPECT_EQ(all["user"], "u");
    EXPECT_EQ(all["password"], "p");
    EXPECT_EQ(all["client_encoding"], "UTF8");
    EXPECT_EQ(all["target_session_attrs"], "read-write") << "a service of several hosts finds the primary";
  }
  PgKeywords keywords;
  std::string error;
  // Empty user and password leave both keys out entirely rather than passing empty values.
  ASSERT_TRUE(postgresConnectKeywords("h/d", "", "", &keywords, &error));
  for (const auto& [key, value] : keywords) {
    EXPECT_NE(key, "user") << "an empty LOGIN leaves the user to libpq";
    EXPECT_NE(key, "password");
  }
}

}  // namespace
}  // namespace brindlecot
