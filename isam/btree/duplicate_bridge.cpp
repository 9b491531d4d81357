/*
 * Forwards operations on duplicate lists and word clusters through a table of function pointers,
 * so the B-tree code can call them without linking to their implementation. All the wrappers read
 * one file-local table, which registration replaces as a whole. A wrapper tests its own pointer on
 * every call and returns kServerNotImplemented when it is null. Registration therefore has to come
 * before the first call that needs a real answer.
 */
#include "isam/btree/duplicate_bridge.h"

namespace qx {

namespace {

// Starts with null pointers from the member initialisers, so calls made before registration take
// the kServerNotImplemented branch.
DuplicateListServices registered{};

}  // namespace

// Copies the struct, so the caller's object need not outlive the call. A pointer left null in it
// disables just that one operation, and a second registration replaces the first entirely.
void register_duplicate_lists(const DuplicateListServices& services) { registered = services; }
void unregister_duplicate_lists() { registered = DuplicateListServices{}; }

ResultCode ITdnew(IsamTable* table, int32_t node_block, uint8_t* node, uint8_t* item, TypeWord key_type,
                  int32_t record) {
    return registered.ITdnew ? registered.ITdnew(table, node_block, node, item, key_type, record)
                             : kServerNotImplemented;
}
ResultCode ITddel(IsamTable* table, int32_t node_block, uint8_t* node, uint8_t* item, TypeWord key_type,
                  int32_t record) {
    return registered.ITddel ? registered.ITddel(table, node_block, node, item, key_type, record)
                             : kServerNotImplemented;
}
// Clears *found before the dispatch, so a caller reads 0 even when nothing is registered.
ResultCode ITdnext(IsamTable* table, int32_t head_block, int32_t* record, int* found) {
    *found = 0;
    return registered.ITdnext ? registered.ITdnext(table, head_block, record, found) : kServerNotImplemented;
}
ResultCode ITdprev(IsamTable* table, int32_t head_block, int32_t* record, int* found) {
    *found = 0;
    return registered.ITdprev ? registered.ITdprev(table, head_block, record, found) : kServerNotImplemented;
}
ResultCode ITClnew(IsamTable* table, int32_t node_block, uint8_t* node, uint8_t* item, TypeWord key_type,
                   int32_t record) {
    return registered.ITClnew ? registered.ITClnew(table, node_block, node, item, key_type, record)
                              : kServerNotImplemented;
}
ResultCode ITCldel(IsamTable* table, int32_t node_block, uint8_t* node, uint8_t* item, TypeWord key_type,
                   int32_t record) {
    return registered.ITCldel ? registered.ITCldel(table, node_block, node, item, key_type, record)
                              : kServerNotImplemented;
}
ResultCode ITClnext(IsamTable* table, const uint8_t* item, int32_t* record, int* found) {
    *found = 0;
    return registered.ITClnext ? registered.ITClnext(table, item, record, found) : kServerNotImplemented;
}
ResultCode ITClprev(IsamTable* table, const uint8_t* item, int32_t* record, int* found) {
    *found = 0;
    return registered.ITClprev ? registered.ITClprev(table, item, record, found) : kServerNotImplemented;
}

}  // namespace qx
