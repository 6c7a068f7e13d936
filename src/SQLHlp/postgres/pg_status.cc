/*
 * Maps server errors to the tool's Status codes through two ordered tables where the first match
 * wins. postgresStatus compares a SQLSTATE with exact five-character entries and with
 * two-character class prefixes. postgresConnectStatus scans a refused connect's message for text
 * fragments, and some entries need a second fragment after the first. Anything unmatched becomes
 * kServerFailure, with the text kept as its detail.
 */
#include "SQLHlp/postgres/pg_status.h"

namespace brindlecot {
namespace {

struct SqlStateCode {
  std::string_view sqlstate;
  int code;
};

// Exact SQLSTATEs first; an entry of two characters stands for its class.
constexpr SqlStateCode kSqlStateCodes[] = {
    {"23505", Status::kUniqueViolated},
    {"42P01", Status::kTableMissing},
    {"42703", Status::kColumnMissing},
    {"23502", Status::kNullIntoNotNull},
    {"22001", Status::kValueTooLarge},
    {"3F000", Status::kSchemaMissing},
    {"23503", Status::kParentKeyMissing},
    {"23514", Status::kCheckViolated},
    {"28P01", Status::kLoginDenied},
    {"28000", Status::kLoginDenied},
    {"3D000", Status::kUnknownDatabase},
    {"42501", Status::kInsufficientPrivileges},
    {"22P02", Status::kInvalidNumber},
    {"22003", Status::kValueTooPrecise},
    {"22021", Status::kServerBadCharacter},
    {"22P05", Status::kServerBadCharacter},
    {"40P01", Status::kDeadlock},
    {"40001", Status::kCannotSerialize},
    {"55P03", Status::kResourceBusy},
    {"53100", Status::kOutOfSpace},
    {"57014", Status::kCancelled},
    {"57P01", Status::kConnectionLost},
    {"57P02", Status::kConnectionLost},
    {"57P03", Status::kStartingOrStopping},
    {"25006", Status::kReadOnlyDatabase},
    {"08", Status::kConnectionLost},
};

struct ConnectMessageCode {
  std::string_view fragment;
  std::string_view alsoFragment;  // "" or a second text the message must hold
  int code;
};

// libpq's messages of a refused connect, checked in this order. A service
// of several hosts gives one message for each: where one of them is up but
// takes no writes, the failover is what to wait for, whatever the others say.
constexpr ConnectMessageCode kConnectCodes[] = {
    {"session is read-only", "", Status::kReadOnlyDatabase},
    {"server is in hot standby mode", "", Status::kReadOnlyDatabase},
    {"authentication failed", "", Status::kLoginDenied},
    {"no password supplied", "", Status::kLoginDenied},
    {"no pg_hba.conf entry", "", Status::kLoginDenied},
    {"role \"", "does not exist", Status::kLoginDenied},
    {"database \"", "does not exist", Status::kUnknownDatabase},
    {"could not translate host name", "", Status::kUnknownDatabase},
    {"definition of service", "not found", Status::kUnknownDatabase},
    {"service file", "not found", Status::kUnknownDatabase},
    {"Connection refused", "", Status::kNoListener},
    {"No such file or directory", "", Status::kNoListener},
    {"timeout expired", "", Status::kConnectTimeout},
    {"No route to host", "", Status::kHostUnreachable},
    {"Network is unreachable", "", Status::kHostUnreachable},
    {"too many clients", "", Status::kNoFreeConnection},
    {"connection slots are reserved", "", Status::kNoFreeConnection},
    {"the database system is", "", Status::kStartingOrStopping},
};

}  // namespace

Status postgresStatus(std::string_view sqlstate, std::string detail) {
  for (const SqlStateCode& entry : kSqlStateCodes) {
    // The entry's length picks the rule: five characters must match whole, and shorter entries
    // match as a prefix, so "08006" and "08000" both hit the "08" entry. An empty sqlstate matches
    // nothing, since no entry is empty.
    if (entry.sqlstate.size() == 5 ? sqlstate == entry.sqlstate : sqlstate.starts_with(entry.sqlstate)) {
      return Status(entry.code, std::move(detail));
    }
  }
  // This covers an empty or unlisted SQLSTATE, including whole classes such as "P0" or "XX".
  return Status(Status::kServerFailure, std::move(detail));
}

Status postgresConnectStatus(std::string_view message) {
  for (const ConnectMessageCode& entry : kConnectCodes) {
    // Only the first occurrence of fragment counts, and alsoFragment must come after it. So 'role
    // "u" does not exist' matches, while "does not exist" placed before 'role "' would not.
    std::size_t at = message.find(entry.fragment);
    if (at == std::string_view::npos) continue;
    if (!entry.alsoFragment.empty() &&
        message.find(entry.alsoFragment, at + entry.fragment.size()) == std::string_view::npos) {
      continue;
    }
    // The whole message, not just the matched part, becomes the detail.
    return Status(entry.code, std::string(message));
  }
  return Status(Status::kServerFailure, std::string(message));
}

}  // namespace brindlecot
