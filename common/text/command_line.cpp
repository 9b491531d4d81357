/*
 * Walks argv one option at a time and turns a whole command line into an array of values.
 * quib_commandline resets the shared index, argument and error text, then calls get_opt until it
 * reports the end or an error. Each call advances the index before looking, so reading starts at
 * argv[1].
 */
#include "common/text/command_line.h"

#include <cstdio>
#include <cstring>

namespace qx {

int opt_index = 0;
const char* opt_arg = nullptr;

namespace {

char commandline_error[80];

constexpr int kMaxOptionLetters = 30;

}  // namespace

int get_opt(int argc, char* const* argv, const char* letters) {
    opt_arg = nullptr;
    ++opt_index;
    if (opt_index >= argc || argv[opt_index] == nullptr || argv[opt_index][0] != '-') return 0;
    const char* word = argv[opt_index];
    char letter = word[1];
    // strchr would also match the terminating NUL, and ':' is only a marker, so a lone "-" and
    // "-:" count as unknown.
    const char* spec = letter != '\0' && letter != ':' ? std::strchr(letters, letter) : nullptr;
    if (spec == nullptr) {
        std::snprintf(commandline_error, sizeof commandline_error,
                      "Command line error: Unknown option -%c\n", letter);
        return '?';
    }
    if (spec[1] != ':') return letter;
    if (word[2] != '\0') {
        opt_arg = word + 2;
        return letter;
    }
    ++opt_index;
    if (opt_index >= argc || argv[opt_index] == nullptr || argv[opt_index][0] == '\0' ||
        argv[opt_index][0] == '-') {
        std::snprintf(commandline_error, sizeof commandline_error,
                      "Command line error: arg: '-%c' requires a parameter\n", letter);
        // Back to the option word, so opt_index names the option that lacks its argument.
        --opt_index;
        return '?';
    }
    opt_arg = argv[opt_index];
    return letter;
}

int quib_commandline(int argc, char* const* argv, const char* letters, intptr_t* values) {
    commandline_error[0] = '\0';
    opt_index = 0;
    opt_arg = nullptr;
    // Option letters in order, ':' markers not counted.
    char order[kMaxOptionLetters];
    int count = 0;
    for (const char* p = letters; *p != '\0' && count < kMaxOptionLetters; ++p) {
        if (*p == ':') continue;
        order[count] = *p;
        values[count++] = 0;
    }
    for (;;) {
        int c = get_opt(argc, argv, letters);
        if (c == 0) return opt_index;
        if (c == '?') return -1;
        for (int i = 0; i < count; ++i) {
            if (order[i] == c) {
                // With letters "ab:" and words -a -b x, values becomes {-1, address of "x"}.
                values[i] = opt_arg != nullptr ? reinterpret_cast<intptr_t>(opt_arg) : -1;
                break;
            }
        }
    }
}

const char* get_commandline_error() {
    return commandline_error;
}

}  // namespace qx
