// What the server's errors mean in the tool's codes (status.h): an error the
// server reported by its SQLSTATE, and a connect that libpq refused with a
// message. Used by the server backend, the administration command and the
// test fixture.
#ifndef BRINDLECOT_SQLHLP_POSTGRES_PG_STATUS_H_
#define BRINDLECOT_SQLHLP_POSTGRES_PG_STATUS_H_

#include <string>
#include <string_view>

#include "SQLHlp/status.h"

namespace brindlecot {

// The Status for an error that the server reported with `sqlstate`;
// Status::kServerFailure for one without an Oracle counterpart.
Status postgresStatus(std::string_view sqlstate, std::string detail);
// The Status for a connect that libpq refused with `message`.
Status postgresConnectStatus(std::string_view message);

}  // namespace brindlecot

#endif  // BRINDLECOT_SQLHLP_POSTGRES_PG_STATUS_H_
