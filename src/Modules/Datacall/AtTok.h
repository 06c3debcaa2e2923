#pragma once
// The tokenizer of modem answer lines: a prefix ending in a colon, then
// comma-separated fields, some of them quoted ("+CGREG: 2,1,\"1A2B\",\"01C3D4E5\"").
//
// Each function works in place, through a cursor, on a writable copy of one
// line that the caller owns (an intermediate line of an AtReply is one): it
// writes zero bytes over the separators and never reads or writes outside
// the line's own text. Results: 0, or -1 for an absent cursor or a field
// that does not read. Plain functions with no state; any thread.

#include <cstddef>

// Moves the cursor past the first ':' of the line (null when there is none).
int at_tok_start(char** cursor);
// The next field as a signed decimal number (text behind the digits is
// ignored; out-of-range values are held at the int limits).
int at_tok_nextint(char** cursor, int* out);
// The next field as an unsigned hexadecimal number (held at 0xFFFFFFFF),
// stored as int.
int at_tok_nexthexint(char** cursor, int* out);
// The next field as a decimal 0 or 1; any other value is -1. `out` may be null.
int at_tok_nextbool(char** cursor, int* out);
// The next field as text, in place (a quoted field without its quotes).
int at_tok_nextstr(char** cursor, char** out);
// True when the cursor is present and not at the end of the line.
bool at_tok_hasmore(char** cursor);
// Moves past the next ',' (or to the end).
int skipComma(char** cursor);
// Counts the bytes of `text` equal to the first byte of `pattern`.
int at_tok_charcounter(const char* text, const char* pattern, int* out);
// The text between `startTag` and the first `endTag` behind it, as a new
// string the caller frees with free(); `rest` (when given) is set just past
// that endTag. Null when an argument is absent or a tag is not found.
char* at_tok_getElementValue(const char* text, const char* startTag, const char* endTag, char** rest);
