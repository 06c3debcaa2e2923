#pragma once
// The station control's NTRIP source-table fetch: today only the Base64
// encoder of the client credentials, which the older NTRIP server's logins
// also use. Built on the framework's Base64. A plain function without
// state: any thread may call it.

// Base64 (standard alphabet, "=" padding, no line breaks) of user, ':' and
// password into `out`: at most size - 1 characters, then a terminating NUL
// when there is room for it (size > 0). Returns the full encoded length, a
// multiple of 4, also when `out` cut the text. With an empty user and an
// empty password the text is empty (0). Null texts count as empty.
int encode(char* out, int size, const char* user, const char* password);
