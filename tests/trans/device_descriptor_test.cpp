/*
 * Checks the byte image of a device descriptor and the rules for comparing descriptors. The first
 * test builds a descriptor, copies its bytes into a vector, reads the fields at their offsets,
 * then passes the image and damaged copies of it back through load_dev_desc_blk. The second
 * compares descriptors that differ in path spelling and access string, then finds the longest path
 * accepted.
 */
#include "trans/devices/device_descriptor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "common/memory/server_memory.h"

namespace qx {
namespace {

// The length comes from the descriptor itself, so the copy includes the path and access strings
// stored behind the 88 fixed bytes.
std::vector<uint8_t> image_of(const DeviceDescriptor* d) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(d);
    return std::vector<uint8_t>(bytes, bytes + dev_desc_blk_size(d));
}

TEST(DeviceDescriptors, byte_image_layout_and_validated_reading) {
    ResultCode code = -1;
    DeviceDescriptor* d = alloc_dev_desc_blk("a-very-long-device-name-that-is-cut", 1, 0x70000005,
                                             10, 20, 30, "secret", "/data/db", &code);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(code, 0);
    std::vector<uint8_t> image = image_of(d);
    // 88 + roundup4(8 + 2) + roundup4(6 + 1)
    ASSERT_EQ(image.size(), 88u + 12 + 8);
    EXPECT_EQ(load_le16(&image[0]), image.size());
    EXPECT_EQ(load_le16(&image[2]), 1);
    // The name field takes bytes 4-35: 31 characters are kept and byte 35 stays NUL, so "-cut" is
    // dropped.
    EXPECT_STREQ(reinterpret_cast<char*>(&image[4]), "a-very-long-device-name-that-is");
    EXPECT_EQ(image[35], 0);
    EXPECT_EQ(load_le32(&image[36]), 0x70000005u);
    EXPECT_EQ(load_le32(&image[40]), 10u);
    EXPECT_EQ(load_le32(&image[48]), 30u);
    EXPECT_EQ(load_le16(&image[52]), 12);  // roundup4("/data/db/" + NUL)
    EXPECT_EQ(load_le16(&image[54]), 0);
    for (int i = 56; i < 88; ++i) {
        EXPECT_EQ(image[i], 0) << i;
    }
    // The path gains a slash and takes 10 bytes with its NUL, padded to 12; the access string
    // follows at 88 + 12 = 100 and takes 7, padded to 8.
    EXPECT_EQ(std::memcmp(&image[88], "/data/db/\0\0\0secret\0\0", 20), 0);
    EXPECT_STREQ(device_path(d), "/data/db/");
    EXPECT_STREQ(device_access(d), "secret");

    DeviceDescriptor* back = load_dev_desc_blk(image.data(), image.size(), &code);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(cmp_dd(back, d), 0);
    EXPECT_EQ(device_flags(back), 5u);  // bits 28-30 cleared
    free_alloc_dev_desc_blk(back);

    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
        size_t available;
    };
    const Case cases[] = {
        {"size beyond the bytes given", 0, 0, image.size() - 1},
        {"type 0", 2, 0, image.size()},
        {"type 4", 2, 4, image.size()},
        {"name without NUL", 35, 'x', image.size()},
        {"path offset", 54, 4, image.size()},
        {"path without slash", 96, 'x', image.size()},
        {"empty path", 88, 0, image.size()},
        {"access outside", 52, 200, image.size()},
        {"access without NUL", 106, 'x', image.size()},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = image;
        bad[c.at] = c.value;
        // "secret" ends at byte 105, and bytes 106 and 107 are its NUL and one byte of padding.
        // Both must be overwritten, or the padding would still end the string.
        if (c.at == 106) {
            bad[107] = 'x';
        }
        code = 0;
        EXPECT_EQ(load_dev_desc_blk(bad.data(), c.available, &code), nullptr) << c.what;
        EXPECT_EQ(code, EINVAL) << c.what;
    }
    free_alloc_dev_desc_blk(d);
}

TEST(DeviceDescriptors, paths_compare_without_trailing_slash_and_limit_length) {
    DeviceDescriptor* a = alloc_dev_desc_blk("a", 1, 0, 0, 0, 0, nullptr, "/x/Y/");
    DeviceDescriptor* b = alloc_dev_desc_blk("b", 1, 0, 0, 0, 0, "", "/x/y");
    DeviceDescriptor* c = alloc_dev_desc_blk("c", 1, 0, 0, 0, 0, "key", "/x/y");
    EXPECT_EQ(cmp_dd(a, b), 0);
    EXPECT_NE(cmp_dd(b, c), 0);
    // "/x/Y/" with its NUL takes 6 bytes, rounded up to 8; the null access string is stored as a
    // lone NUL, rounded up to 4.
    EXPECT_EQ(dev_desc_blk_size(a), 88u + 8 + 4);
    ResultCode code = 0;
    // With the added slash and the NUL, 1022 characters fill 1024 bytes exactly; one more is
    // refused.
    std::string longest(1022, 'p');
    DeviceDescriptor* fits = alloc_dev_desc_blk("d", 1, 0, 0, 0, 0, "", longest.c_str(), &code);
    EXPECT_NE(fits, nullptr);
    longest += "q";
    EXPECT_EQ(alloc_dev_desc_blk("d", 1, 0, 0, 0, 0, "", longest.c_str(), &code), nullptr);
    EXPECT_EQ(code, ENAMETOOLONG);
    for (DeviceDescriptor* d : {a, b, c, fits}) {
        free_alloc_dev_desc_blk(d);
    }
}

}  // namespace
}  // namespace qx
