// The fixed decimal format under which the lexer reads and shows numeric literals, so
// that a program reads the same whatever decimal format the session has set.
#pragma once

#include "values/conversion_control.h"

namespace qx {

// "," grouping, "." point.
inline constexpr NumberFormat lex_dec_format{',', '.', '0', 0, 5, {0, 0, 0}};
// For showing a literal as it is written: no grouping, every digit of its scale.
inline constexpr NumberFormat lex_display_format{0, '.', '0', '0', 5, {0, 0, 0}};

// Puts a fixed format into cc for its lifetime; the session's format comes back on
// every path out of the scope.
class LexDecimalFormat {
  public:
    explicit LexDecimalFormat(const NumberFormat& format = lex_dec_format)
        : saved_(cc.decimal_format) {
        cc.decimal_format = format;
    }
    ~LexDecimalFormat() { cc.decimal_format = saved_; }
    LexDecimalFormat(const LexDecimalFormat&) = delete;
    LexDecimalFormat& operator=(const LexDecimalFormat&) = delete;

  private:
    NumberFormat saved_;
};

}  // namespace qx
