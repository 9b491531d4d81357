// COMMENT ON [object kind] name IS text, and COMMENT ON COLUMN table.column IS text
// (StatementCode 22): the comment sent to the data server.
//
// Rules:
// 1. The object is resolved and the user must be its creator (an object of the system
//    only for "system"); a foreign-brand connection is returned after the name.
// 2. The text is a CHAR or VARCHAR value (-12387 otherwise; NULL is empty) of at most
//    120 bytes (-12359 with "120").
// 3. Record of 63 + n bytes: +48 database id, +52 ObjectWord, +56 the text's length up
//    to its first NUL, +60 column number (0 but for COLUMN), +62 the text and a NUL.
#pragma once

#include <cstdint>

namespace qx {
struct DbmsConnection;
}

namespace qx::client {

inline constexpr uint32_t kCommentAnswerSize = 152;

intptr_t a_comment_specification_stat(const char* text);

// The statement read into its record (null: nothing to send; *foreign then holds a
// foreign-brand connection or 0 after the error) and the connection it goes to.
uint8_t* comment_record(DbmsConnection** connection, intptr_t* foreign);

}  // namespace qx::client
