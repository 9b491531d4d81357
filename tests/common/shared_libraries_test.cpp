/*
 * Exercises loading a shared library by path or by open descriptor, finding symbols in it and
 * closing it, together with the error text each step leaves. Handles come back through an out
 * parameter, which the refused opens here set to null. A successful open or close empties the
 * error text, so it has to be read right after the call it describes.
 */
#include "common/process/shared_libraries.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace qx {
namespace {

constexpr const char* kSuffixText = "The file must have the suffix '.so' to be loaded.";

TEST(SharedLibraries, only_paths_ending_in_so_are_tried) {
    struct Case {
        const char* path;
        bool accepted;
    };
    // The suffix needs a name before it and must end the path, so a bare ".so" and "lib.so.1" are
    // refused; its case does not matter.
    const Case cases[] = {
        {"x.dylib", false},        {".so", false}, {"lib.so.1", false}, {"/no/such/lib.SO", true},
        {"/no/such/lib.so", true},
    };
    for (const Case& c : cases) {
        // Starts non-null, so a null afterwards proves that the failed call cleared it.
        void* handle = reinterpret_cast<void*>(1);
        int16_t code = quib_open_dll(&handle, c.path);
        EXPECT_EQ(handle, nullptr) << c.path;
        if (c.accepted) {
            // Passed the suffix check and failed in the loader.
            EXPECT_NE(code, kBadFileName) << c.path;
            EXPECT_NE(code, 0) << c.path;
            // Both accepted paths contain "lib." and the suffix message does not, so a match means
            // that the text names the file.
            EXPECT_NE(std::string(quib_get_dll_error()->text).find("lib."), std::string::npos)
                << quib_get_dll_error()->text;
        } else {
            EXPECT_EQ(code, kBadFileName) << c.path;
            EXPECT_STREQ(quib_get_dll_error()->text, kSuffixText);
        }
    }
}

TEST(SharedLibraries, a_library_loads_and_a_missing_symbol_reports_the_loader_text) {
    void* handle = nullptr;
    ASSERT_EQ(quib_open_dll(&handle, QX_TEST_LIBRARY), 0) << quib_get_dll_error()->text;
    ASSERT_NE(handle, nullptr);
    EXPECT_STREQ(quib_get_dll_error()->text, "");

    // Starts at 1 so that the 0 expected below must have been written by the lookup.
    int16_t error = 1;
    auto answer =
        reinterpret_cast<int (*)()>(quib_get_dll_sym(handle, "qx_test_library_answer", &error));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(error, 0);

    EXPECT_EQ(quib_get_dll_sym(handle, "qx_no_such_symbol", &error), nullptr);
    EXPECT_NE(error, 0);
    EXPECT_NE(std::string(quib_get_dll_error()->text).find("qx_no_such_symbol"), std::string::npos)
        << quib_get_dll_error()->text;

    EXPECT_EQ(quib_close_dll(handle), 0);
    EXPECT_STREQ(quib_get_dll_error()->text, "");
}

TEST(SharedLibraries, a_descriptor_loads_its_file_unless_its_path_names_a_loaded_library) {
    const int fd = ::open(QX_TEST_LIBRARY, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* handle = nullptr;
    ASSERT_EQ(quib_open_dll_descriptor(&handle, fd, kDllImmediateBinding), 0) << quib_get_dll_error()->text;
    // The error argument is optional: this lookup passes null for it.
    auto answer =
        reinterpret_cast<int (*)()>(quib_get_dll_sym(handle, "qx_test_library_answer", nullptr));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    // Another file under the same descriptor number: the loader would hand back the
    // library it knows by that path.
    const int null_file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(null_file, 0);
    // The number fd stays the same but now refers to /dev/null, while the library remains loaded
    // through handle.
    ASSERT_EQ(::dup2(null_file, fd), fd);
    ::close(null_file);
    void* second = reinterpret_cast<void*>(1);
    EXPECT_EQ(quib_open_dll_descriptor(&second, fd, kDllImmediateBinding), EBUSY);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(std::string(quib_get_dll_error()->text).find("still loaded"), std::string::npos);
    ::close(fd);
    // The library is mapped in memory, so its handle still works after the descriptor it came from
    // is closed.
    EXPECT_EQ(quib_close_dll(handle), 0);
}

}  // namespace
}  // namespace qx
