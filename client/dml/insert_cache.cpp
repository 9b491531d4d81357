/*
 * Keeps the finished request image of a simple INSERT so that the same token list can be sent
 * again without translation. InsertCacheScope looks for an entry when it is constructed. A hit is
 * answered by copying the image and writing the new values into its row. Otherwise a Fill watches
 * the normal path: translated() builds the entry, the image callback adds the bytes, and sent()
 * stores it, in that order. In verify mode the normal path runs as well and its image is compared
 * with the one the entry would have given. Entries belong to the client session.
 */
#include "client/dml/insert_cache.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "client/connections/session_values.h"
#include "client/dml/dml_common.h"
#include "client/dml/insert_record.h"
#include "client/optimiser/driver/send_to_optimiser.h"
#include "client/requests/client_session.h"
#include "client/requests/prepare_statement.h"
#include "client/requests/request_queue.h"
#include "client/select/statement_cache.h"
#include "client/translation/host_inputs.h"
#include "client/translation/query_scope.h"
#include "client/triggers/triggers.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "common/memory/small_objects.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/database_alias.h"
#include "dal/process/dal_process.h"
#include "dal/symbols/globals_stamp.h"
#include "dal/vm/statement_executors.h"
#include "dal/vm/statement_operands.h"
#include "dal/vm/value_stack.h"
#include "datadic/memory/dictionary_block.h"
#include "query/dml/dml_layout.h"
#include "values/literal.h"
#include "values/token_stream.h"

