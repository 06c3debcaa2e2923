#pragma once
// Text conversions of webjni's field codec: numbers to and from the texts
// the web forms carry, stored texts to form values, and the character
// encodings at the Java boundary. Pure functions, safe from any thread; none
// of them fails: text that is no number reads as 0.

#include <cstddef>
#include <cstdint>
#include <string>

namespace webjni {

// atoi: blanks, an optional sign, decimal digits up to the first other
// character; 0 without digits; saturated at the int limits.
int Atoi(const std::string& text);

// atof in the C locale (whatever locale the Java VM set): 0.0 when the text
// starts with no number.
double Atof(const std::string& text);

// A parsed number as the field's float type: values beyond its range are
// held at its largest finite value.
float ToFloat(double value);

// The rendering of a float or double field: 6 significant digits, fixed
// notation for decimal exponents -4..5, exponent form otherwise, no trailing
// zeros ("0.5", "1", "1e+06", "1e-05"), in the C locale.
void AppendFloat(std::string& out, double value);

// A number in fixed notation with the given decimals, in the C locale;
// a negative zero shows as "0".
void AppendFixed(std::string& out, double value, int decimals);

// A coordinate stored as degrees × 100 plus minutes (ddmm.mmmm as one
// number) split for the forms: whole degrees, whole minutes and the fraction
// of a minute as seconds, each cut toward zero. Kept as doubles so that no
// stored value, however wild, overflows a conversion.
struct DegreeParts {
  double degrees;
  double minutes;
  double seconds;
};
DegreeParts SplitDegrees(double value);

// An IPv6 address text, shortened forms included, as eight 16-bit groups,
// first group first; false (groups untouched) when the text is no address.
bool ParseIpv6(const std::string& text, uint16_t groups[8]);

// A stored text as a form value: its characters up to the first zero byte,
// at most width of them, with every '#' shown as a blank (a '#' inside a
// value would shift every later value of the form).
void AppendText(std::string& out, const char* field, std::size_t width);

// Stores a form value into a text field of width bytes: at most width - 1
// bytes (never half a UTF-8 character), the rest of the field zero. An empty
// value stores a single blank.
void StoreText(char* field, std::size_t width, const std::string& value);

// Text to hand to the Java VM's NewStringUTF: UTF-8 made valid modified
// UTF-8. Characters above U+FFFF become surrogate pairs, a zero byte C0 80,
// and every byte that starts no valid UTF-8 character U+FFFD.
std::string ToModifiedUtf8(const std::string& text);

// Characters from the Java VM (modified UTF-8) as standard UTF-8: surrogate
// pairs become four-byte characters; unpaired surrogates, encoded zero bytes
// and malformed bytes become U+FFFD.
std::string FromModifiedUtf8(const char* text);

}  // namespace webjni
