/*
 * Brings the Master's numbered variables into effect: each is read and, if that fails and a
 * default exists, created, read once more and handed to its setter as a ParameterValue.
 * reset_system_parms walks kParameterOrder and lets the kind pick the reset function. The creating
 * functions meet in create_parameter, which takes the binary value together with a CREATE VARIABLE
 * text that must say the same. set_vch_parameter and set_vch_par_from_env go the other way: they
 * change the stored text and do not call the setter themselves. A new parameter needs a row in
 * kParameterOrder and, to be created when missing, a default as well.
 */
#include "server/parameters/system_parameters.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/base/byte_order.h"
#include "common/hooks/settings_access.h"
#include "datadic/ddl/variables/parameter_setters.h"
#include "datadic/ddl/variables/system_parameters.h"
#include "datadic/ddl/variables/variables.h"
#include "datadic/memory/dictionary_layout.h"
#include "values/type_word.h"

namespace qx {
namespace {

constexpr int32_t kMaster = 1;
constexpr size_t kItemTextMax = 200;
constexpr size_t kEnvTextMax = 60;
constexpr int32_t kProtocolWidth = 40;
// The text widths leave out the two-byte length in front of a stored value; create_text_variable
// adds it.
constexpr int32_t kWideText = 520;
constexpr int32_t kFormatText = 120;
// Indexed by level, so the clamp to 0..4 in new_prot_sysvariable must change together with this
// list.
constexpr const char* kLevelWords[] = {"None", "Error", "Warning", "Trace", "Debug"};

// Selects the read length and the default table, so it has to match the type the variable is
// stored with.
enum class Kind { kInteger, kBoolean, kText };

// Invariant 2: the order of application.
struct Applied {
    int32_t number;
    Kind kind;
};
// Numbers 23 to 34 have no default below, so a missing one ends the run at its place. The rows are
// not in numeric order: 66 comes before 28, and 25 after 30.
constexpr Applied kParameterOrder[] = {
    {23, Kind::kInteger}, {24, Kind::kInteger}, {26, Kind::kInteger}, {27, Kind::kInteger},
    {66, Kind::kInteger}, {28, Kind::kInteger}, {29, Kind::kInteger}, {30, Kind::kInteger},
    {25, Kind::kText},    {35, Kind::kInteger}, {31, Kind::kInteger}, {32, Kind::kInteger},
    {33, Kind::kInteger}, {36, Kind::kInteger}, {37, Kind::kInteger}, {34, Kind::kBoolean},
    {60, Kind::kBoolean}, {61, Kind::kBoolean}, {65, Kind::kBoolean}, {62, Kind::kBoolean},
    {63, Kind::kBoolean}, {38, Kind::kText},    {39, Kind::kText},    {70, Kind::kText},
    {71, Kind::kText},    {72, Kind::kText},    {73, Kind::kText},    {74, Kind::kText},
    {75, Kind::kText},    {76, Kind::kText},    {77, Kind::kText},    {78, Kind::kText},
    {79, Kind::kText},
};

// The value is used for both the definition text and the stored bytes, so the two cannot differ.
struct IntegerDefault {
    int32_t number;
    const char* name;
    int32_t value;
};
constexpr IntegerDefault kIntegerDefaults[] = {
    {35, "LogFlushDelay", 0}, {36, "TimeSlice", 100}, {37, "CacheFlushFrequency", 7200}, {66, "LogThresholdLimit", 0},
};

// The value counts only while the item is unset; a set item decides instead.
struct BooleanDefault {
    int32_t number;
    const char* name;
    NumberItem item;
    bool value;
};
constexpr BooleanDefault kBooleanDefaults[] = {
    {60, "UseTCPKUV", kItemUseTcpKuv, false},        {61, "UseTCPProtocol", kItemUseTcp, true},
    {62, "UseAppleTalkProtocol", kItemUseAdsp, true}, {63, "UseSharedMemProtocol", kItemUseIpc, true},
    {65, "IOFlushing", kItemIoFlushing, true},
};

// The width is both the VARCHAR size and the cut: an item text of 200 bytes for DateFormat keeps
// its first 120.
struct TextDefault {
    int32_t number;
    const char* name;
    int32_t width;
    TextItem item;
    const char* value;
};
// 38, 39 and 78 are absent because create_with_default builds them itself: two turn a level into a
// word, and one depends on user_databases.
constexpr TextDefault kTextDefaults[] = {
    {70, "MonthFormat", kWideText, kItemServerMonthNames,
     "January+February+March+April+May+June+July+August+September+October+November+December"},
    {71, "DayFormat", kWideText, kItemServerDayNames, "Monday+Tuesday+Wednesday+Thursday+Friday+Saturday+Sunday"},
    {72, "DateFormat", kFormatText, kItemServerDateFormat, "MM/DD/YYYY"},
    {73, "AMPMFormat", kFormatText, kItemServerAmPm, "AM+PM"},
    {74, "TimeFormat", kFormatText, kItemServerTimeFormat, "hh:mm:ss.hu"},
    {75, "TimeStampFormat", kFormatText, kItemServerTimestampFormat, "MM/DD/YYYY hh:mm:ss.hu"},
    {76, "DecimalFormat", kFormatText, kItemServerDecimalFormat, "9,999.9"},
    {77, "MoneyFormat", kFormatText, kItemServerMoneyFormat, "$ 9,999.9"},
    {79, "UnicodeSequence", kWideText, kItemServerUnicodeMap,
     "unidata=UnicodeData.txt;basekeys=basekeys.txt;compositekeys=compkeys.txt;"
     "compositionexclusions=CompositionExclusions.txt;language=LATIN"},
};

uint32_t word_of(int32_t number) {
    return dic::object_word(dic::kKindVariable, static_cast<uint32_t>(number));
}

// Invariant 3.
Result32 qualified(Result32 result, int32_t number) {
    // For parameter 36 the added secondary code is 12236, which tells the caller which parameter
    // failed.
    return dd::with_setter_code(result, number);
}

// The value is lent for this call only; the callers pass local arrays or vectors that are gone
// once they return.
Result32 create_parameter(const char* name, int32_t number, TypeWord type, bool null, const uint8_t* value,
                          const char* definition) {
    dd::SystemVariable v;
    v.database = kMaster;
    v.word = word_of(number);
    v.type = type;
    v.null = null;
    v.value = value;
    return dd::create_sysvariable(name, "Par", definition, v);
}

// The parameter created with its default; false when it has none (invariant 4).
bool create_with_default(int32_t number, Kind kind, int32_t user_databases, Result32* result) {
    if (kind == Kind::kInteger) {
        for (const IntegerDefault& d : kIntegerDefaults) {
            if (d.number != number) continue;
            char definition[120];
            std::snprintf(definition, sizeof definition, "CREATE VARIABLE INTEGER %s = %d;", d.name,
                          static_cast<int>(d.value));
            uint8_t value[4];
            // The bytes must suit load_be32 in reset_fixed: TimeSlice 100 is 00 00 00 64, next to
            // the text "CREATE VARIABLE INTEGER TimeSlice = 100;".
            store_value<int32_t>(value, d.value);
            *result = create_parameter(d.name, number, make_type_word(kTypeInt, 0, 4), false, value, definition);
            return true;
        }
        return false;
    }
    if (kind == Kind::kBoolean) {
        for (const BooleanDefault& d : kBooleanDefaults) {
            if (d.number != number) continue;
            *result = new_bool_sysvariable(d.name, number, d.item, d.value);
            return true;
        }
        return false;
    }
    // With their items unset, 38 starts as "Error" (level 1) and 39 as "Warning" (level 2). 78 has
    // no item: it is NULL when there are user databases, else ROMAN.TXT.
    if (number == 38) {
        *result = new_prot_sysvariable("ProtocolLogLevel", number, kItemProtocolLogLevel, 1);
    } else if (number == 39) {
        *result = new_prot_sysvariable("ProtocolDisplayLevel", number, kItemProtocolDisplayLevel, 2);
    } else if (number == 78) {
        *result = new_sysvariable("CharSet", kWideText, number, nullptr, user_databases != 0 ? nullptr : "ROMAN.TXT");
    } else {
        const TextDefault* found = nullptr;
        for (const TextDefault& d : kTextDefaults) {
            if (d.number == number) found = &d;
        }
        if (found == nullptr) return false;
        *result = new_sysvariable(found->name, found->width, number, &found->item, found->value);
    }
    return true;
}

Result32 apply(int32_t number, const ParameterValue& value) {
    return apply_parameter_setter(number, &value);
}

// Invariant 6: the protocol switches UseTCPKUV, UseTCPProtocol, UseAppleTalkProtocol
// and UseSharedMemProtocol are read and made at a restart, not handed to their setters.
bool protocol_switch(int32_t number) {
    // Relies on the four switches having adjacent numbers; IOFlushing (65) lies outside and is
    // applied like the others.
    return number >= 60 && number <= 63;
}

// Integers and booleans (invariant 1): read, else create once when there is a default.
Result32 reset_fixed(int32_t number, bool boolean) {
    // At most two rounds: the first may create the variable, the second reads what was created, so
    // the setter gets the stored value on either path.
    for (int attempt = 0;; ++attempt) {
        uint8_t bytes[4] = {};
        // Goes in as the expected size and comes back as the stored length, so it is set anew in
        // each round.
        int32_t length = boolean ? 1 : 4;
        const Result32 read = dd::read_sysvariable(kMaster, number, &length, bytes);
        if (read == 0) {
            // Tested after the read, not before, so that a missing switch is still created even
            // though it is not applied.
            if (protocol_switch(number)) return 0;
            ParameterValue value;
            value.null = length == 0;
            // A nonzero boolean byte becomes 1; the integer bytes 00 00 1C 20 become 7200.
            if (!value.null) value.number = boolean ? (bytes[0] != 0 ? 1 : 0) : static_cast<int32_t>(load_be32(bytes));
            return qualified(apply(number, value), number);
        }
        Result32 created = 0;
        // A second failed read ends the loop with the read's own error instead of creating the
        // variable again.
        if (attempt > 0 || !create_with_default(number, boolean ? Kind::kBoolean : Kind::kInteger, 0, &created)) {
            return qualified(read, number);
        }
        if (created != 0) return qualified(created, number);
    }
}

Result32 read_text(int32_t number, std::vector<char>* text, int32_t* length) {
    // The buffer is zeroed and three bytes longer than the length offered to the read, so a text
    // of the full 4095 bytes still has zeros behind it.
    text->assign(kParameterTextMax + 3, 0);
    *length = static_cast<int32_t>(kParameterTextMax);
    return dd::read_sysvariable(kMaster, number, length, reinterpret_cast<uint8_t*>(text->data()));
}

Result32 create_text_variable(const char* name, int32_t width, int32_t number, const char* text) {
    // The type's length covers the two-byte prefix: width 40 makes a 42-byte type.
    const TypeWord type = make_type_word(kTypeVarchar, 0, static_cast<uint32_t>(width) + 2);
    std::vector<uint8_t> value(static_cast<size_t>(width) + 2, 0);
    size_t length = 0;
    if (text != nullptr) {
        // The length is cut before it is stored, so prefix, bytes and the quoted text in the
        // definition agree. A NULL text skips this and leaves the value all zeros.
        length = std::min(std::strlen(text), static_cast<size_t>(width));  // invariant 5
        store_value<uint16_t>(value.data(), static_cast<uint16_t>(length));
        std::memcpy(value.data() + 2, text, length);
    }
    // Has room for the widest text used here, 520 bytes, with the name and the fixed words around
    // it.
    char definition[800];
    if (text == nullptr) {
        std::snprintf(definition, sizeof definition, "CREATE VARIABLE VARCHAR(%d) %s = $NULL;", static_cast<int>(width),
                      name);
    } else {
        std::snprintf(definition, sizeof definition, "CREATE VARIABLE VARCHAR(%d) %s = '%.*s';",
                      static_cast<int>(width), name, static_cast<int>(length), text);
    }
    return create_parameter(name, number, type, text == nullptr, value.data(), definition);
}

}  // namespace

Result32 reset_int_4_parameter(int32_t number) {
    return reset_fixed(number, false);
}

Result32 reset_bool_parameter(int32_t number) {
    return reset_fixed(number, true);
}

// Works like reset_fixed, but the setter's result goes back without the parameter's secondary
// code.
Result32 reset_vch_parameter(int32_t number, int32_t user_databases) {
    std::vector<char> text;
    for (int attempt = 0;; ++attempt) {
        int32_t length = 0;
        const Result32 read = read_text(number, &text, &length);
        if (read == 0) {
            ParameterValue value;
            // An empty stored text and a NULL look the same here: both have length 0 and reach the
            // setter as null.
            value.null = length == 0;
            // Points into the local vector, so the pointer is valid only until apply returns.
            value.text = text.data();
            value.length = static_cast<uint32_t>(length);
            return apply(number, value);
        }
        Result32 created = 0;
        if (attempt > 0 || !create_with_default(number, Kind::kText, user_databases, &created)) {
            return qualified(read, number);
        }
        if (created != 0) return qualified(created, number);
    }
}

// user_databases is passed on to the text parameters only.
Result32 reset_system_parms(int32_t user_databases) {
    for (const Applied& p : kParameterOrder) {
        Result32 result = 0;
        switch (p.kind) {
            case Kind::kInteger: result = reset_int_4_parameter(p.number); break;
            case Kind::kBoolean: result = reset_bool_parameter(p.number); break;
            case Kind::kText: result = reset_vch_parameter(p.number, user_databases); break;
        }
        // Parameters applied before the failing one keep their effect; nothing is rolled back
        // here.
        if (result != 0) return result;
    }
    return 0;
}

Result32 new_sysvariable(const char* name, int32_t width, int32_t number, const TextItem* item,
                         const char* default_text) {
    char from_item[kItemTextMax + 1] = {};
    const char* text = default_text;
    // A set item wins over default_text. from_item may be a local buffer because the variable is
    // created before this function returns.
    if (item != nullptr && setting_text(*item, from_item, sizeof from_item)) text = from_item;
    return create_text_variable(name, width, number, text);
}

Result32 new_bool_sysvariable(const char* name, int32_t number, NumberItem item, bool default_value) {
    // Each nonzero item value means on, so an item of 5 is stored as 1 and defined as '$true'.
    const bool on = setting_value(item, default_value ? 1 : 0) != 0;
    char definition[120];
    std::snprintf(definition, sizeof definition, "CREATE VARIABLE BOOLEAN %s = '%s';", name, on ? "$true" : "$false");
    const uint8_t value = on ? 1 : 0;
    return create_parameter(name, number, make_type_word(kTypeBoolean, 0, 1), false, &value, definition);
}

Result32 new_prot_sysvariable(const char* name, int32_t number, NumberItem item, int32_t default_level) {
    // The clamp keeps the index inside kLevelWords: an item of 7 gives "Debug", one of -1 gives
    // "None".
    const int32_t level = std::clamp<int32_t>(setting_value(item, default_level), 0, 4);
    return create_text_variable(name, kProtocolWidth, number, kLevelWords[level]);
}

// Does not create the parameter: when it is missing, the read's error is returned and nothing is
// written.
Result32 set_vch_parameter(int32_t number, const char* text, size_t length) {
    std::vector<char> stored;
    int32_t stored_length = 0;
    const Result32 read = read_text(number, &stored, &stored_length);
    if (read != 0) return read;
    // Cut before comparing, so a 5000-byte text whose first 4095 bytes are already stored causes
    // no write. Comparing lengths first also keeps memcmp within the stored text.
    length = std::min(length, kParameterTextMax);
    if (static_cast<size_t>(stored_length) == length && std::memcmp(stored.data(), text, length) == 0) return 0;
    return dd::write_sysvariable(kMaster, number, static_cast<int32_t>(length), reinterpret_cast<const uint8_t*>(text));
}

Result32 set_vch_par_from_env(int32_t number, TextItem item) {
    char text[kEnvTextMax + 1] = {};
    const Result32 read = read_setting_text(item, text, sizeof text);
    // Tested before the general failure check because a missing item is itself a nonzero result;
    // the stored text then stays as it was.
    if (result_primary(read) == kEnvNotFound) return 0;
    if (read != 0) return read;
    return set_vch_parameter(number, text, std::strlen(text));
}

}  // namespace qx
