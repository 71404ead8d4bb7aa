// `qvl query` run as a subprocess on an SQLite file and on PostgreSQL: exact
// table, JSON and CSV output, statements without rows, macros and
// parameters, errors as one line with exit status 1 and no password.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "qvl/host/sqlclient/SQLConnection.h"
#include "tests/support/ToolRunner.h"

using qvl::test::TToolRun;
using qvl::test::TToolRunner;

namespace {

const std::string Select =
    "select id, name, score from t\n#if (FROM)\nwhere id >= :ID\n#endif\norder by id";

class QueryCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    Db = (Runner.Dir() / "q.sqlite").string();
    qvl::TSQLConnection c;
    c.SetDriverName("SQLite");
    c.Params().Add("Database=" + Db);
    c.ExecuteDirect(
        "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, score REAL);"
        "INSERT INTO t VALUES (1, 'one', 1.5), (2, 'two', NULL), (10, 'a longer name', -3)");
  }
  TToolRun Query(std::vector<std::string> Args, const std::string& Input = "") {
    Args.insert(Args.begin(), "query");
    return Runner.Run(Args, Input);
  }

  TToolRunner Runner;
  std::string Db;
};

TEST_F(QueryCommand, AlignedTable) {
  TToolRun run = Query({"--db", Db, Select});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out,
            "id | name          | score\n"
            "---+---------------+------\n"
            " 1 | one           |   1.5\n"
            " 2 | two           |  NULL\n"
            "10 | a longer name |  -3.0\n"
            "(3 rows)\n");
  EXPECT_EQ(run.Err, "");
}

// A file written elsewhere: every cell shows as SQLite holds it, whatever the
// column's declared type; bytes in hexadecimal.
TEST_F(QueryCommand, LooseValuesShowAsStored) {
  qvl::TSQLConnection c;
  c.SetDriverName("SQLite");
  c.Params().Add("Database=" + Db);
  c.ExecuteDirect(
      "CREATE TABLE l (k INTEGER PRIMARY KEY, n INT, d DATE, v);"
      "INSERT INTO l VALUES (1, 'N/A', 1673740800, x'00ff'), (2, 7, '2023-02-30', 0.5)");
  TToolRun run = Query({"--db", Db, "select n, d, v from l order by k"});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out,
            "n   | d          | v\n"
            "----+------------+-------\n"
            "N/A | 1673740800 | \\x00ff\n"
            "7   | 2023-02-30 | 0.5\n"
            "(2 rows)\n");
  run = Query({"--db", Db, "--json", "select n, d, v from l order by k"});
  EXPECT_EQ(run.Out,
            "{\"n\":\"N/A\",\"d\":1673740800,\"v\":\"\\\\x00ff\"}\n"
            "{\"n\":7,\"d\":\"2023-02-30\",\"v\":0.5}\n");
}

// RFC 4180: CR LF line ends, quotes where a field needs them, an empty text
// apart from NULL; NaN and the infinities are strings in JSON, never null.
TEST_F(QueryCommand, CsvAndJsonForms) {
  TToolRun run =
      Query({"--csv",
             "select 'plain' as a, 'x,y' as \"b,c\", 'say \"hi\"' as q, 'two' || "
             "char(13, 10) || 'lines' as l, '' as e, null as n, x'00ff' as x, 1.5 as f"});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out,
            "a,\"b,c\",q,l,e,n,x,f\r\n"
            "plain,\"x,y\",\"say \"\"hi\"\"\",\"two\r\nlines\",\"\",,\\x00ff,1.5\r\n");
  run = Query({"--json", "select 9e999 as i, -9e999 as m, 0.5 as h"});
  EXPECT_EQ(run.Out, "{\"i\":\"Infinity\",\"m\":\"-Infinity\",\"h\":0.5}\n");
  EXPECT_EQ(Query({"--json", "--csv", "select 1"}).Code, 2);  // one form at a time
}

// A statement without rows runs once and reports the rows it changed.
TEST_F(QueryCommand, StatementsWithoutRowsPrintTheRowsTheyAffected) {
  const struct {
    std::vector<std::string> Args;
    std::string Out;
  } cases[] = {
      {{"update t set score = 0 where id < 10"}, "(2 rows affected)\n"},
      {{"--json", "delete from t where id = 1"}, "{\"rows_affected\":1}\n"},
      {{"--csv", "-P", "N=new", "insert into t (id, name) values (11, :N)"},
       "rows_affected\r\n1\r\n"},
      {{"update t set name = name where id = 99"}, "(0 rows affected)\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--db", Db};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    TToolRun run = Query(args);
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(run.Out, c.Out);
  }
  EXPECT_EQ(Query({"--db", Db, "--csv", "select id, name, score from t order by id"}).Out,
            "id,name,score\r\n2,two,0.0\r\n10,a longer name,-3.0\r\n11,new,\r\n");
}

