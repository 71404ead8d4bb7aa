// The connection and dataset components: drivers by name, parameters,
// opening and closing, the component model, query text and its
// parameters, and the SQLite driver's own rules.
#include <gtest/gtest.h>

#include "qvl/host/dataset/Field.h"
#include "qvl/host/drivers/SQLiteDriver.h"
#include "qvl/host/sqlclient/SQLText.h"
#include "tests/SQLLayerTestSupport.h"
#include "tests/support/ErrorMessage.h"
#include "tests/support/Watcher.h"

using namespace qvl;

namespace {

class SQLConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Db = std::make_unique<qvl::test::TestDatabase>("SQLite");
    Conn = Db->NewConnection();
    Conn->ExecuteDirect(
        "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT);"
        "INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three')");
  }
  std::unique_ptr<TSQLQuery> Query(const std::string& SQL, TComponent* Owner = nullptr) {
    auto q = std::make_unique<TSQLQuery>(Owner);
    q->SetSQLConnection(Conn.get());
    q->SQL().SetText(SQL);
    return q;
  }
  std::unique_ptr<qvl::test::TestDatabase> Db;
  std::unique_ptr<TSQLConnection> Conn;
};

TEST(SQLConnectionDrivers, DriverNamesAndParametersAreChecked) {
  auto open = [](const std::string& Driver, std::initializer_list<std::string> Params) {
    return test::Error<EDatabaseError>([&] {
      TSQLConnection c;
      c.SetDriverName(Driver);
      for (const auto& p : Params) c.Params().Add(p);
      c.Open();
    });
  };
  EXPECT_EQ("No driver name given for the connection", open("", {}));
  EXPECT_EQ("Unknown SQL driver 'Oracle' (available: SQLite, PostgreSQL)", open("Oracle", {}));
  EXPECT_EQ("No database file is given for SQLite", open("SQLite", {}));
  EXPECT_EQ("Unknown SQLite connection parameter 'Colour'",
            open("sqlite", {"Database=:memory:", "Colour=red"}));
  EXPECT_EQ("Invalid value 'soon' of connection parameter 'BusyTimeout'",
            open("SQLite", {"Database=:memory:", "BusyTimeout=soon"}));
  EXPECT_EQ("Invalid value 'ture' of connection parameter 'ReadOnly'",
            open("SQLite", {"Database=:memory:", "ReadOnly=ture"}));
  EXPECT_EQ("The value of connection parameter 'Database' holds a zero byte",
            open("SQLite", {std::string("Database=/tmp/x\0.db", 20)}));
  EXPECT_EQ("The value of connection parameter 'dbname' holds a zero byte",
            open("PostgreSQL", {std::string("Database=x\0y", 12)}));
  EXPECT_EQ("unable to open database file: /nonexistent/dir/x.db",
            open("SQLite", {"Database=/nonexistent/dir/x.db"}));
  EXPECT_EQ("no error",
            open("SQLite", {"Database=:memory:", "BusyTimeout=100", "ForeignKeys=True"}));
}

TEST_F(SQLConnectionTest, ConnectionStringAndReadOnlyFiles) {
  TSQLConnection c;
  c.SetDriverName("SQLite");
  c.SetConnectionString(Db->File());
  c.Params().Add("ReadOnly=True");
  c.Open();
  EXPECT_TRUE(c.GetConnected());
  EXPECT_EQ("\"", c.GetQuoteChar());
  EXPECT_EQ("attempt to write a readonly database",
            test::Error<EDatabaseError>([&] { c.ExecuteDirect("DELETE FROM t"); }));
  EXPECT_EQ("Cannot change this setting of an open connection",
            test::Error<EDatabaseError>([&] { c.SetDriverName("PostgreSQL"); }));
  EXPECT_EQ("Cannot change this setting of an open connection",
            test::Error<EDatabaseError>([&] { c.SetConnectionString("x.db"); }));
  c.Close();
  EXPECT_FALSE(c.GetConnected());
  EXPECT_EQ("The connection is not open", test::Error<EDatabaseError>([&] { c.Driver(); }));
}

