// The trace log's text writer: columns and wrapping (rule 3 of api_trace_log.h) and
// the scanner that masks secrets (rule 4).
#include <cctype>
#include <cstring>

#include "dal/api/api_trace_log.h"

namespace qx::api {

namespace {

constexpr int32_t kWrapColumn = 100;
constexpr char kMask[] = "*****";

// The states follow an option inside a quoted run one character at a time. In "\sqabc\n" the
// backslash, the s and the q lead to kOptionValue, abc is dropped, and the next backslash waits in
// kOptionValueBackslash until the character behind it shows whether the value has ended.
enum Option : uint8_t {
    kOptionNone = 0,
    kOptionBackslash = 1,  // "\" came
    kOptionS = 2,          // "\s" came
    kOptionValue = 3,      // inside the value of \sq
    kOptionValueBackslash = 4,
};

bool word_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    // The dollar sign counts as part of a word, so $POP3LOGIN is collected whole.
    return std::isalnum(u) || c == '_' || c == '$' || c == '#';
}

// Counts and wraps what the writer puts out (rule 3).
void put(ApiLog* log, char c) {
    if (c == '\0') c = ' ';
    write_ch(log, c);
    if (c == '\n' || c == '\r') {
        log->column = 0;
        return;
    }
    ++log->column;
    // The line breaks behind the first blank or tab that is its 101st character or a later one, so
    // words are not split. Quoted runs are not wrapped, as a break would change their text.
    if ((c == ' ' || c == '\t') && log->column > kWrapColumn && log->quote == 0) {
        write_ch(log, '\n');
        log->column = 0;
    }
}

void put_text(ApiLog* log, const char* text) {
    for (; *text != '\0'; ++text) put(log, *text);
}

void end_word(LogScanner* s) {
    if (s->word_length == 0) return;
    // 0xFF marks a word too long for the buffer. It cannot be one of the two names and clears both
    // flags like any other word.
    const bool fits = s->word_length != 0xFF;
    const char* word = fits ? s->word : "";
    if (fits && std::strcmp(word, "PASSWORD") == 0) {
        s->mask_next = 1;
    } else if (fits && std::strcmp(word, "$POP3LOGIN") == 0) {
        s->pop3_named = 1;
        s->mask_next = 0;
    } else {
        s->mask_next = 0;
        s->pop3_named = 0;
    }
    s->word_length = 0;
    s->word[0] = '\0';
}

void add_word_char(LogScanner* s, char c) {
    if (s->word_length == 0xFF) return;
    // One byte stays reserved for the NUL. The overflow mark holds until end_word, so the tail of
    // a long word is not taken for a new one.
    if (s->word_length + 1u >= sizeof s->word) {
        s->word_length = 0xFF;
        return;
    }
    s->word[s->word_length++] = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    s->word[s->word_length] = '\0';
}

void close_run(ApiLog* log, char quote) {
    put(log, quote);
    log->quote = 0;
    log->scan.masking = 0;
    log->scan.close_pending = 0;
    log->scan.option = kOptionNone;
}

void outside_ch(ApiLog* log, char c);

// Inside a quoted run written in clear: only the value of \sq is masked.
void quoted_ch(ApiLog* log, char c) {
    LogScanner* s = &log->scan;
    switch (s->option) {
        case kOptionValue:
            if (c == '\\') {
                s->option = kOptionValueBackslash;
            } else if (c == log->quote) {
                close_run(log, c);
            }
            return;  // the value is never written
        case kOptionValueBackslash:
            if (c == '\\') {  // a doubled backslash belongs to the value
                s->option = kOptionValue;
                return;
            }
            // The backslash held back was not part of the value but starts the next option, so it
            // is written now and the character is handled again behind it.
            put(log, '\\');
            s->option = kOptionBackslash;
            return quoted_ch(log, c);
        default:
            break;
    }
    if (c == log->quote) return close_run(log, c);
    put(log, c);
    if (s->option == kOptionS && (c == 'q' || c == 'Q')) {
        put_text(log, kMask);
        s->option = kOptionValue;
    } else if (s->option == kOptionBackslash && (c == 's' || c == 'S')) {
        s->option = kOptionS;
    } else {
        s->option = c == '\\' ? kOptionBackslash : kOptionNone;
    }
}

// Inside a quoted run written masked: nothing of it is written but its quotes.
void masked_ch(ApiLog* log, char c) {
    LogScanner* s = &log->scan;
    // Whether a quote closes the run shows only at the next character: a second quote continues
    // it, and anything else closes it and is then handled as text outside.
    if (s->close_pending) {
        s->close_pending = 0;
        if (c == log->quote) return;  // a doubled quote: the run goes on
        close_run(log, log->quote);
        return outside_ch(log, c);
    }
    if (c == log->quote) s->close_pending = 1;
}

void outside_ch(ApiLog* log, char c) {
    LogScanner* s = &log->scan;
    const char previous = s->previous;
    s->previous = c;
    if (s->comment == 2) {
        if (c == '\n' || c == '\r') s->comment = 0;
        return put(log, c);
    }
    if (s->comment == 1) {
        if (previous == '*' && c == '/') {
            if (--s->comment_depth == 0) s->comment = 0;
            s->previous = 0;
        } else if (previous == '/' && c == '*') {
            ++s->comment_depth;
            s->previous = 0;
        }
        return put(log, c);
    }
    if (previous == '/' && (c == '*' || c == '/')) {
        end_word(s);
        s->comment = c == '*' ? 1 : 2;
        s->comment_depth = 1;
        s->previous = 0;
        return put(log, c);
    }
    if (word_char(c)) {
        add_word_char(s, c);
        return put(log, c);
    }
    // The word must end before the quote is looked at, since this is what sets mask_next when a
    // quote follows PASSWORD directly.
    end_word(s);
    if (c == '\'' || c == '"') {
        log->quote = c;
        put(log, c);
        if (s->mask_next || s->pop3_depth > 0) {
            put_text(log, kMask);
            s->masking = 1;
        }
        s->mask_next = 0;
        s->option = kOptionNone;
        return;
    }
    if (c == '(') {
        // The parentheses after $POP3LOGIN are counted, and quoted runs are masked until the outer
        // one closes: in $POP3LOGIN("a", F("b")) the depth goes 1, 2, 1, 0 and both texts are
        // masked.
        if (s->pop3_named)
            s->pop3_depth = 1;
        else if (s->pop3_depth > 0)
            ++s->pop3_depth;
        s->pop3_named = 0;
        s->mask_next = 0;
    } else if (c == ')') {
        if (s->pop3_depth > 0) --s->pop3_depth;
        s->mask_next = 0;
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\0' && c != '=' &&
               c != '/') {
        // Another character ends the wait for a secret. Blanks, line ends, NULs, "=" and "/" do
        // not, so PASSWORD = "x" is masked, and so is a value with a comment before it.
        s->mask_next = 0;
        s->pop3_named = 0;
    }
    put(log, c);
}

}  // namespace

void text_ch(ApiLog* log, char c) {
    if (log->quote == 0) return outside_ch(log, c);
    if (log->scan.masking) return masked_ch(log, c);
    quoted_ch(log, c);
}

// A value item in the place of a literal: masked whole when it is a secret (rule 4).
bool log_item_is_secret(ApiLog* log) {
    LogScanner* s = &log->scan;
    // A value item ends the text before it, so a masked run still waiting for its next character
    // is closed, and a word directly in front, such as PASSWORD, is evaluated first.
    if (s->close_pending) close_run(log, log->quote);
    end_word(s);
    const bool secret = s->mask_next || s->pop3_depth > 0;
    s->mask_next = 0;
    return secret;
}

void write_mask(ApiLog* log) {
    // The mask has a fixed width and so does not show the length of the value.
    put(log, '"');
    put_text(log, kMask);
    put(log, '"');
}

void write_plain(ApiLog* log, const char* text) {
    // Bypasses scanner and wrapping but keeps the column up to date, so that later text wraps at
    // the right place.
    for (; *text != '\0'; ++text) {
        write_ch(log, *text);
        log->column = *text == '\n' ? 0 : log->column + 1;
    }
}

}  // namespace qx::api
