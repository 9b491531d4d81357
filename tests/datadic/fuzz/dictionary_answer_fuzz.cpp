// Feeds arbitrary bytes, as a received OPEN DATABASE answer, to the installer, in our
// byte order and in the other one (reversed_byte_order.h). An accepted answer
// is read through both orders and every lookup, composed again and installed again,
// which must succeed with the same orders. The installer gets exactly the bytes
// received, so the sanitizer sees any read past them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "datadic/memory/dictionary_answer.h"
#include "datadic/memory/dictionary_orders.h"
#include "tests/datadic/memory/reversed_byte_order.h"

using namespace qx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static test::ReversedByteOrder reversed;
    std::vector<uint8_t> received(data, data + size);
    for (int round = 0; round < 4; ++round) {
        int format = 1 + round / 2;
        InstallKind kind = round % 2 == 0 ? InstallKind::DataServer : InstallKind::Remote;
        MemoryDictionary d;
        std::vector<uint8_t> privileges;
        if (install_memory_dictionary(received.data(), received.size(), format, kind, &d,
                                      &privileges) != kOk) {
            if (d.block != nullptr) std::abort();
            continue;
        }
        for (uint32_t i = 0; i < dic_count(&d); ++i) {
            DicAddress object = id_order(&d)[i];
            uint32_t word = obj_word(&d, object);
            if (find_obj_by_ID(&d, dic::word_kind(word), dic::word_id(word)) != object) {
                std::abort();
            }
            if (dic_field32(&d, object, dic::kObjName) != 0 &&
                find_obj_by_name(&d, obj_owner(&d, object), obj_name(&d, object)) != object) {
                std::abort();
            }
        }
        std::vector<uint8_t> again(get_memory_dictionary_size(&d, privileges.size()));
        if (get_memory_dictionary(&d, privileges.data(), privileges.size(), again.data(),
                                  again.size()) != kOk) {
            std::abort();
        }
        MemoryDictionary copy;
        std::vector<uint8_t> copied_privileges;
        if (install_memory_dictionary(again.data(), again.size(), 1, kind, &copy,
                                      &copied_privileges) != kOk ||
            std::memcmp(copy.orders, d.orders, 8 * size_t{dic_count(&d)}) != 0) {
            std::abort();
        }
        dic_free(&copy);
        dic_free(&d);
    }
    return 0;
}