TEST_F(SQLConnectionTest, APartlyReadQueryBlocksWritersOnlyWithoutTheWriteAheadLog) {
  for (const bool wal : {false, true}) {
    qvl::test::TestDatabase db("SQLite");
    auto connect = [&](std::initializer_list<std::string> Params) {
      auto c = std::make_unique<TSQLConnection>();
      c->SetDriverName("SQLite");
      c->Params().Add("Database=" + db.File());
      for (const std::string& p : Params) c->Params().Add(p);
      c->Open();
      return c;
    };
    auto reader = connect({wal ? "JournalMode=WAL" : "JournalMode=delete"});
    reader->ExecuteDirect("CREATE TABLE r (n INTEGER); INSERT INTO r VALUES (1), (2)");
    TSQLQuery q;
    q.SetSQLConnection(reader.get());
    q.SQL().SetText("SELECT n FROM r");
    q.Open();  // on the first row: the read lock is held
    auto writer = connect({"BusyTimeout=50"});
    EXPECT_EQ(wal ? "no error" : "database is locked", test::Error<EDatabaseError>([&] {
                writer->ExecuteDirect("INSERT INTO r VALUES (3)");
              }))
        << wal;
    q.Close();
  }
  EXPECT_EQ("Invalid value 'fast' of connection parameter 'JournalMode'",
            test::Error<EDatabaseError>([] {
              TSQLConnection c;
              c.SetDriverName("SQLite");
              c.Params().Add("Database=:memory:");
              c.Params().Add("JournalMode=fast");
              c.Open();
            }));
  EXPECT_EQ("SQLite kept the journal mode 'memory' instead of 'wal'",
            test::Error<EDatabaseError>([] {
              TSQLConnection c;
              c.SetDriverName("SQLite");
              c.Params().Add("Database=:memory:");
              c.Params().Add("JournalMode=WAL");
              c.Open();
            }));
}

TEST_F(SQLConnectionTest, ClosingTheConnectionClosesItsDataSets) {
  auto q = Query("SELECT id FROM t ORDER BY id");
  q->SetPrepared(true);
  q->Open();
  q->Next();
  int events = 0;
  Conn->SetBeforeDisconnect([&](TObject*) { ++events; });
  Conn->SetAfterDisconnect([&](TObject*) { ++events; });
  Conn->Close();
  EXPECT_EQ(2, events);
  EXPECT_FALSE(q->GetActive());
  EXPECT_FALSE(q->GetPrepared());
  q->Open();  // connects again on demand
  EXPECT_TRUE(Conn->GetConnected());
  EXPECT_EQ(1, q->FieldByName("id")->GetAsInteger());
}

TEST_F(SQLConnectionTest, DestroyingTheConnectionDetachesItsDataSets) {
  auto a = Query("SELECT id FROM t");
  auto b = Query("SELECT name FROM t");
  a->Open();
  b->SetPrepared(true);
  EXPECT_EQ(2, Conn->DataSetCount());
  Conn.reset();
  EXPECT_EQ(nullptr, a->GetSQLConnection());
  EXPECT_EQ(nullptr, b->GetSQLConnection());
  EXPECT_FALSE(a->GetActive());
  EXPECT_FALSE(b->GetPrepared());
  EXPECT_EQ("No SQL connection is set", test::Error<EDatabaseError>([&] { a->Open(); }));
  a->SetName("Orders");
  EXPECT_EQ("Orders: No SQL connection is set", test::Error<EDatabaseError>([&] { a->Open(); }));
}

TEST_F(SQLConnectionTest, DestroyingADataSetUnregistersIt) {
  auto a = Query("SELECT id FROM t");
  a->Open();
  EXPECT_EQ(1, Conn->DataSetCount());
  EXPECT_EQ(a.get(), Conn->DataSets(0));
  a.reset();
  EXPECT_EQ(0, Conn->DataSetCount());
  Conn->Close();
}

TEST_F(SQLConnectionTest, OwnedTogetherTheyGoInAnyOrder) {
  for (bool connectionFirst : {true, false}) {
    // The order of creation decides which of the two goes first.
    auto form = std::make_unique<TComponent>(nullptr);
    TSQLConnection* conn = connectionFirst ? new TSQLConnection(form.get()) : nullptr;
    auto* q = new TSQLQuery(form.get());
    if (!connectionFirst) conn = new TSQLConnection(form.get());
    conn->SetDriverName("SQLite");
    conn->Params().Add("Database=" + Db->File());
    q->SetSQLConnection(conn);
    q->SQL().SetText("SELECT id FROM t");
    q->Open();
    ASSERT_EQ(1, conn->DataSetCount());
    test::TWatcher watcher(nullptr);
    watcher.Watch({conn, q});
    form.reset();  // no dangling pointer either way: the sanitizer build watches
    EXPECT_TRUE(watcher.RemovedOnceEach({q, conn})) << "connection first: " << connectionFirst;
  }
}

