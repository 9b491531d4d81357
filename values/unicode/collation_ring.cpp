// The ring of loaded collations and the allocation of one loaded collation.
#include <cstring>

#include "common/memory/server_memory.h"
#include "values/unicode/collation.h"
#include "values/unicode/collation_internal.h"

namespace qx {

// Entry point of a circular, doubly linked ring; null when no collation is loaded.
UniCollation* uni_collation_root = nullptr;

// Compares addresses only and reads nothing through the argument, so a pointer to a collation
// already freed is simply not found. A member must also carry the mark, its own address in
// header.collation, which Uni_OpenSequence sets.
UniCollation* uni_find_collation(const UniCollation* pointer) {
    if (pointer == nullptr || uni_collation_root == nullptr) return nullptr;
    UniCollation* c = uni_collation_root;
    do {
        if (c == pointer) return c->header.collation == c ? c : nullptr;
        c = c->next;
    } while (c != uni_collation_root);
    return nullptr;
}

// Sequences over the same files share one collation but may differ in options, so the options are
// copied into the shared header before use. They stay in force until the next call for that
// collation, whichever sequence makes it. Null means the sequence is not open.
UniCollation* Uni_SetSequence(CollationSequence* sequence) {
    if (sequence == nullptr) return nullptr;
    // Invariant 1: the pointer is only compared until the ring vouches for it.
    UniCollation* collation = uni_find_collation(sequence->collation);
    if (collation == nullptr) return nullptr;
    collation->header.normalization = sequence->normalization;
    collation->header.variables = sequence->variables;
    collation->header.backwards = sequence->backwards;
    collation->header.secondary = sequence->secondary;
    collation->header.tertiary = sequence->tertiary;
    return collation;
}

// The new member goes between the root's predecessor and the root, then becomes the root.
void uni_ring_insert(UniCollation* collation) {
    if (uni_collation_root == nullptr) {
        collation->next = collation;
        collation->previous = collation;
    } else {
        collation->next = uni_collation_root;
        collation->previous = uni_collation_root->previous;
        // The old predecessor is reached through the root's previous link, so this must come
        // before that link is overwritten.
        uni_collation_root->previous->next = collation;
        uni_collation_root->previous = collation;
    }
    uni_collation_root = collation;
}

// The collation must be in the ring, since its links are followed unchecked. It is unlinked but
// not freed.
void uni_ring_remove(UniCollation* collation) {
    if (collation->next == collation) {
        uni_collation_root = nullptr;
    } else {
        collation->previous->next = collation->next;
        collation->next->previous = collation->previous;
        // The root must not keep pointing at the member that leaves.
        if (uni_collation_root == collation) uni_collation_root = collation->previous;
    }
    collation->next = collation->previous = nullptr;
}

UniCollation* uni_new_collation(const CollationSequence* sequence) {
    // Zeroed memory lets uni_free_collation run on a half-built collation.
    auto* c = static_cast<UniCollation*>(sql_calloc(1, sizeof(UniCollation)));
    if (c == nullptr) return nullptr;
    std::memcpy(&c->header, sequence, sizeof(CollationSequence));
    // The copied header brings the caller's pointer along; it is cleared so that the collation
    // stays unmarked until loading has succeeded.
    c->header.collation = nullptr;
    // The chain stops at the first failed allocation, and the members after it stay zero.
    bool ok =
        new_IntStack(&c->expansions, 3600) &&
        new_Hashtable(&c->contractions, kNoContraction, 211) &&
        new_StringBuffer(&c->compared[0], 100) && new_StringBuffer(&c->compared[1], 100) &&
        new_StringBuffer(&c->text, 200) && new_StringBuffer(&c->secondary_weights, 100) &&
        new_StringBuffer(&c->tertiary_weights, 100) &&
        new_StringBuffer(&c->quaternary_weights, 100) && new_StringBuffer(&c->reference_key, 300) &&
        new_StringBuffer(&c->current_key, 300) && uni_new_char_data(&c->chars);
    if (!ok) {
        uni_free_collation(c);
        return nullptr;
    }
    return c;
}

// Also takes a partly built collation. It does not touch the ring, so a member must go through
// uni_ring_remove first.
void uni_free_collation(UniCollation* c) {
    if (c == nullptr) return;
    for (uint32_t*& page : c->pages) {
        sql_free(page);
        page = nullptr;
    }
    free_IntStack(&c->expansions);
    // The entries are null when the allocation chain stopped before this table.
    if (c->contractions.entries != nullptr) free_Hashtable(&c->contractions);
    free_StringBuffer(&c->compared[0]);
    free_StringBuffer(&c->compared[1]);
    free_StringBuffer(&c->text);
    free_StringBuffer(&c->secondary_weights);
    free_StringBuffer(&c->tertiary_weights);
    free_StringBuffer(&c->quaternary_weights);
    free_StringBuffer(&c->reference_key);
    free_StringBuffer(&c->current_key);
    uni_free_char_data(&c->chars);
    if (c->stop_words != nullptr) uni_close_stop_words(&c->stop_words);
    c->stop_words = nullptr;
    // The mark is withdrawn before the memory is given back.
    c->header.collation = nullptr;
    sql_free(c);
}

}  // namespace qx
