/*
 * Keeps optimised request images of SELECT statements per client session, so that a repeated
 * statement is sent without being translated and optimised again. SelectCacheScope's constructor
 * looks up the token list; a served hit opens the Cursor and sends a patched copy of the image. On
 * a miss it installs two watches that record the values the translation reads and the image made
 * from them. The executor then calls translated before sending and sent after success, with the
 * image arriving in between, and the destructor removes the watches. A doubt at any step leaves
 * the statement uncached but still executed.
 */
#include "client/select/statement_cache.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/cursors/cursor_class.h"
#include "client/connections/session_values.h"
#include "client/cursors/result_pages.h"
#include "client/optimiser/driver/send_to_optimiser.h"
#include "client/optimiser/state/tree_visit.h"
#include "client/requests/client_session.h"
#include "client/requests/prepare_statement.h"
#include "client/requests/request_queue.h"
#include "client/select/select_executor.h"
#include "client/select/select_statement.h"
#include "client/aliases/database_aliases.h"
#include "client/translation/expression_builders.h"
#include "client/translation/host_inputs.h"
#include "client/translation/query_specs.h"
#include "client/translation/query_support.h"
#include "common/base/byte_order.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "common/memory/small_objects.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/database_alias.h"
#include "dal/process/dal_process.h"
#include "dal/symbols/symbol_values.h"
#include "dal/vm/value_stack.h"
#include "datadic/memory/dictionary_block.h"
#include "values/literal.h"
#include "values/operator_word.h"
#include "values/row_layout.h"
#include "values/token_stream.h"

