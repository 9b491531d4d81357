// Statement trees flattened for sending: small ones into the first buffer, large ones
// into a buffer of exactly their size, trees that cannot be flattened refused.
#include <gtest/gtest.h>

#include "client/requests/prepare_statement.h"
#include "common/memory/small_objects.h"
#include "tests/comms/image_fixture.h"

namespace qx::test {
namespace {

using PrepareStatement = ImageTest;

TEST_F(PrepareStatement, images_take_the_first_buffer_or_exactly_their_size) {
    // A SELECT of 5000 bytes (the flattening tests' arithmetic) and a small one.
    std::vector<ProjectSpec> specs;
    for (int16_t i = 0; i < 601; ++i) specs.push_back({{-1, i}, nullptr});
    specs.push_back({{-1, 601}, text("x", char_type(44))});
    BuiltStatement large;
    large.record = statement_record(sb::kSelect, sb::kSelectSize);
    large.query = query(project(base(0), specs));
    BuiltStatement small;
    small.record = statement_record(sb::kSelect, sb::kSelectSize);
    small.query = query(project(base(0), {{{-1, 0}, nullptr}}));
    struct Case {
        BuiltStatement* statement;
        uint32_t length;
    };
    const std::vector<uint8_t> expected_small = flatten(small);
    const Case cases[] = {{&small, static_cast<uint32_t>(expected_small.size())}, {&large, 5000}};
    for (const Case& c : cases) {
        StatementTree tree = c.statement->tree();
        uint8_t* image = nullptr;
        ASSERT_EQ(client::prepare_statement(&tree, 0, &image), 0);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(load_le32(image + sh::kLength), c.length);
        EXPECT_EQ(load_le32(image + sh::kRecordedAddress), kImageBase);
        const std::vector<uint8_t> expected = flatten(*c.statement);
        ASSERT_EQ(expected.size(), c.length);
        EXPECT_EQ(std::memcmp(image, expected.data(), c.length), 0);
        free_memory(image);
    }
    // A kind that is never flattened.
    std::vector<uint8_t> record = statement_record(58, 140);
    StatementTree tree{record.data(), record.size()};
    uint8_t* image = reinterpret_cast<uint8_t*>(1);
    EXPECT_EQ(client::prepare_statement(&tree, 0, &image), -12579);
    EXPECT_EQ(image, nullptr);
}

}  // namespace
}  // namespace qx::test
