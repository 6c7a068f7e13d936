// The shared Oracle semantics of the database session, on every backend.
#include "SQLHlp/session.h"

#include <gtest/gtest.h>

#include "SQLHlp/db_session.h"
#include "SQLHlp/sqlite/sqlite_backend.h"
#include "testing/product_tree.h"

namespace brindlecot {
namespace {

using testing::ProductTree;
using testing::TestBackend;

// The binds are numbered by where they appear, not by their own number: ":b2" becomes $1 and
// ":b13" becomes $2, so `params` is 2.
TEST(TranslateSqlTest, BindsBecomePositionalAndTheSchemaTheDialects) {
  SqlDialect dollar{SqlDialect::Placeholder::kDollar, "vqsystem."};
  TranslatedSql t = translateSql("select X  from VQSYSTEM.A where (N=:b2 and M=:b13)", dollar);
  EXPECT_EQ(t.sql, "select X  from vqsystem.A where (N=$1 and M=$2)");
  EXPECT_EQ(t.params, 2u);

  // Each "VQSYSTEM." is replaced, here both table names, and the binds become ?1 and ?2.
  SqlDialect question{SqlDialect::Placeholder::kQuestionNumber, "main."};
  t = translateSql("select X  from VQSYSTEM.A ,VQSYSTEM.B where (N=:b2 and M=:b3)", question);
  EXPECT_EQ(t.sql, "select X  from main.A ,main.B where (N=?1 and M=?2)");
  EXPECT_EQ(t.params, 2u);

  // The parameters follow the column order. The date flag on "b" leaves the insert text unchanged:
  // dates are checked before sending, not in the SQL.
  const InsertShape shape = {"T", {{"a"}, {"b", true}, {"c"}}};
  EXPECT_EQ(dollar.plainInsert(shape), "insert into vqsystem.T (a,b,c) values ($1,$2,$3)");
  EXPECT_EQ(question.plainInsert(shape), "insert into main.T (a,b,c) values (?1,?2,?3)");
}

// A session on the fixture's database, in this process.
class SessionTest : public ::testing::TestWithParam<TestBackend> {
 protected:
  // The table is created through the fixture's own connection before the session opens. The unique
  // key on k gives the -1 refusals, and the check on v is the column width that SQLite reports as
  // kValueTooLarge.
  void SetUp() override {
    BRINDLECOT_REQUIRE_BACKEND(GetParam());
    tree_ = std::make_unique<ProductTree>(GetParam());
    tree_->createDatabase();
    tree_->db().exec("create table VQSYSTEM_T (k varchar(3) not null, v varchar(5) check (length(v) <= 5), "
                     "d timestamp(0), unique (k))");
    ASSERT_TRUE(tree_->openSession(&session_).ok());
  }

  // The insert is prepared on first use and reused, as the session expects. The default date,
  // 2023-12-24 07:30:15, passes the date check, so only the text under test can fail.
  Status insert(std::string_view k, std::string_view v, std::string_view d = "20231224073015") {
    if (!insert_) {
      EXPECT_TRUE(session_->prepareInsert({"VQSYSTEM_T", {{"k"}, {"v"}, {"d", true}}}, &insert_).ok());
    }
    BindValue binds[] = {BindValue::Text(k), BindValue::Text(v), BindValue::Text(d)};
    return insert_->execute(binds);
  }
  // "like" lets "%" match every row and "_" any one-character key. ":b2" becomes the first
  // positional parameter.
  Status select(std::string_view k, std::optional<std::string>* v) {
    if (!select_) {
      EXPECT_TRUE(session_->prepare("select v  from VQSYSTEM.VQSYSTEM_T where k like :b2", &select_).ok());
    }
    BindValue binds[] = {BindValue::Text(k)};
    return select_->selectOne(binds, v);
  }
  // This reads through the fixture's connection, not the session's, so it sees only rows the
  // session has committed.
  size_t committedRows() { return tree_->db().query("select k from VQSYSTEM_T").size(); }

