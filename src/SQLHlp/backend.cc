#include "SQLHlp/backend.h"

namespace brindlecot {

std::string SqlDialect::parameter(std::size_t number) const {
  return (placeholder == Placeholder::kDollar ? "$" : "?") + std::to_string(number);
}

std::string SqlDialect::plainInsert(const InsertSpec& spec) const {
  std::string columns, values;
  for (std::size_t i = 0; i < spec.columns.size(); ++i) {
    if (i > 0) columns += ',', values += ',';
    columns += spec.columns[i].name;
    values += parameter(i + 1);
  }
  return "insert into " + schemaPrefix + spec.table + " (" + columns + ") values (" + values + ")";
}

}  // namespace brindlecot