TEST_F(SQLConnectionTest, ConnectedSetWhileLoadingConnectsWhenLoadingEnds) {
  TSQLConnection c;
  c.SetDriverName("SQLite");
  c.Params().Add("Database=" + Db->File());
  c.BeginLoading();
  c.SetConnected(true);
  EXPECT_FALSE(c.GetConnected());
  c.EndLoading();
  EXPECT_TRUE(c.GetConnected());
}

TEST_F(SQLConnectionTest, QueryTextParametersAndNotification) {
  auto q = Query("SELECT name FROM t WHERE id = :id OR name = :name OR id = :id");
  ASSERT_EQ(3, q->Params().Count());
  EXPECT_EQ("id", q->Params().Items(0)->GetName());
  EXPECT_EQ("name", q->Params().Items(1)->GetName());
  EXPECT_EQ("SELECT name FROM t WHERE id = ? OR name = ? OR id = ?\n", q->GetCommandText());
  q->Params().Items(0)->SetAsInteger(2);
  q->Params().Items(1)->SetAsString("none");
  q->Params().Items(2)->SetAsInteger(2);
  q->Open();
  EXPECT_EQ("two", q->FieldByName("name")->GetAsString());

  // Values stay with their names when the text changes; changing it closes.
  q->SQL().SetText("SELECT name FROM t WHERE name = :name OR id = :id");
  EXPECT_FALSE(q->GetActive());
  EXPECT_EQ("none", q->Params().ParamByName("name")->AsString());
  EXPECT_EQ(2, q->Params().ParamByName("id")->AsInteger());

  q->SetParamCheck(false);
  q->SQL().SetText("SELECT name FROM t WHERE id = ?");
  EXPECT_EQ(2, q->Params().Count());  // left alone without the check
  EXPECT_EQ("SELECT name FROM t WHERE id = ?\n", q->GetCommandText());
}

// A descendant that takes over the text, as macro-processing queries do.
class OwnTextQuery : public TSQLQuery {
 public:
  OwnTextQuery() {
    SQL().SetOnChange([this](TObject*) { ++Changes; });
  }
  using TCustomSQLDataSet::SetFCommandText;
  int Changes = 0;
};

TEST_F(SQLConnectionTest, ADescendantReplacesTheChangeNotificationAndSetsTheText) {
  OwnTextQuery q;
  q.SetSQLConnection(Conn.get());
  q.SQL().SetText("SELECT :not_a_parameter");
  EXPECT_EQ(1, q.Changes);
  EXPECT_EQ("", q.GetCommandText());
  EXPECT_EQ(0, q.Params().Count());
  q.SetFCommandText("SELECT count(*) AS n FROM t");
  EXPECT_EQ(1, q.Changes);
  q.Open();
  EXPECT_EQ(3, q.FieldByName("n")->GetAsInteger());
}

TEST_F(SQLConnectionTest, SQLiteTakesOnlyTriviaAfterTheStatement) {
  const std::string refused =
      "Only one statement can be prepared at a time: remove the text after the first statement";
  const struct {
    const char* SQL;
    std::string Error;
  } cases[] = {
      {"SELECT id FROM t; /x", refused},
      {"SELECT id FROM t; SELECT 2", refused},
      {"SELECT id FROM t; /* unclosed", "no error"},
      {"SELECT id FROM t; -- done\n ; /* note */ ", "no error"},
  };
  for (const auto& c : cases) {
    auto q = Query(c.SQL);
    EXPECT_EQ(test::Error<EDatabaseError>([&] { q->Open(); }), c.Error) << c.SQL;
    EXPECT_EQ(q->GetActive(), c.Error == "no error") << c.SQL;
  }
}

