/*
 * Generates the test tables and their contents as two parallel lists of scripts, one in our
 * dialect and one for SQLite. answer_tables derives names, columns, row counts and indexed flags
 * from the seed. answer_data calls it with the same seed and draws the values from a second
 * generator, so a caller that uses answer_tables alone sees the same tables as the scripts create.
 */
#include "tests/answers/answer_data.h"

#include <algorithm>
#include <cstdlib>
#include <random>

namespace qx::test::answers {

// Short words (at most 8 characters, for CHAR(8)) with the LIKE wildcards among them;
// none is a number, none holds a blank, "|", "*" or "?".
const char* const kWords[] = {"ab", "abc", "a_c", "a%c", "b", "ba", "bab", "c", "ca", "abx%", "x_y", "b_"};
const int kWordCount = sizeof kWords / sizeof kWords[0];

// The lowest bit of variant picks the head and the next two the tail, so 0 to 7 give eight
// different texts: 5 is "b", the run and "10". Texts with the same head differ just after the run.
// The longest has 255 characters, within varchar(300). variant must not be negative, as it indexes
// the arrays.
std::string long_text(int variant) {
    static const char* const kHeads[] = {"ab", "b"};
    static const char* const kTails[] = {"1", "2", "10", "a_c"};
    return kHeads[variant % 2] + std::string(250, 'y') + kTails[(variant / 2) % 4];
}

// The sign is written apart from the whole part, which is 0 for small values and would lose it: -3
// gives "-0.75", -7 gives "-1.75".
std::string quarter(int quarters) {
    static const char* const kFractions[] = {"", ".25", ".5", ".75"};
    const int whole = std::abs(quarters) / 4;
    const int part = std::abs(quarters) % 4;
    return (quarters < 0 ? "-" : "") + std::to_string(whole) + kFractions[part];
}

// The pointer leads into columns and holds until that vector changes; null when no column has the
// name.
const ColumnDef* TableDef::column(const std::string& wanted) const {
    for (const ColumnDef& c : columns)
        if (c.name == wanted) return &c;
    return nullptr;
}

namespace {

const char* our_type(Kind k) {
    switch (k) {
        case Kind::kInt: return "integer";
        case Kind::kSmall: return "smallint";
        case Kind::kDec: return "decimal(7,2)";
        case Kind::kFloat: return "float";
        case Kind::kChar: return "char(8)";
        case Kind::kVarchar: return "varchar(12)";
        case Kind::kLong: return "varchar(300)";
    }
    return "";
}

const char* reference_type(Kind k) {
    // integral is asked first because numeric holds for the integer kinds too.
    return integral(k) ? "INTEGER" : numeric(k) ? "REAL" : "TEXT";
}

// The common columns of every table, after its own.
std::vector<ColumnDef> common_columns() {
    return {{"i", Kind::kInt}, {"s", Kind::kSmall}, {"d", Kind::kDec},
            {"f", Kind::kFloat}, {"c", Kind::kChar}, {"v", Kind::kVarchar}};
}

// The indexes of each table, as column lists.
const std::vector<std::vector<std::string>>& index_lists(int table) {
    // The position here is the table's position in answer_tables, so both must change together.
    // The first name of each list also decides which columns answer_tables marks as indexed.
    static const std::vector<std::vector<std::string>> kIndexes[] = {
        {{"id"}, {"k"}, {"i"}, {"s", "i"}, {"v"}, {"d", "c"}},
        {{"id"}, {"w"}, {"i", "d"}, {"c"}, {"f"}},
        {{"c", "i"}, {"d"}},
        {{"i"}},
    };
    return kIndexes[table];
}

}  // namespace

std::vector<TableDef> answer_tables(uint32_t seed) {
    std::mt19937 random(seed);
    const auto between = [&](int low, int high) { return low + static_cast<int>(random() % (high - low + 1)); };
    std::vector<TableDef> tables(4);
    tables[0].name = "t1";
    tables[0].keyed = true;
    tables[0].rows = between(40, 70);
    tables[0].columns = {{"id", Kind::kInt, false}, {"k", Kind::kInt, false}};
    tables[1].name = "t2";
    tables[1].keyed = true;
    tables[1].rows = between(20, 35);
    tables[1].columns = {{"id", Kind::kInt, false}};
    tables[2].name = "t3";
    tables[2].rows = between(10, 20);
    tables[3].name = "t4";
    tables[3].columns = {{"id", Kind::kInt, false}};
    // The order built here, own columns, common ones, then w, is also the order of the values in
    // answer_data, whose INSERTs name no columns. The fourth table keeps its default of 0 rows.
    for (TableDef& t : tables) {
        for (const ColumnDef& c : common_columns()) t.columns.push_back(c);
        if (t.name == "t2") t.columns.push_back({"w", Kind::kLong});
    }
    for (size_t t = 0; t < tables.size(); ++t)
        for (const std::vector<std::string>& list : index_lists(static_cast<int>(t)))
            for (ColumnDef& c : tables[t].columns)
                if (c.name == list.front()) c.indexed = true;
    return tables;
}

DataScript answer_data(uint32_t seed) {
    const std::vector<TableDef> tables = answer_tables(seed);
    // The product wraps at 32 bits, which is well defined for unsigned values, so any seed will
    // do.
    std::mt19937 random(seed * 2654435761u + 17);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    DataScript script;
    for (size_t t = 0; t < tables.size(); ++t) {
        const TableDef& table = tables[t];
        std::string create = "create table " + table.name + " (";
        std::string reference = "CREATE TABLE " + table.name + " (";
        for (size_t c = 0; c < table.columns.size(); ++c) {
            const ColumnDef& column = table.columns[c];
            create += (c != 0 ? ", " : "") + column.name + " " + our_type(column.kind) +
                      (column.nullable ? "" : " not null");
            reference += (c != 0 ? ", " : "") + column.name + " " + reference_type(column.kind);
        }
        script.ours.push_back(create + ");");
        script.reference.push_back(reference + ");");
        std::string keys;
        if (table.keyed) keys += "create primary key " + table.name + "_pk on " + table.name + ".id; ";
        if (table.column("k") != nullptr) keys += "create candidate key " + table.name + "_ck on " + table.name + ".k; ";
        int n = 0;
        for (const std::vector<std::string>& list : index_lists(static_cast<int>(t))) {
            keys += "create index " + table.name + "_x" + std::to_string(++n) + " on table " + table.name + " (";
            for (size_t c = 0; c < list.size(); ++c) keys += (c != 0 ? ", " : "") + list[c];
            keys += "); ";
        }
        keys += "grant select on " + table.name + " to public; ";
        // t1's indexes are kept up by the INSERTs, the others are built over the rows.
        const bool keys_first = t == 0;
        if (keys_first) {
            script.ours.push_back(keys);
            // A statement without effect that keeps both lists the same length, so that entry i of
            // one still pairs with entry i of the other.
            script.reference.push_back("SELECT 1;");
        }
        // Distinct values for k, which is a candidate key: 40 rows shuffle 1 to 50 and use the
        // first 40, so ten numbers are missing from the column. The shuffle runs for tables
        // without k as well, and dropping it there would change the values drawn afterwards.
        std::vector<int> ks(static_cast<size_t>(table.rows) + 10);
        for (size_t i = 0; i < ks.size(); ++i) ks[i] = static_cast<int>(i) + 1;
        std::shuffle(ks.begin(), ks.end(), random);
        std::vector<std::vector<std::string>> made;
        std::string inserts;
        for (int r = 0; r < table.rows; ++r) {
            std::vector<std::string> values;
            // About one row in four after the first repeats an earlier one. id and k are still
            // made afresh below, as their keys demand, so just a table without them gets whole
            // rows twice. copied points into made, which may therefore grow only once the row is
            // complete.
            const bool again = !made.empty() && pick(4) == 0;
            const std::vector<std::string>* copied = again ? &made[static_cast<size_t>(pick(static_cast<int>(made.size())))] : nullptr;
            for (size_t c = 0; c < table.columns.size(); ++c) {
                const ColumnDef& column = table.columns[c];
                std::string value;
                if (column.name == "id") value = std::to_string(r + 1);
                else if (column.name == "k") value = std::to_string(ks[static_cast<size_t>(r)]);
                else if (copied != nullptr) value = (*copied)[c];
                else if (column.nullable && pick(6) == 0) value = "NULL";
                else
                    switch (column.kind) {
                        // The ranges overlap on purpose of collisions: integers -3 to 3, smallints
                        // 0 to 4, decimals -2 to 2 by quarters, floats -2 to 2 by halves. Quarters
                        // and halves are exact in binary and in two decimals, so equal values
                        // compare equal across the types.
                        case Kind::kInt: value = std::to_string(pick(7) - 3); break;
                        case Kind::kSmall: value = std::to_string(pick(5)); break;
                        case Kind::kDec: value = quarter(pick(17) - 8); break;
                        case Kind::kFloat: value = quarter(2 * (pick(9) - 4)); break;
                        case Kind::kChar:
                        case Kind::kVarchar: value = std::string("'") + kWords[pick(kWordCount)] + "'"; break;
                        case Kind::kLong:
                            value = "'" + (pick(2) == 0 ? std::string(kWords[pick(kWordCount)]) : long_text(pick(8))) + "'";
                            break;
                    }
                values.push_back(value);
            }
            made.push_back(values);
            std::string row = "insert into " + table.name + " values (";
            for (size_t c = 0; c < values.size(); ++c) row += (c != 0 ? ", " : "") + values[c];
            inserts += row + ");\n";
            // Rows go out in batches of 25 and the last row flushes the remainder: 60 rows make
            // batches of 25, 25 and 10. An empty table never gets here and adds no INSERT script.
            if ((r + 1) % 25 == 0 || r + 1 == table.rows) {
                script.ours.push_back(inserts);
                script.reference.push_back("BEGIN;\n" + inserts + "COMMIT;");
                inserts.clear();
            }
        }
        // For the tables after the first, the keys, indexes and grant follow the rows.
        if (!keys_first) {
            script.ours.push_back(keys);
            script.reference.push_back("SELECT 1;");
        }
    }
    return script;
}

}  // namespace qx::test::answers
