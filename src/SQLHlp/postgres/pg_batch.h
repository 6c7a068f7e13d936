// The batch form of an insert on the server: one statement that inserts many
// rows, each column's values as one array parameter,
//   insert into T (c1,...) select * from unnest($1::varchar[],...)
//   on conflict do nothing returning <the unique key's columns>
// and gives back the keys of the rows it stored, so that every row's outcome
// is known: a row whose key came back was stored (the first of the batch with
// that key, as one after the other), any other one met the key already held.
#ifndef BRINDLECOT_SQLHLP_POSTGRES_PG_BATCH_H_
#define BRINDLECOT_SQLHLP_POSTGRES_PG_BATCH_H_

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "SQLHlp/backend.h"
#include "SQLHlp/postgres/pg_value_rules.h"

namespace brindlecot {

// The array type that carries a column's values into a batch; empty when the
// column's type is not one that reads back as it was sent.
std::string_view batchArrayTypeOf(PgOid type);

// The batch statement for `spec` ($n::<array type of rules[n-1]>), returning
// `keyColumns`; empty when a column's type has no array form.
std::string batchInsertSql(const InsertSpec& spec, const SqlDialect& dialect,
                           const std::vector<ParamRule>& rules, const std::string& keyColumns);

// A query that tells which rows of a batch have a key the table holds:
//   select k.i from unnest($1::<key type>[],...,$n::int4[]) k(k1,...,i)
//   join <table> t on t.<key1> = k.k1 and ...
// given the key values of the rows (none of them NULL) and each row's
// position; empty when a key column's type has no array form.
std::string heldKeysSql(const InsertSpec& spec, const SqlDialect& dialect, const std::vector<ParamRule>& rules,
                        const std::vector<int>& keyParams);

// Appends one element of an array literal: NULL, or the text in double quotes.
void appendArrayElement(std::optional<std::string_view> value, std::string* literal);

// Counts the keys that came back from a batch; one row's key is its values
// in key order, NULL told apart from every text.
class BatchKeys {
 public:
  static void appendPart(const char* value, std::size_t length, std::string* key);
  void add(const std::string& key) { ++counts_[key]; }
  // True, once per key that came back, for the first row with that key.
  bool take(const std::string& key);

 private:
  std::unordered_map<std::string, int> counts_;
};

// The keys of the rows read most recently, which the run's transaction
// stores or finds held (the caller forgets them all when that may not hold):
// at least the last `generation` of them, at most twice as many, the oldest
// forgotten a generation at a time. A later row with one of these keys is
// refused by the unique key for certain.
class RecentKeys {
 public:
  explicit RecentKeys(std::size_t generation) : generation_(generation) {
    current_.reserve(generation);
    previous_.reserve(generation);
  }
  // Adds `key`; true when it was there already.
  bool check(std::string key);
  void clear() { current_.clear(), previous_.clear(); }

 private:
  std::size_t generation_;
  std::unordered_set<std::string> current_, previous_;
};

}  // namespace brindlecot

#endif  // BRINDLECOT_SQLHLP_POSTGRES_PG_BATCH_H_