TEST_F(SQLConnectionTest, SQLiteHasNoStoredProcedures) {
  TSQLStoredProc proc;
  proc.SetSQLConnection(Conn.get());
  proc.SetStoredProcName("anything");
  EXPECT_EQ("Stored procedures are not supported by the SQLite driver",
            test::Error<EDatabaseError>([&] { proc.ExecProc(); }));
  EXPECT_EQ("Stored procedures are not supported by the SQLite driver",
            test::Error<EDatabaseError>([&] { proc.Open(); }));
  TSQLStoredProc unnamed;
  unnamed.SetSQLConnection(Conn.get());
  EXPECT_EQ("No stored procedure name is set",
            test::Error<EDatabaseError>([&] { unnamed.ExecProc(); }));
}

TEST_F(SQLConnectionTest, DataSetKindsAndTheirCommandText) {
  TSQLDataSet ds;
  ds.SetSQLConnection(Conn.get());
  ds.SetCommandType(ctTable);
  ds.SetCommandText("t");
  EXPECT_EQ("t", ds.PSGetTableName());
  ds.Open();
  EXPECT_EQ(2, ds.Fields().Count());
  ds.Close();
  ds.SetCommandType(ctQuery);
  ds.SetCommandText("SELECT name FROM t WHERE id = :id");
  ds.Params().ParamByName("id")->SetAsInteger(3);
  ds.Open();
  EXPECT_EQ("three", ds.FieldByName("name")->GetAsString());

  TSQLTable table;
  table.SetSQLConnection(Conn.get());
  EXPECT_EQ("No table name is set", test::Error<EDatabaseError>([&] { table.Open(); }));
}

TEST_F(SQLConnectionTest, StringFieldsOfAnotherSizeThanTheirColumnReadEveryKindOfValue) {
  // SQLite keeps what it is given: nulls, numbers and over-long text in a
  // VARCHAR(6) column.
  Conn->ExecuteDirect(
      "CREATE TABLE w (id INTEGER PRIMARY KEY, name VARCHAR(6));"
      "INSERT INTO w VALUES (1, 'abcd'), (2, NULL), (3, 12345), (4, ''), (5, 'much too long')");
  for (int size : {4, 30}) {
    SCOPED_TRACE(size);
    auto q = Query("SELECT name FROM w ORDER BY id");
    auto name = std::make_unique<TStringField>(size);
    name->SetFieldName("name");
    q->Fields().Add(std::move(name));
    q->Open();
    TField* f = q->FieldByName("name");
    EXPECT_EQ("abcd", f->GetAsString());
    q->Next();
    EXPECT_TRUE(f->IsNull());
    q->Next();
    if (size == 4) {
      EXPECT_EQ("Value '12345' of column 'name' does not fit its String(4) field",
                test::Error<EDatabaseError>([&] { f->GetAsString(); }));
    } else {
      EXPECT_EQ("12345", f->GetAsString());
    }
    q->Next();
    EXPECT_FALSE(f->IsNull());
    EXPECT_EQ("", f->GetAsString());
    q->Next();
    // The driver sizes VARCHAR(6) for six UTF-8 characters of up to four bytes.
    if (size == 4) {
      EXPECT_EQ("Value 'much too long' of column 'name' does not fit its String(4) field",
                test::Error<EDatabaseError>([&] { f->GetAsString(); }));
    } else {
      EXPECT_EQ("much too long", f->GetAsString());
    }
  }
}

// A zero byte would end the text of a string field early: such a value
// does not fit, however short.
TEST_F(SQLConnectionTest, DeclaredStringsRefuseAZeroByte) {
  Conn->ExecuteDirect(
      "CREATE TABLE z (name VARCHAR(6));"
      "INSERT INTO z VALUES ('a' || char(0) || 'b')");
  auto q = Query("SELECT name FROM z");
  q->Open();
  ASSERT_EQ(q->Fields()[0]->GetDataType(), ftString);
  EXPECT_EQ("Value 'a\\x00b' of column 'name' does not fit its String(24) field",
            test::Error<EDatabaseError>([&] { q->Fields()[0]->GetAsString(); }));
}

