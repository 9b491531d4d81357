// A shared library for the loader tests.
extern "C" int qx_test_library_answer() {
    return 42;
}
