/*
 * Carries out CREATE and DROP of a view on the system tables. Creating parses the body into a
 * ViewBody, checks the limits, the stored tree and the tables it names, lets number_columns settle
 * numbers and types, and then writes the SysObjects row, the column rows and last the SysViews
 * row. Dropping gets no list of columns: it rebuilds their numbers from two counts in the loaded
 * dictionary, so both statements must number columns alike.
 */
#include "datadic/ddl/views_rules/views.h"

#include <cstring>
#include <vector>

#include "common/base/byte_order.h"
#include "datadic/access/table_errors.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/catalogue/catalogue_row.h"
#include "datadic/ddl/object_ids.h"
#include "datadic/ddl/objects/statement_rules.h"
#include "datadic/ddl/objects/sysobjects.h"
#include "datadic/ddl/tables/row_steps.h"
#include "datadic/ddl/views_rules/stored_trees.h"
#include "datadic/ddl/views_rules/view_rule_steps.h"
#include "datadic/memory/dictionary_orders.h"
#include "values/type_word.h"

namespace qx::dd {
namespace {

constexpr int kExclusive = 5;

// CREATE VIEW body.
constexpr size_t kCheckOption = 72;   // u8
constexpr size_t kQueryLength = 76;   // u32
constexpr size_t kQuery = 80;         // reference; its value is the stored base address
constexpr size_t kText = 84;          // reference to the zero-terminated text
constexpr size_t kKeptValue = 88;     // u16 stored with the view
constexpr size_t kCount = 90;         // u16 n
constexpr size_t kWords = 92;         // reference to n definition words
constexpr size_t kDefinitions = 96;   // n references to column definitions
// Column definition.
constexpr size_t kDefName = 4;
constexpr size_t kDefSource = 36;      // u16: 1 a type, 2 a domain
constexpr size_t kDefType = 40;        // TypeWord or the domain's ObjectWord
constexpr size_t kDefNulls = 44;       // u8
constexpr size_t kDefComponents = 46;  // u16
constexpr size_t kDefReferences = 48;  // u16 each: position of the component's definition
constexpr size_t kDefSize = 48;

constexpr size_t kMaxText = 12228;
constexpr size_t kMaxImage = 32764;
constexpr size_t kImageLead = 6;  // the kept u16 and the base address
constexpr int kMaxPlain = 255;
// One above kMaxPlain, so a plain column's number can never equal a composite's.
constexpr int16_t kFirstComposite = 256;

// SysViews, SysColumns and SysColumnComps columns.
enum : int { kVType = 1, kVId, kVPlain, kVComposite, kVFlag, kVCheck, kVText, kVImage, kVGap, kVFirstStatistic };
// The enum puts kVFirstStatistic at 10, so these are columns 10 to 13; a new view gets 0 in each.
constexpr int kVStatistics = 4;
enum : int { kCOwnerType = 1, kCOwnerId, kCNo, kCName, kCHeading, kCComponents, kCRemark, kCDomainType,
             kCDomainId, kCNulls, kCType, kCScale, kCSize };
enum : int { kPOwnerType = 1, kPOwnerId, kPNo, kPPosition, kPPartType, kPPartId, kPPartNo };

// One column definition, filled in two stages: read_view sets name, source, type, nulls and
// components, and number_columns adds number, domain and stored_type. insert_column needs both
// stages done.
struct Definition {
    char name[dic::kNameMax + 1] = {};
    uint16_t source = 0;
    uint32_t type = 0;
    bool nulls = false;
    // Zero-based positions in ViewBody::definitions, not column numbers; insert_column turns them
    // into numbers.
    std::vector<uint16_t> components;
    int16_t number = 0;  // 0: a composite of one component (invariant 3)
    uint32_t domain = 0;
    TypeWord stored_type = 0;
};

// The parsed body. query, text and words are offsets to be added to s.statement(); plain and
// composite stay 0 until number_columns counts them.
struct ViewBody {
    int32_t database = 0;
    uint8_t check = 0;
    size_t query = 0;  // statement offset
    uint32_t query_length = 0;
    uint32_t base = 0;
    size_t text = 0;
    size_t text_length = 0;
    uint16_t kept = 0;
    size_t words = 0;
    std::vector<Definition> definitions;
    int plain = 0;
    int composite = 0;
};

// The body through the checked reader; false when bad.
bool read_view(uint8_t* body, size_t length, ViewBody* v) {
    StatementBody r = statement_reader(body, length);
    v->database = body_i32(&r, 0);
    v->check = body_u8(&r, kCheckOption);
    v->query_length = body_u32(&r, kQueryLength);
    v->base = body_u32(&r, kQuery);
    // The word at kQuery is used twice: as a plain number it is the base address to store, and as
    // a reference it leads to the query's bytes, asked for here in their full length.
    v->query = body_record(&r, kQuery, v->query_length);
    v->text = body_text(&r, kText, &v->text_length);
    v->kept = body_u16(&r, kKeptValue);
    const uint16_t count = body_u16(&r, kCount);
    v->words = count == 0 ? 0 : body_record(&r, kWords, 4 * size_t{count});
    v->definitions.resize(count);
    for (size_t i = 0; i < count && !r.bad; ++i) {
        const size_t at = body_record(&r, kDefinitions + 4 * i, kDefSize);
        Definition& d = v->definitions[i];
        body_name_at(&r, at + kDefName, d.name);
        d.source = body_u16_at(&r, at + kDefSource);
        d.type = body_u32_at(&r, at + kDefType);
        d.nulls = body_u8_at(&r, at + kDefNulls) != 0;
        const uint16_t parts = body_u16_at(&r, at + kDefComponents);
        // kDefSize ends where the component references begin, so body_record was not asked for
        // them and each goes through the reader by itself; the loop stops at the first bad read.
        for (size_t p = 0; p < parts && !r.bad; ++p) d.components.push_back(body_u16_at(&r, at + kDefReferences + 2 * p));
    }
    return !r.bad && v->query_length > 0;
}

// Invariants 2 and 3: numbers, component references and domains.
Result32 number_columns(const DictionaryStatement& s, ViewBody* v) {
    // For the definitions a, b, (a, b) and (b) the loop gives the numbers 1, 2, 256 and 0, with
    // plain 2 and composite 2: the last one is counted without taking a number.
    int16_t composite_number = kFirstComposite;
    for (Definition& d : v->definitions) {
        if (d.components.empty()) {
            if (d.source != dic::kSourceBuiltIn && d.source != dic::kSourceDomain) return make_result(kQueryStructureBad);
            if (++v->plain > kMaxPlain) return make_result(kTooManyColumns);
            d.number = static_cast<int16_t>(v->plain);
        } else {
            ++v->composite;
            // The number stays inside int16_t because dd_create_view has tested the image first:
            // 4n + 6 and a query of at least one byte within 32764 allow 8189 definitions at most.
            if (d.components.size() > 1) d.number = composite_number++;
        }
        d.stored_type = d.type;
        if (d.source != dic::kSourceDomain) continue;
        const uint32_t id = dic::word_id(d.type);
        const DicAddress domain =
            dic::word_kind(d.type) == dic::kKindDomain ? find_obj_by_ID(s.dictionary, dic::kKindDomain, id) : 0;
        if (domain == 0) return make_result(kUnknownDatabaseObject, static_cast<ResultCode>(id));
        d.domain = id;
        d.stored_type = dic_field32(s.dictionary, domain, dic::kDomComponents + dic::kCompTypeWord);
    }
    // Each position must lie inside the list and name a plain definition, so composites do not
    // nest. insert_column indexes the list with these positions untested and relies on this pass.
    for (const Definition& d : v->definitions) {
        for (uint16_t position : d.components) {
            if (position >= v->definitions.size() || !v->definitions[position].components.empty()) {
                return make_result(kQueryStructureBad);
            }
        }
    }
    return 0;
}

// Failures in SysColumns and SysColumnComps also leave here with kSysViewsError as their secondary
// code, as the rows of all three tables go through this function.
Result32 insert(SystemTableAccessor* a) {
    Result32 error = injected_write();
    if (error == 0) error = new_row(a);
    return error == 0 ? 0 : with_table_code(error, kSysViewsError);
}

// A SysColumns row of the view and, for a composite, its SysColumnComps rows.
Result32 insert_column(SystemTableAccessor* columns, SystemTableAccessor* parts, int32_t id, const Definition& d,
                       const ViewBody& v) {
    clear_row(columns);
    CatalogueRow row;
    bind_catalogue_row(&row, kSysColumns, table_row_buffer(columns));
    put_text(&row, kCOwnerType, "View");
    put_int(&row, kCOwnerId, id);
    put_int(&row, kCNo, d.number);
    put_text(&row, kCName, d.name);
    put_null(&row, kCHeading);
    put_int(&row, kCComponents, static_cast<int32_t>(d.components.size()));
    put_null(&row, kCRemark);
    put_text(&row, kCDomainType, d.domain != 0 ? "Dom" : "");
    put_int(&row, kCDomainId, static_cast<int32_t>(d.domain));
    put_int(&row, kCNulls, d.nulls ? 1 : 0);
    // Only a plain column has a type, taken from stored_type so that a column of a domain shows
    // the domain's type and not its ObjectWord.
    if (d.components.empty()) {
        put_int(&row, kCType, internal_to_cl1_type(d.stored_type));
        put_int(&row, kCScale, static_cast<int32_t>(type_scale(d.stored_type)));
        put_int(&row, kCSize, internal_type_cl1_size(d.stored_type));
    } else {
        put_null(&row, kCType);
        put_null(&row, kCScale);
        put_null(&row, kCSize);
    }
    if (Result32 error = insert(columns); error != 0) return error;
    // row is bound anew to the buffer of parts here, so the SysColumns row must have been inserted
    // before. For (b, a) over the plain columns a = 1 and b = 2 the rows are position 1 with part
    // 2 and position 2 with part 1. Positions run from 1 without a gap, which dd_drop_view counts
    // on when it deletes them.
    for (size_t p = 0; p < d.components.size(); ++p) {
        clear_row(parts);
        bind_catalogue_row(&row, kSysColumnComps, table_row_buffer(parts));
        put_text(&row, kPOwnerType, "View");
        put_int(&row, kPOwnerId, id);
        put_int(&row, kPNo, d.number);
        put_int(&row, kPPosition, static_cast<int32_t>(p + 1));
        put_text(&row, kPPartType, "View");
        put_int(&row, kPPartId, id);
        put_int(&row, kPPartNo, v.definitions[d.components[p]].number);
        if (Result32 error = insert(parts); error != 0) return error;
    }
    return 0;
}

// Invariant 4.
Result32 insert_view_row(SystemTableAccessor* views, int32_t id, const ViewBody& v, const uint8_t* statement) {
    // With two definitions and a query of 100 bytes the words take bytes 0 to 7, kept 8 and 9,
    // base 10 to 13, and the query starts at 14, 114 bytes in all. dd_create_view tests the same
    // sum against kMaxImage, so a change of layout has to be made in both.
    const size_t words = 4 * v.definitions.size();
    std::vector<uint8_t> image(words + kImageLead + v.query_length);
    if (words != 0) std::memcpy(image.data(), statement + v.words, words);
    store_le16(&image[words], v.kept);
    store_le32(&image[words + 2], v.base);
    std::memcpy(&image[words + kImageLead], statement + v.query, v.query_length);
    clear_row(views);
    CatalogueRow row;
    bind_catalogue_row(&row, kSysViews, table_row_buffer(views));
    put_text(&row, kVType, "View");
    put_int(&row, kVId, id);
    put_int(&row, kVPlain, v.plain);
    put_int(&row, kVComposite, v.composite);
    put_int(&row, kVFlag, 0);
    put_int(&row, kVCheck, v.check != 0 ? 1 : 0);
    put_bytes(&row, kVText, statement + v.text, v.text_length);
    put_bytes(&row, kVImage, image.data(), image.size());
    put_null(&row, kVGap);
    for (int i = 0; i < kVStatistics; ++i) put_int(&row, kVFirstStatistic + i, 0);
    return insert(views);
}

// The three tables opened exclusively, the rows written; the tables closed on every path.
Result32 write_view(const DictionaryStatement& s, int32_t id, const ViewBody& v) {
    Result32 error = 0;
    // Each table is opened only if the one before it was, so a non-null columns means that all
    // three are open.
    SystemTableAccessor* views = init_table(s.database, kSysViews, kExclusive, &error);
    SystemTableAccessor* parts = views == nullptr ? nullptr : init_table(s.database, kSysColumnComps, kExclusive, &error);
    SystemTableAccessor* columns = parts == nullptr ? nullptr : init_table(s.database, kSysColumns, kExclusive, &error);
    if (columns == nullptr) {
        error = with_table_code(error, kSysViewsError);
    } else {
        for (const Definition& d : v.definitions) {
            if (d.number == 0) continue;
            if ((error = insert_column(columns, parts, id, d, v)) != 0) break;
        }
        if (error == 0) error = insert_view_row(views, id, v, s.statement());
    }
    for (SystemTableAccessor* a : {columns, parts, views}) {
        if (a != nullptr) exit_table(a);
    }
    return error;
}

}  // namespace

Result32 dd_create_view(uint8_t* body, size_t length, int) {
    ViewBody v;
    if (!read_view(body, length, &v)) return make_result(kQueryStructureBad);
    DictionaryStatement s;
    Result32 result = begin_dictionary_statement(&s, v.database);
    if (result != 0) return result;
    if (s.master()) return make_result(kOperationNotAllowed);
    const size_t image = size_t{v.query_length} + kImageLead + 4 * v.definitions.size();
    if (image > kMaxImage) return over_limit(kStatementImageTooLarge, image, kMaxImage);
    if (v.text_length > kMaxText) return over_limit(kStatementTextTooLarge, v.text_length, kMaxText);
    CreateHead head{};
    if ((result = check_create_head(&s, &head)) != 0) return result;
    // The query is checked with the same base that insert_view_row stores beside it, so the check
    // works on what a later load will read.
    const uint8_t* query = s.statement() + v.query;
    if ((result = check_stored_tree(StoredTree::kQuery, query, v.query_length, v.base)) != 0) return result;
    if ((result = check_view_tables(s, query, v.query_length)) != 0) return result;
    // Has to come before write_view: until it has run every number is 0, and write_view skips a
    // definition with number 0.
    if ((result = number_columns(s, &v)) != 0) return result;
    int32_t id = 0;
    result = new_object_row(s.dictionary, "View", kViewCounter, head.owner, head.name, head.creator, &id);
    if (result == 0) result = write_view(s, id, v);
    if (result != 0) return result;
    return answer_created(s.request, id) ? 0 : make_result(kServerNoMemory);
}

Result32 dd_drop_view(uint8_t* body, size_t length, int) {
    DictionaryStatement s;
    uint32_t id = 0;
    DicAddress view = 0;
    Result32 result = begin_drop(body, length, dic::kKindView, true, &s, &id, &view);
    const uint32_t word = dic::object_word(dic::kKindView, id);
    if (result == 0) result = check_change_right(s, word, &view);
    if (result == 0 && is_system_object(s.database, id)) result = make_result(kOperationNotAllowed);
    if (result != 0) return result;
    // These two counts are all the drop knows of the columns, as SysColumns is not searched for
    // them; the composite count includes composites of one component.
    const int plain = dic_field16(s.dictionary, view, dic::kViewSimpleCount);
    const int composite = dic_field16(s.dictionary, view, dic::kViewCompoundCount);
    if ((result = drop_object_row(s.dictionary, "View", static_cast<int32_t>(id))) != 0) return result;
    SystemTableAccessor* views = init_table(s.database, kSysViews, kExclusive, &result);
    SystemTableAccessor* parts = views == nullptr ? nullptr : init_table(s.database, kSysColumnComps, kExclusive, &result);
    SystemTableAccessor* columns = parts == nullptr ? nullptr : init_table(s.database, kSysColumns, kExclusive, &result);
    if (columns != nullptr) {
        const auto own = static_cast<int32_t>(id);
        // Finding no SysViews row is an error, whereas a column row missing below is passed over.
        if (delete_keyed_row(views, &own, &result) == 0) result = isam_error(kSysViewsError);
        // Column numbers 1..plain, then 256..: a one-component composite has no rows.
        std::vector<int16_t> numbers;
        // With plain 2 and composite 2 the list is 1, 2, 256, 257. If one of the composites has a
        // single component, 257 names no row; delete_keyed_row answers 0 for it and the loop goes
        // on, since only a negative answer breaks it.
        for (int n = 1; n <= plain; ++n) numbers.push_back(static_cast<int16_t>(n));
        for (int n = 0; n < composite; ++n) numbers.push_back(static_cast<int16_t>(kFirstComposite + n));
        for (size_t i = 0; i < numbers.size() && result == 0; ++i) {
            uint8_t key[12];
            std::memcpy(key, object_key("View", own).bytes, 8);
            std::memcpy(key + 8, &numbers[i], sizeof numbers[i]);
            if (delete_keyed_row(columns, key, &result) < 0) break;
            // The condition does not change within the loop: a plain number skips it, and a
            // composite leaves by the break at the first position without a row, or on an error
            // that result then holds.
            for (int16_t position = 1; numbers[i] >= kFirstComposite; ++position) {
                std::memcpy(key + 10, &position, sizeof position);
                if (delete_keyed_row(parts, key, &result) != 1) break;
            }
        }
    }
    if (result != 0) result = with_table_code(result, kSysViewsError);
    for (SystemTableAccessor* a : {columns, parts, views}) {
        if (a != nullptr) exit_table(a);
    }
    // The grants go only after the rows are deleted and the tables closed.
    if (result == 0) result = dd_drop_object_grants(s.database, word);
    return result;
}

}  // namespace qx::dd
