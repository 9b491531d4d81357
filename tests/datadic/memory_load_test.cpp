// Building the memory dictionary from the system tables of the first databases, with
// user objects written into the model's dictionary tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/base/app_type.h"
#include "common/memory/slot_references.h"
#include "datadic/memory/dictionary_answer.h"
#include "datadic/memory/dictionary_checks.h"
#include "datadic/memory/dictionary_orders.h"
#include "tests/datadic/model_objects_fixture.h"
#include "values/row_layout.h"

namespace qx::test {
namespace {

// Builds the memory dictionary from system table rows and follows the addresses inside it to check
// that objects are complete and linked. A test first writes or changes rows, then calls build,
// which reads them into d_, and then looks objects up by ID or name. Before a second build in the
// same test, dd_release_system_tables and dic_free must empty d_, in that order. The failure cases
// share one test body, which damages the rows, builds, and expects a result code and an empty d_.
class MemoryLoadTest : public ModelObjectsTest {
  public:
    // A table holds the address of an array of 32-bit column addresses, hence the factor 4. The
    // index counts from 0 while column numbers count from 1, and it is not checked against the
    // table's column count.
    DicAddress column_of(DicAddress table, int index) {
        return dic_field32(&d_, dic_field32(&d_, table, dic::kTabColumns), 4 * static_cast<size_t>(index));
    }
    // The NULL setting lies in the type part embedded in the column, so its offset is the sum of
    // the part's offset and the field's own.
    uint16_t nulls_of(DicAddress column) {
        return dic_field16(&d_, column, dic::kColType + dic::kCompNulls);
    }
};

// Every system table with its name, columns, TypeWords and index, and a row layout
// equal to its file's record length and RowLayout's places.
TEST_F(MemoryLoadTest, FirstDatabasesLoadEverySystemTable) {
    for (int32_t db : {kMasterDatabaseId, kModelDatabaseId}) {
        SCOPED_TRACE(db);
        ASSERT_EQ(build(db), 0);
        // The two databases hold different numbers of system tables, and the dictionary's own
        // table count must agree with the one for this database.
        const int last = db == kMasterDatabaseId ? kSystemTableCount : kModelSystemTables;
        EXPECT_EQ(dic_u16(&d_, dic::kTableCount), last);
        for (int t = 1; t <= last; ++t) {
            SCOPED_TRACE(sys_tab_name[t - 1]);
            const CatalogueTable& catalogue = *catalogue_table(t);
            const DicAddress table = find_obj_by_name(&d_, "System", sys_tab_name[t - 1]);
            ASSERT_NE(table, 0u);
            // A system table's object ID is its number t, so the lookups by name and by ID must
            // give the same address.
            EXPECT_EQ(table, find_obj_by_ID(&d_, dic::kKindTable, static_cast<uint32_t>(t)));
            ASSERT_EQ(dic_field16(&d_, table, dic::kTabSimpleCount), catalogue.column_count);
            // The loop below reads one place per column, so the array must be at least as long as
            // the widest catalogue table; a table with more than 40 columns needs a larger one.
            ColumnPlace places[40];
            const uint32_t length = lay_out_table(t, places);
            const uint8_t* stat = stat_entry(&d_, dic_field32(&d_, table, dic::kTabStatEntry));
            ASSERT_NE(stat, nullptr);
            EXPECT_EQ(load_le16(stat + dic::kStatRowSize), length);
            for (int c = 0; c < catalogue.column_count; ++c) {
                const DicAddress column = column_of(table, c);
                EXPECT_STREQ(dic_text(&d_, dic_field32(&d_, column, dic::kColName)), catalogue.columns[c].name);
                EXPECT_EQ(dic_field32(&d_, column, dic::kColType + dic::kCompTypeWord), catalogue.columns[c].type);
                // Each column takes 4 bytes in the statistics entry: the 16-bit place of its
                // value, then the 16-bit place of its NULL indicator.
                EXPECT_EQ(load_le16(stat + dic::kStatColumns + 4 * c), places[c].value);
                EXPECT_EQ(load_le16(stat + dic::kStatColumns + 4 * c + 2), places[c].null);
                EXPECT_EQ(find_column_name(&d_, dic_field32(&d_, table, dic::kTabColumnsByName),
                                           catalogue.column_count, catalogue.columns[c].name),
                          column);
            }
            // A catalogue table that names no file has no index either, and the checks on the
            // opened file do not apply to it.
            if (catalogue.file_name[0] == '\0') {
                EXPECT_EQ(dic_field16(&d_, table, dic::kTabIndexCount), 0);
                continue;
            }
            // Held open in the cache through the statistics entry.
            const SlotReference handle = load_le32(stat + dic::kStatTableHandle);
            // The statistics entry stores a slot handle and not a pointer, so the open table has
            // to be resolved through the slot table.
            IsamTable* held = static_cast<IsamTable*>(get_ptr_for_slot(handle));
            ASSERT_NE(held, nullptr);
            IsamTable* cached = nullptr;
            // Opening the table again must hand back the very instance the dictionary holds. The
            // close that follows pairs with this open and leaves the dictionary's own use in
            // place.
            ASSERT_EQ(dd::open_table(&cached, db, t, 0), 0);
            EXPECT_EQ(cached, held);
            EXPECT_EQ(dd::close_table(db, t), 1);
            Result32 error = 0;
            dd::SystemTableAccessor* a = dd::init_table(db, t, 0, &error);
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(dd::table_row_size(a), length);
            // The accessor is a further use of the table and has to be given back before the
            // dictionary is released.
            dd::exit_table(a);
            ASSERT_EQ(dic_field16(&d_, table, dic::kTabIndexCount), 1);
            // The index list holds addresses of kind parts, so kKindPart is subtracted to get back
            // to the start of the object.
            const DicAddress index =
                dic_field32(&d_, dic_field32(&d_, table, dic::kTabIndexes), 0) - dic::kKindPart;
            // The index of a system table is named after it with "Key" appended.
            EXPECT_EQ(index, find_obj_by_name(&d_, "System", (std::string(sys_tab_name[t - 1]) + "Key").c_str()));
            EXPECT_EQ(dic_ptr(&d_, index)[dic::kIdxUnique], catalogue.unique_key ? 1 : 0);
            EXPECT_EQ(dic_field16(&d_, index, dic::kIdxColumns), catalogue.key_columns[0]);
        }
        // Variable 9 comes with the load itself; the serial default in UserObjectsAreLinked refers
        // to it.
        EXPECT_NE(find_obj_by_ID(&d_, dic::kKindVariable, 9), 0u);
        // The handles of the open tables are kept in the statistics entries, so they must be
        // released before dic_free drops those entries. The next pass then builds into an empty
        // d_.
        dd_release_system_tables(&d_);
        dic_free(&d_);
    }
}

// User objects: compound columns, domains, keys with references, index uniqueness,
// the NULL rules a primary key and a domain impose, owner names shared.
TEST_F(MemoryLoadTest, UserObjectsAreLinked) {
    add_user_objects();
    ASSERT_EQ(build(kModelDatabaseId), 0);
    const DicAddress table = find_obj_by_name(&d_, "Ann", "orders");
    ASSERT_NE(table, 0u);
    const DicAddress a = column_of(table, 0), b = column_of(table, 1), c = column_of(table, 2);
    // Position and number part here: the compound column is fourth in the array, at index 3, but
    // its number is 256.
    const DicAddress ab = column_of(table, 3);
    EXPECT_EQ(dic_field16(&d_, ab, dic::kColNumber), 256);
    // The components are listed in key order as plain column addresses, without the kind part
    // offset used for keys and indexes.
    EXPECT_EQ(dic_field32(&d_, ab, dic::kColComponents), a);
    EXPECT_EQ(dic_field32(&d_, ab, dic::kColComponents + 4), b);
    // The primary key on the compound column takes NULLs from its components; the
    // domain without NULLs from its column, which gets the domain's TypeWord.
    EXPECT_EQ(nulls_of(a), 0);
    EXPECT_EQ(nulls_of(b), 0);
    EXPECT_EQ(nulls_of(c), 0);
    const DicAddress domain = find_obj_by_ID(&d_, dic::kKindDomain, 300);
    // The column keeps a link to its domain and also a copy of the domain's TypeWord, so its type
    // can be read without following the link.
    EXPECT_EQ(dic_field32(&d_, c, dic::kColType + dic::kCompDomain), domain);
    EXPECT_EQ(dic_field32(&d_, c, dic::kColType + dic::kCompTypeWord), make_type_word(kTypeInt, 0, 4));
    // Keys in column order; the foreign key reaches the table.
    ASSERT_EQ(dic_field16(&d_, table, dic::kTabKeyCount), 3);
    const DicAddress keys = dic_field32(&d_, table, dic::kTabKeys);
    const DicAddress foreign = find_obj_by_ID(&d_, dic::kKindKey, 402);
    // The key list holds kind part addresses, and the foreign key 402 comes first in it.
    EXPECT_EQ(dic_field32(&d_, keys, 0), foreign + dic::kKindPart);
    // The foreign key refers to the table it belongs to, again through the kind part address.
    EXPECT_EQ(dic_field32(&d_, foreign, dic::kKeyRefs), table + dic::kKindPart);
    // The two actions have different numbers, so a load that swapped the delete and update fields
    // would fail here.
    EXPECT_EQ(dic_ptr(&d_, foreign)[dic::kKeyOnDelete], 2);
    EXPECT_EQ(dic_ptr(&d_, foreign)[dic::kKeyOnUpdate], 1);
    // Index 500 covers the primary key's components, 501 covers no key.
    const DicAddress covering = find_obj_by_name(&d_, "Ann", "ByBA");
    const DicAddress partial = find_obj_by_name(&d_, "Ann", "ByB");
    EXPECT_EQ(dic_ptr(&d_, covering)[dic::kIdxUnique], 1);
    EXPECT_EQ(dic_ptr(&d_, partial)[dic::kIdxUnique], 0);
    EXPECT_EQ(dic_field16(&d_, partial, dic::kIdxPosition), 1);
    // The index statistics are 32-bit numbers, so this offset reads the twelfth of them.
    EXPECT_EQ(dic_field32(&d_, covering, dic::kIdxStats + 4 * 11), 18u);
    // One stored owner name for all of Ann's objects.
    EXPECT_EQ(dic_field32(&d_, table, dic::kObjOwner), dic_field32(&d_, domain, dic::kObjOwner));
    // A literal default on column a, a serial one on the domain.
    const DicAddress literal = find_obj_by_ID(&d_, dic::kKindDefault, 800);
    const DicAddress serial = find_obj_by_ID(&d_, dic::kKindDefault, 801);
    // The links differ in form: the column points to the kind part of its default, while the
    // default points back to the start of the column.
    EXPECT_EQ(dic_field32(&d_, a, dic::kColDefault), literal + dic::kKindPart);
    EXPECT_EQ(dic_field32(&d_, literal, dic::kDefOwner), a);
    EXPECT_EQ(dic_field16(&d_, literal, dic::kDefKind), dic::kDefaultLiteral);
    EXPECT_EQ(dic_field32(&d_, literal, dic::kDefValue), 0u) << "not NULL";
    EXPECT_EQ(dic_field32(&d_, literal, dic::kDefLiteral), 42u);
    EXPECT_EQ(dic_field32(&d_, domain, dic::kDomDefault), serial + dic::kKindPart);
    // The meaning of kDefValue depends on the kind of default. For a literal it is the NULL word,
    // as above; here it is the object word of variable 9.
    EXPECT_EQ(dic_field32(&d_, serial, dic::kDefValue), dic::object_word(dic::kKindVariable, 9));
    const DicAddress charset = find_obj_by_name(&d_, "Ann", "Charset");
    EXPECT_STREQ(dic_text(&d_, dic_field32(&d_, charset, dic::kVarValue)), "Latin1");
    const uint8_t* stat = stat_entry(&d_, dic_field32(&d_, table, dic::kTabStatEntry));
    RowPlacement row;
    uint64_t value = 0, null = 0;
    // Only the three plain columns are placed. The compound column ab consists of a and b and
    // takes no room of its own in the row.
    for (int i = 0; i < 3; ++i) place_column(&row, make_type_word(kTypeInt, 0, 4), &value, &null);
    EXPECT_EQ(load_le16(stat + dic::kStatRowSize), row_length(row));
}

// Column 255 is the last plain column, 256 the first compound one.
// Literal defaults as CREATE DEFAULT stores them, of every length against their
// column's: the loaded dictionary holds each as its NULL word and value, and the block
// as the OPEN DATABASE answer carries it passes the receiver's checks (a varchar whose
// value was much shorter than its column failed them, so the database could not be
// opened).
TEST_F(MemoryLoadTest, LiteralDefaultsLoadAsTheirValueOrNullAndPassTheAnswerChecks) {
    // The length in a varchar's TypeWord includes the two bytes of its count, so varchar(40) is
    // written as 42. A kept varchar starts with that count, low byte first: 'none' becomes 4, 0
    // and four letters. A char has no count and keeps its blanks.
    const struct {
        const char* what;
        TypeWord type;
        const char* literal;  // null: the NULL literal
        std::vector<uint8_t> kept;  // after the NULL word
    } cases[] = {
        {"varchar(40) 'none'", make_type_word(kTypeVarchar, 0, 42), "none", {4, 0, 'n', 'o', 'n', 'e'}},
        {"varchar(200) 'x'", make_type_word(kTypeVarchar, 0, 202), "x", {1, 0, 'x'}},
        {"varchar(8) 'abc'", make_type_word(kTypeVarchar, 0, 10), "abc", {3, 0, 'a', 'b', 'c'}},
        {"varchar(100) ''", make_type_word(kTypeVarchar, 0, 102), "", {0, 0}},
        {"char(6) 'ab    '", make_type_word(kTypeChar, 0, 6), "ab    ", {'a', 'b', ' ', ' ', ' ', ' '}},
        {"char(100) NULL", make_type_word(kTypeChar, 0, 100), nullptr, {}},
        {"varchar(40) NULL", make_type_word(kTypeVarchar, 0, 42), nullptr, {}},
        {"int NULL", make_type_word(kTypeInt, 0, 4), nullptr, {}},
    };
    // The table gets one column per case, so a new case needs no other change. The names run from
    // "a" on, and the default IDs from 810.
    const int32_t columns = static_cast<int32_t>(std::size(cases));
    add_table(110, columns, 0, "Texts");
    for (int32_t c = 0; c < columns; ++c) {
        add_column(110, c + 1, std::string(1, static_cast<char>('a' + c)).c_str(), cases[c].type);
        add_row(kModelDatabaseId, kSysDefaults, [&](dd::CatalogueRow* r) {
            dd::put_text(r, 1, "Def");
            dd::put_int(r, 2, 810 + c);
            dd::put_text(r, 3, "Tab");
            dd::put_int(r, 4, 110);
            dd::put_int(r, 5, c + 1);
            dd::put_text(r, 7, "Lit");
            // For the NULL literal the field is left unset. The empty string is written with
            // length 0, which is a value and must load as a count of 0 with the NULL word clear.
            if (cases[c].literal != nullptr) {
                dd::put_bytes(r, 8, reinterpret_cast<const uint8_t*>(cases[c].literal), std::strlen(cases[c].literal));
            }
        });
        add_object("Def", 810 + c, ("D" + std::to_string(c)).c_str());
    }
    ASSERT_EQ(build(kModelDatabaseId), 0);
    for (int32_t c = 0; c < columns; ++c) {
        SCOPED_TRACE(cases[c].what);
        const DicAddress def = find_obj_by_ID(&d_, dic::kKindDefault, static_cast<uint32_t>(810 + c));
        ASSERT_NE(def, 0u);
        EXPECT_EQ(dic_field16(&d_, def, dic::kDefKind), dic::kDefaultLiteral);
        // The NULL word is 1 for a NULL literal and 0 for any value, the empty string included.
        EXPECT_EQ(dic_field32(&d_, def, dic::kDefValue), cases[c].literal == nullptr ? 1u : 0u);
        const uint8_t* kept = dic_ptr(&d_, def) + dic::kDefLiteral;
        // Only as many bytes as the case lists are compared. For 'x' in varchar(200) that is
        // three, and what follows in the object is not looked at; for a NULL literal nothing is
        // compared.
        EXPECT_EQ(std::vector<uint8_t>(kept, kept + cases[c].kept.size()), cases[c].kept);
    }
    // The size is asked for with the same second argument as the copy takes, so the buffer fits
    // the answer exactly.
    std::vector<uint8_t> answer(get_memory_dictionary_size(&d_, 0));
    ASSERT_EQ(get_memory_dictionary(&d_, nullptr, 0, answer.data(), answer.size()), kOk);
    CheckedAnswer checked;
    EXPECT_EQ(check_dictionary_answer(answer.data(), answer.size(), false, &checked), kOk);
}

TEST_F(MemoryLoadTest, ColumnNumbersAtThePlainLimit) {
    const TypeWord int2 = make_type_word(kTypeInt, 0, 2);
    // The table is declared with 255 plain columns and 1 compound one, and the columns added below
    // have to match these counts.
    add_table(101, 255, 1, "Wide");
    for (int number = 1; number <= 255; ++number) {
        add_column(101, number, ("c" + std::to_string(number)).c_str(), int2);
    }
    // The compound column has no type of its own, so its TypeWord is 0.
    add_column(101, 256, "all", 0);
    ASSERT_EQ(build(kModelDatabaseId), 0);
    const DicAddress table = find_obj_by_ID(&d_, dic::kKindTable, 101);
    // Index 254 is column number 255, because the array counts from 0.
    const DicAddress last_plain = column_of(table, 254);
    const DicAddress compound = column_of(table, 255);
    EXPECT_EQ(dic_field16(&d_, last_plain, dic::kColNumber), 255);
    EXPECT_EQ(dic_field32(&d_, last_plain, dic::kColType + dic::kCompTypeWord), int2);
    EXPECT_EQ(dic_field16(&d_, compound, dic::kColNumber), 256);
    EXPECT_EQ(dic_field16(&d_, compound, dic::kColType + dic::kCompSource), 0);
    // The by-name array covers plain and compound columns together, so the search is given 256
    // entries.
    EXPECT_EQ(find_column_name(&d_, dic_field32(&d_, table, dic::kTabColumnsByName), 256, "all"), compound);
}

// An older layout's size of SysViews' text column is rewritten by the load and read
// with the new size.
TEST_F(MemoryLoadTest, ViewTextColumnSizeIsUpgraded) {
    // Selects the one SysColumns row that describes column 7 of SysViews: field 2 is the table's
    // ID and field 3 the column number.
    auto views_text = [](dd::CatalogueRow* r) { return dd::get_int(r, 2) == kSysViews && dd::get_int(r, 3) == 7; };
    // Field 13 holds the column's size. It is set to the older value before the build, which must
    // then correct it.
    change_rows(kSysColumns, views_text, [](dd::CatalogueRow* r) { dd::put_int(r, 13, 4000); });
    ASSERT_EQ(build(kModelDatabaseId), 0);
    const DicAddress views = find_obj_by_ID(&d_, dic::kKindTable, kSysViews);
    // Column 7 is at index 6, both in the loaded table and in the catalogue.
    EXPECT_EQ(dic_field32(&d_, column_of(views, 6), dic::kColType + dic::kCompTypeWord),
              catalogue_table(kSysViews)->columns[6].type);
    int32_t stored = 0;
    // This pass changes nothing; it uses the same selection to read the stored size back. It shows
    // that the load rewrote the row itself and not just its copy in memory.
    change_rows(kSysColumns, views_text, [&](dd::CatalogueRow* r) { stored = dd::get_int(r, 13); });
    EXPECT_EQ(stored, 12228);
}

// One damage to the system tables and the result the build must then give. The damage is a plain
// function pointer, so the lambdas in the list cannot capture anything and reach the fixture only
// through their argument.
struct LoadFailure {
    const char* name;
    void (*damage)(MemoryLoadTest* test);
    Result32 expected;  // 0: any code of the collation, with SysVariables' code high
};

// Selects rows whose field 2 is the ID of SysUsers.
bool on_users(dd::CatalogueRow* r) { return dd::get_int(r, 2) == kSysUsers; }

const LoadFailure kLoadFailures[] = {
    {"NoPlainColumns",
     [](MemoryLoadTest* t) { t->change_rows(kSysTables, on_users, [](dd::CatalogueRow* r) { dd::put_int(r, 3, 0); }); },
     make_result(kSysTablesError, kTooManyColumns)},
    {"ColumnPastTheCount",
     [](MemoryLoadTest* t) { t->add_column(kSysUsers, 13, "Extra", make_type_word(kTypeInt, 0, 4)); },
     make_result(kDictionaryLoadFailed, kSysColumnsError)},
    {"ColumnOfAnUnknownOwner",
     [](MemoryLoadTest* t) { t->add_column(77, 1, "Stray", make_type_word(kTypeInt, 0, 4)); },
     make_result(kUnknownDatabaseObject, kSysColumnsError)},
    {"View",
     [](MemoryLoadTest* t) {
         // An ID alone is enough for this row: the load refuses a view because it is a view, not
         // because of its contents.
         t->add_row(kModelDatabaseId, kSysViews, [](dd::CatalogueRow* r) { dd::put_int(r, 2, 700); });
     },
     make_result(kServerNotImplemented, kSysViewsError)},
    {"CollationThatCannotOpen",
     [](MemoryLoadTest* t) { t->add_variable(601, "Uni", "NOSUCHKEY=1"); },
     0},
    {"ComponentOfAnUnknownColumn",
     [](MemoryLoadTest* t) {
         // The row names column 256 of SysUsers as a compound column, but no such column is added,
         // so the component has nowhere to go.
         t->add_row(kModelDatabaseId, kSysColumnComps, [](dd::CatalogueRow* r) {
             dd::put_text(r, 1, "Tab");
             dd::put_int(r, 2, kSysUsers);
             dd::put_int(r, 3, 256);
             dd::put_int(r, 4, 1);
             dd::put_int(r, 7, 1);
         });
     },
     make_result(kDictionaryLoadFailed, kSysColumnComponentsError)},
    {"DomainComponentOfAnUnknownDomain",
     [](MemoryLoadTest* t) {
         // Domain 301 is not created in this case, so its component refers to an unknown object.
         t->add_row(kModelDatabaseId, kSysDomainComps, [](dd::CatalogueRow* r) {
             dd::put_text(r, 1, "Dom");
             dd::put_int(r, 2, 301);
             dd::put_int(r, 3, 1);
         });
     },
     make_result(kUnknownDatabaseObject, kSysDomainComponentsError)},
    {"KeyOfAnUnknownTable",
     [](MemoryLoadTest* t) {
         // No table has the ID 99, and a key is reported with the code for an unknown table, not
         // the general one for an unknown object.
         t->add_row(kModelDatabaseId, kSysKeys, [](dd::CatalogueRow* r) {
             dd::put_text(r, 1, "Key");
             dd::put_int(r, 2, 410);
             dd::put_int(r, 4, 99);
             dd::put_text(r, 6, "P");
             dd::put_int(r, 7, 0);
         });
     },
     make_result(kUnknownTable, kSysKeysError)},
    {"IndexColumnOfAnUnknownIndex",
     [](MemoryLoadTest* t) {
         // The row gives a column of index 510, for which no index row exists.
         t->add_row(kModelDatabaseId, kSysIndexComps, [](dd::CatalogueRow* r) {
             dd::put_text(r, 1, "Ind");
             dd::put_int(r, 2, 510);
             dd::put_int(r, 3, 1);
             dd::put_int(r, 6, 1);
         });
     },
     make_result(kUnknownDatabaseObject, kSysIndicesError)},
    {"DefaultOfAnUnknownDomain",
     [](MemoryLoadTest* t) {
         // The default belongs to domain 302, which is not created, so there is no object to
         // attach it to.
         t->add_row(kModelDatabaseId, kSysDefaults, [](dd::CatalogueRow* r) {
             dd::put_text(r, 1, "Def");
             dd::put_int(r, 2, 800);
             dd::put_text(r, 3, "Dom");
             dd::put_int(r, 4, 302);
             dd::put_text(r, 7, "L");
         });
     },
     make_result(kUnknownDatabaseObject, kSysDefaultsError)},
    {"OutOfMemory", [](MemoryLoadTest*) { set_dictionary_allocation_failure(true); },
     kDictionaryNoMemory},
    {"ObjectWithoutName",
     [](MemoryLoadTest* t) { t->add_variable(602, "Cha", "x"); },
     make_result(kUnknownDatabaseObject, kDictionaryLoadFailed)},
};

class MemoryLoadFailureTest : public MemoryLoadTest,
                              public ::testing::WithParamInterface<LoadFailure> {};

// Each failure carries its table's code high and leaves nothing behind (the fixture
// checks the cache's uses, ASan the memory and the sequences).
TEST_P(MemoryLoadFailureTest, CarriesItsTableAndLeavesNothing) {
    const LoadFailure& c = GetParam();
    // The damage must come before the build, which reads the rows or, in the out of memory case,
    // runs into the failing allocation.
    c.damage(this);
    const Result32 result = build(kModelDatabaseId);
    // Turned off for every case, since the OutOfMemory damage turns it on and nothing else would
    // turn it off before the next test.
    set_dictionary_allocation_failure(false);
    // A successful build is not among the expected results, so 0 is free to mark the case whose
    // exact code is left open. There the primary code only has to be nonzero.
    if (c.expected != 0) {
        EXPECT_EQ(result, c.expected);
    } else {
        EXPECT_NE(result_primary(result), 0);
        EXPECT_EQ(result_secondary(result), kSysVariablesError);
    }
    // No release or dic_free is called here: a failed build has to free the block, the orders and
    // the statistics itself.
    EXPECT_EQ(d_.block, nullptr);
    EXPECT_EQ(d_.orders, nullptr);
    EXPECT_EQ(d_.stats, nullptr);
}

// A data server without a name of its own loads on past a view it cannot load, not
// past a column it cannot place.
TEST_F(MemoryLoadTest, UnnamedDataServerLoadsPastOptionalTables) {
    // The application type is a global, so it is saved here and restored at the end. Between the
    // two only EXPECT is used, as a failed ASSERT would leave the test before the restoring line.
    const uint8_t kind = sql_what_am_i;
    sql_what_am_i = kAppUnnamedDataServer;
    // The same row makes the build fail in the View case above, where the application type is left
    // alone.
    add_row(kModelDatabaseId, kSysViews, [](dd::CatalogueRow* r) { dd::put_int(r, 2, 700); });
    EXPECT_EQ(build(kModelDatabaseId), 0);
    EXPECT_NE(find_obj_by_name(&d_, "System", "SysUsers"), 0u);
    // The first build succeeded, so its dictionary must be released before d_ is used for the
    // second.
    dd_release_system_tables(&d_);
    dic_free(&d_);
    // The stray column gives the same code as in the ColumnOfAnUnknownOwner case, so this
    // application type makes no exception for it.
    add_column(77, 1, "Stray", make_type_word(kTypeInt, 0, 4));
    EXPECT_EQ(build(kModelDatabaseId), make_result(kUnknownDatabaseObject, kSysColumnsError));
    sql_what_am_i = kind;
}

// The case name becomes part of the test's name, so each must be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Cases, MemoryLoadFailureTest, ::testing::ValuesIn(kLoadFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qx::test
