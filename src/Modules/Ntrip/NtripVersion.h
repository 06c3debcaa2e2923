#pragma once
// The NTRIP protocol version of an upload or a client connection: 1 for
// NTRIP 1.0, 2 for NTRIP 2.0 (HTTP/1.1). Settings may hold any integer; code
// that meets another value sends no request. Plain value, any thread.

namespace Vandra_Module {

enum NtripVersion : int { NtripVersion_1 = 1, NtripVersion_2 = 2 };

}  // namespace Vandra_Module
