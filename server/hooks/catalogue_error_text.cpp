/*
 * Copies a catalogue message into the caller's buffer, replacing its placeholders and cutting it
 * to fit.
 */
#include "server/hooks/catalogue_error_text.h"

#include "common/text/message_catalogue.h"

namespace qx {

void catalogue_error_string(int32_t code, int32_t, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return;
    const char* text = get_error_message(static_cast<int16_t>(code));
    if (text == nullptr) text = "";
    // "%s" placeholders have nothing to fill them here.
    size_t out = 0;
    // Room for the terminator is kept throughout: "ab%s" in a buffer of 4 becomes "ab?".
    for (size_t i = 0; text[i] != '\0' && out + 1 < size; ++i) {
        if (text[i] == '%' && text[i + 1] == 's') {
            for (const char* q = "??"; *q != '\0' && out + 1 < size; ++q) buffer[out++] = *q;
            ++i;
            continue;
        }
        buffer[out++] = text[i];
    }
    buffer[out] = '\0';
}

}  // namespace qx