TEST_F(SQLConnectionTest, PersistentFieldsMustMatchTheirColumns) {
  Conn->ExecuteDirect(
      "CREATE TABLE v (id INTEGER PRIMARY KEY, name VARCHAR(10));"
      "INSERT INTO v VALUES (1, 'one'), (2, 'two'), (3, 'three')");
  auto q = Query("SELECT id, name FROM v ORDER BY id");
  auto name = std::make_unique<TStringField>(3);
  name->SetFieldName("name");
  auto id = std::make_unique<TLargeintField>();
  id->SetFieldName("id");
  q->Fields().Add(std::move(id));
  q->Fields().Add(std::move(name));
  q->Open();
  EXPECT_EQ("one", q->FieldByName("name")->GetAsString());
  q->Next();
  EXPECT_EQ("two", q->FieldByName("name")->GetAsString());
  q->Next();
  EXPECT_EQ("Value 'three' of column 'name' does not fit its String(3) field",
            test::Error<EDatabaseError>([&] { q->FieldByName("name")->GetAsString(); }));
  q->Close();
  // A field wider than its column reads the whole value.
  q->Fields().Clear();
  auto wide = std::make_unique<TStringField>(100);
  wide->SetFieldName("name");
  q->Fields().Add(std::move(wide));
  q->Open();
  q->Next();
  q->Next();
  EXPECT_EQ("three", q->FieldByName("name")->GetAsString());
  q->Close();
  q->Fields().Clear();
  auto wrong = std::make_unique<TIntegerField>();
  wrong->SetFieldName("name");
  q->Fields().Add(std::move(wrong));
  EXPECT_EQ("Type mismatch for field 'name', expecting: Integer actual: String",
            test::Error<EDatabaseError>([&] { q->Open(); }));
  EXPECT_FALSE(q->GetActive());
}

TEST_F(SQLConnectionTest, DuplicateColumnNamesGetUniqueFieldNames) {
  auto q = Query("SELECT a.id, b.id, a.id FROM t a JOIN t b ON a.id = b.id");
  q->Open();
  ASSERT_EQ(3, q->Fields().Count());
  EXPECT_EQ("id", q->Fields()[0]->GetFieldName());
  EXPECT_EQ("id_1", q->Fields()[1]->GetFieldName());
  EXPECT_EQ("id_2", q->Fields()[2]->GetFieldName());
  EXPECT_EQ("", q->PSGetTableName());
}

TEST(SQLiteColumnTypes, DeclaredTypesMapToFieldsThatHoldTheirValues) {
  struct Case {
    const char* Declared;
    TFieldType Type;
    int Size, Precision;
  };
  const Case cases[] = {
      {"integer", ftLargeint, 0, 0},
      {"INT", ftInteger, 0, 0},
      {"tinyint", ftSmallint, 0, 0},
      {"unsigned  big int", ftLargeint, 0, 0},
      {"BIGSERIALINT", ftLargeint, 0, 0},
      {"bool", ftBoolean, 0, 0},
      {"double precision", ftFloat, 0, 0},
      {"FLOAT", ftFloat, 0, 0},
      {"numeric(5,5)", ftFMTBcd, 5, 6},
      {"DECIMAL(18)", ftFMTBcd, 0, 18},
      {"numeric", ftFMTBcd, 32, 64},
      {"varchar(20)", ftString, 80, 0},
      {"varchar", ftMemo, 0, 0},
      {"character(2)", ftFixedChar, 8, 0},
      {"VARCHAR(100000)", ftMemo, 0, 0},
      {"nvarchar(3)", ftWideString, 12, 0},
      {"clob", ftMemo, 0, 0},
      {"longtext", ftMemo, 0, 0},
      {"VARYING CHARACTER(4)", ftString, 16, 0},
      {"blob", ftBlob, 0, 0},
      {"binary(16)", ftBytes, 16, 0},
      {"varbinary(300)", ftVarBytes, 300, 0},
      {"date", ftDate, 0, 0},
      {"time", ftTime, 0, 0},
      {"datetime", ftDateTime, 0, 0},
      {"timestamp", ftTimeStamp, 0, 0},
      {"uuid", ftGuid, 38, 0},
      {"json", ftMemo, 0, 0},
  };
  for (const Case& c : cases) {
    TSQLColumnDesc col;
    ASSERT_TRUE(MapSQLiteColumnType(c.Declared, col)) << c.Declared;
    EXPECT_EQ(FieldTypeName(c.Type), std::string(FieldTypeName(col.DataType))) << c.Declared;
    EXPECT_EQ(c.Size, col.Size) << c.Declared;
    EXPECT_EQ(c.Precision, col.Precision) << c.Declared;
  }
  TSQLColumnDesc col;
  EXPECT_FALSE(MapSQLiteColumnType("  ", col));
}

