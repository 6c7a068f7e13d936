/*
 * Builds the server's batch-insert text and held-key query from an insert's columns and the value
 * rules' types. It also writes array-literal elements and keeps the keys that tell rows apart.
 * Both SQL builders return the empty string as soon as a column lacks an array type, which tells
 * the caller that no batch form exists. BatchKeys counts the keys that came back from the server,
 * and RecentKeys remembers the keys of recent rows in two generations.
 */
#include "SQLHlp/postgres/pg_batch.h"

namespace brindlecot {

std::string_view batchArrayTypeOf(PgOid type) {
  switch (type) {
    case pgtype::kVarchar: return "varchar[]";
    case pgtype::kText: return "text[]";
    case pgtype::kTimestamp: return "timestamp[]";
    case pgtype::kInt2: return "int2[]";
    case pgtype::kInt4: return "int4[]";
    case pgtype::kInt8: return "int8[]";
  }
  // Any other type, an unknown one included, gives the empty view.
  return {};
}

std::string batchInsertSql(const InsertSpec& spec, const SqlDialect& dialect,
                           const std::vector<ParamRule>& rules, const std::string& keyColumns) {
  std::string columns, arrays;
  for (std::size_t i = 0; i < spec.columns.size(); ++i) {
    // Rules are matched to columns by position, so a column beyond the rules has no type and ends
    // the build.
    std::string_view arrayType = i < rules.size() ? batchArrayTypeOf(rules[i].type) : std::string_view();
    if (arrayType.empty()) return {};
    if (i > 0) columns += ',', arrays += ',';
    columns += spec.columns[i].name;
    // With the dollar dialect, varchar and timestamp columns give $1::varchar[],$2::timestamp[].
    arrays += dialect.parameter(i + 1) + "::" + std::string(arrayType);
  }
  return "insert into " + dialect.schemaPrefix + spec.table + " (" + columns + ") select * from unnest(" +
         arrays + ") on conflict do nothing returning " + keyColumns;
}

std::string heldKeysSql(const InsertSpec& spec, const SqlDialect& dialect, const std::vector<ParamRule>& rules,
                        const std::vector<int>& keyParams) {
  std::string arrays, names, join;
  for (std::size_t i = 0; i < keyParams.size(); ++i) {
    const auto column = static_cast<std::size_t>(keyParams[i]);
    std::string_view arrayType = column < rules.size() ? batchArrayTypeOf(rules[column].type) : std::string_view();
    if (arrayType.empty()) return {};
    const std::string name = "k" + std::to_string(i + 1);
    arrays += dialect.parameter(i + 1) + "::" + std::string(arrayType) + ',';
    names += name + ',';
    join += std::string(i > 0 ? " and " : "") + "t." + spec.columns[column].name + " = k." + name;
  }
  // The key parameters come first, in key order, and the rows' positions come last. For example,
  // keys {0,2} give unnest($1,$2,$3::int4[]) k(k1,k2,i), each parameter with its cast.
  return "select k.i from unnest(" + arrays + dialect.parameter(keyParams.size() + 1) + "::int4[]) k(" + names +
         "i) join " + dialect.schemaPrefix + spec.table + " t on " + join;
}

void appendArrayElement(std::optional<std::string_view> value, std::string* literal) {
  if (!value) {
    literal->append("NULL");
    return;
  }
  literal->push_back('"');
  for (char c : *value) {
    // A quote or backslash is escaped with a backslash, so a"b becomes "a\"b". Quoting every text
    // keeps the text NULL apart from the unquoted null element.
    if (c == '"' || c == '\\') literal->push_back('\\');
    literal->push_back(c);
  }
  literal->push_back('"');
}

void BatchKeys::appendPart(const char* value, std::size_t length, std::string* key) {
  if (value == nullptr) {
    key->push_back('N');
    return;
  }
  // The length prefix keeps joined parts apart: "ab","c" gives V2:abV1:c while "a","bc" gives
  // V1:aV2:bc. NULL's N differs from the empty text's V0:.
  key->push_back('V');
  key->append(std::to_string(length)).push_back(':');
  key->append(value, length);
}

bool BatchKeys::take(const std::string& key) {
  auto found = counts_.find(key);
  if (found == counts_.end() || found->second == 0) return false;
  // Each take uses up one returned key, so of two rows with the same key only the first is
  // reported stored.
  --found->second;
  return true;
}

bool RecentKeys::check(std::string key) {
  if (previous_.count(key) > 0) return true;
  // Rotates only for a new key when current is full: previous loses its keys and current becomes
  // previous, so between generation and twice generation keys are kept.
  if (current_.size() >= generation_ && current_.count(key) == 0) {
    previous_.swap(current_);
    current_.clear();
  }
  return !current_.insert(std::move(key)).second;
}

}  // namespace brindlecot
