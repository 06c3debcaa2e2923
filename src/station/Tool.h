#pragma once
// Small free functions of the older code base and the bridge: number and
// hexadecimal text, cJSON member access, text tests, interface queries and
// a few numeric helpers. Plain functions without state, callable from any
// thread; the interface queries open and close a socket of their own.

#include <cstdint>
#include <string>
#include <vector>

struct cJSON;

// Numbers as text, as a default-formatted stream writes them: an int in
// decimal, a double in general notation with 6 significant digits
// (2345678.0 gives "2.34568e+06"); with decimals, fixed notation.
std::string toString(int value);
std::string toString(const std::string& text);
std::string toString(double value);
std::string toString(double value, int decimals);

// Prints the tree, strips every whitespace outside strings, deletes the
// tree and returns the text ("" for no tree).
std::string GetcJsonStringAndFree(cJSON* tree);

// The interface's IPv4 address as dotted text; "" when the interface does
// not exist or has no IPv4 address.
std::string GetIPAddress(const std::string& name);
// The same into out (at least 16 bytes); returns out.
char* cGetIPAddress(const char* name, char* out);
// 1 when the interface is up, else 0 (the failing call reported by perror).
int isNetworkInterfaceUp(const char* name);
// Binds the socket to the interface (SO_BINDTODEVICE); setsockopt's result.
int SetSocketNetworkInterface(int socket, const char* name);

// NMEA ddmm.mmmm as decimal degrees.
double GGA_degree(double ddmm);
// Current UTC time as "yyyy-MM-dd HH:mm:ss".
std::string GetDateTime();
// Copies the first n characters of text into out (no zero; n is cut to the
// text's length).
void toCharArray(const std::string& text, char* out, int n);
// First-order smoothing of the new value a into the old value b, weight c.
double absorber(double a, double b, double c);
// Reverses the first n bytes in place; returns buffer.
unsigned char* reverse_byte(unsigned char* buffer, unsigned char n);

// One hexadecimal digit's value; 0 for any other character.
int char2int(char c);
// Digit pairs to bytes, high digit first, up to the terminating zero; an odd
// last digit is dropped. out holds at least strlen(hex) / 2 bytes.
void hex2bin(const char* hex, unsigned char* out);
// Digit pairs to bytes; an odd last digit is taken with a low digit of 0.
std::string HexStr2Bin(const std::string& hex);

// Members looked up by name without regard to case. A string member is read
// as a number (as atoi / atof would, clamped to int); absent members give 0
// or "".
int myJSON_GetInt(const cJSON* object, const char* key);
std::string myJSON_GetString(const cJSON* object, const char* key);
double myJSON_GetFloat(const cJSON* object, const char* key);

// 1 when every character is an ASCII letter or digit (also for ""), else 0.
int stringIsLegal(const std::string& text);
// 1 when every character lies in 32..127, else 0.
int stringIsAscii(const std::string& text);
// The text without newlines, tabs, carriage returns and blanks (strings too).
std::string minifyJsonString(const std::string& text);

// The value cut toward zero to a whole multiple of the step; a step of 0 (or
// a quotient that is no number) leaves the value as it is. The second form
// stores the result back into an lvalue.
double Precision(const double& value, double step);
void Precision(double& value, double step);

// The pieces between the occurrences of separator, empty pieces included; an
// empty separator gives the whole text as one piece.
std::vector<std::string> split(const std::string& text, const std::string& separator);

double BytesToMB(int64_t bytes);
// 1 when the value lies within 5e-5 (exclusive) of a whole number, else 0.
int isInt(double value);