namespace qx {

namespace df = dml_fields;

// One remembered statement. The fields down to embedded_start are the key and the state it holds
// for; the rest is what sending needs. Token positions are byte offsets into the token list, not
// pointers, so they fit any later copy of the same list.
struct KeptInsert {
    uint64_t hash;
    std::vector<uint8_t> tokens;
    uint64_t stamp;
    std::vector<uint32_t> aliases;  // client ids, the session's list order
    uint32_t default_id;
    uint8_t zero_undefaulted;  // compatibility bit 0 of setting 1
    int32_t embedded_start;    // embedded values consumed before the statement
    DatabaseAlias* alias;
    uint32_t client_id;
    std::string table_name;
    std::vector<ColumnDescriptor> descriptors;
    std::vector<int16_t> positions;
    // Parallel to positions: the offset of each target's value token, or -1 where the target gets
    // NULL.
    std::vector<int32_t> value_tokens;
    int32_t end_token;             // where the uncached way leaves the token position
    bool sets_statement_database;  // it leaves the target's alias as the statement's
    std::vector<uint8_t> image;
    uint64_t last_use;
    // The globals stamp and directory at which the table was last seen without an
    // INSERT trigger; 0 not seen yet.
    uint64_t trigger_free_stamp = 0;
    const SymbolDirectory* trigger_free_globals = nullptr;
};

// clock is a counter and not a time. A larger last_use means a more recent use, which is how
// drop_oldest picks its victim.
struct InsertCache {
    std::vector<std::unique_ptr<KeptInsert>> entries;
    uint64_t clock = 0;
};

namespace client {

namespace {

constexpr uint8_t kZeroUndefaulted = 0x01;

InsertCacheCounts g_counts{};

bool names_a_variable(const uint8_t* tokens) {
    for (const uint8_t* p = tokens; p[0] != kTokenEnd; p = step_token(p, nullptr))
        if (p[0] == kTokenPushedName) return true;
    return false;
}

uint8_t zero_undefaulted(const DalProcess* p) {
    return (p->settings.setting1 & kZeroUndefaulted) != 0 ? 1 : 0;
}

// Compares everything outside the text that the image depends on. The alias list must agree in
// length and order: for kept ids 3, 5 a session with only 3 fails at the final size check, and one
// with 3, 5, 7 fails inside the loop.
bool same_state(const KeptInsert& e, const DalProcess* p) {
    if (e.stamp != dictionary_definition_stamp() || e.zero_undefaulted != zero_undefaulted(p) ||
        e.embedded_start != p->embedded_index)
        return false;
    if ((p->default_alias != nullptr ? p->default_alias->client_id : 0) != e.default_id) return false;
    size_t i = 0;
    for (const DatabaseAlias* a = p->aliases; a != nullptr; a = a->next, ++i)
        if (i >= e.aliases.size() || e.aliases[i] != a->client_id) return false;
    return i == e.aliases.size();
}

KeptInsert* find_entry(InsertCache* cache, const DalProcess* p, const uint8_t* tokens, size_t size, uint64_t hash) {
    for (auto& entry : cache->entries) {
        KeptInsert& e = *entry;
        if (e.hash != hash || e.tokens.size() != size || std::memcmp(e.tokens.data(), tokens, size) != 0) continue;
        // An entry that does not fit the present state is passed over and not removed, so it can
        // serve again if that state comes back.
        if (!same_state(e, p)) continue;
        // The target's alias is still the one the entry was made for, and connected.
        const DatabaseAlias* alias = p->aliases;
        while (alias != nullptr && alias != e.alias) alias = alias->next;
        if (alias == nullptr || alias->client_id != e.client_id || alias->connection == nullptr) continue;
        // A trigger defined since takes the uncached way, which fires it. The lookup is
        // asked again only after a change to the globals.
        const uint64_t globals = vm::global_symbols_stamp();
        if (e.trigger_free_stamp != globals || e.trigger_free_globals != p->globals) {
            if (get_trigger(kTriggerInsert, e.table_name.c_str()) != nullptr) continue;
            e.trigger_free_stamp = globals;
            e.trigger_free_globals = p->globals;
        }
        return &e;
    }
    return nullptr;
}

// A copy of the entry's image for a request; null without memory.
uint8_t* copy_image(const KeptInsert& e) {
    // image() keeps nothing longer than kFirstImageSize, so a copy gets exactly that many bytes,
    // however short the image is.
    auto* image = static_cast<uint8_t*>(alloc_memory(std::max<size_t>(e.image.size(), kFirstImageSize)));
    if (image != nullptr) std::memcpy(image, e.image.data(), e.image.size());
    return image;
}

// Each value into the image's row, as read_values and set_insert_value put it into the
// record (3): `take` gives target i's value (null for NULL; *failed when the value
// could not be had). 1, or 0 after the error was raised.
int write_values(const KeptInsert& e, uint8_t* image, Literal* (*take)(void*, size_t, bool*), void* context) {
    // The record stands unchanged at the start of the image, so a temporary TreeStatement over the
    // image lets set_insert_value write at its usual offsets.
    TreeStatement view{};
    view.record = image;
    view.record_size = static_cast<uint32_t>(e.image.size());
    for (size_t i = 0; i < e.positions.size(); ++i) {
        bool failed = false;
        Literal* value = take(context, i, &failed);
        if (failed) return 0;
        const uint8_t indicator = value != nullptr ? 0 : kNullMarker;
        if (!set_insert_value(&view, e.alias, e.positions[i], e.descriptors.data(), value, indicator)) return 0;
    }
    return 1;
}

struct TokenValues {
    const KeptInsert* entry;
    const uint8_t* tokens;
};

// The value read where the uncached way reads it: the same token, the next embedded
// index.
Literal* take_embedded(void* context, size_t i, bool* failed) {
    auto* c = static_cast<TokenValues*>(context);
    const int32_t at = c->entry->value_tokens[i];
    // A negative offset means NULL. It is no failure and uses up no embedded value.
    if (at < 0) return nullptr;
    // The token position is moved to the value because vm::expression reads from there;
    // send_from_entry sets the final position once all values are read.
    current.token = c->tokens + at;
    Literal* value = vm::expression(0);
    *failed = value == nullptr;
    return value;
}

// The slot is cleared because the value is handed over; otherwise ~Fill would free it a second
// time.
Literal* take_copy(void* context, size_t i, bool*) {
    auto* copies = static_cast<std::vector<Literal*>*>(context);
    Literal* value = (*copies)[i];
    (*copies)[i] = nullptr;
    return value;
}

// The statement sent from the entry: what the executor returns.
intptr_t send_from_entry(const KeptInsert& e, const uint8_t* tokens) {
    DalProcess* p = current.process;
    set_rows_affected(p, 0);
    vm::setup_query_database(nullptr);
    translate::reset_statement();
    intptr_t again = kExecutorDone;
    if (!dml_blobs_sent(e.alias, &again)) {
        dml_close();
        return again;
    }
    uint8_t* image = copy_image(e);
    if (image == nullptr) {
        vm::i_error(kOutOfMemory);
        return dml_failed();
    }
    TokenValues values{&e, tokens};
    if (!write_values(e, image, take_embedded, &values)) {
        free_memory(image);
        return dml_failed();
    }
    // Reading the values left the token position at the last of them; the interpreter must go on
    // from where the normal path would have ended.
    current.token = tokens + e.end_token;
    if (e.sets_statement_database) translate::set_statement_database(e.alias);
    // The kept image carries the flag from the time it was made, and the ERRORCTL switches may
    // have changed since.
    store_le16(image + df::kInsertSubTransaction, error_control_flag());
    vm::setup_query_database(e.alias);
    const uint32_t answer = determine_result_size(kStmtInsert, 0);
    send_to_dataserver(e.alias->connection, image, answer, nullptr, nullptr, 0, 0);
    return kExecutorDone;
}

// Needs at least one entry. The scan takes the lowest last_use, and the first one on a tie.
void drop_oldest(InsertCache* cache) {
    size_t at = 0;
    for (size_t i = 1; i < cache->entries.size(); ++i)
        if (cache->entries[i]->last_use < cache->entries[at]->last_use) at = i;
    cache->entries.erase(cache->entries.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

InsertCacheCounts insert_cache_counts() { return g_counts; }
void reset_insert_cache_counts() { g_counts = {}; }

size_t insert_cache_entries(const ClientSession* session) {
    return session != nullptr && session->inserts != nullptr ? session->inserts->entries.size() : 0;
}

void free_insert_cache(InsertCache* cache) { delete cache; }

// A miss (or a hit being verified) in progress.
struct InsertCacheScope::Fill {
    DalProcess* process = nullptr;
    ClientSession* session = nullptr;
    const uint8_t* tokens = nullptr;  // the statement's token list being run
    std::vector<uint8_t> token_bytes;
    uint64_t hash = 0;
    uint64_t stamp = 0;
    bool bad = false;
    std::unique_ptr<KeptInsert> entry;
    // Taken in translated() and compared in image(), to prove that the bytes sent are those of the
    // record the entry was built from.
    std::vector<uint8_t> row;  // the uncached record's row and error-control flag
    uint16_t flag = 0;
    // Verify mode: the hit's entry and copies of the values it would read.
    std::unique_ptr<KeptInsert> verified;
    std::vector<Literal*> copies;
    translate::HostInputWatch input_watch{};
    OptimisedImageWatch image_watch{};
    const translate::HostInputWatch* previous_input_watch = nullptr;
    bool watching = false;

    ~Fill() {
        for (Literal* v : copies) free_literal(v);
    }
    void image(const uint8_t* bytes, uint32_t client_id);
};

namespace {

// A value taken from a variable is not among the tokens, so the same text could mean another value
// next time; such a statement is not kept.
void on_variable(void* context, const char*, const Literal*) {
    static_cast<InsertCacheScope::Fill*>(context)->bad = true;
}
void on_literal(void*, ExpressionNode*, int) {}
void on_freed(void*, const void*) {}

void on_image(void* context, const TreeStatement*, const uint8_t* image, uint32_t client_id) {
    static_cast<InsertCacheScope::Fill*>(context)->image(image, client_id);
}

}  // namespace

InsertCacheScope::InsertCacheScope() {
    KeptStatementKey key;
    // Without a key the scope does nothing: there is no answer and no Fill, and the later calls
    // return at once.
    if (!kept_statement_key(&key)) return;
    DalProcess* p = current.process;
    if (key.session->inserts == nullptr) key.session->inserts = new InsertCache;
    InsertCache* cache = key.session->inserts;
    KeptInsert* hit = find_entry(cache, p, key.tokens, key.size, key.hash);
    // When serve_kept declines a hit, the hit is not sent. The code below then prepares to verify
    // it against the normal path.
    if (hit != nullptr && serve_kept(cache, hit, key.mode, &g_counts.hits)) {
        answered_ = true;
        result_ = send_from_entry(*hit, key.tokens);
        return;
    }
    auto fill = std::make_unique<Fill>();
    fill->process = p;
    fill->session = key.session;
    fill->tokens = key.tokens;
    fill->token_bytes.assign(key.tokens, key.tokens + key.size);
    fill->hash = key.hash;
    fill->stamp = dictionary_definition_stamp();
    if (hit != nullptr) {
        // The values the hit would read, in its order of embedded indexes.
        int32_t index = hit->embedded_start;
        // The values are copied now because the normal path will consume the originals. With
        // embedded_start 2 and offsets 4, -1, 9 it copies embedded value 2, a null for the NULL
        // target, and embedded value 3.
        for (const int32_t at : hit->value_tokens) {
            Literal* copy = nullptr;
            if (at >= 0) {
                const Literal* v = vm::get_local_value(static_cast<uint32_t>(index++), 1);
                copy = v != nullptr ? copy_literal(v) : nullptr;
                // Giving up here is harmless: no watch is installed yet, and the unique_ptr frees
                // the copies made so far.
                if (copy == nullptr) return;
            }
            fill->copies.push_back(copy);
        }
        // A copy of the entry, so that the check does not depend on the cache still holding it
        // when the image arrives.
        fill->verified = std::make_unique<KeptInsert>(*hit);
    }
    fill->input_watch = translate::HostInputWatch{on_variable, on_literal, on_freed, fill.get()};
    fill->image_watch = OptimisedImageWatch{on_image, fill.get()};
    fill->previous_input_watch = translate::host_input_watch;
    translate::host_input_watch = &fill->input_watch;
    optimised_image_watch = &fill->image_watch;
    fill->watching = true;
    fill_ = fill.release();
}

// Both watches point into the Fill, so they are taken down before it is deleted.
InsertCacheScope::~InsertCacheScope() {
    if (fill_ == nullptr) return;
    if (fill_->watching) {
        translate::host_input_watch = fill_->previous_input_watch;
        optimised_image_watch = nullptr;
    }
    delete fill_;
}

// Decides whether the statement is simple enough to keep and, if so, builds the entry without its
// image. It must run after the values were read, because it works from the embedded index and
// token position they left behind. When a hit is being verified there is nothing to build.
void InsertCacheScope::translated(const InsertShape& shape, const TreeStatement* record) {
    Fill* f = fill_;
    if (f == nullptr || f->verified != nullptr) return;
    DalProcess* p = current.process;
    // Only a plain VALUES record passes: no query, no returned columns, no compression and exactly
    // the size the row length gives. Definitions must not have changed since the Fill was made, or
    // the descriptors could belong to a different state than the stamp.
    if (f->bad || p != f->process || shape.alias == nullptr || shape.alias->connection == nullptr ||
        dictionary_definition_stamp() != f->stamp || record->query != nullptr || record->column_count != 0 ||
        record->record_size != insert_record_size(shape.row_length) ||
        load_le16(record->record + df::kInsertCompressed) != 0 || names_a_variable(f->tokens) ||
        shape.positions->size() != shape.value_tokens->size()) {
        f->bad = true;
        return;
    }
    auto e = std::make_unique<KeptInsert>();
    int32_t pushed = 0;
    for (size_t i = 0; i < shape.positions->size(); ++i) {
        const int16_t position = (*shape.positions)[i];
        const uint32_t code = type_code(shape.descriptors[position].type);
        if (position < 0 || position >= shape.column_count || code == kTypeLongbin || code == kTypeLongchar) {
            f->bad = true;
            return;
        }
        const int32_t at = (*shape.value_tokens)[i];
        if (at < -1 || at >= static_cast<int32_t>(f->token_bytes.size())) {
            f->bad = true;
            return;
        }
        if (at >= 0) ++pushed;
    }
    // The values were the statement's embedded values, read one after the other (3).
    const int32_t start = p->embedded_index - pushed;
    if (start < 0 || current.token < f->tokens || current.token >= f->tokens + f->token_bytes.size()) {
        f->bad = true;
        return;
    }
    e->hash = f->hash;
    e->tokens = f->token_bytes;
    e->stamp = f->stamp;
    for (const DatabaseAlias* a = p->aliases; a != nullptr; a = a->next) e->aliases.push_back(a->client_id);
    e->default_id = p->default_alias != nullptr ? p->default_alias->client_id : 0;
    e->zero_undefaulted = zero_undefaulted(p);
    e->embedded_start = start;
    e->alias = shape.alias;
    e->client_id = shape.alias->client_id;
    // same_state compares the whole alias list, and find_entry needs the target in it, so an entry
    // whose alias is not listed could not be found again.
    if (std::find(e->aliases.begin(), e->aliases.end(), e->client_id) == e->aliases.end()) {
        f->bad = true;
        return;
    }
    e->table_name = shape.table_name;
    e->descriptors.assign(shape.descriptors, shape.descriptors + shape.column_count);
    e->positions = *shape.positions;
    e->value_tokens = *shape.value_tokens;
    e->end_token = static_cast<int32_t>(current.token - f->tokens);
    e->sets_statement_database = translate::statement_database() == shape.alias;
    // The entry can only repeat two outcomes: the target's alias becomes the statement's database,
    // or none is set. Any other alias rules it out.
    if (!e->sets_statement_database && translate::statement_database() != nullptr) {
        f->bad = true;
        return;
    }
    f->row.assign(record->record + df::kInsertRow, record->record + df::kInsertRow + shape.row_length);
    f->flag = load_le16(record->record + df::kInsertSubTransaction);
    f->entry = std::move(e);
}

void InsertCacheScope::Fill::image(const uint8_t* bytes, uint32_t client_id) {
    const uint32_t length = load_le32(bytes + statement_header::kLength);
    if (verified != nullptr) {
        ++g_counts.verified;
        // With a different length the comparison is skipped and counted as a mismatch, so memcmp
        // stays within both images.
        uint8_t* made = length == verified->image.size() ? copy_image(*verified) : nullptr;
        bool same = made != nullptr && write_values(*verified, made, take_copy, &copies) != 0;
        if (same) {
            store_le16(made + df::kInsertSubTransaction, error_control_flag());
            same = std::memcmp(made, bytes, length) == 0;
        }
        free_memory(made);
        if (!same) ++g_counts.mismatches;
        // The check is done once. A further image of the same statement finds neither verified nor
        // an entry and only sets bad.
        verified.reset();
        return;
    }
    // A missing entry means translated() refused the statement or has not run. An image already
    // present means this is a second one, and a statement that sends more than one cannot be
    // repeated from a single entry.
    if (entry == nullptr || bad || !entry->image.empty() || current.process != process) {
        bad = true;
        return;
    }
    // The record stands at the image's start as it was built: the row at its place (3).
    if (length < df::kInsertRow + row.size() || length > kFirstImageSize || bytes[statement_header::kStatementCode] != kStmtInsert ||
        client_id != entry->client_id || std::memcmp(bytes + df::kInsertRow, row.data(), row.size()) != 0 ||
        load_le16(bytes + df::kInsertSubTransaction) != flag) {
        bad = true;
        return;
    }
    entry->image.assign(bytes, bytes + length);
}

// The last step, for a statement that went out. Process, session and stamp are checked again
// because running the statement may have changed them, and the session is looked up afresh before
// its cache is touched.
void InsertCacheScope::sent() {
    Fill* f = fill_;
    if (f == nullptr || f->bad || f->entry == nullptr || f->entry->image.empty()) return;
    if (current.process != f->process || dictionary_definition_stamp() != f->stamp) return;
    if (find_client_session(f->process) != f->session || f->session->inserts == nullptr) return;
    InsertCache* cache = f->session->inserts;
    // One entry a text and state: an older one of the same key goes.
    for (size_t i = 0; i < cache->entries.size(); ++i) {
        const KeptInsert& x = *cache->entries[i];
        // Only hash and tokens are compared, so an entry with the same text goes even if it was
        // kept for another state.
        if (x.hash == f->entry->hash && x.tokens == f->entry->tokens) {
            cache->entries.erase(cache->entries.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    while (cache->entries.size() >= kInsertCacheEntries) drop_oldest(cache);
    // Eviction has left room for one more, so the cache does not grow beyond kInsertCacheEntries.
    // The new entry gets the highest clock value and is the last in line to be dropped.
    f->entry->last_use = ++cache->clock;
    ++g_counts.fills;
    cache->entries.push_back(std::move(f->entry));
}

}  // namespace client
}  // namespace qx
