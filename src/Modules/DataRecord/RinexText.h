#pragma once
// Pieces of RINEX text shared by the observation, navigation and
// meteorological writers: fixed-width fields cut or padded with blanks, and
// the F14.3 observation field, written without printf on the hot road (an
// epoch of 30 satellites holds several hundred of them). Stateless; any
// thread.

#include <cstddef>
#include <string>

namespace Vandra_Module {
namespace RinexText {

// `text` cut or padded with blanks to exactly `width` bytes. Control bytes
// become blanks: a line break in a setting must not start a header line.
std::string Field(const std::string& text, std::size_t width);

// Appends `v` exactly as printf's "%*.3f" with this width writes it.
void AppendFixed3(std::string& out, double v, int width);

// Appends one observation field of 16 bytes: the value as F14.3, the
// loss-of-lock indicator `lli` (1 to 7; blank for 0) and a blank
// signal-strength column. A value that F14.3 cannot hold (not finite, or
// too many digits) is written blank, flag included, as an unknown value,
// so that it never shifts the columns after it.
void AppendObservation(std::string& out, double v, int lli = 0);

// Appends the satellite identifier: letter and two digits ("G05").
void AppendSatellite(std::string& out, char letter, int number);

}  // namespace RinexText
}  // namespace Vandra_Module
