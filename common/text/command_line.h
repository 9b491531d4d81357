// Reading program arguments: a getopt-style reader and a whole-command-line parser.
//
// State is process-wide: the index of the current argument, the current option's
// argument and the text of the last error.
#pragma once

#include <cstdint>

namespace qx {

// Index of the argument last looked at (0 before the first; arguments start at 1).
extern int opt_index;
// The argument of the option get_opt returned last (null when it takes none).
extern const char* opt_arg;

// Moves to the next argument. 0 when there is none or it does not start with '-'
// (opt_index then names it); the option letter; or '?' with the error text set for an
// unknown letter or a missing argument. In `letters` a letter followed by ':' takes an
// argument: the rest of the word, or else the next word.
int get_opt(int argc, char* const* argv, const char* letters);

// Clears the state and reads every option: values[i] (one per option letter, at most 30)
// becomes the address of the option's argument, -1 for an option without one, 0 when
// absent. Returns the index of the first argument that is not an option, or -1 on an
// error (see get_commandline_error).
int quib_commandline(int argc, char* const* argv, const char* letters, intptr_t* values);

// The error text of the last failure, empty when there was none.
const char* get_commandline_error();

}  // namespace qx
