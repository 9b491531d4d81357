// The compressed form of chosen inputs, byte for byte: where runs are found (even
// offsets, eight bytes of room, never the input's last byte), how long runs and
// literal stretches are split, and that each form expands back and fits exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/isam/compression_bytes.h"

namespace qx::test {
namespace {

// Pins the packed form of a row byte for byte: a run is a count and its byte, a literal stretch is
// a zero, a count and that many bytes, and neither covers more than 255 bytes. One table of inputs
// and forms drives both the exact comparison and the capacity sweep, so a new case is checked in
// both directions and at every short capacity. The remaining tests hand-build packed data to watch
// the expander's length and writes, or check the capacity formula alone.
Bytes literal_block(const Bytes& bytes) { return cat({{0, static_cast<uint8_t>(bytes.size())}, bytes}); }

// Values wrap after 255, so counting(300, 0) starts again at 0 in byte 256; neighbours still
// differ, which keeps the result free of runs at any length.
Bytes counting(size_t count, uint8_t first) {
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

// The form is used both ways, as the expected output of compress and as the input of expand, so it
// has to be a complete row and not just an excerpt.
struct FormCase {
    const char* what;
    Bytes input;
    Bytes form;
};

// Run lengths in the forms follow from the search moving two bytes at a time and sparing the last
// byte. Eight equal bytes leave 7 to search, rounded down to a run of 6 and two literals; nine
// leave 8, so the run is 8. In "a", eight x, "yz" the search meets the run at offset 2, where
// seven x remain: six become the run and the seventh joins "yz". Splitting is by 255: 600 is 255 +
// 255 + 90 (0x5A).
std::vector<FormCase> form_cases() {
    // Longer than one literal block can count, so its form needs two: 255 bytes and then 45.
    const Bytes no_runs = counting(300, 0);
    return {
        {"empty input", {}, {}},
        {"abc", text("abc"), {0x00, 0x03, 0x61, 0x62, 0x63}},
        {"five equal bytes", repeat(5, 'b'), literal_block(repeat(5, 'b'))},
        {"five equal bytes with room after", cat({repeat(5, 'b'), text("cde")}),
         literal_block(cat({repeat(5, 'b'), text("cde")}))},
        {"six equal bytes then two", cat({repeat(6, 'b'), text("cd")}), cat({{6, 'b'}, literal_block(text("cd"))})},
        {"six equal bytes then one (no room to search)", cat({repeat(6, 'b'), text("c")}),
         literal_block(cat({repeat(6, 'b'), text("c")}))},
        {"six equal bytes at offset 2", cat({text("ab"), repeat(6, 'x'), text("cd")}),
         cat({literal_block(text("ab")), {6, 'x'}, literal_block(text("cd"))})},
        {"a run just after a word of two bytes", cat({text("abcdef"), repeat(6, 'x'), text("yz")}),
         cat({literal_block(text("abcdef")), {6, 'x'}, literal_block(text("yz"))})},
        {"eight equal bytes", repeat(8, 'b'), {0x06, 'b', 0x00, 0x02, 'b', 'b'}},
        {"nine equal bytes", repeat(9, 'b'), {0x08, 'b', 0x00, 0x01, 'b'}},
        {"a run at an odd offset is found at the next even one", cat({text("a"), repeat(8, 'x'), text("yz")}),
         cat({literal_block(text("ax")), {6, 'x'}, literal_block(text("xyz"))})},
        {"600 equal bytes then two others", cat({repeat(600, 'b'), text("yz")}),
         {0xFF, 'b', 0xFF, 'b', 0x5A, 'b', 0x00, 0x02, 'y', 'z'}},
        {"a run of 256 ends in a pair of one", cat({repeat(256, 0), text("yz")}),
         {0xFF, 0x00, 0x01, 0x00, 0x00, 0x02, 'y', 'z'}},
        {"300 bytes without runs", no_runs,
         cat({literal_block(Bytes(no_runs.begin(), no_runs.begin() + 255)),
              literal_block(Bytes(no_runs.begin() + 255, no_runs.end()))})},
        {"a literal stretch of 256 between runs",
         cat({repeat(6, ' '), counting(256, 1), repeat(10, ' '), text("ab")}),
         cat({{6, ' '}, literal_block(counting(255, 1)), literal_block({0}), {10, ' '}, literal_block(text("ab"))})},
        {"two runs of different bytes back to back", cat({repeat(8, 'a'), repeat(8, 'b'), text("cd")}),
         cat({{8, 'a'}, {8, 'b'}, literal_block(text("cd"))})},
        {"six equal bytes at odd offsets stay literal", cat({text("a"), repeat(6, 'x'), text("bc"), repeat(6, 'y'), text("d")}),
         literal_block(cat({text("a"), repeat(6, 'x'), text("bc"), repeat(6, 'y'), text("d")}))},
    };
}

TEST(CompressionFormat, inputs_compress_to_the_documented_pairs_and_expand_back) {
    for (const FormCase& c : form_cases()) {
        SCOPED_TRACE(c.what);
        const Outcome packed = compress(c.input);
        EXPECT_EQ(packed.code, 0);
        EXPECT_EQ(packed.bytes, c.form) << "got      " << hex(packed.bytes) << "\nexpected " << hex(c.form);
        EXPECT_EQ(expanded_length(c.form), c.input.size());
        // The capacity is exactly the row's length, so success here also shows that the expander
        // needs no spare room.
        const Outcome back = expand(c.form, static_cast<uint16_t>(c.input.size()));
        EXPECT_EQ(back.code, 0);
        EXPECT_EQ(back.bytes, c.input);
    }
}

TEST(CompressionFormat, an_exact_capacity_fits_and_any_smaller_one_fails_with_a_prefix_written) {
    for (const FormCase& c : form_cases()) {
        SCOPED_TRACE(c.what);
        const uint16_t exact = static_cast<uint16_t>(c.form.size());
        const Outcome fits = compress(c.input, exact);
        EXPECT_EQ(fits.code, 0);
        EXPECT_EQ(fits.bytes, c.form);
        // Covers every capacity below the exact one, zero included; for the empty input the exact
        // size is 0 and the loop body never runs.
        for (uint16_t capacity = 0; capacity < exact; ++capacity) {
            const Outcome short_of = compress(c.input, capacity);
            EXPECT_EQ(short_of.code, kDecompressedRowTooLarge) << "capacity " << capacity;
            // How much gets written before the failure is left open; only overrunning the capacity
            // or writing bytes that differ from the full form counts as wrong.
            EXPECT_TRUE(short_of.bytes.size() <= capacity && is_prefix(short_of.bytes, c.form))
                << "capacity " << capacity << " wrote " << hex(short_of.bytes);
        }
    }
}

TEST(CompressionFormat, expanding_into_less_than_the_first_pair_fails_and_writes_nothing) {
    // The first pair stands for six bytes and there is room for five: a pair that does not fit is
    // not cut, so not even the five come out.
    const Outcome run = expand({0x06, 'b', 0x00, 0x02, 'b', 'b'}, 5);
    EXPECT_EQ(run.code, kDecompressedRowTooLarge);
    EXPECT_TRUE(run.bytes.empty());
    const Outcome literal = expand(literal_block(text("abc")), 2);
    EXPECT_EQ(literal.code, kDecompressedRowTooLarge);
    EXPECT_TRUE(literal.bytes.empty());
}

// Every pair length, run and literal, after a lead of 0..16 bytes (so the pair's bytes
// start at every alignment), expanded into room larger than the row: the row comes out
// exact and no byte past it changes, also when the pair ends the data.
TEST(CompressionFormat, pairs_of_every_length_at_every_alignment_write_exactly_their_bytes) {
    constexpr uint8_t kUntouched = 0xA5;
    for (size_t lead = 0; lead <= 16; ++lead) {
        for (size_t n = 1; n <= 255; ++n) {
            const Bytes front = counting(lead, 0x40);
            const Bytes literal = counting(n, 0x80);
            // The pair under test comes last, behind the lead's literal block. With lead 3 and
            // length 5 the run case packs 00 03 40 41 42 05 'r' and expects those three lead bytes
            // followed by five 'r'.
            const struct {
                const char* what;
                Bytes data;
                Bytes row;
            } forms[] = {
                {"run", cat({lead > 0 ? literal_block(front) : Bytes{}, {static_cast<uint8_t>(n), 'r'}}),
                 cat({front, repeat(n, 'r')})},
                {"literal", cat({lead > 0 ? literal_block(front) : Bytes{}, literal_block(literal)}),
                 cat({front, literal})},
            };
            for (const auto& f : forms) {
                SCOPED_TRACE(std::string(f.what) + ", lead " + std::to_string(lead) + ", length " + std::to_string(n));
                const Exact in(f.data);
                Bytes out(f.row.size() + 40, kUntouched);
                // In and out: the room on entry, the number of bytes written on return. It is
                // checked with ASSERT below because the two slices of the output are cut at it.
                uint16_t size = static_cast<uint16_t>(out.size());
                ASSERT_EQ(DSdecomp(in.data.get(), f.data.size(), out.data(), &size), 0);
                ASSERT_EQ(size, f.row.size());
                EXPECT_EQ(Bytes(out.begin(), out.begin() + size), f.row);
                EXPECT_EQ(Bytes(out.begin() + size, out.end()), repeat(40, kUntouched));
            }
        }
    }
}

TEST(CompressionFormat, the_capacity_callers_allocate_grows_by_a_sixteenth_and_stops_at_65535) {
    struct Case {
        size_t n;
        uint16_t capacity;
    };
    // The values follow n + n / 16 + 40 with the division rounded down: 16 gives 16 + 1 + 40 = 57,
    // and 61642 gives 61642 + 3852 + 40 = 65534. From 61644 on the sum passes 16 bits and the
    // limit holds. SIZE_MAX is there because the plain sum would wrap around to a small number.
    const Case cases[] = {{0, 40},         {1, 41},         {15, 55},        {16, 57},
                          {200, 252},      {61642, 65534},  {61643, 65535}, {61644, 65535},
                          {65535, 65535},  {70000, 65535}, {SIZE_MAX, 65535}};
    for (const Case& c : cases) EXPECT_EQ(DSmaxlen(c.n), c.capacity) << "n " << c.n;
}

}  // namespace
}  // namespace qx::test
