/*
 * Looks up tables in the catalogue to write profile files and to describe created files as JSON.
 * Profiles go through one shared writer call, while the JSON list resolves each file name with
 * find_table and emits its two columns through column.
 */
#include "table_catalogue.hpp"

#include "json_writer.hpp"

namespace gradbind {

namespace {

void column(JsonWriter& json, const char* name, const char* of, const char* what)
{
    json.begin_object();
    json.key("name").value(name);
    if (of != nullptr) json.key("of").value(of);
    json.key("what").value(what);
    json.end_object();
}

}  // namespace

void write_profiles(const RealArray& x, int points, const std::vector<CatalogueProfile>& tables,
                    TableLog& log)
{
    // The line format is taken from the first table, so an empty group has none; all tables of one
    // call are written with that format.
    if (tables.empty()) return;
    std::vector<ProfileColumn> columns;
    columns.reserve(tables.size());
    for (const CatalogueProfile& table : tables) columns.push_back({table_file(table.id), table.value});
    write_profiles(table_entry(tables.front().id).format, x, points, columns, log);
}

const TableEntry* find_table(const std::string& file)
{
    for (const TableEntry& table : table_catalogue) {
        if (file == table.file) return &table;
    }
    // Null for a file that is not in the catalogue; write_table_list then lists that file by name
    // alone, without kind or columns.
    return nullptr;
}

void write_table_list(JsonWriter& json, const std::vector<std::string>& created)
{
    json.begin_array();
    for (const std::string& file : created) {
        json.begin_object(true);
        json.key("file").value(file);
        if (const TableEntry* table = find_table(file)) {
            const bool series = table->kind == TableKind::Series;
            json.key("kind").value(series ? "series" : "profile");
            json.key("columns").begin_array(true);
            if (series) {
                column(json, "t", nullptr, "time");
            } else {
                column(json, "x", nullptr, "position");
            }
            column(json, table->value.quantity, table->value.of, table->value.what);
            json.end_array();
        }
        json.end_object();
    }
    json.end_array();
}

}  // namespace gradbind
