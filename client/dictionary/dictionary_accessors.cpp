/*
 * Turns positions in a dictionary's memory block into names, types, columns, keys and indexes for
 * the client. A lookup goes through describe, which makes the dictionary active and yields a
 * position; the ret_ functions then read fields at layout offsets from that position and follow
 * address fields through description_target. Because those addresses are resolved against the
 * shared activ_dic, work on one dictionary's description has to be finished before something is
 * looked up in another. On top of this, row layouts are built fresh or kept in a small table
 * shared by all callers, and primary keys are turned into blocks of column ids or list positions.
 */
#include "client/dictionary/dictionary_accessors.h"

#include <cstring>
#include <vector>

#include "client/translation/query_support.h"
#include "common/base/assertion.h"
#include "common/base/byte_order.h"
#include "common/memory/small_objects.h"
#include "common/text/strings.h"
#include "dal/errors/runtime_errors.h"
#include "dal/literals/allocation.h"
#include "dal/services/dictionary_services.h"
#include "datadic/connections/dictionary_lookups.h"
#include "datadic/memory/dictionary_block.h"
#include "datadic/memory/dictionary_layout.h"
#include "datadic/memory/dictionary_orders.h"

namespace qx::client {

namespace {

// Kept short: the log line holds the expression and the file name within 88 characters.
constexpr const char* kFile = "dictionary_accessors.cpp";

// An address that leads nowhere reads as an empty text, so callers can copy or compare a name
// without a null test. Otherwise the pointer leads into the block itself and lives no longer than
// the description does.
const char* text_of(const uint8_t* description, size_t field) {
    const auto* text = reinterpret_cast<const char*>(description_target(description, field));
    return text != nullptr ? text : "";
}

// Objects referred to by their kind part (16 bytes into the description).
const uint8_t* object_at_kind_part(const uint8_t* description, size_t field) {
    const uint8_t* kind_part = description_target(description, field);
    // The stored address lies past the head, so it is moved back for the head's offsets to fit: a
    // kind part at block offset 116 belongs to a head at 100.
    return kind_part != nullptr ? kind_part - dic::kKindPart : nullptr;
}

// The sign is kept: the bytes FF FF read as -1, not as 65535.
int16_t i16(const uint8_t* p) {
    return static_cast<int16_t>(load_le16(p));
}

// Components lie inline in the domain record, one after the other, unlike columns, which are
// reached through an array of addresses. The index counts from 0 and is not checked here.
const uint8_t* domain_component(const uint8_t* domain, int index) {
    return domain + dic::kDomComponents + static_cast<size_t>(index) * dic::kComponentSize;
}

bool is_view(uint32_t object_word) {
    return dic::word_kind(object_word) == dic::kKindView;
}

// A table's or view's simple columns: count and the array of column addresses.
uint16_t column_count(const uint8_t* object) {
    // Table and view heads hold the count at different offsets, so the kind in the object's own
    // word decides; whatever is not a view is read as a table. Compound columns are not in this
    // count.
    return load_le16(object + (is_view(ret_object_id(object)) ? dic::kViewSimpleCount
                                                               : dic::kTabSimpleCount));
}

// The array of column addresses, and the column at `index` of it.
const uint8_t* column_array(const uint8_t* object) {
    return description_target(object, is_view(ret_object_id(object)) ? dic::kViewColumns : dic::kTabColumns);
}

const uint8_t* column_in(const uint8_t* array, size_t index) {
    // An element is a 4-byte address, so the array is treated like a description and element 3 is
    // its field at offset 12. That way the element gets the same bounds test as other address
    // fields. The index is a position from 0, not a column number.
    return array != nullptr ? description_target(array, 4 * index) : nullptr;
}

const uint8_t* column_at(const uint8_t* object, size_t index) {
    return column_in(column_array(object), index);
}

// A table's or view's row layout as its columns' TypeWords give it (5). A few are
// kept, the oldest replaced first.
struct KeptLayout {
    // Null marks a slot whose layout must not be reused; it is set again when the layout has been
    // computed.
    Dictionary dictionary = nullptr;
    uint32_t object = 0;
    uint32_t row_length = 0;
    std::vector<ColumnDescriptor> columns;
};
constexpr size_t kKeptLayouts = 8;
KeptLayout g_kept[kKeptLayouts];
size_t g_next_kept = 0;

// Looks for the slot of this dictionary and object, else claims the next one in turn: the ninth
// different object takes the slot of the first. A claimed slot comes back unkeyed, and the caller
// enters the dictionary and object after filling it.
KeptLayout& kept_layout_of(Dictionary dictionary, uint32_t object) {
    for (KeptLayout& kept : g_kept) {
        if (kept.dictionary == dictionary && kept.object == object) return kept;
    }
    KeptLayout& kept = g_kept[g_next_kept];
    g_next_kept = (g_next_kept + 1) % kKeptLayouts;
    // The previous object's columns stay in the vector, so this null is what forces a rebuild even
    // when the new object has the same number of columns.
    kept.dictionary = nullptr;
    return kept;
}

}  // namespace

int16_t describe(Dictionary dictionary, uint32_t object_word, int32_t column,
                 const uint8_t** description) {
    // The switch comes before the lookup, so it remains in force even when the lookup fails. With
    // a null entry the dictionary that was active before stays so.
    if (dictionary != nullptr) activ_dic = dd::entry_dictionary(dictionary);
    return vm::dd_describe(dictionary, object_word, column, description);
}

const uint8_t* description_target(const uint8_t* description, size_t field) {
    const MemoryDictionary* d = activ_dic;
    if (description == nullptr || d == nullptr || d->block == nullptr) return nullptr;
    // The lower bound is tested first, since a negative difference would become a huge size_t. The
    // field's four bytes must end inside the block: with a length of 1000 and a description at
    // 900, field 96 is read (900 + 96 + 4 = 1000) and field 97 is refused.
    if (description < d->block || static_cast<size_t>(description - d->block) + field + 4 >
                                      dic_length(d))
        return nullptr;
    const uint32_t address = load_le32(description + field);
    // Stored addresses count from kDictionaryBase, so a smaller value cannot be a place in the
    // block; it is sorted out before dic_offset converts it.
    if (address < kDictionaryBase) return nullptr;
    const size_t offset = dic_offset(address);
    return offset < dic_length(d) ? d->block + offset : nullptr;
}

// ---- Objects -------------------------------------------------------------------------

const uint8_t* do_get_object_description(Dictionary dictionary, uint32_t object_word) {
    const uint8_t* description = nullptr;
    // Column 0 asks for the object's own head. The lookup's code is dropped here; callers that
    // have to pass it on call describe themselves, as get_variable_info does.
    if (describe(dictionary, object_word, 0, &description) != kOk) return nullptr;
    return description;
}

const uint8_t* get_object_ptr(Dictionary dictionary, uint32_t object_word) {
    return do_get_object_description(dictionary, object_word);
}

uint32_t get_object_info(Dictionary dictionary, uint32_t object_word) {
    const uint8_t* object = get_object_ptr(dictionary, object_word);
    return object != nullptr ? load_le32(object + dic::kObjCreator) : 0;
}

const char* get_object_name(Dictionary dictionary, uint32_t object_word) {
    const uint8_t* object = get_object_ptr(dictionary, object_word);
    return object != nullptr ? ret_object_name(object) : "";
}

uint32_t ret_object_id(const uint8_t* object) {
    return load_le32(object + dic::kObjWord);
}

const char* ret_object_name(const uint8_t* object) {
    return text_of(object, dic::kObjName);
}

const char* ret_object_creator(const uint8_t* object) {
    return text_of(object, dic::kObjOwner);
}

// ---- Columns -------------------------------------------------------------------------

const uint8_t* get_column_description(Dictionary dictionary, uint32_t table, int32_t column) {
    const uint8_t* description = nullptr;
    if (describe(dictionary, table, column, &description) != kOk) {
        cl_assert("dd_describe(database, id, &column_desc) == SQL_OK", kFile, __LINE__);
        // Callers have to cope with null after the assertion; the ones below answer with an empty
        // name, type 0 or a cleared result.
        return nullptr;
    }
    return description;
}

const uint8_t* ret_column_ptr(Dictionary dictionary, uint32_t table, int32_t column) {
    return get_column_description(dictionary, table, column);
}

int16_t get_col_id_data(Dictionary dictionary, uint32_t table, ColumnLookup* lookup, char* name) {
    const uint8_t* column = nullptr;
    const int16_t code = describe(dictionary, table, lookup->column_id, &column);
    // On failure neither the lookup nor the name has been touched.
    if (code != kOk) return code;
    lookup->number = 0;
    lookup->type = 0;
    lookup->domain = nullptr;
    lookup->composite = nullptr;
    const int components = nr_of_comp_cols(column);
    // A compound column with a single component is answered as that component, with its number and
    // type. The name copied at the end is still the compound column's own.
    if (components == 1) {
        const uint8_t* component = comp_col_ptr(column, 0);
        lookup->number = ret_column_id(component);
        lookup->type = ret_simple_column_type(component);
    } else if (components > 1) {
        // Several components have no common number or type, so both stay 0 and the caller goes on
        // from the column record.
        lookup->composite = column;
    } else if (const uint8_t* domain = ret_column_domain(column)) {
        lookup->domain = domain;
        // A domain that is not single leaves number and type at 0; the caller then has to take the
        // components from lookup->domain.
        if (domain[dic::kDomSingle] != 0) {
            lookup->number = lookup->column_id;
            lookup->type = ret_domain_type(domain);
        }
    } else {
        lookup->number = lookup->column_id;
        lookup->type = ret_simple_column_type(column);
    }
    if (name != nullptr) max_strcpy(kObjectNameSize, name, ret_column_name(column));
    return kOk;
}

void get_column_name(char* buffer, Dictionary dictionary, uint32_t table, int32_t column) {
    const uint8_t* description = get_column_description(dictionary, table, column);
    // The buffer needs room for kObjectNameSize bytes; it is set to an empty text when the column
    // is not found.
    max_strcpy(kObjectNameSize, buffer, description != nullptr ? ret_column_name(description) : "");
}

void get_column_comp(ColumnComp* out, Dictionary dictionary, uint32_t table, int32_t column) {
    *out = ColumnComp{};
    const uint8_t* description = get_column_description(dictionary, table, column);
    // The result was cleared first, so kind 0 tells the caller that the lookup failed.
    if (description == nullptr) return;
    if (const uint8_t* domain = ret_column_domain(description)) {
        out->kind = 2;
        out->word = ret_object_id(domain);
    } else {
        out->kind = 1;
        out->word = ret_simple_column_type(description);
    }
}

void get_column_description_item(ColumnDescriptor* out, const char* qualifier,
                                 Dictionary dictionary, uint32_t table, int32_t column) {
    // Sets name, qualifier and type and leaves the descriptor's other fields as the caller had
    // them. A failed lookup gives an empty name and type 0.
    const uint8_t* description = get_column_description(dictionary, table, column);
    max_strcpy(sizeof out->name, out->name, description != nullptr ? ret_column_name(description) : "");
    max_strcpy(sizeof out->qualifier, out->qualifier, qualifier != nullptr ? qualifier : "");
    out->type = description != nullptr ? ret_simple_column_type(description) : 0;
}

ColumnDescriptor* get_column_descriptions(Dictionary dictionary, uint32_t object,
                                          uint32_t* row_length, int32_t* count,
                                          QuerySupportEntry* entries) {
    *row_length = 0;
    *count = 0;
    const uint8_t* head = do_get_object_description(dictionary, object);
    if (head == nullptr) return nullptr;
    const uint16_t n = column_count(head);
    if (n == 0) return nullptr;
    auto* columns = static_cast<ColumnDescriptor*>(zallocate(n * sizeof(ColumnDescriptor)));
    if (columns == nullptr) return nullptr;
    for (uint16_t i = 0; i < n; ++i) {
        const uint8_t* column = column_at(head, i);
        // A column that cannot be resolved still keeps its slot, so position i goes on meaning the
        // dictionary's column i.
        if (column == nullptr) continue;
        columns[i].type = ret_simple_column_type(column);
        // Without entries the caller wants the row layout alone, and the copying of names is
        // spared.
        if (entries == nullptr) continue;
        max_strcpy(sizeof columns[i].name, columns[i].name, ret_column_name(column));
        max_strcpy(sizeof columns[i].qualifier, columns[i].qualifier, ret_object_name(head));
        // Entries are indexed like the columns, so the caller's array needs at least as many
        // elements as the object has simple columns.
        entries[i].domain = ret_column_domain(column);
    }
    *row_length = calc_offsets(n, columns);
    *count = n;
    return columns;
}

// Compares the object's current TypeWords with those of the kept layout and computes offsets again
// when the count or a type differs. Names and qualifiers are not filled in.
const ColumnDescriptor* kept_column_descriptions(Dictionary dictionary, uint32_t object,
                                                 uint32_t* row_length, int32_t* count) {
    *row_length = 0;
    *count = 0;
    const uint8_t* head = do_get_object_description(dictionary, object);
    if (head == nullptr) return nullptr;
    const uint16_t n = column_count(head);
    if (n == 0) return nullptr;
    KeptLayout& kept = kept_layout_of(dictionary, object);
    // A freshly claimed slot has no dictionary, and an added or dropped column changes the count;
    // either one starts the array anew.
    bool same = kept.dictionary != nullptr && kept.columns.size() == n;
    if (!same) kept.columns.assign(n, ColumnDescriptor{});
    // Resolved once for the whole loop, where column_at would find the array again for each
    // column.
    const uint8_t* array = column_array(head);
    for (uint16_t i = 0; i < n; ++i) {
        const uint8_t* column = column_in(array, i);
        const TypeWord type = column != nullptr ? ret_simple_column_type(column) : 0;
        // Changed types are written straight into the kept array. If the second of three columns
        // changes, just that one is stored, but the offsets of all three are computed again below,
        // since a different width moves what follows it.
        if (kept.columns[i].type == type) continue;
        kept.columns[i].type = type;
        same = false;
    }
    if (!same) {
        kept.row_length = calc_offsets(n, kept.columns.data());
        // The key is entered after the offsets are in place, so a slot found by its key has a
        // computed layout.
        kept.dictionary = dictionary;
        kept.object = object;
    }
    *row_length = kept.row_length;
    *count = n;
    return kept.columns.data();
}

int32_t get_table_columns(Dictionary dictionary, uint32_t object) {
    const uint8_t* head = do_get_object_description(dictionary, object);
    // A missing object and one without columns both give 0.
    return head != nullptr ? column_count(head) : 0;
}

const char* ret_column_name(const uint8_t* column) {
    return text_of(column, dic::kColName);
}

int16_t ret_column_id(const uint8_t* column) {
    return i16(column + dic::kColNumber);
}

const uint8_t* ret_column_domain(const uint8_t* column) {
    // The column's own type is stored as a component record starting at kColType, so component
    // offsets are added to it. Null means an own type, but also a domain address that does not
    // resolve.
    if (i16(column + dic::kColType + dic::kCompSource) != dic::kSourceDomain) return nullptr;
    return description_target(column, dic::kColType + dic::kCompDomain);
}

int ret_simple_column_check(const uint8_t* column) {
    return nr_of_comp_cols(column) == 0 ? 1 : 0;
}

TypeWord ret_simple_column_type(const uint8_t* column) {
    // For a column on a domain the type comes from the domain's first component, not from the
    // column record.
    if (const uint8_t* domain = ret_column_domain(column)) return ret_domain_type(domain);
    return load_le32(column + dic::kColType + dic::kCompTypeWord);
}

int ret_simple_column_missing(const uint8_t* column) {
    // Reads the column's own setting; that of its domain is a separate answer, given by
    // ret_domain_missing.
    return i16(column + dic::kColType + dic::kCompNulls);
}

const uint8_t* ret_simple_column_default(const uint8_t* column) {
    return object_at_kind_part(column, dic::kColDefault);
}

int nr_of_comp_cols(const uint8_t* column) {
    // 0 stands for a simple column, so 1 is a compound column that happens to have one component;
    // get_col_id_data and dd_primary_key depend on the difference.
    return load_le16(column + dic::kColComponentCount);
}

const uint8_t* comp_col_ptr(const uint8_t* column, int index) {
    // The component addresses lie inside the column record itself, 4 bytes each: index 2 is 8
    // bytes after the first. The index must be below nr_of_comp_cols.
    return description_target(column, dic::kColComponents + 4 * static_cast<size_t>(index));
}

int16_t comp_col_id(const uint8_t* column, int index) {
    const uint8_t* component = comp_col_ptr(column, index);
    return component != nullptr ? ret_column_id(component) : 0;
}

int column_order_appl(const uint8_t* column) {
    // A column with its own type has no domain and passes null, which is answered with 1.
    return ret_domain_order_appl(ret_column_domain(column));
}

// ---- Domains, tables, keys, variables ------------------------------------------------

const uint8_t* get_domain_ptr(Dictionary dictionary, uint32_t domain, int* components,
                              int* orderable) {
    const uint8_t* head = do_get_object_description(dictionary, domain);
    // On failure neither output is written. The component count is required, while orderable may
    // be null.
    if (head == nullptr) return nullptr;
    *components = ret_domain_comp(head);
    if (orderable != nullptr) *orderable = ret_domain_order_appl(head);
    return head;
}

const uint8_t* get_comp_info(const uint8_t* domain, int index, TypeWord* type) {
    const uint8_t* component = domain_component(domain, index);
    // With a nested domain *type keeps the value it had; it is written for a component with its
    // own type.
    if (i16(component + dic::kCompSource) == dic::kSourceDomain)
        return description_target(component, dic::kCompDomain);
    *type = load_le32(component + dic::kCompTypeWord);
    return nullptr;
}

int ret_domain_order_appl(const uint8_t* domain) {
    return domain == nullptr ? 1 : domain[dic::kDomOrder];
}

int ret_domain_arith_appl(const uint8_t* domain) {
    return domain == nullptr ? 1 : domain[dic::kDomArithmetic];
}

int ret_domain_comp(const uint8_t* domain) {
    return load_le16(domain + dic::kDomComponentCount);
}

TypeWord ret_domain_type(const uint8_t* domain) {
    // Describes the first component alone, so for a domain with several components it is not the
    // whole type; use ret_domain_comp and get_comp_info there.
    return load_le32(domain_component(domain, 0) + dic::kCompTypeWord);
}

const uint8_t* ret_domain_rule(const uint8_t* domain) {
    return object_at_kind_part(domain, dic::kDomRule);
}

const uint8_t* ret_domain_default(const uint8_t* domain) {
    return object_at_kind_part(domain, dic::kDomDefault);
}

uint32_t ret_domain_sequence_id(const uint8_t* domain) {
    return load_le32(domain + dic::kDomSequence);
}

int ret_domain_missing(const uint8_t* domain) {
    return domain == nullptr ? 1 : i16(domain_component(domain, 0) + dic::kCompNulls);
}

const uint8_t* ret_table_rule(const uint8_t* table) {
    return object_at_kind_part(table, dic::kTabRule);
}

// Returns the first match in the table's key order. A negative column matches keys on any column,
// and giving the same kind twice asks for that kind alone: (table, -1, 0, 0) finds the primary
// key.
const uint8_t* ret_key_ptr(const uint8_t* table, int32_t column, int kind_a, int kind_b) {
    const uint16_t keys = load_le16(table + dic::kTabKeyCount);
    const uint8_t* array = description_target(table, dic::kTabKeys);
    for (uint16_t i = 0; array != nullptr && i < keys; ++i) {
        const uint8_t* key = object_at_kind_part(array, 4 * size_t{i});
        if (key == nullptr) continue;
        const int kind = key[dic::kKeyType];
        if ((kind == kind_a || kind == kind_b) &&
            (column < 0 || i16(key + dic::kKeyColumn) == column))
            return key;
    }
    return nullptr;
}

uint32_t ret_primary_key(const uint8_t* table) {
    const uint8_t* key = ret_key_ptr(table, -1, 0, 0);
    return key != nullptr ? ret_object_id(key) : 0;
}

const uint8_t* ret_primary_column_ptr(Dictionary dictionary, uint32_t table) {
    const uint8_t* head = do_get_object_description(dictionary, table);
    if (head == nullptr) return nullptr;
    const uint8_t* key = ret_key_ptr(head, -1, 0, 0);
    if (key == nullptr) return nullptr;
    const int32_t number = i16(key + dic::kKeyColumn);
    const uint16_t simple = load_le16(head + dic::kTabSimpleCount);
    const uint16_t compound = load_le16(head + dic::kTabCompoundCount);
    // Numbers up to 255 index the columns; larger ones the extra descriptions after them.
    size_t index = 0;
    // With 5 simple and 2 compound columns, number 3 gives index 2 and number 257 gives 5 + 1 = 6,
    // while 6 and 258 are refused.
    if (number >= 1 && number <= 255 && number <= simple)
        index = static_cast<size_t>(number - 1);
    else if (number >= 256 && number - 256 < compound)
        index = simple + static_cast<size_t>(number - 256);
    else
        return nullptr;
    // The address array holds the compound columns right after the simple ones, which is why an
    // index beyond the simple count is valid here.
    return column_at(head, index);
}

int ret_table_indexes(const uint8_t* table, TableIndexInfo* out, int room) {
    const uint16_t count = load_le16(table + dic::kTabIndexCount);
    const uint8_t* array = description_target(table, dic::kTabIndexes);
    int n = 0;
    // Room limits the loop only when there is an array to fill. A first call with a null array
    // gives the number of elements to provide; a full array does not tell whether more indexes
    // exist.
    for (uint16_t i = 0; array != nullptr && i < count && (out == nullptr || n < room); ++i) {
        const uint8_t* index = object_at_kind_part(array, 4 * size_t{i});
        if (index == nullptr) continue;
        const uint16_t columns = load_le16(index + dic::kIdxColumnCount);
        // Skipped before anything is counted, so an index left out takes no room, and the copy
        // below cannot run past info.columns.
        if (columns == 0 || columns > kKeyColumnsMax) continue;
        if (out == nullptr) {
            ++n;
            continue;
        }
        TableIndexInfo& info = out[n++];
        info.word = ret_object_id(index);
        info.unique = index[dic::kIdxUnique];
        info.usable = index[dic::kIdxKind] == 1 ? 1 : 0;
        info.column_count = columns;
        for (uint16_t k = 0; k < columns; ++k) info.columns[k] = load_le16(index + dic::kIdxColumns + 2 * size_t{k});
    }
    return n;
}

int ret_table_keys(const uint8_t* table, TableKeyInfo* out, int room) {
    const uint16_t count = load_le16(table + dic::kTabKeyCount);
    const uint8_t* array = description_target(table, dic::kTabKeys);
    const uint16_t simple = load_le16(table + dic::kTabSimpleCount);
    const uint16_t compound = load_le16(table + dic::kTabCompoundCount);
    int n = 0;
    for (uint16_t i = 0; array != nullptr && i < count && (out == nullptr || n < room); ++i) {
        const uint8_t* key = object_at_kind_part(array, 4 * size_t{i});
        if (key == nullptr || key[dic::kKeyType] > 1) continue;
        const int32_t number = i16(key + dic::kKeyColumn);
        // Built in a local so that counting with a null array goes through the same tests as
        // filling, and both give the same number.
        TableKeyInfo info{};
        info.kind = key[dic::kKeyType];
        if (number >= 1 && number <= simple) {
            info.column_count = 1;
            info.columns[0] = static_cast<uint16_t>(number);
        } else if (number >= 256 && number - 256 < compound) {
            // Compound columns are numbered from 256 and stored after the simple ones: with 4
            // simple columns, number 256 is at index 4.
            const uint8_t* column = column_at(table, simple + static_cast<size_t>(number - 256));
            const int parts = column != nullptr ? nr_of_comp_cols(column) : 0;
            // A key whose column cannot be resolved, or has too many parts, is passed over without
            // being counted.
            if (parts <= 0 || parts > kKeyColumnsMax) continue;
            info.column_count = static_cast<uint16_t>(parts);
            for (int k = 0; k < parts; ++k) info.columns[k] = static_cast<uint16_t>(comp_col_id(column, k));
        } else {
            continue;
        }
        if (out != nullptr) out[n] = info;
        ++n;
    }
    return n;
}

int16_t get_variable_info(Dictionary dictionary, uint32_t variable, TypeWord* type,
                          int16_t* setting, uint8_t* flag) {
    const uint8_t* head = nullptr;
    const int16_t code = describe(dictionary, variable, 0, &head);
    // The outputs are written after a successful lookup and keep their values otherwise.
    if (code != kOk) return code;
    *type = load_le32(head + dic::kVarTypeWord);
    *setting = i16(head + dic::kKindPart);
    *flag = head[dic::kKindPart + 2];
    return kOk;
}

void ret_variable_class(const uint8_t* variable, char out[4]) {
    // Three characters are taken without a terminator, which is added in the fourth byte.
    std::memcpy(out, variable + dic::kVarType, 3);
    out[3] = '\0';
}

// ---- Primary keys --------------------------------------------------------------------

int16_t add_index(PrimaryKeyBlock* list, int n, const int16_t* selected, int16_t column_id,
                  const char* column_name) {
    uint16_t entry = static_cast<uint16_t>(column_id);
    if (selected != nullptr) {
        int position = 0;
        while (position < n && selected[position] != column_id) ++position;
        // The search ran through the list without a match. Positions count from 0: in the list 4,
        // 7, 2 the id 7 gives entry 1.
        if (position == n) {
            vm::i_error_with_item(kUpdateKeyMissing, column_name);
            return kUpdateKeyMissing;
        }
        entry = static_cast<uint16_t>(position);
    }
    // The entry goes behind those already there, so count must be right before the call and the
    // block must have been allocated for one more.
    key_entries(list)[list->count++] = entry;
    return kOk;
}

// Finds the primary key's column, splits a compound one into its components and lets add_index
// enter each in component order, so the entries follow the order of the key.
PrimaryKeyBlock* dd_primary_key(Dictionary dictionary, uint32_t table, int n,
                                const int16_t* selected) {
    const uint8_t* column = ret_primary_column_ptr(dictionary, table);
    if (column == nullptr) {
        vm::i_error(kUpdateNeedsPrimaryKey);
        return nullptr;
    }
    const int components = nr_of_comp_cols(column);
    // A simple key column has no components and counts as its own single part.
    const int k = components == 0 ? 1 : components;
    // The entries follow the 8-byte head directly: a key of three parts takes 8 + 3 * 2 = 14
    // bytes.
    auto* block = static_cast<PrimaryKeyBlock*>(
        zallocate(sizeof(PrimaryKeyBlock) + sizeof(uint16_t) * static_cast<size_t>(k)));
    if (block == nullptr) return nullptr;
    for (int i = 0; i < k; ++i) {
        const uint8_t* part = components == 0 ? column : comp_col_ptr(column, i);
        if (part == nullptr ||
            add_index(block, n, selected, ret_column_id(part), ret_column_name(part)) != kOk) {
            // add_index has already raised its own error, so one is raised here just for a part
            // that could not be resolved. The partly filled block is then freed, and the caller
            // gets either a complete key or null.
            if (part == nullptr) vm::i_error(kUpdateNeedsPrimaryKey);
            free_memory(block);
            return nullptr;
        }
    }
    return block;
}

}  // namespace qx::client
