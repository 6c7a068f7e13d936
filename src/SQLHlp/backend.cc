/*
 * Writes inserts in the dialect's placeholder style and gives backend statements their batch
 * interface: add runs each row at once and keeps its status, and collect moves the statuses of the
 * batch in flight to the caller.
 */
#include "SQLHlp/backend.h"

#include <iterator>

namespace brindlecot {

std::string SqlDialect::parameter(std::size_t number) const {
  return (placeholder == Placeholder::kDollar ? "$" : "?") + std::to_string(number);
}

std::string SqlDialect::plainInsert(const InsertShape& shape) const {
  std::string columns, values;
  for (std::size_t i = 0; i < shape.columns.size(); ++i) {
    if (i > 0) columns += ',', values += ',';
    columns += shape.columns[i].name;
    values += parameter(i + 1);
  }
  return "insert into " + schemaPrefix + shape.table + " (" + columns + ") values (" + values + ")";
}

void BackendStatement::add(std::span<const BindValue> params) {
  ExecResult result;
  Status status = execute(params, 0, &result);
  // An insert that succeeds but changes no row counts as kUniqueViolated, the outcome for a
  // booking stored already.
  if (status.ok() && result.rowsAffected == 0) status = Status(Status::kUniqueViolated);
  filling_.push_back(std::move(status));
}

void BackendStatement::collect(std::vector<Status>* outcomes) {
  outcomes->insert(outcomes->end(), std::make_move_iterator(inFlight_.begin()),
                   std::make_move_iterator(inFlight_.end()));
  inFlight_.clear();
}

}  // namespace brindlecot
