// Texts that grow in place: varchar and unicode literals held in a slot, and plain
// NUL-terminated heap strings.
//
// The slot operations take a slot that holds null or a literal of the right kind.
// A literal that a holder counts is first replaced in the slot by a copy (the shared
// one is left to its holders), so growing never changes a value someone else sees.
// Each returns 1, or 0 after raising -12126 "Size overflow in calculation" (beyond
// 65535 bytes or 0x7FFFF characters) or -10112.
#pragma once

#include <cstddef>
#include <cstdint>

#include "values/literal.h"

namespace qx {

// Room for n bytes of text: an empty slot receives an empty varchar with that room;
// a value too small is reallocated to exactly the u16 length and n bytes (no NUL).
int resize_varchar_literal(Literal** slot, int32_t n);
// Appends n bytes (n < 0: up to the NUL), with a NUL after them when room remains.
int append_varchar_literal(Literal** slot, int32_t n, const char* text);
// Appends "name=value", with ";" in front unless the string is empty or absent.
int add_string_option(Literal** slot, const char* name, const char* value);

// Room for n characters (the capacity; the text ends at its first 0 character).
int resize_unicode_literal(Literal** slot, int32_t n);
// Appends n characters (n < 0: up to the first 0) after the current text and a 0
// character when capacity remains.
int append_unicode_literal(Literal** slot, int32_t n, const UniChar* chars);

// Heap strings that start as null. Each returns 1, or 0 after raising -10112 with the
// string left as it was.
int v_str_grow(char** strp, size_t n);
int v_str_add(char** strp, const char* text);
// Appends text with every quote character doubled.
int v_str_add_q(char** strp, const char* text, char quote);

}  // namespace qx
