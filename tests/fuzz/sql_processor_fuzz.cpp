// Any text run by the SQL processor, with a small parameter list, over a
// query context whose database holds two small tables in memory: every
// command is taken, parsed and refused or run with only the engine's errors,
// no result table outlives the processor, and a query that parses holds
// together: every join has two sides, every repeated column an alias of its
// own among the columns of its qualifier.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/components/QVNLocalEngine.h"
#include "db/components/QVNMain.h"
#include "db/foundation/QVNCollation.h"
#include "db/foundation/QVNException.h"
#include "db/query/QVNEngineStartUp.h"
#include "db/sql/QVNSQLProcessor.h"
#include "db/sql/QVNSQLUnion.h"

namespace {

class FuzzQuery : public TQVNSQLQueryContext {
public:
    const std::string& GetSessionName() const override { return sessionName; }
    const std::string& GetDatabaseName() const override { return databaseName; }
    bool GetInMemory() const override { return InMemory; }
    bool HasDatabaseComponent() const override { return false; }
    bool GetMultiUser() const override { return false; }
    bool GetDisableTempFiles() const override { return false; }
    bool GetSilentMode() const override { return true; }
    void SetSilentMode(bool) override {}
    const platform::Params* GetParamList() const override { return nullptr; }

    bool InMemory = false;

private:
    const std::string sessionName = "Default";
    const std::string databaseName = "MEMORY";
};

void FillParams(TQVNSQLParams& params) {
    const std::pair<const char16_t*, const char*> texts[] = {
        {u"t", "\"x.qvn\".tbl"}, {u"q", "\"x.qvn"}, {u"e", "\"\""}, {u"s", "name"}};
    for (const auto& [name, text] : texts) {
        TQVNSQLParam* p = params.AddCreated();
        p->Name = name;
        p->SetAsAnsiString(text);
    }
    TQVNSQLParam* n = params.AddCreated();
    n->Name = u"n";
    n->SetAsInteger(3);
    params.AddCreated()->Name = u"z";  // a NULL value
}

void CheckItem(const TQVNTableReference& root) {
    std::vector<const TQVNTableReference*> pending{&root};
    while (!pending.empty()) {
        const TQVNTableReference* item = pending.back();
        pending.pop_back();
        const bool joined = item->TableType == attJoinedTable;
        if (joined != (item->LeftTable != nullptr) || joined != (item->RightTable != nullptr)) __builtin_trap();
        if ((item->TableType == attSubQuery) != (item->SubQuery != nullptr)) __builtin_trap();
        if (joined) {
            pending.push_back(item->LeftTable.get());
            pending.push_back(item->RightTable.get());
        }
    }
}

void CheckSelect(const TQVNSQLSelect& select) {
    for (const auto& item : select.SelectList) {
        if (item->IsExpression != (item->ValueExpr != nullptr)) __builtin_trap();
        if (!item->IsDuplicatedField) continue;
        if (item->Pseudonym.empty()) __builtin_trap();
    }
    for (const auto& item : select.FromTables) CheckItem(*item);
    if (select.FromTables.empty()) __builtin_trap();
}

// Leaves hold a SELECT, set operations two operands.
void CheckNode(const TQVNQueryExprNode& node) {
    if (node.NodeType == qetSelect) {
        if (!node.SelectCommand || node.Left || node.Right) __builtin_trap();
        CheckSelect(*node.SelectCommand);
        return;
    }
    if (node.SelectCommand || !node.Left || !node.Right) __builtin_trap();
    CheckNode(*node.Left);
    CheckNode(*node.Right);
}

// The first command parsed on its own, as the processor parses a query.
void ParseFirstQuery(const std::u16string& text, const TQVNSQLParams& params, FuzzQuery& query) {
    try {
        TQVNLexer lexer(text, &params, false);
        if (!lexer.GetNextCommand()) return;
        TToken first;
        if (!lexer.GetCurrentToken(first)) __builtin_trap();
        if (!IsReservedWord(first, rwSELECT) && first.TokenType != tktLeftParenthesis) return;
        TQVNSQLUnion union_(&lexer, &query);
        if (!union_.FRootNode) __builtin_trap();
        CheckNode(*union_.FRootNode);
        if (lexer.NestingDepth != 0) __builtin_trap();
    } catch (const EQVNException&) {
    }
}

// The components layer and the fixture tables T(ID, NAME) and U(ID, X),
// made once for the whole run.
void StartOnce() {
    static bool started = false;
    if (started) return;
    started = true;
    QVNEngineStartUp();
    const char* const names[] = {"T", "U"};
    for (int n = 0; n < 2; ++n) {
        TQVNTable table(nullptr);
        table.SetInMemory(true);
        table.SetTableName(names[n]);
        table.GetFieldDefs().Add("ID", platform::ftInteger);
        table.GetFieldDefs().Add(n == 0 ? "NAME" : "X", n == 0 ? platform::ftString : platform::ftFloat, n == 0 ? 10 : 0);
        table.GetIndexDefs().Add("BY_ID", "ID");
        table.CreateTable();
        table.Open();
        for (int id = 1; id <= 6; ++id) {
            table.Append();
            table.Fields(0).SetAsInteger(id);
            if (id != 4) table.Fields(1).SetAsString(n == 0 ? std::string(1, char('a' + id)) : std::to_string(id * 1.5));
            table.Post();
        }
        table.Close();
    }
}

bool ResultTablesLeft() {
    for (const char* database : {"MEMORY", "TEMP"}) {
        std::vector<std::string> names;
        DefaultSession()->GetTableNames(database, names);
        for (const std::string& name : names)
            if (name.rfind("TEMPORARY_TABLE_", 0) == 0 || name.rfind("TmpTableForInsert", 0) == 0) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 8192) return 0;
    StartOnce();
    FuzzQuery query;
    query.InMemory = (data[0] & 1) != 0;
    const std::u16string text = AnsiToSQLText(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    {
        TQVNSQLProcessor processor(&query);
        FillParams(processor.SQLParams());
        processor.SetRequestLive((data[0] & 2) != 0);
        processor.PrepareStatement(text);
        for (int run = 0; run < 2; ++run) {
            try {
                processor.OpenQuery();
            } catch (const EQVNException&) {
                // Any other exception leaves the target: a failure.
            }
            if (processor.Queries.size() > 1) __builtin_trap();
            if (processor.FLex && processor.FLex->NestingDepth != 0) __builtin_trap();
        }
        ParseFirstQuery(text, processor.SQLParams(), query);
    }
    if (ResultTablesLeft()) __builtin_trap();
    return 0;
}