TEST_F(QueryCommand, MacrosParametersAndStandardInput) {
  TToolRun run = Query({"--db", "sqlite:" + Db, "-D", "FROM", "-P", "ID=2", "--json", "-"}, Select);
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out,
            "{\"id\":2,\"name\":\"two\",\"score\":null}\n"
            "{\"id\":10,\"name\":\"a longer name\",\"score\":-3.0}\n");
  // One value for every reference of the name.
  run = Query({"-P", "A=x", "select :A || :A as aa"});
  EXPECT_EQ(run.Out, "aa\n--\nxx\n(1 row)\n");
}

TEST_F(QueryCommand, ErrorsAreOneLineWithStatusOne) {
  struct {
    std::vector<std::string> Args;
    std::string Err;
  } cases[] = {
      {{"--db", Db, "select 1\n#if (A"}, "qvl query: ')' expected (line 3, column 1)\n"},
      {{"--db", Db, "-P", "NOPE=1", Select}, "qvl query: Parameter 'NOPE' not found\n"},
      {{"--db", Db, "-P", "ID", Select}, "qvl query: -P takes NAME=VALUE, got 'ID'\n"},
      {{"--db", Db + ".missing", "select 1"},
       "qvl query: database file '" + Db + ".missing' does not exist\n"},
      {{"--db", Db, "select * from missing"}, "qvl query: no such table: missing\n"},
      {{"--db", Db, "delete from missing"}, "qvl query: no such table: missing\n"},
      // What libpq echoes of a URI it cannot read shows no password.
      {{"--db", "postgresql://bob:SECRET%zz@/db", "select 1"},
       "qvl query: invalid percent-encoded token: \"***\"\n"},
      {{"--db", "postgresql://bob:SECRET@[::1/db", "select 1"},
       "qvl query: end of string reached when looking for matching \"]\" in IPv6 host address "
       "in URI: \"postgresql://bob:***@[::1/db\"\n"},
      {{"--db", "postgresql:///db?password=SECRET%zz", "select 1"},
       "qvl query: invalid percent-encoded token: \"***\"\n"},
      // Not a scheme the tool knows: taken for a file name, quoted whole.
      {{"--db", "PostgreSQL://bob:SECRET@host/db", "select 1"},
       "qvl query: database file 'PostgreSQL://bob:***@host/db' does not exist\n"},
      {{"--db", Db, "-D", "X", "#if (X)\n#error two\nlines\n#endif"},
       "qvl query: two (line 2, column 7)\n"},
  };
  for (const auto& c : cases) {
    TToolRun run = Query(c.Args);
    EXPECT_EQ(run.Code, 1) << c.Err;
    EXPECT_EQ(run.Err, c.Err);
    EXPECT_EQ(run.Out, "");
  }
  EXPECT_EQ(Query({}).Code, 2);  // no SQL: a usage error
}

