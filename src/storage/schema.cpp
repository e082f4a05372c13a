/*
 * Installs and inspects the meta database layout. ApplyIntelDBSchema runs a schema script and then
 * records IntelDBVersion in the meta table, so the script must create that table. The other
 * functions read that row or the table list back.
 */
#include "storage/schema.h"

#include "base/errors.h"

namespace morwick_embedded {
extern const std::string_view dbstruct;
}

namespace morwick {

std::string_view IntelDBSchemaScript() { return morwick_embedded::dbstruct; }

void ApplyIntelDBSchema(tSQLiteConnection& db) { ApplyIntelDBSchema(db, IntelDBSchemaScript()); }

void ApplyIntelDBSchema(tSQLiteConnection& db, std::string_view script) {
    // An empty script is refused before anything is executed, so no version row is written for it.
    if (script.empty()) {
        throw tAssertionError("Invalid size detected for intel_dbstruct (tIntelDBManager.Connect)");
    }
    db.Exec(script);
    tSQLiteStatement insert(db, "INSERT INTO meta (name,value) VALUES (\"version\",:version);");
    insert.BindText(":version", IntelDBVersion);
    insert.Execute();
}

std::optional<std::string> ReadIntelDBVersion(tSQLiteConnection& db) {
    tSQLiteStatement query(db, "SELECT * FROM meta WHERE name=\"version\";");
    if (!query.Step()) return std::nullopt;
    return query.ColumnText("value");
}

bool HasMetaDatabaseTables(tSQLiteConnection& db) {
    bool hasMeta = false, hasFilelist = false;
    // Names are lowered in SQL, so a table created as Meta or FILELIST still counts.
    tSQLiteStatement tables(db, "SELECT lower(name) FROM sqlite_master WHERE type='table';");
    while (tables.Step()) {
        const std::string name = tables.ColumnText(0);
        hasMeta = hasMeta || name == "meta";
        hasFilelist = hasFilelist || name == "filelist";
    }
    return hasMeta && hasFilelist;
}

bool IntelDBVersionIsCurrent(tSQLiteConnection& db) {
    auto version = ReadIntelDBVersion(db);
    // A database with no version row counts as not current.
    return version && *version == IntelDBVersion;
}

}  // namespace morwick
