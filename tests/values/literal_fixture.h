// Literal tests: a recording error raiser, counting object services, an in-memory
// client blob store, and a check that every literal made by a test was freed (the
// small-object allocator hides its objects from LeakSanitizer).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "common/base/byte_order.h"
#include "common/memory/small_objects.h"
#include "tests/values/value_engine_fixture.h"
#include "values/blob_services.h"
#include "values/dal_services.h"
#include "values/literal.h"

namespace qx::test {

// Keeps what was raised, in order, so that tests can check both the codes and how many there were.
// The secondary code stays 0 for errors that arrive through the plain raiser.
struct RaisedError {
    int16_t code;
    int16_t secondary;
    int error_class;
};

struct FakeBlob {
    std::vector<uint8_t> bytes;
    // The creator's own reference; a new blob is erased after one release unless it was referenced
    // again.
    int references = 1;
};

class LiteralTest : public ValueEngineTest {
  protected:
    // The service tables hold plain function pointers, so their lambdas can't capture the fixture.
    // The state they share with the tests is therefore static and has to be cleared for each test.
    static inline std::vector<RaisedError> raised;
    static inline std::map<DalObject*, int> object_references;
    static inline std::map<int32_t, FakeBlob> blobs;
    static inline int32_t next_blob = 1;
    // While nonzero, store writes return this code and leave the bytes alone.
    static inline int16_t write_failure = 0;

    // Small objects live before the test: what earlier tests of the same program left
    // in process-wide records is not this test's.
    int64_t live_before_ = 0;

    void SetUp() override {
        ValueEngineTest::SetUp();
        live_before_ = live_small_objects();
        raised.clear();
        object_references.clear();
        blobs.clear();
        next_blob = 1;
        write_failure = 0;
        static const DalErrorReportingServices raisers{
            [](int32_t code) {
                // Answers 1 for a negative code and 0 for a positive one, so -12124 counts as an
                // error and 12106 as a warning.
                raised.push_back({static_cast<int16_t>(code), 0, 1});
                return code < 0 ? 1 : 0;
            },
            [](int32_t value, int error_class) {
                // The value packs a primary and a secondary code, which are split here for the
                // record.
                raised.push_back({result_primary(value), result_secondary(value), error_class});
                return 1;
            }};
        register_dal_error_reporting(raisers);
        // A missing map entry starts at 0, so a balanced test ends at 0 and one release too many
        // shows as a negative count. Types are counted by their class, and just when the
        // declaration is for a class. The last service stays null, which leaves re-typing of
        // objects unavailable.
        static const DalObjectModelServices objects{[](DalObject* o) { ++object_references[o]; },
                                                    [](DalObject* o) { --object_references[o]; },
                                                    [](DeclaredType* t) {
                                                        if (t->kind == kDeclaredClass)
                                                            ++object_references[t->class_object];
                                                    },
                                                    [](DeclaredType* t) {
                                                        if (t->kind == kDeclaredClass)
                                                            --object_references[t->class_object];
                                                    },
                                                    nullptr};
        register_dal_object_model(objects);
        static const ClientBlobStoreServices store{
            [](int16_t* error) -> int32_t {
                *error = 0;
                // Ids run from 1 in order of creation, so a test may name its first blob as 1.
                blobs[next_blob] = FakeBlob{};
                return next_blob++;
            },
            [](int32_t blob, uint32_t offset, uint32_t length, const void* bytes) -> int16_t {
                if (write_failure != 0) return write_failure;
                // Looking the blob up with at makes an unknown id throw instead of quietly
                // creating an entry.
                auto& b = blobs.at(blob).bytes;
                // Grows the blob to reach the end of the write: 3 bytes at offset 4 need size 7,
                // and a gap before the offset is filled with zeros.
                if (b.size() < offset + length) b.resize(offset + length);
                std::memcpy(b.data() + offset, bytes, length);
                return 0;
            },
            [](int32_t blob) -> void* {
                ++blobs.at(blob).references;
                // The address stays valid while the blob lives, because a map doesn't move its
                // entries.
                return &blobs.at(blob);
            },
            [](int32_t blob) {
                if (--blobs.at(blob).references == 0) blobs.erase(blob);
            },
            [](int kind, const void* reference, uint32_t offset, uint32_t length) -> Literal* {
                // The client id is read from the reference itself, big-endian at byte 24, where
                // blob_literal puts it.
                const auto& b = blobs.at(
                    static_cast<int32_t>(load_be32(static_cast<const uint8_t*>(reference) + 24)));
                // The smallest of the requested length, the limit of a two-byte count and the
                // bytes left: a 70000-byte blob read from offset 0 yields 65535.
                const uint32_t n = std::min<uint32_t>(
                    {length, 65535, static_cast<uint32_t>(b.bytes.size()) - offset});
                return make_var_literal(kind == 1 ? kTypeVarbin : kTypeVarchar,
                                        b.bytes.data() + offset, static_cast<int32_t>(n));
            },
            nullptr,
            [](int32_t blob, uint32_t offset, uint32_t length, void* buffer) -> int32_t {
                const auto& b = blobs.at(blob).bytes;
                auto* out = static_cast<uint8_t*>(buffer);
                for (uint32_t i = 0; i < length; ++i) {
                    out[i] = offset + i < b.size() ? b[offset + i] : 0;  // zeros past the end
                }
                return 0;
            }};
        register_client_blob_store(store);
    }

    // Counts before the base class tears down. The comparison is with the number at SetUp, so a
    // literal that a test forgets to free fails that test.
    void TearDown() override {
        EXPECT_EQ(live_small_objects(), live_before_) << "literals left unfreed";
        ValueEngineTest::TearDown();
    }

    static int64_t live_small_objects() {
        int64_t live = 0;
        for (const SmallClass& c : small_objects.classes) {
            const SmallBlock* b = c.ring;
            if (b == nullptr) continue;
            // The blocks form a ring that leads back to c.ring, so the body must run once before
            // the end condition is tested.
            do {
                live += b->live;
                b = b->next;
            } while (b != c.ring);
        }
        return live;
    }

    // A client blob of the store holding the bytes, and a literal referring to it.
    static Literal* blob_literal(const std::vector<uint8_t>& bytes, bool binary) {
        int16_t error = 0;
        const int32_t id = CLNewBlob(&error);
        blobs[id].bytes = bytes;
        Literal* literal = make_blob_literal(binary, 1);
        uint8_t* ref = literal_value(literal);
        // make_blob_literal has already written the leading 62; what is added is the client kind
        // 1, the byte length and the id.
        store_be16(ref + 2, 1);
        store_be32(ref + 4, static_cast<uint32_t>(bytes.size()));
        store_be32(ref + 24, static_cast<uint32_t>(id));
        return literal;
    }

  private:
    // What SetUp registers, put back as it was when the test ends.
    ScopedDalErrorReporting raisers_;
    ScopedDalObjectModel objects_;
    ScopedClientBlobStore store_;
};

}  // namespace qx::test
