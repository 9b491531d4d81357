/*
 * Creates, sets and drops the variables of a database, each kept as a SysVariables row beside its
 * object row. The statement functions decode and check the body, begin a dictionary statement,
 * test rights and only then write, with init_table and exit_table around the row work. Setting a
 * "Par" variable also changes the server, so set_variable saves the old value in one shared slot,
 * dd_set_variable arms it, and dd_parameter_statement_ended applies or discards it. The
 * sysvariable functions reach rows by id without checking rights.
 */
#include "datadic/ddl/variables/variables.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/session_block.h"
#include "common/base/statement_header.h"
#include "common/log/protocol_log.h"
#include "datadic/access/table_errors.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/catalogue/catalogue_row.h"
#include "datadic/connections/dictionary_lookups.h"
#include "datadic/connections/privilege_checks.h"
#include "datadic/ddl/dictionary_request.h"
#include "datadic/ddl/object_ids.h"
#include "datadic/ddl/objects/statement_rules.h"
#include "datadic/ddl/objects/sysobjects.h"
#include "datadic/ddl/tables/row_steps.h"
#include "datadic/ddl/users/logins.h"
#include "datadic/ddl/variables/system_parameters.h"
#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/load/loaders.h"
#include "datadic/memory/patch/statement_body.h"
#include "values/conversion_matrix.h"

