/*
 * Connects the catalogue to the table writer, and looks entries up by file name.
 */
#include "table_catalogue.hpp"

namespace gradbind {

void write_profiles(const RealArray& x, int points, const std::vector<CatalogueProfile>& tables,
                    TableLog& log)
{
    // front() below needs at least one table; its format is applied to all of them, so tables of
    // different formats need separate calls.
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
    return nullptr;
}

}  // namespace gradbind