TEST(SQLTextReading, ParametersTableNamesAndLiterals) {
  TParams p;
  EXPECT_EQ("SELECT ? , ?, '::x :y', x::int, \"a:b\", ?, ?? -- :z\n",
            ParseSQLParams("SELECT :a , :\"b c\", '::x :y', x::int, \"a:b\", ?, ?? -- :z\n", &p));
  ASSERT_EQ(3, p.Count());
  EXPECT_EQ("a", p.Items(0)->GetName());
  EXPECT_EQ("b c", p.Items(1)->GetName());
  EXPECT_EQ("", p.Items(2)->GetName());
  EXPECT_EQ("arr[1:2]", ParseSQLParams("arr[1:2]", nullptr));
  // Each database's lexical rules: SQLite ends a -- comment at LF only and
  // quotes names in [] and ``; PostgreSQL ends it at CR too.
  EXPECT_EQ("SELECT ? -- :b\r:c\n, [:d], `:e`, ?",
            ParseSQLParams("SELECT :a -- :b\r:c\n, [:d], `:e`, :f", &p, TSQLDialect::SQLite));
  EXPECT_EQ(2, p.Count());
  EXPECT_EQ("SELECT ? -- :b\r?\n, [?], `?`, ?",
            ParseSQLParams("SELECT :a -- :b\r:c\n, [:d], `:e`, :f", &p, TSQLDialect::PostgreSQL));
  EXPECT_EQ(5, p.Count());
  EXPECT_EQ("My Table", SimpleSelectTableParts("SELECT * FROM [My Table]", false).at(0));
  EXPECT_EQ("Sales.Orders", NormalizeTableName("Sales.Orders", false));
  EXPECT_EQ("\"sales\".\"Orders\"", NormalizeTableName("Sales.\"Orders\"", true));
  EXPECT_EQ("\"Odd.Name\"", NormalizeTableName("\"Odd.Name\"", true));
  EXPECT_EQ("orders", SimpleSelectTable("SELECT * FROM Orders;", true));
  EXPECT_EQ("", SimpleSelectTable("SELECT * FROM Orders; SELECT 1", true));
  EXPECT_EQ("", SimpleSelectTable("SELECT * FROM generate_series(1, 3)", true));
  EXPECT_EQ("orders",
            SimpleSelectTable(
                "SELECT (SELECT max(x) FROM other) FROM orders o WHERE o.id IN (SELECT 1)", true));
}

// A message that quotes a connection string shows no password, however the
// string was written and whether or not it could be read.
TEST(SQLConnectionPasswords, HiddenAsWrittenAsDecodedAndInPieces) {
  TStringList params;
  params.Add("Password=from-params");
  params.Add("ConnectionString=host=h password='it\\'s'");
  const struct {
    std::string ConnectionString, Text, Hidden;
  } cases[] = {
      {"postgresql://bob:SECRET%zz@/db", "token: \"SECRET%zz\"", "token: \"***\""},
      {"postgresql://bob:p%40ss@host/db", "p%40ss or p@ss", "*** or ***"},
      {"postgres://bob:pw@[::1/db", "URI: \"postgres://bob:pw@[::1/db\"",
       "URI: \"postgres://bob:***@[::1/db\""},
      {"postgresql://bob:SE/CR@ET@[x/db", "port \"SE\", host \"ET@[x\", SE/CR@ET",
       "port \"***\", host \"***@[x\", ***"},
      {"postgresql:///db?user=bob&pass%77ord=a%2Bb#x", "a%2Bb, a+b", "***, ***"},
      {"host=h password = 'sec ret\\'s' port=1", "'sec ret\\'s' / sec ret's", "'***' / ***"},
      {"password=plain dbname=x", "plain dbname", "*** dbname"},
      {"postgresql://bob@host/db?password=", "bob@host", "bob@host"},
      {"MySQL://bob:pw@h", "MySQL://bob:pw@h", "MySQL://bob:***@h"},
      {"", "from-params, it's, it\\'s", "***, ***, ***"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HidePasswords(c.Text, c.ConnectionString, &params), c.Hidden) << c.ConnectionString;

  // What the client library says of a string it cannot read.
  TSQLConnection conn;
  conn.SetDriverName("PostgreSQL");
  conn.SetConnectionString("postgresql://bob:SECRET%zz@/db");
  EXPECT_EQ(test::Error<EDatabaseError>([&] { conn.Open(); }),
            "invalid percent-encoded token: \"***\"");
}

}  // namespace