namespace qx {

// One value the translation read: an embedded value or a variable's.
struct CachedInput {
    int32_t embedded;   // the embedded value's index, -1 for a variable
    std::string name;   // the variable's name
    uint8_t found;      // a variable: 1 when one was visible
    uint8_t null_flag;
    TypeWord type;
    uint8_t patched;    // 1: written at `offset` of the image, not compared
    uint32_t offset;
    std::vector<uint8_t> bytes;  // compared unless patched; patched: the value last matched
};

// Holds the key (tokens, session state, inputs) and what a hit needs in place of a translation:
// the Cursor's shape and the image. The pointers seen_at, alias and conversion are not owned and
// may be out of date, so they are compared with live ones before anything relies on them.
struct CachedSelect {
    uint64_t hash;
    std::vector<uint8_t> tokens;
    const uint8_t* seen_at;  // where the token list was last met
    uint64_t stamp;
    bool distinct;
    std::vector<uint32_t> aliases;  // client ids, the session's list order
    uint32_t default_id;
    std::vector<CachedInput> inputs;
    DatabaseAlias* alias;
    uint32_t client_id;
    ConversionTable* conversion;
    uint8_t cursor_kind;
    char cursor_name[kObjectNameSize];
    uint32_t row_length;
    uint16_t item_count;
    int16_t hidden_count;
    std::vector<ColumnDescriptor> descriptors;
    // The image as first built. build_image patches a copy, so this one keeps the bytes of the
    // first run.
    std::vector<uint8_t> image;
    uint64_t last_use;
    // Computed once in sent. drop_entry subtracts the same number, so it must not change while the
    // entry is stored.
    size_t size;
};

// bytes is the sum of the entries' size fields and must move with each insertion and removal.
// clock supplies the last_use values by which make_room finds the oldest entry.
struct StatementCache {
    std::vector<std::unique_ptr<CachedSelect>> entries;
    uint64_t clock = 0;
    size_t bytes = 0;
};

namespace client {

namespace {

namespace header = statement_header;

StatementCacheMode g_mode = StatementCacheMode::kOn;
// Set by the first reading of the environment or by an explicit set_statement_cache_mode,
// whichever comes first; from then on the environment is not consulted.
bool g_mode_read = false;
bool g_abort_on_mismatch = false;
StatementCacheCounts g_counts{};

// The session state an entry is valid for.
struct SessionState {
    uint64_t stamp;
    bool distinct;
    std::vector<uint32_t> aliases;
    uint32_t default_id;
};

void read_state(const DalProcess* p, SessionState* out) {
    out->stamp = dictionary_definition_stamp();
    out->distinct = translate::select_distinct();
    out->aliases.clear();
    // The list order is part of the key, because same_state compares position by position.
    for (const DatabaseAlias* a = p->aliases; a != nullptr; a = a->next) out->aliases.push_back(a->client_id);
    // 0 stands for no default alias, here and in same_state.
    out->default_id = p->default_alias != nullptr ? p->default_alias->client_id : 0;
}

bool same_state(const CachedSelect& e, const DalProcess* p) {
    if (e.stamp != dictionary_definition_stamp() || e.distinct != translate::select_distinct()) return false;
    if ((p->default_alias != nullptr ? p->default_alias->client_id : 0) != e.default_id) return false;
    size_t i = 0;
    for (const DatabaseAlias* a = p->aliases; a != nullptr; a = a->next, ++i)
        if (i >= e.aliases.size() || e.aliases[i] != a->client_id) return false;
    // Catches a session list that is a shorter prefix of the entry's: with ids 3, 7 in the entry
    // and only 3 open now, the loop finds no difference but i is 1, not 2.
    return i == e.aliases.size();
}

// Mixes in one byte at a time with unsigned wraparound, so the order of the bytes counts. A
// collision does no harm, since find_entry compares the tokens themselves as well.
uint64_t hash_bytes(const uint8_t* p, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// The statement's token list up to and with its end token.
size_t token_list_size(const uint8_t* tokens) {
    const uint8_t* p = tokens;
    while (p[0] != kTokenEnd) p = step_token(p, nullptr);
    // The loop stops on the end token, so 1 is added to include it: an end token at offset 12
    // gives a size of 13.
    return static_cast<size_t>(p - tokens) + 1;
}

void measure_tokens(KeptStatementKey* key) {
    key->size = token_list_size(key->tokens);
    key->hash = hash_bytes(key->tokens, key->size);
}

// A value whose bytes can key an entry: no reference, no blob, no cursor.
bool keyable(const Literal* v) {
    if (v == nullptr || literal_holds_reference(v)) return false;
    const uint32_t code = type_code(v->type);
    // Longer values are refused, which bounds what snapshot copies into an entry.
    return !is_blob(code) && code != kTypeCursor && code != kTypeGeneric && type_length(v->type) <= 4096;
}

// The integers whose bytes may be patched (rule 2).
bool patchable_type(TypeWord t) {
    const uint32_t code = type_code(t);
    const uint32_t length = type_length(t);
    // Other integers, such as scaled ones, can still key an entry, but by comparing their bytes.
    return (code == kTypeInt || code == kTypeWord) && type_scale(t) == 0 && (length == 1 || length == 2 || length == 4);
}

// Expects a value that passed keyable, since raw bytes would not describe one that holds a
// reference. The bytes are copied even for NULL, so their number always matches the type's length.
void snapshot(const Literal* v, CachedInput* in) {
    in->type = v->type;
    in->null_flag = literal_is_null(v) ? 1 : 0;
    const uint8_t* bytes = literal_value(v);
    in->bytes.assign(bytes, bytes + type_length(v->type));
}

// Whether the value satisfies the input: its type and NULL mark, and its bytes unless
// they are patched.
bool satisfies(const CachedInput& in, const Literal* v) {
    // A variable must be visible now exactly if it was visible then. If it was missing both times
    // the input matches, whereas an embedded index that yields no value never does.
    if (in.embedded < 0 && (v != nullptr) != (in.found != 0)) return false;
    if (v == nullptr) return in.embedded < 0;
    // Equal type words also mean equal lengths, which keeps the comparison below, and find_entry's
    // copy, within the value.
    if (!keyable(v) || v->type != in.type || (literal_is_null(v) ? 1 : 0) != in.null_flag) return false;
    return in.patched != 0 || std::memcmp(literal_value(v), in.bytes.data(), in.bytes.size()) == 0;
}

// A variable is looked up by name again at each lookup, so the value compared is the one visible
// now, not the one the entry was made from.
const Literal* input_value(const CachedInput& in) {
    if (in.embedded >= 0) return vm::get_local_value(static_cast<uint32_t>(in.embedded), 1);
    return translate::visible_variable(in.name.c_str());
}

// The size and hash of the token list at key->tokens taken from an entry last met at
// that address whose list is still there. The bytes are compared one by one: a list
// that differs does so before its own end token, so nothing past it is read.
bool known_tokens(const StatementCache* cache, KeptStatementKey* key) {
    for (const auto& entry : cache->entries) {
        const CachedSelect& e = *entry;
        if (e.seen_at != key->tokens) continue;
        size_t i = 0;
        while (i < e.tokens.size() && e.tokens[i] == key->tokens[i]) ++i;
        if (i != e.tokens.size()) continue;
        // i has reached the full length, end token included, so this is the size measure_tokens
        // would find, and the stored hash spares computing it again.
        key->size = i;
        key->hash = e.hash;
        return true;
    }
    return false;
}

// The entry that answers the statement; its patched inputs keep the values matched.
CachedSelect* find_entry(StatementCache* cache, const DalProcess* p, const uint8_t* tokens, size_t size,
                         uint64_t hash) {
    for (auto& entry : cache->entries) {
        CachedSelect& e = *entry;
        // Hash and size only filter cheaply; the byte comparison decides.
        if (e.hash != hash || e.tokens.size() != size || std::memcmp(e.tokens.data(), tokens, size) != 0) continue;
        if (!same_state(e, p)) continue;
        bool all = true;
        for (CachedInput& in : e.inputs) {
            const Literal* v = input_value(in);
            if (!satisfies(in, v)) {
                all = false;
                break;
            }
            // This may change an entry that a later input then rejects. That is harmless, because
            // a full match rewrites the patched values of all its inputs before the entry is
            // returned.
            if (in.patched != 0) std::memcpy(in.bytes.data(), literal_value(v), in.bytes.size());
        }
        if (!all) continue;
        // The statement's alias is still the one the entry was made for.
        const DatabaseAlias* alias = p->aliases;
        while (alias != nullptr && alias != e.alias) alias = alias->next;
        // e.alias is only compared as an address until it is found in the live list. The client id
        // must agree as well, since another alias could have come to lie at the same address.
        if (alias == nullptr || alias->client_id != e.client_id || alias->connection == nullptr) continue;
        ConversionTable* table = nullptr;
        // The image was made under one conversion table, so a session that now has a different one
        // must not reuse it.
        if (!get_database_conv_table(e.client_id, &table) || table != e.conversion) continue;
        // Lets known_tokens recognise the list at this address next time without hashing it.
        e.seen_at = tokens;
        return &e;
    }
    return nullptr;
}

// The entry's image with the values find_entry matched and the request's answer size
// and row limit; null without memory.
uint8_t* build_image(const CachedSelect& e, uint32_t answer_size, uint32_t limit) {
    // The buffer is at least kFirstImageSize, so it may be longer than the image; the bytes after
    // the image are left unset.
    const size_t size = std::max<size_t>(e.image.size(), kFirstImageSize);
    auto* image = static_cast<uint8_t*>(alloc_memory(size));
    if (image == nullptr) return nullptr;
    std::memcpy(image, e.image.data(), e.image.size());
    for (const CachedInput& in : e.inputs)
        if (in.patched != 0) std::memcpy(image + in.offset, in.bytes.data(), in.bytes.size());
    // These fields lie within the record, while slots accepts only offsets from kSelectSize on, so
    // the patches above cannot touch them. The 8 is taken off as in create_select_stat.
    store_le32(image + tree_record::kSelectAnswer, answer_size - 8);
    store_le32(image + tree_record::kSelectRowLimit, limit);
    return image;
}

// A copy of the descriptors for a new Cursor, from the small-object allocator.
ColumnDescriptor* copy_descriptors(const CachedSelect& e) {
    // Null means either no descriptors or no memory; the caller tells them apart by looking at
    // e.descriptors.
    if (e.descriptors.empty()) return nullptr;
    const size_t bytes = e.descriptors.size() * sizeof(ColumnDescriptor);
    auto* copy = static_cast<ColumnDescriptor*>(alloc_memory(bytes));
    if (copy != nullptr) std::memcpy(copy, e.descriptors.data(), bytes);
    return copy;
}

// Sends the statement from the entry, as send_select would have: the Cursor first,
// then the request. The error of a failure is raised.
void send_from_entry(const CachedSelect& e) {
    Symbol* cursor = nullptr;
    DalObject* object = nullptr;
    if (!prepare_cursor(e.cursor_name, &cursor, &object)) return;
    vm::setup_query_database(e.alias);
    const SelectCursorShape shape{e.row_length, e.item_count, e.hidden_count, copy_descriptors(e)};
    // Tested before open_select_cursor, so a lack of memory here leaves the variable's previous
    // Cursor untouched by that call.
    if (!e.descriptors.empty() && shape.descriptors == nullptr) {
        vm::i_error(kOutOfMemory);
        return;
    }
    uint32_t limit = kNoRowLimit;
    // The update descriptor is null because translated refuses statements that have one; the 1
    // keeps the Cursor's row limit, as in q_select_stat.
    if (open_select_cursor(cursor, e.alias, e.cursor_kind, nullptr, shape, 1, &limit) == nullptr) return;
    const uint32_t answer_size = determine_result_size(kStmtSelect, e.row_length);
    uint8_t* image = build_image(e, answer_size, limit);
    if (image == nullptr) {
        vm::uninit_symbol(cursor, nullptr);
        vm::i_error(kOutOfMemory);
        return;
    }
    if (send_to_dataserver(e.alias->connection, image, answer_size, cursor, cursor_object_of(cursor), 0, 0) == 0) {
        // The new Cursor is already bound to the variable and would wait for rows that were never
        // requested.
        vm::uninit_symbol(cursor, nullptr);
        return;
    }
    set_select_column_count(shape);
}

void drop_entry(StatementCache* cache, size_t at) {
    // The size must be read before the erase destroys the entry.
    cache->bytes -= cache->entries[at]->size;
    cache->entries.erase(cache->entries.begin() + static_cast<std::ptrdiff_t>(at));
}

// Room for an entry of the size: a statement text keeps at most
// kStatementCacheVariants entries, the cache its entry and byte bounds.
void make_room(StatementCache* cache, const CachedSelect& e) {
    // Gives the index of the least recently used entry, or entries.size() when none qualifies.
    // Callers rule out the latter: variants counts by the same test, and the loop checks for an
    // empty cache.
    auto oldest = [&](bool same_text) {
        size_t at = cache->entries.size();
        for (size_t i = 0; i < cache->entries.size(); ++i) {
            const CachedSelect& x = *cache->entries[i];
            if (same_text && (x.hash != e.hash || x.tokens != e.tokens)) continue;
            if (at == cache->entries.size() || x.last_use < cache->entries[at]->last_use) at = i;
        }
        return at;
    };
    size_t variants = 0;
    for (const auto& x : cache->entries)
        if (x->hash == e.hash && x->tokens == e.tokens) ++variants;
    // One removal is enough, because each insertion passes through here and so the number of
    // variants can grow only by one at a time.
    if (variants >= kStatementCacheVariants) drop_entry(cache, oldest(true));
    // Ends at the latest with an empty cache, where the entry fits, because sent has already
    // refused one larger than kStatementCacheBytes.
    while (!cache->entries.empty() &&
           (cache->entries.size() >= kStatementCacheEntries || cache->bytes + e.size > kStatementCacheBytes))
        drop_entry(cache, oldest(false));
}

// Literal nodes of a tree, and what rule 2 asks of the translated one.
struct TreeFacts {
    std::vector<const ExpressionNode*> literals;
    std::vector<const ExpressionNode*> lists;
    std::vector<std::pair<const ExpressionNode*, const ExpressionNode*>> parents;  // node, parent operator
    std::vector<ColumnReference> columns;  // operands of operators
    bool nested = false;        // a nested query, a subquery or a set operation
    bool literal_first = false;  // a literal as an operator's first operand
};

void walk_expression(TreeFacts* facts, ExpressionNode* node, const ExpressionNode* parent);

void walk_relation(TreeFacts* facts, RelationNode* node) {
    if (node == nullptr) return;
    if (node->kind == kRelQuery || node->kind == kRelUnion || node->kind == kRelMinus ||
        node->kind == kRelIntersect)
        facts->nested = true;
    const TreeVisitor visitor{facts,
                              [](void* c, RelationNode* child) { walk_relation(static_cast<TreeFacts*>(c), child); },
                              [](void* c, ExpressionNode* child) {
                                  // An expression hanging directly from a relation has no parent
                                  // expression, so a literal there can never pass
                                  // plain_comparison.
                                  walk_expression(static_cast<TreeFacts*>(c), child, nullptr);
                              }};
    visit_relation_children(node, visitor);
}

// The visitor passes a single context pointer, so the facts and the parent of the children travel
// together in this struct.
struct ExpressionWalk {
    TreeFacts* facts;
    ExpressionNode* parent;
};

void walk_expression(TreeFacts* facts, ExpressionNode* node, const ExpressionNode* parent) {
    if (node == nullptr) return;
    switch (node->kind) {
        case kExprLiteral:
            facts->literals.push_back(node);
            facts->parents.emplace_back(node, parent);
            break;
        case kExprColumn:
            // A column standing directly under a relation is not recorded; only one inside another
            // expression counts against the single-use test in translated.
            if (parent != nullptr) facts->columns.push_back(as<ColumnNode>(node)->column);
            break;
        case kExprValueList:
            // A list stores its values packed in one block and not as literal nodes, so slots has
            // to search it separately for copies of a value.
            facts->lists.push_back(node);
            break;
        case kExprSubquery:
            facts->nested = true;
            break;
        case kExprOperator: {
            const auto* op = as<OperatorNode>(node);
            // One such operator anywhere in the tree is enough for translated to give up patching
            // for the whole statement.
            if (op_operands(op->word) > 0 && op->operands[0] != nullptr && op->operands[0]->kind == kExprLiteral)
                facts->literal_first = true;
            break;
        }
        default:
            break;
    }
    ExpressionWalk walk{facts, node};
    const TreeVisitor visitor{&walk,
                              [](void* c, RelationNode* child) {
                                  walk_relation(static_cast<ExpressionWalk*>(c)->facts, child);
                              },
                              [](void* c, ExpressionNode* child) {
                                  auto* w = static_cast<ExpressionWalk*>(c);
                                  walk_expression(w->facts, child, w->parent);
                              }};
    visit_expression_children(node, visitor);
}

TreeFacts facts_of(const QueryHeader* query) {
    TreeFacts facts;
    if (query != nullptr) walk_relation(&facts, query->root);
    return facts;
}

// A plain comparison of a column (first) with the literal (second) of the column's type.
bool plain_comparison(const ExpressionNode* parent, const ExpressionNode* literal, ColumnReference* column) {
    if (parent == nullptr || parent->kind != kExprOperator) return false;
    const auto* op = as<OperatorNode>(parent);
    const OperatorWord w = op->word;
    const uint32_t code = op_code(w);
    if (op_class(w) != kClassCompare || op_operands(w) != 2 || (code != kCompGreater && code != kCompLess && code != kCompEqual))
        return false;
    // Rebuilding the word from its class, code, operand count and negation and comparing the two
    // rejects a comparison that carries anything else in its word.
    if (w != make_operator(kClassCompare, code, 2, op_negated(w))) return false;
    const ExpressionNode* first = op->operands[0];
    // A column compared with 5 passes only with the column as first operand and 5 as second, both
    // of the same type; 5 on the left does not.
    if (op->operands[1] != literal || first == nullptr || first->kind != kExprColumn || first->type != literal->type)
        return false;
    *column = as<ColumnNode>(first)->column;
    return true;
}

const translate::HostInputWatch* g_previous_input_watch = nullptr;

}  // namespace

StatementCacheMode statement_cache_mode() {
    if (!g_mode_read) {
        g_mode_read = true;
        // Values other than off and verify leave the default, kOn.
        if (const char* v = std::getenv("QX_STATEMENT_CACHE")) {
            if (std::strcmp(v, "off") == 0) g_mode = StatementCacheMode::kOff;
            if (std::strcmp(v, "verify") == 0) {
                g_mode = StatementCacheMode::kVerify;
                // Only verify mode chosen through the environment aborts on a mismatch;
                // set_statement_cache_mode clears this, and mismatches are then just counted.
                g_abort_on_mismatch = true;
            }
        }
    }
    return g_mode;
}

void set_statement_cache_mode(StatementCacheMode mode) {
    g_mode_read = true;
    g_mode = mode;
    g_abort_on_mismatch = false;
}

StatementCacheCounts statement_cache_counts() { return g_counts; }
void reset_statement_cache_counts() { g_counts = {}; }

size_t statement_cache_entries(const ClientSession* session) {
    return session != nullptr && session->statements != nullptr ? session->statements->entries.size() : 0;
}
size_t statement_cache_bytes(const ClientSession* session) {
    return session != nullptr && session->statements != nullptr ? session->statements->bytes : 0;
}

void free_statement_cache(StatementCache* cache) { delete cache; }

// A miss (or a hit being verified) in progress: what the uncached way reads and makes.
struct SelectCacheScope::Fill {
    DalProcess* process = nullptr;
    ClientSession* session = nullptr;
    std::vector<uint8_t> tokens;
    const uint8_t* tokens_at = nullptr;
    uint64_t hash = 0;
    SessionState state;
    std::vector<CachedInput> frame;     // the embedded values before the translation
    std::vector<CachedInput> reads;     // variables, in the order they were looked up
    std::vector<std::pair<const ExpressionNode*, int32_t>> made;  // literal, input (embedded i, or -1 - read)
    std::vector<std::pair<const ExpressionNode*, int32_t>> candidates;  // rule 2 in the translated tree
    // Once set it stays set, and the statement is executed but not kept. translated marks the end
    // of the input phase, while shaped says that the entry is complete except for its image.
    bool bad = false;
    bool translated = false;
    bool shaped = false;
    std::unique_ptr<CachedSelect> entry;
    std::vector<uint8_t> expected;  // verify mode: the image the entry gave
    bool verifying = false;
    translate::HostInputWatch input_watch{};
    OptimisedImageWatch image_watch{};