namespace qx::dd {
namespace {

namespace sh = statement_header;

constexpr int kExclusive = 5;
constexpr int32_t kSystemUser = 1;
// CREATE VARIABLE body.
constexpr size_t kCreateType = 72;
constexpr size_t kCreateKind = 76;
constexpr size_t kCreateDefinition = 80;
constexpr size_t kCreateNull = 84;
// A value of 8 bytes needs a body of at least 88 + 8 = 96 bytes; with the NULL flag set none has
// to follow.
constexpr size_t kCreateValue = 88;
// SET VARIABLE body.
constexpr size_t kSetWord = 4;
constexpr size_t kSetType = 8;
constexpr size_t kSetNull = 12;
// The flag at 12 and the value at 16 are 4 bytes apart, the layout of kFlaggedValue, so body +
// kSetNull can be passed on as a flagged value without copying.
constexpr size_t kSetValue = 16;
// DROP VARIABLE body: the u16 count of words, the words.
constexpr size_t kDropCount = 4;
constexpr size_t kDropWords = 8;
// The NULL flag byte, then the value from offset 4.
constexpr size_t kFlaggedValue = 4;
constexpr ResultCode kVariableDetail = 128;  // the secondary code naming variables

constexpr const char* kCreatableKinds[] = {"Usr", "Cnt", "Seq", "Uni", "Cha"};

// Keeps the primary code and replaces whatever secondary code was there with the one for
// SysVariables.
Result32 with_code(Result32 result) {
    return make_result(result_primary(result), kSysVariablesError);
}

// find_row can fail without an error when the id has no row; that case still has to become a
// failure, which isam_error supplies.
Result32 missing_row(Result32 error) {
    return error != 0 ? with_code(error) : isam_error(kSysVariablesError);
}

// The body must lie inside its statement image, directly after the header: the reader is opened
// sh::kBody bytes before it. Offsets returned by body_record count from that image start, not from
// the body.
StatementBody whole_statement(uint8_t* body, size_t length) {
    return open_statement_body(body - sh::kBody, length + sh::kBody);
}

// Compares three characters only, so a kind needs no NUL after them.
bool kind_is(const char* kind, const char* text) {
    return std::strncmp(kind, text, 3) == 0;
}

// The value column of the row: its null byte and its u16 length and bytes.
uint8_t* value_null(CatalogueRow* row) {
    // Column numbers start at 1 and places at 0, hence the subtraction.
    return row->row + row->places[kVariableValue - 1].null;
}
uint8_t* value_data(CatalogueRow* row) {
    return row->row + row->places[kVariableValue - 1].value;
}

// Invariant 1: the NULL flag and, when not NULL, the value converted into the column.
Result32 store_value(CatalogueRow* row, TypeWord type, bool null, const uint8_t* value) {
    // For NULL only the flag is set and the old bytes stay in the column, so a reader has to test
    // the flag before the data.
    uint8_t* data = value_data(row);
    if (null) {
        *value_null(row) = 1;
        return 0;
    }
    // Clears the column first so that a shorter value leaves no remains of a longer one behind it.
    std::memset(data, 0, type_length(kVariableValueType));
    uint8_t dest_null = 0;
    const uint8_t source_null = 0;
    const int32_t converted = convert(kVariableValueType, &dest_null, data, type, &source_null, value);
    // A negative result of convert is itself the error code. The column has been cleared by then,
    // so the row must not be written after a failure.
    if (converted < 0) return make_result(static_cast<ResultCode>(converted));
    *value_null(row) = 0;
    return 0;
}

// The whole row as CREATE VARIABLE fills it.
Result32 fill_row(CatalogueRow* row, int32_t id, const char* kind, TypeWord type, const char* definition,
                  bool null, const uint8_t* value) {
    // Reads exactly three characters of kind and ends them itself; a shorter text must not be
    // passed.
    char kind_text[4] = {kind[0], kind[1], kind[2], '\0'};
    put_text(row, 1, "Var");
    put_int(row, kVariableId, id);
    put_text(row, kVariableDefinition, definition);
    put_text(row, kVariableKind, kind_text);
    // Type, size and scale are stored as three columns, from which declared_type later rebuilds
    // the type word.
    put_int(row, kVariableClientType, internal_to_cl1_type(type));
    put_int(row, kVariableScale, static_cast<int32_t>(type_scale(type)));
    put_int(row, kVariableSize, internal_type_cl1_size(type));
    return store_value(row, type, null, value);
}

// The row of the id read with a row lock.
Result32 lock_variable_row(SystemTableAccessor* variables, int32_t id) {
    Result32 error = 0;
    if (find_row(variables, 0, &id, &error) != 1) return missing_row(error);
    // The lock follows the read and applies to the row find_row made current, which the caller
    // then updates or deletes.
    error = lock_row(variables);
    return error == 0 ? 0 : with_code(error);
}

TypeWord declared_type(const CatalogueRow* row) {
    return row_type_word(get_int(row, kVariableClientType), get_int(row, kVariableSize),
                         get_int(row, kVariableScale));
}

bool varying(TypeWord type) {
    const uint32_t code = type_code(type);
    return code == kTypeVarchar || code == kTypeVarbin || code == kTypeUnicode;
}

// SET VARIABLE step 2.
bool type_fits(const CatalogueRow* row, TypeWord type) {
    // An exact match of type, size and scale always fits. Otherwise a varying type must be
    // strictly smaller than the declared size: for a column of size 40 a varchar of 12 passes and
    // one of 41 does not.
    const int32_t size = get_int(row, kVariableSize);
    if (internal_to_cl1_type(type) == get_int(row, kVariableClientType) && internal_type_cl1_size(type) == size &&
        static_cast<int32_t>(type_scale(type)) == get_int(row, kVariableScale)) {
        return true;
    }
    return varying(type) && internal_type_cl1_size(type) < size;
}

// The stored value of the row in its declared type, as set_sys_parameter takes it.
struct FlaggedValue {
    TypeWord type = 0;
    std::vector<uint8_t> bytes;  // the NULL flag, then the value at 4
};

bool stored_value(CatalogueRow* row, FlaggedValue* out) {
    out->type = declared_type(row);
    // Room for the flag part of 4 bytes, the value and two spare bytes, all zeroed; a NULL then
    // needs only the flag.
    out->bytes.assign(kFlaggedValue + type_length(out->type) + 2, 0);
    if (*value_null(row) != 0) {
        out->bytes[0] = 1;
        return true;
    }
    uint8_t dest_null = 0;
    const uint8_t source_null = 0;
    // False means the stored value could not be turned into its declared type, so there is nothing
    // usable to restore.
    return convert(out->type, &dest_null, out->bytes.data() + kFlaggedValue, kVariableValueType, &source_null,
                   value_data(row)) >= 0;
}

// Invariant 4: the previous value of the parameter a SET VARIABLE applied, until the
// data server tells how its statement ended.
struct ParameterRestore {
    bool armed = false;
    int32_t connection = 0;
    uint32_t word = 0;
    FlaggedValue previous;
};
// One slot for the whole process: the next parameter set through set_variable replaces what an
// earlier one left in it.
ParameterRestore& pending_restore() {
    static ParameterRestore restore;
    return restore;
}

void apply_previous(uint32_t word, const FlaggedValue& previous) {
    const Result32 result = set_sys_parameter(word, previous.type, previous.bytes.data());
    // A failure can only be logged here, since the statement being undone already has its own
    // result.
    if (result == 0) return;
    char line[160];
    std::snprintf(line, sizeof line, "System parameter %u not restored after a failed SET VARIABLE (%d, %d)\n",
                  static_cast<unsigned>(dic::word_id(word)), static_cast<int>(result_primary(result)),
                  static_cast<int>(result_secondary(result)));
    LogNow(kLogError);
    LogString(kLogError, line);
}

// Invariant 3: who may set the variable of the kind.
Result32 check_set_right(const DictionaryStatement& s, uint32_t word, const char* kind) {
    // Parameters are decided by the session level alone, before the kinds and object privileges of
    // ordinary variables are looked at.
    if (kind_is(kind, "Par")) {
        return s.level == kLevelAdministrator ? 0 : make_result(kCommandPrivilegeViolation, kSaRequired);
    }
    if (kind_is(kind, "Seq") || kind_is(kind, "Uni") || kind_is(kind, "Cha")) {
        return make_result(kOperationNotAllowed, kVariableDetail);
    }
    if (!kind_is(kind, "Usr") && !kind_is(kind, "Cnt")) return make_result(kOperationNotAllowed);
    // Comes before the level test, so an administrator cannot set a system variable of kind "Usr"
    // or "Cnt" either.
    if (is_system_object(s.database, dic::word_id(word))) return make_result(kOperationNotAllowed);
    if (s.level == kLevelAdministrator) return 0;
    // Passed by address because dd_check_access takes the wanted privileges through a pointer; any
    // result but 0 is reported as a missing update privilege.
    uint32_t wanted = kPrivUpdate;
    return dd_check_access(s.entry, word, 0, &wanted) == 0
               ? 0
               : make_result(kObjectPrivilegeViolation, kUpdatePrivilegeRequired);
}

// The kind text of a variable the dictionary holds; "" for another object.
void dictionary_kind(MemoryDictionary* d, DicAddress variable, char (&kind)[4]) {
    // The kind is packed with its first letter in the lowest byte: "Usr" is 0x55, 0x73, 0x72 and
    // so reads as 0x727355 in the low three bytes.
    const uint32_t bits = dic_field32(d, variable, dic::kVarType);
    kind[0] = static_cast<char>(bits & 0xFF);
    kind[1] = static_cast<char>((bits >> 8) & 0xFF);
    kind[2] = static_cast<char>((bits >> 16) & 0xFF);
    kind[3] = '\0';
}

// Whether a domain of the dictionary names the variable as its sequence.
bool names_sequence(MemoryDictionary* d, uint32_t word) {
    // Searches every domain of the dictionary, since the link is stored in the domain and the
    // variable does not know who uses it.
    for (uint32_t i = 0; i < dic_count(d); ++i) {
        const DicAddress object = id_order(d)[i];
        if (dic::word_kind(obj_word(d, object)) != dic::kKindDomain) continue;
        if (dic_field32(d, object, dic::kDomSequence) == word) return true;
    }
    return false;
}

}  // namespace

Result32 dd_create_variable(uint8_t* body, size_t length, int) {
    StatementBody reader = whole_statement(body, length);
    const auto database = static_cast<int32_t>(body_u32(&reader, 0));
    const TypeWord type = body_u32(&reader, kCreateType);
    char kind[4] = {};
    for (size_t i = 0; i < 3; ++i) kind[i] = static_cast<char>(body_u8(&reader, kCreateKind + i));
    const bool null = body_u8(&reader, kCreateNull) != 0;
    const size_t text_at = body_record(&reader, kCreateDefinition, 1);
    // Tested once after all the reads; none of the values read above is used before this point.
    if (reader.bad) return make_result(kQueryStructureBad);
    const size_t whole = length + sh::kBody;
    const auto* text = reinterpret_cast<const char*>(body - sh::kBody + text_at);
    const size_t text_length = strnlen(text, whole - text_at);
    // Reaching the limit means no NUL was found inside the statement, so the text cannot be used
    // as a string.
    if (text_length == whole - text_at) return make_result(kQueryStructureBad);
    if (text_length > kVariableDefinitionMax) {
        // The secondary code tells by how many characters the text is too long, capped at 32767,
        // the largest signed 16-bit number. A text 5 over the maximum answers 5.
        const size_t over = std::min<size_t>(text_length - kVariableDefinitionMax, 0x7FFF);
        return make_result(kStatementTextTooLarge, static_cast<ResultCode>(over));
    }
    // A type without a length is rejected too, as its value could not be measured. This check is
    // what lets fill_row read the value from the body later.
    if (!null && (type_length(type) == 0 || kCreateValue + type_length(type) > length)) {
        return make_result(kQueryStructureBad);
    }
    // "Par" is not in the list, so this statement cannot create a system parameter.
    if (std::none_of(std::begin(kCreatableKinds), std::end(kCreatableKinds),
                     [&](const char* k) { return kind_is(kind, k); })) {
        return make_result(kOperationNotAllowed);
    }
    DictionaryStatement s;
    Result32 result = begin_dictionary_statement(&s, database);
    if (result != 0) return result;
    CreateHead head;
    result = check_create_head(&s, &head);
    if (result != 0) return result;
    Result32 error = 0;
    SystemTableAccessor* variables = init_table(s.database, kSysVariables, kExclusive, &error);
    if (variables == nullptr) return with_code(error);
    int32_t id = 0;
    // Writes the object row and yields the id that the variable row has to carry, hence the order
    // of the two.
    result = new_object_row(s.dictionary, "Var", kVariableCounter, head.owner, head.name, head.creator, &id);
    if (result == 0) {
        clear_row(variables);
        CatalogueRow row;
        bind_catalogue_row(&row, kSysVariables, table_row_buffer(variables));
        result = fill_row(&row, id, kind, type, text, null, body + kCreateValue);
    }
    if (result == 0) {
        // A non-zero injected_write takes the place of the write's own error, and the row is then
        // not written.
        error = injected_write();
        if (error == 0) error = new_row(variables);
        if (error != 0) result = with_code(error);
    }
    // Reached on success and on failure alike, so the table is released before any return below.
    exit_table(variables);
    if (result != 0) return result;
    return answer_created(s.request, id) ? 0 : make_result(kDictionaryNoMemory);
}

Result32 dd_set_variable(uint8_t* body, size_t length, int) {
    StatementBody reader = whole_statement(body, length);
    const auto database = static_cast<int32_t>(body_u32(&reader, 0));
    const uint32_t word = body_u32(&reader, kSetWord);
    const TypeWord type = body_u32(&reader, kSetType);
    const bool null = body_u8(&reader, kSetNull) != 0;
    if (reader.bad) return make_result(kQueryStructureBad);
    if (!null && (type_length(type) == 0 || kSetValue + type_length(type) > length)) {
        return make_result(kQueryStructureBad);
    }
    DictionaryStatement s;
    Result32 result = begin_dictionary_statement(&s, database);
    if (result != 0) return result;
    // A word of another kind is treated like an unknown object and is not looked up at all.
    const DicAddress variable = dic::word_kind(word) == dic::kKindVariable
                                    ? find_obj_by_ID(s.dictionary, dic::kKindVariable, dic::word_id(word))
                                    : 0;
    if (variable == 0) return make_result(kUnknownDatabaseObject, kVariableDetail);
    char kind[4];
    dictionary_kind(s.dictionary, variable, kind);
    result = check_set_right(s, word, kind);
    // Rights are settled from the dictionary's kind before the table is opened, so a refused
    // statement never holds it.
    if (result != 0) return result;
    Result32 error = 0;
    SystemTableAccessor* variables = init_table(s.database, kSysVariables, kExclusive, &error);
    if (variables == nullptr) return with_code(error);
    result = set_variable(variables, word, type, body + kSetNull);
    exit_table(variables);
    // Only here does the slot learn its connection and become armed. A set_variable called
    // directly leaves it unarmed, and the end of a statement then does nothing.
    if (result == 0 && kind_is(kind, "Par")) {
        pending_restore().armed = true;
        pending_restore().connection = s.request->connection;
    }
    return result;
}

// Expects value as a flag byte with the data from offset 4, and variables open for writing. Rights
// are the caller's affair.
Result32 set_variable(SystemTableAccessor* variables, uint32_t word, TypeWord type, const uint8_t* value) {
    const auto id = static_cast<int32_t>(dic::word_id(word));
    Result32 result = lock_variable_row(variables, id);
    if (result != 0) return result;
    CatalogueRow row;
    bind_catalogue_row(&row, kSysVariables, table_row_buffer(variables));
    if (!type_fits(&row, type)) return make_result(kDbVariableTypeMismatch);
    char kind[4];
    get_text(&row, kVariableKind, kind, sizeof kind);
    const bool parameter = kind_is(kind, "Par");
    FlaggedValue previous;
    if (parameter) {
        // An empty previous value marks that nothing can be restored; the later steps test for
        // that before applying it.
        if (!stored_value(&row, &previous)) previous.bytes.clear();
        // The server is changed before the row, so a value the setter refuses is never stored. The
        // price is that a failed write afterwards has to be undone by apply_previous.
        result = set_sys_parameter(word, type, value);
        if (result != 0) return result;
    }
    result = store_value(&row, type, value[0] != 0, value + kFlaggedValue);
    if (result == 0) {
        Result32 error = injected_write();
        if (error == 0) error = update_row(variables);
        if (error != 0) result = with_code(error);
    }
    if (!parameter) return result;
    if (result != 0) {
        // The write failed after the setter had run, so the server is put back at once and the
        // shared slot is left as it was.
        if (!previous.bytes.empty()) apply_previous(word, previous);
        return result;
    }
    ParameterRestore& restore = pending_restore();
    // Disarmed while the slot is being filled; dd_set_variable arms it once the table is closed.
    restore.armed = false;
    restore.word = word;
    restore.previous = std::move(previous);
    return 0;
}

void dd_parameter_statement_ended(int32_t connection, bool committed) {
    ParameterRestore& restore = pending_restore();
    // The end of a statement on another connection must not use up the value saved for this one.
    if (!restore.armed || restore.connection != connection) return;
    restore.armed = false;
    // After a commit the new setting stands and the saved value is only discarded; after a
    // rollback the row is back at the old value and the server has to follow it.
    if (!committed && !restore.previous.bytes.empty()) apply_previous(restore.word, restore.previous);
    restore.previous.bytes.clear();
}

Result32 dd_drop_variable(uint8_t* body, size_t length, int) {
    StatementBody reader = whole_statement(body, length);
    const auto database = static_cast<int32_t>(body_u32(&reader, 0));
    const uint16_t count = body_u16(&reader, kDropCount);
    std::vector<uint32_t> words(count);
    // Words lie 4 bytes apart from offset 8, so the third is at 8 + 4 * 2 = 16. A count larger
    // than the body holds shows up in reader.bad.
    for (size_t i = 0; i < count; ++i) words[i] = body_u32(&reader, kDropWords + 4 * i);
    if (reader.bad) return make_result(kQueryStructureBad);
    DictionaryStatement s;
    Result32 result = begin_dictionary_statement(&s, database);
    if (result != 0) return result;
    // All words are checked before the first one is dropped, so a refusal of any of them leaves
    // every variable in place.
    for (const uint32_t word : words) {
        const DicAddress variable = dic::word_kind(word) == dic::kKindVariable
                                        ? find_obj_by_ID(s.dictionary, dic::kKindVariable, dic::word_id(word))
                                        : 0;
        if (variable == 0) return make_result(kUnknownDatabaseObject, kVariableDetail);
        if (is_system_object(s.database, dic::word_id(word))) return make_result(kOperationNotAllowed);
        DicAddress object = 0;
        // The object address it fills in is not needed here; only the verdict counts.
        result = check_change_right(s, word, &object);
        if (result != 0) return result;
        if (is_variable_used(s.entry, static_cast<int32_t>(dic::word_id(word)))) return make_result(kVariableInUse);
        char kind[4];
        dictionary_kind(s.dictionary, variable, kind);
        // Domains are searched for sequences only, as is_variable_used has already looked for
        // defaults that name the variable.
        if (kind_is(kind, "Seq") && names_sequence(s.dictionary, word)) {
            return make_result(kOperationNotAllowed, kVariableDetail);
        }
    }
    // Per variable the object row goes first, then the variable row, then the grants on the
    // object. The table is opened and closed for each word, so it is not held while the grants are
    // deleted.
    for (const uint32_t word : words) {
        const auto id = static_cast<int32_t>(dic::word_id(word));
        result = drop_object_row(s.dictionary, "Var", id);
        if (result != 0) return result;
        Result32 error = 0;
        SystemTableAccessor* variables = init_table(s.database, kSysVariables, kExclusive, &error);
        if (variables == nullptr) return with_code(error);
        result = lock_variable_row(variables, id);
        if (result == 0) {
            error = injected_write();
            if (error == 0) error = delete_row(variables);
            if (error != 0) result = with_code(error);
        }
        exit_table(variables);
        // A second injected_write point, between the row deletion and the grants.
        if (result == 0) result = injected_write();
        if (result == 0) result = dd_drop_object_grants(s.database, word);
        if (result != 0) return result;
    }
    return 0;
}

// The id is fixed by the caller through variable.word and is not drawn from a counter. The object
// row gets owner "System" and user 1 as creator.
Result32 create_sysvariable(const char* name, const char* kind, const char* definition,
                            const SystemVariable& variable) {
    Result32 error = 0;
    SystemTableAccessor* variables = init_table(variable.database, kSysVariables, kExclusive, &error);
    if (variables == nullptr) return with_code(error);
    const auto id = static_cast<int32_t>(dic::word_id(variable.word));
    Result32 result = create_sysobject(variable.database, "Var", "System", name, kSystemUser, id);
    if (result == 0) {
        clear_row(variables);
        CatalogueRow row;
        bind_catalogue_row(&row, kSysVariables, table_row_buffer(variables));
        result = fill_row(&row, id, kind, variable.type, definition, variable.null, variable.value);
    }
    if (result == 0) {
        error = new_row(variables);
        if (error != 0) result = with_code(error);
    }
    exit_table(variables);
    return result;
}

// Raw access to the value column, a u16 length followed by the bytes, with no conversion and no
// type check. When writing, length must not be null; when reading, length and buffer may each be
// null.
Result32 transfer_sysvariable(int32_t database, int32_t id, int32_t* length, uint8_t* buffer, bool read) {
    Result32 error = 0;
    SystemTableAccessor* variables = init_table(database, kSysVariables, kExclusive, &error);
    if (variables == nullptr) return with_code(error);
    Result32 result = lock_variable_row(variables, id);
    CatalogueRow row;
    bind_catalogue_row(&row, kSysVariables, table_row_buffer(variables));
    uint8_t* data = value_data(&row);
    if (result == 0 && read) {
        // A NULL value reads as length 0, which the caller cannot tell from an empty one.
        const int32_t stored = *value_null(&row) != 0 ? 0 : load_le16(data);
        // On a buffer that is too small nothing is copied and *length keeps the caller's size.
        // With a null length there is no such check, and the buffer must hold any stored value.
        if (length != nullptr && *length < stored) {
            result = make_result(kDbVariableTooLong);
        } else {
            if (buffer != nullptr) std::memcpy(buffer, data + 2, static_cast<size_t>(stored));
            if (length != nullptr) *length = stored;
        }
    } else if (result == 0) {
        const int32_t maximum = std::min<int32_t>(get_int(&row, kVariableSize), kVariableValueMax);
        // A negative length stands for the full size: with a declared size of 40, -1 writes 40
        // bytes and the buffer must supply them all.
        const int32_t written = *length < 0 ? maximum : *length;
        if (written > maximum) {
            result = make_result(kDbVariableTooLong);
        } else {
            store_le16(data, static_cast<uint16_t>(written));
            // Without a buffer the variable becomes NULL and its bytes are filled with 1 up to the
            // maximum, while the length field still gets the written length.
            if (buffer == nullptr) {
                *value_null(&row) = 1;
                std::memset(data + 2, 1, static_cast<size_t>(maximum));
            } else {
                *value_null(&row) = 0;
                std::memcpy(data + 2, buffer, static_cast<size_t>(written));
            }
            error = update_row(variables);
            if (error != 0) result = with_code(error);
        }
    }
    exit_table(variables);
    return result;
}

Result32 read_sysvariable(int32_t database, int32_t id, int32_t* length, uint8_t* buffer) {
    return transfer_sysvariable(database, id, length, buffer, true);
}

Result32 write_sysvariable(int32_t database, int32_t id, int32_t length, const uint8_t* buffer) {
    // The cast is sound because with read false the buffer is only copied from; length is a local
    // copy, so the caller's value does not change.
    return transfer_sysvariable(database, id, &length, const_cast<uint8_t*>(buffer), false);
}

bool is_variable_used(const OpenDatabaseEntry* entry, int32_t id) {
    MemoryDictionary* d = entry_dictionary(entry);
    // With no dictionary loaded the variable counts as unused.
    if (d == nullptr || d->block == nullptr) return false;
    const uint32_t word = dic::object_word(dic::kKindVariable, static_cast<uint32_t>(id));
    for (uint32_t i = 0; i < dic_count(d); ++i) {
        const DicAddress object = id_order(d)[i];
        if (dic::word_kind(obj_word(d, object)) != dic::kKindDefault) continue;
        // Only defaults that refer to an object hold a word in kDefValue; for the others the same
        // number would mean something else, so the kind is tested first.
        if (static_cast<int16_t>(dic_field16(d, object, dic::kDefKind)) == dic::kDefaultObject &&
            dic_field32(d, object, dic::kDefValue) == word) {
            return true;
        }
    }
    return false;
}

}  // namespace qx::dd