TEST(PostgreSQLQueryCommand, RowsFromTheServer) {
  const char* uri = std::getenv("QVL_PG_CONNINFO");
  ASSERT_TRUE(uri != nullptr && std::string(uri).rfind("postgresql://", 0) == 0)
      << "QVL_PG_CONNINFO must be a postgresql:// URI (ctest sets it)";
  TToolRunner runner;
  TToolRun run = runner.Run({"query", "--db", uri, "-P", "N=2",
                             "select g as n, 'r' || g as label from generate_series(1, 3) g "
                             "where g >= :N order by g"});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "n | label\n--+------\n2 | r2\n3 | r3\n(2 rows)\n");
  // A doubled marker is a plain one: the cast is written with four colons.
  run = runner.Run({"query", "--db", uri, "--json", "select 1.50::::numeric(5,2) as d, null as x"});
  EXPECT_EQ(run.Out, "{\"d\":\"1.5\",\"x\":null}\n");
  // Every value the server holds shows, empty apart from null.
  run = runner.Run({"query", "--db", uri, "--json",
                    "select cast('' as text) as e, cast(null as text) as x, cast('' as bytea) "
                    "as b, cast('infinity' as date) as d, cast('-infinity' as timestamp) as ts, "
                    "cast('24:00:00' as time) as tm, cast('NaN' as numeric) as n, "
                    "cast('-Infinity' as numeric) as ni"});
  EXPECT_EQ(run.Out,
            "{\"e\":\"\",\"x\":null,\"b\":\"\\\\x\",\"d\":\"infinity\",\"ts\":\"-infinity\","
            "\"tm\":\"24:00:00\",\"n\":\"NaN\",\"ni\":\"-Infinity\"}\n")
      << run.Err;
  // Unconstrained numerics of any width show whole, as numbers.
  run = runner.Run({"query", "--db", uri,
                    "select sum(g) * 1e30 as s, cast(1e-40 as numeric) as e "
                    "from generate_series(1, 2) g union all select 5, null"});
  EXPECT_EQ(run.Out, "s" + std::string(31, ' ') + "| e\n" + std::string(32, '-') + "+" +
                         std::string(43, '-') + "\n3" + std::string(30, '0') + " | 0." +
                         std::string(39, '0') + "1\n" + std::string(30, ' ') + "5 | " +
                         std::string(38, ' ') + "NULL\n(2 rows)\n")
      << run.Err;
  run = runner.Run({"query", "--db", uri, "select 1/0"});
  EXPECT_EQ(run.Code, 1);
  EXPECT_EQ(run.Err.rfind("qvl query: ", 0), 0u) << run.Err;
  EXPECT_EQ(run.Err.find('\n'), run.Err.size() - 1) << run.Err;
}

// The server's statements without rows run once, outside any cursor.
TEST(PostgreSQLQueryCommand, StatementsWithoutRowsPrintTheRowsTheyAffected) {
  const char* uri = std::getenv("QVL_PG_CONNINFO");
  ASSERT_TRUE(uri != nullptr) << "QVL_PG_CONNINFO must be set (ctest sets it)";
  const std::string table = "qvl_query_" + std::to_string(::getpid());
  const struct {
    std::string SQL, Out;
  } steps[] = {
      {"create table " + table + " (n int)", "(0 rows affected)\n"},
      {"insert into " + table + " select generate_series(1, 3)", "(3 rows affected)\n"},
      {"update " + table + " set n = n * 10 where n > 1", "(2 rows affected)\n"},
      {"select sum(n) as s from " + table, "s\n--\n51\n(1 row)\n"},
      {"drop table " + table, "(0 rows affected)\n"},
  };
  TToolRunner runner;
  for (const auto& s : steps) {
    TToolRun run = runner.Run({"query", "--db", uri, s.SQL});
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(run.Out, s.Out) << s.SQL;
  }
}

// JSON has no NaN or infinity: each type's are the strings the server
// prints, and null stays NULL's alone.
TEST(PostgreSQLQueryCommand, NaNAndInfinitiesOfEveryTypeAreStringsInJson) {
  const char* uri = std::getenv("QVL_PG_CONNINFO");
  ASSERT_TRUE(uri != nullptr) << "QVL_PG_CONNINFO must be set (ctest sets it)";
  TToolRunner runner;
  TToolRun run = runner.Run(
      {"query", "--db", uri, "--json",
       "select cast(v as float8) as d, cast(v as float4) as r, cast(v as numeric) as n from "
       "(values "
       "(1, 'NaN'), (2, 'Infinity'), (3, '-Infinity'), (4, null), (5, '1.5')) s(k, v) order by k"});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out,
            "{\"d\":\"NaN\",\"r\":\"NaN\",\"n\":\"NaN\"}\n"
            "{\"d\":\"Infinity\",\"r\":\"Infinity\",\"n\":\"Infinity\"}\n"
            "{\"d\":\"-Infinity\",\"r\":\"-Infinity\",\"n\":\"-Infinity\"}\n"
            "{\"d\":null,\"r\":null,\"n\":null}\n"
            "{\"d\":1.5,\"r\":1.5,\"n\":\"1.5\"}\n");
  // A numeric(p,s) column holds NaN but no infinity.
  run = runner.Run({"query", "--db", uri, "--json", "select cast('NaN' as numeric(6,2)) as p"});
  EXPECT_EQ(run.Out, "{\"p\":\"NaN\"}\n") << run.Err;
}

}  // namespace