    void image(const TreeStatement* statement, const uint8_t* bytes, uint32_t client_id);
    void slots(const TreeStatement* statement, uint32_t client_id);
};

namespace {

void on_variable(void* context, const char* name, const Literal* value) {
    auto* f = static_cast<SelectCacheScope::Fill*>(context);
    // Input read under another process, or after translated was called, cannot be tied to this
    // entry, so the statement is given up for caching.
    if (current.process != f->process || f->translated) {
        f->bad = true;
        return;
    }
    CachedInput in{};
    in.embedded = -1;
    in.name = name;
    in.found = value != nullptr ? 1 : 0;
    if (value != nullptr) {
        if (!keyable(value)) f->bad = true;
        else snapshot(value, &in);
    }
    f->reads.push_back(std::move(in));
}

void on_literal(void* context, ExpressionNode* node, int embedded_index) {
    auto* f = static_cast<SelectCacheScope::Fill*>(context);
    if (current.process != f->process || f->translated || (embedded_index < 0 && f->reads.empty())) {
        f->bad = true;
        return;
    }
    // The variable was pushed to reads just before, so the negated count equals -1 minus its
    // index: the third read, index 2, gives -3.
    const int32_t input = embedded_index >= 0 ? embedded_index : -static_cast<int32_t>(f->reads.size());
    f->made.emplace_back(node, input);
}

// A host literal given back: its address may come again as another node, so it is
// patched nowhere.
void on_freed(void* context, const void* node) {
    auto* f = static_cast<SelectCacheScope::Fill*>(context);
    // The pairs are emptied, not erased; the loops in translated and slots skip null nodes.
    for (auto& [made, input] : f->made)
        if (made == node) made = nullptr;
    for (auto& [candidate, input] : f->candidates)
        if (candidate == node) candidate = nullptr;
}

void on_image(void* context, const TreeStatement* statement, const uint8_t* image, uint32_t client_id) {
    static_cast<SelectCacheScope::Fill*>(context)->image(statement, image, client_id);
}

}  // namespace

// Returns null if a watch is already installed, so scopes do not nest: a SELECT run while another
// is being recorded goes the uncached way and cannot mix its inputs into the outer one's.
ClientSession* keeping_session(StatementCacheMode mode) {
    DalProcess* p = current.process;
    if (mode == StatementCacheMode::kOff || optimised_statement_watch != nullptr || translate::host_input_watch != nullptr ||
        optimised_image_watch != nullptr || p == nullptr || current.token == nullptr)
        return nullptr;
    return client_session(p);
}

// Leaves size and hash at 0, so that known_tokens can supply them before the list has to be
// walked.
bool kept_statement_place(KeptStatementKey* key) {
    key->mode = statement_cache_mode();
    key->session = keeping_session(key->mode);
    if (key->session == nullptr) return false;
    key->tokens = current.token;
    key->size = 0;
    key->hash = 0;
    return true;
}

bool kept_statement_key(KeptStatementKey* key) {
    if (!kept_statement_place(key)) return false;
    measure_tokens(key);
    return true;
}

SelectCacheScope::SelectCacheScope() {
    KeptStatementKey key;
    if (!kept_statement_place(&key)) return;
    DalProcess* p = current.process;
    if (key.session->statements == nullptr) key.session->statements = new StatementCache;
    StatementCache* cache = key.session->statements;
    if (!known_tokens(cache, &key)) measure_tokens(&key);
    CachedSelect* hit = find_entry(cache, p, key.tokens, key.size, key.hash);
    if (hit != nullptr && serve_kept(cache, hit, key.mode, &g_counts.hits)) {
        // Set before sending and regardless of its outcome. A failed send has raised its error,
        // and q_select_stat must not run the statement a second time.
        answered_ = true;
        send_from_entry(*hit);
        return;
    }
    auto fill = std::make_unique<Fill>();
    fill->process = p;
    fill->session = key.session;
    fill->tokens.assign(key.tokens, key.tokens + key.size);
    fill->tokens_at = key.tokens;
    fill->hash = key.hash;
    read_state(p, &fill->state);
    // How many embedded values the translation will consume is not known yet, so all of them are
    // recorded up to the first missing index; translated keeps only the consumed ones.
    for (uint32_t i = 0;; ++i) {
        const Literal* v = vm::get_local_value(i, 1);
        if (v == nullptr) break;
        CachedInput in{};
        in.embedded = static_cast<int32_t>(i);
        if (keyable(v)) snapshot(v, &in);
        else in.type = 0xFFFFFFFFu;  // a value that cannot key: refused if it is read
        fill->frame.push_back(std::move(in));
    }
    if (hit != nullptr) {
        // No Cursor exists at this point, so the limit comes straight from $maxrows: 100 gives
        // 100, while NULL, 0 or a negative value leaves kNoRowLimit.
        uint32_t limit = kNoRowLimit;
        int32_t rows = 0;
        if (system_integer(p->system.maxrows, &rows) && rows > 0) limit = static_cast<uint32_t>(rows);
        uint8_t* image = build_image(*hit, determine_result_size(kStmtSelect, hit->row_length), limit);
        // No watch has been installed yet and fill still owns its data, so the statement simply
        // runs uncached.
        if (image == nullptr) return;
        // Copies only the image's own length, as the buffer may be longer.
        fill->expected.assign(image, image + hit->image.size());
        free_memory(image);
        fill->verifying = true;
    }
    fill->input_watch = translate::HostInputWatch{on_variable, on_literal, on_freed, fill.get()};
    fill->image_watch = OptimisedImageWatch{on_image, fill.get()};
    g_previous_input_watch = translate::host_input_watch;
    translate::host_input_watch = &fill->input_watch;
    optimised_image_watch = &fill->image_watch;
    // From here fill_ owns the object and the destructor deletes it. The watches point into it, so
    // they must be gone before it is.
    fill_ = fill.release();
}

SelectCacheScope::~SelectCacheScope() {
    if (fill_ == nullptr) return;
    // The image watch can be set to null outright, because keeping_session lets a scope start only
    // when none was installed.
    translate::host_input_watch = g_previous_input_watch;
    optimised_image_watch = nullptr;
    delete fill_;
}

void SelectCacheScope::translated(const SelectParts& parts, uint32_t answer_size) {
    Fill* f = fill_;
    // While a hit is being verified the entry already exists, so nothing new is built.
    if (f == nullptr || f->verifying) return;
    f->translated = true;  // reads and literals after this are not the translation's
    const QuerySupport* support = parts.query != nullptr ? parts.query->support : nullptr;
    // An update descriptor rules the entry out, since send_from_entry opens its Cursor without
    // one.
    if (f->bad || parts.update != nullptr || parts.alias == nullptr || support == nullptr ||
        current.process != f->process)
        return;
    const int32_t consumed = f->process->embedded_index;
    if (consumed < 0 || static_cast<size_t>(consumed) > f->frame.size()) return;
    auto e = std::make_unique<CachedSelect>();
    e->hash = f->hash;
    e->tokens = f->tokens;
    e->seen_at = f->tokens_at;
    e->stamp = f->state.stamp;
    e->distinct = f->state.distinct;
    e->aliases = f->state.aliases;
    e->default_id = f->state.default_id;
    for (int32_t i = 0; i < consumed; ++i) {
        // The mark left by the constructor: a value that cannot key matters only if the
        // translation consumed it.
        if (f->frame[static_cast<size_t>(i)].type == 0xFFFFFFFFu) return;
        e->inputs.push_back(f->frame[static_cast<size_t>(i)]);
    }
    // Embedded values first, then the variables in reading order; the index computed for each
    // literal below depends on this layout.
    for (const CachedInput& in : f->reads) e->inputs.push_back(in);
    e->alias = parts.alias;
    e->client_id = parts.alias->client_id;
    // The alias must belong to the state recorded before the translation; one that joined the list
    // since then would make the entry disagree with its own key.
    if (std::find(e->aliases.begin(), e->aliases.end(), e->client_id) == e->aliases.end()) return;
    if (!get_database_conv_table(e->client_id, &e->conversion)) return;
    e->cursor_kind = parts.cursor_kind;
    std::memcpy(e->cursor_name, parts.cursor_name, sizeof e->cursor_name);
    e->row_length = support->row_length;
    e->item_count = support->item_count;
    e->hidden_count = support->hidden_count;
    // Copied, because send_select gives the original block to the Cursor.
    if (support->descriptors != nullptr)
        e->descriptors.assign(support->descriptors, support->descriptors + support->item_count);
    // A hit recomputes the answer size from the row length with the same function, so an entry is
    // made only where both agree.
    if (answer_size != determine_result_size(kStmtSelect, support->row_length)) return;
    // Rule 2's shape of the translated tree: each literal made of a patchable value,
    // compared with a column read nowhere else.
    const TreeFacts facts = facts_of(parts.query);
    if (!facts.nested && !facts.literal_first) {
        for (const auto& [node, input] : f->made) {
            if (node == nullptr) continue;
            const auto same_node = [&](const std::pair<const ExpressionNode*, int32_t>& m) { return m.first == node; };
            // A node made from more than one input cannot be tied to a single value, so it is not
            // patched.
            if (std::count_if(f->made.begin(), f->made.end(), same_node) != 1) continue;
            // With 4 consumed embedded values, input 2 is inputs[2], while -3, the third variable
            // read, becomes 4 + 3 - 1 and so inputs[6].
            const size_t at = input >= 0 ? static_cast<size_t>(input) : static_cast<size_t>(consumed) + static_cast<size_t>(-input - 1);
            if (at >= e->inputs.size()) continue;
            const CachedInput& in = e->inputs[at];
            // A literal whose type differs from its input's was converted on the way, so the
            // input's bytes could not simply be written in its place.
            if (in.null_flag != 0 || !patchable_type(in.type) || node->type != in.type) continue;
            if (std::count(facts.literals.begin(), facts.literals.end(), node) != 1) continue;
            const ExpressionNode* parent = nullptr;
            for (const auto& [n, p] : facts.parents)
                if (n == node) parent = p;
            ColumnReference column{};
            if (!plain_comparison(parent, node, &column)) continue;
            const auto same = [&](const ColumnReference& c) { return c.relation == column.relation && c.column == column.column; };
            // With two comparisons on one column, as in a > 5 and a < 9, the plan could depend on
            // how the values relate, so neither is patched.
            if (std::count_if(facts.columns.begin(), facts.columns.end(), same) != 1) continue;
            f->candidates.emplace_back(node, static_cast<int32_t>(at));
        }
    }
    f->entry = std::move(e);
    f->shaped = true;
}

void SelectCacheScope::Fill::image(const TreeStatement* statement, const uint8_t* bytes, uint32_t client_id) {
    const uint32_t length = load_le32(bytes + header::kLength);
    if (verifying) {
        ++g_counts.verified;
        // The lengths are compared first, so the memcmp stays within the expected image.
        if (length != expected.size() || std::memcmp(bytes, expected.data(), length) != 0) {
            ++g_counts.mismatches;
            if (g_abort_on_mismatch) {
                std::fprintf(stderr, "statement cache: the cached image differs from the uncached one\n");
                std::abort();
            }
        }
        verifying = false;  // one image per statement
        return;
    }
    // A second image for the same statement, or one arriving before translated has finished, makes
    // the statement uncacheable.
    if (!shaped || entry == nullptr || bad || !entry->image.empty() || current.process != process) {
        bad = true;
        return;
    }
    if (length < header::kHeaderSize || length > kStatementCacheImageMax || bytes[header::kStatementCode] != kStmtSelect ||
        client_id != entry->client_id) {
        bad = true;
        return;
    }
    entry->image.assign(bytes, bytes + length);
    // Has to run now, while the optimised tree is at hand: it changes the literals in that tree
    // and prepares it again.
    slots(statement, client_id);
}

// Rule 2 in the optimised tree and its image: each candidate's node is still there
// with its value, its bytes stand once in the image, and they alone change with it.
void SelectCacheScope::Fill::slots(const TreeStatement* statement, uint32_t client_id) {
    if (candidates.empty()) return;
    const TreeFacts facts = facts_of(statement->query);
    const std::vector<uint8_t>& image = entry->image;
    for (const auto& [node, at] : candidates) {
        if (node == nullptr) continue;
        CachedInput& in = entry->inputs[static_cast<size_t>(at)];
        // The optimiser may have dropped or duplicated the node. It is looked up by address before
        // its contents are read.
        if (std::count(facts.literals.begin(), facts.literals.end(), node) != 1) continue;
        auto* literal = const_cast<LiteralNode*>(as<LiteralNode>(node));
        const size_t n = in.bytes.size();
        if (literal->header.type != in.type || literal->null_flag != 0 ||
            std::memcmp(literal->value, in.bytes.data(), n) != 0)
            continue;
        // No other literal or list of the tree holds the value (a copy would not
        // change with the node).
        bool copied = false;
        // An equal value elsewhere may be a copy the optimiser made. It would keep the old value
        // after a patch, so the input is left to be compared in full.
        for (const ExpressionNode* other : facts.literals)
            copied = copied || (other != node && other->type == in.type && as<LiteralNode>(other)->null_flag == 0 &&
                                std::memcmp(as<LiteralNode>(other)->value, in.bytes.data(), n) == 0);
        for (const ExpressionNode* list : facts.lists) {
            const auto* values = as<ValueListNode>(list);
            if (type_length(list->type) != n) continue;
            for (uint32_t i = 0; i < values->count && !copied; ++i)
                copied = std::memcmp(values->values + size_t{i} * n, in.bytes.data(), n) == 0;
        }
        if (copied) continue;
        // Flips every byte of the value, so each is sure to differ: the two bytes 05 00 become A0
        // A5. The same loop after preparing restores them, and it must run before any way out of
        // this iteration.
        for (size_t i = 0; i < n; ++i) literal->value[i] ^= 0xA5;
        const StatementTree tree = statement_tree_of(statement);
        uint8_t* other = nullptr;
        const ResultCode rc = client::prepare_statement(&tree, client_id, &other);
        for (size_t i = 0; i < n; ++i) literal->value[i] ^= 0xA5;
        if (rc != 0 || other == nullptr) {
            free_memory(other);
            continue;
        }
        // The node's bytes stand at one place of the image and nothing else changes.
        bool only_there = load_le32(other + header::kLength) == image.size();
        size_t offset = 0;
        size_t changed = 0;
        for (size_t i = 0; only_there && i < image.size(); ++i) {
            if (other[i] == image[i]) continue;
            if (changed == 0) offset = i;
            // The first difference sets the offset and the rest must follow without a gap. For a
            // two-byte value first differing at 80, the next must be at 81; one at 90 fails
            // because 82 was due.
            only_there = i == offset + changed && other[i] == static_cast<uint8_t>(image[i] ^ 0xA5) &&
                         image[i] == in.bytes[changed];
            ++changed;
        }
        free_memory(other);
        // Fewer changed bytes than the value has, or an offset inside the fixed record, means the
        // value cannot be patched.
        if (!only_there || changed != n || offset < tree_record::kSelectSize) continue;
        in.patched = 1;
        in.offset = static_cast<uint32_t>(offset);
    }
}

void SelectCacheScope::sent() {
    Fill* f = fill_;
    // Without an image there is nothing to replay, so the statement is not kept.
    if (f == nullptr || f->bad || !f->shaped || f->entry == nullptr || f->entry->image.empty()) return;
    // If the definitions changed while the statement was translated and sent, the image may rest
    // on old ones, and the entry would carry a stamp that no longer fits it.
    if (current.process != f->process || dictionary_definition_stamp() != f->state.stamp) return;
    std::unique_ptr<CachedSelect> e = std::move(f->entry);
    for (CachedInput& in : e->inputs)
        if (in.patched != 0) in.bytes.assign(in.bytes.size(), 0);  // only the size counts now
    e->size = sizeof(CachedSelect) + e->tokens.size() + e->image.size() +
              e->descriptors.size() * sizeof(ColumnDescriptor) + e->aliases.size() * 4;
    for (const CachedInput& in : e->inputs) e->size += sizeof(CachedInput) + in.name.size() + in.bytes.size();
    if (e->size > kStatementCacheBytes) return;
    // The session is looked up again before its pointer is followed, since it may have been closed
    // or replaced while the statement was being sent.
    if (client::find_client_session(f->process) != f->session) return;
    StatementCache* cache = f->session->statements;
    if (cache == nullptr) return;
    // Must come before the entry is counted and added, otherwise the new entry could itself be
    // chosen for removal.
    make_room(cache, *e);
    e->last_use = ++cache->clock;
    cache->bytes += e->size;
    ++g_counts.fills;
    if (std::any_of(e->inputs.begin(), e->inputs.end(), [](const CachedInput& in) { return in.patched != 0; }))
        ++g_counts.patched;
    cache->entries.push_back(std::move(e));
}

}  // namespace client
}  // namespace qx
