#include "storage/tablewriter.h"

#include <exception>
#include <thread>

#include "platform/filesystem.h"

namespace morwick {

namespace {

// Below this many values a store is written by one connection alone: a second one costs
// more than it saves.
constexpr size_t SideWriteMinCost = 200'000;
constexpr std::string_view SideSchemaName = "morwickside";

// Which tasks go to the side connection: the largest first, each to the lighter side, the
// side's work counted a tenth higher for copying it over. Tables of Database that already
// hold rows stay on the main side (their row ids must follow on).
std::vector<bool> ShareOut(tSQLiteConnection& Database, const std::vector<tTableTask>& Tasks) {
    std::vector<bool> side(Tasks.size(), false);
    size_t total = 0;
    for (const auto& t : Tasks) total += t.Cost;
    if (total < SideWriteMinCost) return side;
    std::vector<size_t> order(Tasks.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return Tasks[a].Cost > Tasks[b].Cost; });
    size_t mainCost = 0, sideCost = 0;
    for (size_t i : order) {
        const tTableTask& t = Tasks[i];
        if (t.Rows == 0) continue;
        const size_t sideShare = t.Cost + t.Cost / 10;
        if (sideCost + sideShare < mainCost + t.Cost) {
            tSQLiteStatement q(Database, fmt::format("SELECT EXISTS (SELECT 1 FROM \"{}\")", t.Table));
            if (q.Step() && q.ColumnInt64(0) == 0) {
                side[i] = true;
                sideCost += sideShare;
                continue;
            }
        }
        mainCost += t.Cost;
    }
    return side;
}

// Writes the side tasks' tables into a database file of their own: the same table and
// index definitions as Database, filled in one transaction.
void WriteSideDatabase(const std::string& Path, const std::vector<std::string>& Schema,
                       const std::vector<tTableTask>& Tasks, const std::vector<bool>& Side) {
    tSQLiteConnection side(Path, tSQLiteOpenMode::ReadWriteCreate);
    for (const auto& sql : Schema) side.Exec(sql);
    tSQLiteTransaction transaction(side);
    for (size_t i = 0; i < Tasks.size(); ++i)
        if (Side[i]) Tasks[i].Write(side);
    transaction.Commit();
    side.Close();
}

}  // namespace

void WriteTables(tSQLiteConnection& Database, const std::vector<tTableTask>& Tasks, const std::string& SidePath,
                 const std::function<void()>& Finish) {
    const std::vector<bool> side = SidePath.empty() ? std::vector<bool>(Tasks.size(), false) : ShareOut(Database, Tasks);
    if (std::find(side.begin(), side.end(), true) == side.end()) {
        tSQLiteTransaction transaction(Database);
        for (const auto& t : Tasks) t.Write(Database);
        Finish();
        transaction.Commit();
        return;
    }

    std::vector<std::string> schema;
    {
        tSQLiteStatement q(Database, "SELECT sql FROM sqlite_master WHERE tbl_name = :table AND sql IS NOT NULL "
                                     "ORDER BY type DESC, rowid");
        for (size_t i = 0; i < Tasks.size(); ++i) {
            if (!side[i]) continue;
            q.Reset();
            q.BindText(":table", Tasks[i].Table);
            while (q.Step()) schema.push_back(q.ColumnText(0));
        }
    }
    if (FileExists(SidePath) && !DeleteFile(SidePath))
        throw tDatabaseError(fmt::format("Could not delete \"{}\" (WriteTables)", SidePath));
    struct tRemoveSide {
        const std::string& Path;
        ~tRemoveSide() {
            DeleteFile(Path);
            DeleteFile(Path + "-journal");
        }
    } removeSide{SidePath};

    std::exception_ptr sideError;
    std::thread sideWriter([&] {
        try {
            WriteSideDatabase(SidePath, schema, Tasks, side);
        } catch (...) {
            sideError = std::current_exception();
        }
    });
    struct tJoin {
        std::thread& Thread;
        ~tJoin() {
            if (Thread.joinable()) Thread.join();
        }
    } join{sideWriter};

    {
        tSQLiteTransaction transaction(Database);
        // The sequence rows of the tables come in the order the tables are listed, as
        // when every table is written here.
        tSQLiteStatement sequence(Database, "INSERT INTO sqlite_sequence (name, seq) VALUES (:name, 0)");
        for (const auto& t : Tasks) {
            if (t.Rows == 0) continue;
            tSQLiteStatement known(Database, "SELECT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = :name)");
            known.BindText(":name", t.Table);
            if (known.Step() && known.ColumnInt64(0) != 0) continue;
            sequence.Reset();
            sequence.BindText(":name", t.Table);
            sequence.Execute();
        }
        for (size_t i = 0; i < Tasks.size(); ++i)
            if (!side[i]) Tasks[i].Write(Database);
        transaction.Commit();
    }
    sideWriter.join();
    if (sideError) std::rethrow_exception(sideError);

    InTransactionWithAttached(Database, SidePath, SideSchemaName, [&] {
        for (size_t i = 0; i < Tasks.size(); ++i)
            if (side[i])
                Database.Exec(fmt::format("INSERT INTO main.\"{0}\" SELECT * FROM {1}.\"{0}\"", Tasks[i].Table,
                                          SideSchemaName));
        Finish();
    });
}

void InTransactionWithAttached(tSQLiteConnection& Database, const std::string& Path, std::string_view Schema,
                               const std::function<void()>& Work) {
    {
        tSQLiteStatement attach(Database, fmt::format("ATTACH DATABASE :path AS {}", Schema));
        attach.BindText(":path", Path);
        attach.Execute();
    }
    // A database cannot be attached or detached within a transaction.
    std::exception_ptr error;
    try {
        tSQLiteTransaction transaction(Database);
        Work();
        transaction.Commit();
    } catch (...) {
        error = std::current_exception();
    }
    Database.Exec(fmt::format("DETACH DATABASE {}", Schema));
    if (error) std::rethrow_exception(error);
}


}  // namespace morwick
