// A second process for the SQL tests: opens a database file through the
// component layer, as another program would, and prints what it finds.
//   sql_worker dump <file>                  every table's field, index and
//                                           constraint definitions
//   sql_worker rows <file> <table> <field>  the field's values in table order
//   sql_worker hold <file> <table>          opens the table, answers "open",
//                                           and keeps it open until a line
//                                           arrives on stdin
//   sql_worker exec <file> <sql>            runs the statement, answers
//                                           "done <rows affected>"
//   sql_worker exclusive <file> <table>     opens the table for this
//                                           process alone, answers
//                                           "exclusive", and closes it
//   sql_worker compact <file>               rebuilds the file in place,
//                                           answers "compacted"
//   sql_worker repair <file>                repairs the file in place,
//                                           answers "repaired <log>"
// Errors print "error <native code>".
#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "db/components/QVNLocalEngine.h"
#include "db/components/QVNMain.h"
#include "db/foundation/QVNException.h"
#include "db/query/QVNEngineStartUp.h"
#include "db/query/QVNMainQuery.h"
#include "tests/db/sql/DDLTestSupport.h"

namespace {

const char* ConstraintTypeName(TQVNConstraintType type) {
    switch (type) {
        case ctPK: return "primary";
        case ctFK: return "foreign";
        case ctUnique: return "unique";
        case ctNotNull: return "notnull";
        case ctCheck: return "check";
    }
    return "?";
}

std::unique_ptr<TQVNTable> OpenTable(const std::string& name) {
    auto table = std::make_unique<TQVNTable>(nullptr);
    table->SetDatabaseName("W");
    table->SetTableName(name);
    table->Open();
    return table;
}

void Dump(TQVNDatabase& database) {
    database.Open();
    std::vector<std::string> names;
    database.Handle()->GetTablesList(names);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::unique_ptr<TQVNTable> table = OpenTable(name);
        std::cout << "table " << name << "\n";
        const TQVNAdvFieldDefs& fields = table->RestructureFieldDefs();
        for (int32_t i = 0; i < fields.Count(); ++i)
            std::cout << "  field " << fields.GetDef(i)->Name << " " << ddltest::Describe(*fields.GetDef(i)) << "\n";
        const TQVNAdvIndexDefs& indexes = table->RestructureIndexDefs();
        for (int32_t i = 0; i < indexes.Count(); ++i)
            std::cout << "  index " << ddltest::Describe(*indexes.GetDef(i)) << "\n";
        const TQVNConstraintDefs& constraints = table->Handle()->FConstraintDefs;
        for (int32_t i = 0; i < constraints.Count(); ++i) {
            const TQVNConstraintDef* c = constraints.GetConstraintDef(i);
            std::cout << "  constraint " << c->Name.str() << " " << ConstraintTypeName(c->ConstraintType) << "\n";
        }
        table->Close();
    }
}

void Rows(const std::string& tableName, const std::string& fieldName) {
    std::unique_ptr<TQVNTable> table = OpenTable(tableName);
    std::string out;
    table->First();
    while (!table->Eof()) {
        platform::Field& f = table->FieldByName(fieldName);
        if (!out.empty()) out += ",";
        out += f.IsNull() ? "<null>" : f.AsString();
        table->Next();
    }
    table->Close();
    std::cout << out << "\n";
}

void Hold(const std::string& tableName) {
    std::unique_ptr<TQVNTable> table = OpenTable(tableName);
    std::cout << "open" << std::endl;
    std::string line;
    std::getline(std::cin, line);
    table->Close();
    std::cout << "closed" << std::endl;
}

void Exclusive(const std::string& tableName) {
    TQVNTable table(nullptr);
    table.SetDatabaseName("W");
    table.SetTableName(tableName);
    table.SetExclusive(true);
    table.Open();
    std::cout << "exclusive" << std::endl;
    table.Close();
}

void Exec(const std::string& sql) {
    TQVNQuery query(nullptr);
    query.SetDatabaseName("W");
    query.SetSQLText(sql);
    query.ExecSQL();
    std::cout << "done " << query.RowsAffected() << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string command = argv[1];
    QVNEngineStartUp();
    int rc = 0;
    {
        platform::Component owner(nullptr);
        auto* database = new TQVNDatabase(&owner);
        database->SetDatabaseName("W");
        database->SetDatabaseFileName(argv[2]);
        database->SetMultiUser(true);
        try {
            if (command == "dump") {
                Dump(*database);
            } else if (command == "rows" && argc == 5) {
                Rows(argv[3], argv[4]);
            } else if (command == "hold" && argc == 4) {
                Hold(argv[3]);
            } else if (command == "exclusive" && argc == 4) {
                Exclusive(argv[3]);
            } else if (command == "exec" && argc == 4) {
                Exec(argv[3]);
            } else if (command == "compact" && argc == 3) {
                std::cout << (database->CompactDatabase() ? "compacted" : "not compacted") << std::endl;
            } else if (command == "repair" && argc == 3) {
                const std::string log = database->RepairDatabase();
                std::cout << "repaired " << log << std::endl;
            } else {
                rc = 2;
            }
        } catch (const EQVNException& e) {
            std::cout << "error " << e.NativeError << std::endl;
        } catch (const std::exception& e) {
            std::cout << "error " << e.what() << "\n";
        }
    }
    QVNEngineEnd();
    return rc;
}