  std::unique_ptr<ProductTree> tree_;
  std::unique_ptr<Session> session_;
  std::unique_ptr<Statement> insert_, select_;
};

TEST_P(SessionTest, StatusCodesOfInsertsAndSingleRowQueries) {
  EXPECT_EQ(insert("a", "x").sqlcode(), 0);
  EXPECT_EQ(insert("a", "y").sqlcode(), Status::kUniqueViolated);
  // k is not null and "" is bound as NULL. By contrast, v = "" is stored, as the last insert and
  // the select of "d" show.
  EXPECT_EQ(insert("", "y").sqlcode(), Status::kNullIntoNotNull) << "an empty text is NULL";
  EXPECT_EQ(insert("b", "toolong").sqlcode(), Status::kValueTooLarge);
  // Hour 25 fails the date check before anything is sent.
  EXPECT_EQ(insert("c", "x", "20231224253015").sqlcode(), Status::kBadHour);
  EXPECT_EQ(insert("d", "").sqlcode(), 0);

  std::optional<std::string> v;
  EXPECT_EQ(select("a", &v).sqlcode(), 0);
  EXPECT_EQ(v, "x");
  EXPECT_EQ(select("d", &v).sqlcode(), 0);
  EXPECT_EQ(v, std::nullopt) << "stored as NULL";
  EXPECT_EQ(select("z", &v).sqlcode(), Status::kNoRow);
  // "%" matches both stored rows, "a" and "d", so the single-row query reports too many rows.
  EXPECT_EQ(select("%", &v).sqlcode(), Status::kTooManyRows);
}

TEST_P(SessionTest, MissingTablesAndColumnsHaveOracleCodes) {
  std::unique_ptr<Statement> statement;
  EXPECT_EQ(session_->prepare("select x  from VQSYSTEM.NO_SUCH_TABLE where a=:b2", &statement).sqlcode(),
            Status::kTableMissing);
  EXPECT_EQ(session_->prepare("select no_such_column  from VQSYSTEM.VQSYSTEM_T where k=:b2", &statement).sqlcode(),
            Status::kColumnMissing);
  EXPECT_EQ(session_->prepareInsert({"NO_SUCH_TABLE", {{"k"}}}, &statement).sqlcode(), Status::kTableMissing);
  EXPECT_EQ(session_->prepareInsert({"VQSYSTEM_T", {{"k"}, {"no_such_column"}}}, &statement).sqlcode(),
            Status::kColumnMissing);
  // Four failed prepares leave the transaction open for the next insert.
  EXPECT_EQ(insert("a", "x").sqlcode(), 0) << "the transaction goes on";
}

// Three inserts, one failing in the middle: only "a" and "c" are committed, so the failure undid
// only itself.
TEST_P(SessionTest, NothingIsCommittedBeforeTheCommitAndAFailureUndoesOnlyItself) {
  ASSERT_EQ(insert("a", "x").sqlcode(), 0);
  ASSERT_EQ(insert("b", "toolong").sqlcode(), Status::kValueTooLarge);
  ASSERT_EQ(insert("c", "x").sqlcode(), 0);
  EXPECT_EQ(committedRows(), 0u);
  ASSERT_TRUE(session_->commit().ok());
  EXPECT_EQ(committedRows(), 2u);
}

TEST_P(SessionTest, ASessionEndedWithoutCommitLeavesNothing) {
  ASSERT_EQ(insert("a", "x").sqlcode(), 0);
  // The statement is dropped before the session whose pointer it holds.
  insert_.reset();
  session_.reset();
  EXPECT_EQ(committedRows(), 0u);
}

TEST_P(SessionTest, TextsAreUnicodeInTheDatabaseAndWindows1252Here) {
  // The check counts characters, not bytes: these five fit width 5 although they take eleven bytes
  // as UTF-8, and a sixth fails.
  const std::string five = "\x80\x81\x8D\xFC\xDF";  // five characters, eleven bytes as UTF-8
  EXPECT_EQ(insert("T\xFCr", five).sqlcode(), 0) << "a width counts characters";
  EXPECT_EQ(insert("e", five + "x").sqlcode(), Status::kValueTooLarge);
  ASSERT_TRUE(session_->commit().ok());
  // Another program stores a character that Windows-1252 cannot hold.
  tree_->db().exec("insert into VQSYSTEM_T (k, v) values ('\xC4\x80', 'T\xC4\x80r\xE2\x82\xAC')");
  // The direct insert ran after the commit. The session is then opened anew, dropping the
  // statement first.
  insert_.reset();
  session_.reset();
  ASSERT_TRUE(tree_->openSession(&session_).ok());

  // The database holds the value as UTF-8, as the session sent it.
  EXPECT_EQ(tree_->db().query("select v from VQSYSTEM_T where k = 'T\xC3\xBCr'"),
            (std::vector<testing::Row>{{"\xE2\x82\xAC\xC2\x81\xC2\x8D\xC3\xBC\xC3\x9F"}}));
  std::optional<std::string> v;
  EXPECT_EQ(select("T\xFCr", &v).sqlcode(), 0);
  EXPECT_EQ(v, five);
  // The key stored by the other program is compared in the database as its own character, so the
  // '?' it would read as here does not match it.
  EXPECT_EQ(select("?", &v).sqlcode(), Status::kNoRow) << "a key is compared as its characters";
  // "_" matches only the other program's one-character key. Its value comes back with '?' for the
  // character Windows-1252 cannot hold.
  EXPECT_EQ(select("_", &v).sqlcode(), 0);
  EXPECT_EQ(v, "T?r\x80");
}

INSTANTIATE_TEST_SUITE_P(Backends, SessionTest, ::testing::ValuesIn(testing::testBackends()),
                         testing::backendParamName);

TEST(SqliteSessionTest, AFullDiskFailsTheStatementAndNothingRunsOutsideTheTransaction) {
  ProductTree tree;
  tree.createDatabase();
  tree.db().exec("create table VQSYSTEM_T (v text)");
  std::unique_ptr<Session> session;
  ASSERT_TRUE(tree.openSession(&session).ok());
  // A database that may not grow: the disk is full.
  std::unique_ptr<Statement> limit, insert;
  ASSERT_TRUE(session->prepare("pragma max_page_count = 12", &limit).ok());
  (void)limit->execute({});
  ASSERT_TRUE(session->prepareInsert({"VQSYSTEM_T", {{"v"}}}, &insert).ok());
  std::string big(3000, 'x');
  BindValue binds[] = {BindValue::Text(big)};
  Status status;
  while ((status = insert->execute(binds)).ok()) {
  }
  EXPECT_EQ(status.sqlcode(), Status::kOutOfSpace);
  // transactionOpen() is true while SQLite is outside autocommit. Either outcome is accepted: the
  // statement alone was undone and the commit works, or the transaction ended and everything after
  // it fails.
  if (session->backend().transactionOpen()) {
    EXPECT_TRUE(session->commit().ok()) << "SQLite undid only the statement";
  } else {
    EXPECT_EQ(insert->execute(binds).sqlcode(), Status::kTransactionLost);
    EXPECT_EQ(session->commit().sqlcode(), Status::kTransactionLost);
  }
}

TEST(SqliteSessionTest, ATransactionTheDatabaseEndedFailsEveryLaterStatementAndTheCommit) {
  ProductTree tree;
  tree.createDatabase();
  tree.db().exec("create table VQSYSTEM_T (v text)");
  std::unique_ptr<Session> session;
  ASSERT_TRUE(tree.openSession(&session).ok());
  std::unique_ptr<Statement> insert, rollback;
  ASSERT_TRUE(session->prepareInsert({"VQSYSTEM_T", {{"v"}}}, &insert).ok());
  BindValue binds[] = {BindValue::Text("a")};
  ASSERT_TRUE(insert->execute(binds).ok());
  // The database ends the transaction under the run's feet.
  ASSERT_TRUE(session->prepare("rollback", &rollback).ok());
  // The rollback runs and ends the transaction, and the guard already reports its status as
  // kTransactionLost.
  EXPECT_EQ(rollback->execute({}).sqlcode(), Status::kTransactionLost);
  EXPECT_EQ(insert->execute(binds).sqlcode(), Status::kTransactionLost);
  EXPECT_EQ(session->commit().sqlcode(), Status::kTransactionLost);
  // The "a" row is gone and the later insert stored nothing, so nothing ran in autocommit.
  EXPECT_TRUE(tree.db().query("select v from VQSYSTEM_T").empty()) << "nothing ran in autocommit";
}

// An embedded database is always a file that exists: a path that names
// none is a database that cannot be found, never a database SQLite makes
// up (temporary, in memory) on which every booking would fail.
TEST(ConnectSessionTest, APathThatNamesNoFileIsADatabaseNotFound) {
  ProductTree tree;
  tree.createDatabase();
  const std::string database = tree.paths().defaultDatabase;
  const std::string sep(1, platform::kPathSeparator);
  // The empty path fails at once. ":memory:" and the "file:" URIs are opened as "./<path>", which
  // names no existing file. The open never creates a file, so missing.db cannot be opened either:
  // all of these fail as unknown databases.
  const std::string paths[] = {"", ":memory:", "file::memory:", "file:" + database, "file:x.db?mode=memory",
                               tree.root() + sep + "Files" + sep + "missing.db"};
  for (const std::string& path : paths) {
    SCOPED_TRACE("sqlite:" + path);
    std::unique_ptr<Session> session;
    EXPECT_EQ(connectSession("", "", "sqlite:" + path, kSchemaName, &session).sqlcode(), Status::kUnknownDatabase);
    // A failed connect leaves no session.
    EXPECT_EQ(session, nullptr);
  }
  std::unique_ptr<Session> session;
  // The same real file without a "file:" prefix connects.
  EXPECT_TRUE(connectSession("", "", "sqlite:" + database, kSchemaName, &session).ok());
}

TEST(ConnectSessionTest, AFileThatIsNoDatabaseFailsTheConnect) {
  ProductTree tree;
  // A file of 4096 'x' bytes is not a database, so reading the catalogue in setSchema fails the
  // connect.
  testing::writeFile(tree.root() + "/Files/not.db", std::string(4096, 'x'));
  std::unique_ptr<Session> session;
  Status status = connectSession("", "", "sqlite:" + tree.root() + "/Files/not.db", kSchemaName, &session);
  EXPECT_LT(status.sqlcode(), 0);
  // The failure must be a real error, not the -1 that means an insert stored nothing.
  EXPECT_NE(status.sqlcode(), Status::kUniqueViolated);
}

}  // namespace
}  // namespace brindlecot
