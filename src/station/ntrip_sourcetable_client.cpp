// The stand-alone form of the NTRIP client: its options, its URL and its
// serial port. Nothing in the station calls these; they stay beside the
// fetch they came with.

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ntrip_sourcetable.h"

namespace {

// The comparison is exact and case-sensitive, so "HTTP" does not match "http"; the parity and
// protocol words below ignore case instead.
bool Is(const char* word, const char* a, const char* b, const char* c) {
  return std::strcmp(word, a) == 0 || std::strcmp(word, b) == 0 || std::strcmp(word, c) == 0;
}

// Returns 0 for a word it does not know. No mode has that number, so the option loop can use it as
// its error mark.
int Mode(const char* word) {
  if (Is(word, "1", "h", "http")) return 1;
  if (Is(word, "2", "r", "rtsp")) return 2;
  if (Is(word, "3", "n", "ntrip1")) return 3;
  if (Is(word, "4", "a", "auto")) return 4;
  if (Is(word, "5", "u", "udp")) return 5;
  return 0;
}

// Each rate here needs a case in Speed. A rate added only here would pass getargs and then be
// refused by SerialInit, because Speed answers B0 for it.
const int kBaudRates[] = {50, 110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// B0 is the "unknown rate" answer. In termios it means hang up, so it must never reach the port
// settings; SerialInit refuses it before opening the device.
speed_t Speed(int baud) {
  switch (baud) {
    case 50:
      return B50;
    case 110:
      return B110;
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    default:
      return B0;
  }
}

// A whole decimal number, or -1.
int Number(const char* text) {
  char* end = nullptr;
  // strtol reports overflow only through errno and does not clear it on success, so an old value
  // would make a good number look bad.
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  // An empty text fails on end == text and "9600x" on the leftover 'x'. The upper limit also keeps
  // the value within int for the cast.
  if (end == text || *end != '\0' || errno != 0 || value < 0 || value > 1000000) return -1;
  return static_cast<int>(value);
}

// The text up to the first of `ends` (or the end), advancing p past it.
std::string Take(const char*& p, const char* ends) {
  // p is left on the delimiter itself, not behind it, so the caller can test *p to see which part
  // follows. From "mount/user", with '/' among the ends, this returns "mount" and leaves p at
  // "/user".
  const size_t n = std::strcspn(p, ends);
  std::string part(p, n);
  p += n;
  return part;
}

// Decimal digits only.
std::string TakeDigits(const char*& p) {
  // Anything after the digits stays unread. For a port "2101x" this returns "2101", and geturl's
  // final check then refuses the 'x' as garbage.
  const size_t n = std::strspn(p, "0123456789");
  std::string part(p, n);
  p += n;
  return part;
}

}  // namespace

// Only the first letter counts, in either case. A null, empty or unknown word gives
// SerialParity_None with *ok set to 0, so a caller that passes no ok cannot tell it from a real
// "none".
SerialParity SerialGetParity(const char* word, int* ok) {
  int good = 1;
  SerialParity parity = SerialParity_None;
  // The cast keeps bytes above 127 from reaching tolower as negative values, for which its
  // behaviour is undefined.
  switch (word != nullptr ? std::tolower(static_cast<unsigned char>(word[0])) : 0) {
    case 'n':
      parity = SerialParity_None;
      break;  // "none", "no", "N"
    case 'o':
      parity = SerialParity_Odd;
      break;
    case 'e':
      parity = SerialParity_Even;
      break;
    default:
      good = 0;
  }
  if (ok != nullptr) *ok = good;
  return parity;
}

// Works like SerialGetParity: the result is SerialProtocol_None both for "none" and for an unknown
// word, and only *ok separates the two.
SerialProtocol SerialGetProtocol(const char* word, int* ok) {
  int good = 1;
  SerialProtocol protocol = SerialProtocol_None;
  // "xonxoff" and its spellings, "xon", "xoff"; "rtscts" and its
  // spellings, "rts", "cts"; "none", "no": the first letter decides.
  switch (word != nullptr ? std::tolower(static_cast<unsigned char>(word[0])) : 0) {
    case 'x':
      protocol = SerialProtocol_XonXoff;
      break;
    case 'r':
    case 'c':
      protocol = SerialProtocol_RtsCts;
      break;
    case 'n':
      protocol = SerialProtocol_None;
      break;
    default:
      good = 0;
  }
  if (ok != nullptr) *ok = good;
  return protocol;
}

// Works in two steps: the parts are first cut into local strings, then copied into one buffer and
// handed to args. Every error returns before the first assignment, so a refused URL leaves args as
// it was.
const char* geturl(const char* url, NtripClientArgs* args) {
  // Static because args keeps pointers into it after the return. The next successful parse
  // overwrites the texts, so results of an earlier URL must be used or copied before then.
  static char buffer[1000];
  if (url == nullptr || std::strncmp(url, "ntrip:", 6) != 0) return "URL must start with 'ntrip:'.";
  const char* p = url + 6;
  std::string mount, user, password, server, port, proxy, proxyport, nmea;
  bool hasUser = false, hasPassword = false, hasServer = false, hasPort = false, hasProxy = false, hasProxyPort = false,
       hasNmea = false;
  if (*p == '?') {
    ++p;
    // The '?' is put back by hand because encodeurl would encode it too. Here ';' does not end the
    // mount point: in "ntrip:?a;b" it belongs to the query and becomes "?a%3bb". The result is
    // copied at once, since encodeurl reuses its buffer.
    mount = std::string("?") + encodeurl(Take(p, "/@").c_str());
  } else {
    mount = Take(p, "/@;");
    if (mount.empty()) return "Mountpoint required.";
  }
  if (*p == '/') {
    ++p;
    hasUser = true;
    user = Take(p, ":@;");
    if (user.empty()) return "Username cannot be empty.";
    if (*p == ':') {
      ++p;
      hasPassword = true;
      // A ':' does not end the password, so "me:a:b@host" gives user "me" and password "a:b". An
      // '@' or ';' does end it.
      password = Take(p, "@;");
      if (password.empty()) return "Password cannot be empty.";
    }
  }
  if (*p == '@') {
    ++p;
    hasServer = true;
    server = Take(p, ":@;");
    if (server.empty()) return "Servername cannot be empty.";
    if (*p == ':') {
      ++p;
      hasPort = true;
      port = TakeDigits(p);
      if (port.empty()) return "Port cannot be empty.";
    }
    // A second '@' introduces the proxy: "@caster:2101@relay:8080" gives server "caster", port
    // "2101", proxy "relay" and proxy port "8080".
    if (*p == '@') {
      ++p;
      hasProxy = true;
      proxy = Take(p, ":;");
      if (proxy.empty()) return "Proxy servername cannot be empty.";
      if (*p == ':') {
        ++p;
        hasProxyPort = true;
        proxyport = TakeDigits(p);
        if (proxyport.empty()) return "Proxy port cannot be empty.";
      }
    }
  }
  if (*p == ';') {
    ++p;
    hasNmea = true;
    // The rest of the URL is taken whole, so this part may hold any of the delimiters and may also
    // be empty.
    nmea = p;
    p += nmea.size();
  }
  if (*p != '\0') return "Garbage at end of server string.";

  // Every text goes into the parse buffer, NUL-terminated, in one piece.
  size_t used = 0;
  bool fits = true;
  auto keep = [&](const std::string& text) -> const char* {
    // The extra 1 is for the terminating NUL. Absent parts are stored as empty texts and cost one
    // byte each, so the eight parts together may hold at most 992 characters.
    if (used + text.size() + 1 > sizeof buffer) {
      fits = false;
      return nullptr;
    }
    char* at = buffer + used;
    std::memcpy(at, text.c_str(), text.size() + 1);
    used += text.size() + 1;
    return at;
  };
  const char* kept[8] = {keep(mount), keep(user),  keep(password),  keep(server),
                         keep(port),  keep(proxy), keep(proxyport), keep(nmea)};
  if (!fits) return "Parsing buffer too short.";
  // Parts the URL did not name keep their earlier value. "ntrip:MP@host" sets the mount point and
  // server, while the port stays at its default or at what -r gave.
  args->data = kept[0];
  if (hasUser) args->user = kept[1];
  if (hasPassword) args->password = kept[2];
  if (hasServer) args->server = kept[3];
  if (hasPort) args->port = kept[4];
  if (hasProxy) args->proxyhost = kept[5];
  if (hasProxyPort) args->proxyport = kept[6];
  if (hasNmea) args->nmea = kept[7];
  return nullptr;
}

// Fills args from the defaults, then the options, then the bare arguments. A URL therefore
// overrides options for the parts it names, wherever it stood on the command line. Scanning goes
// on after an error so that each bad option gets its message.
int getargs(int argc, char** argv, NtripClientArgs* args) {
  // Long names return the same letters as the short options, so one switch serves both. A new
  // option needs its entry here, its letter in the getopt_long string (with ':' if it takes a
  // value) and a case below.
  static const option kOptions[] = {{"bitrate", no_argument, nullptr, 'b'},
                                    {"data", required_argument, nullptr, 'd'},
                                    {"mountpoint", required_argument, nullptr, 'm'},
                                    {"initudp", no_argument, nullptr, 'I'},
                                    {"udpport", required_argument, nullptr, 'P'},
                                    {"server", required_argument, nullptr, 's'},
                                    {"password", required_argument, nullptr, 'p'},
                                    {"port", required_argument, nullptr, 'r'},
                                    {"proxyport", required_argument, nullptr, 'R'},
                                    {"proxyhost", required_argument, nullptr, 'S'},
                                    {"user", required_argument, nullptr, 'u'},
                                    {"nmea", required_argument, nullptr, 'n'},
                                    {"mode", required_argument, nullptr, 'M'},
                                    {"serdevice", required_argument, nullptr, 'D'},
                                    {"baud", required_argument, nullptr, 'B'},
                                    {"stopbits", required_argument, nullptr, 'T'},
                                    {"protocol", required_argument, nullptr, 'C'},
                                    {"parity", required_argument, nullptr, 'Y'},
                                    {"databits", required_argument, nullptr, 'A'},
                                    {"serlogfile", required_argument, nullptr, 'l'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {nullptr, 0, nullptr, 0}};
  *args = NtripClientArgs{};
  int valid = 1;
  bool help = false;
  optind = 0;  // a fresh scan, also after an earlier one
  int c;
  while ((c = getopt_long(argc, argv, "d:m:bhp:r:s:u:n:S:R:M:IP:D:B:T:C:Y:A:l:", kOptions, nullptr)) != -1) {
    int ok = 1;
    switch (c) {
      case 'b':
        args->bitrate = 1;
        break;
      case 'd':
        std::printf("Option -d or --data is deprecated. Use -m instead.\n");
        args->data = optarg;
        break;
      case 'm':
        args->data = optarg;
        break;
      case 'I':
        args->initudp = 1;
        break;
      case 'P':
        args->udpport = std::atoi(optarg);
        break;
      case 's':
        args->server = optarg;
        break;
      case 'p':
        args->password = optarg;
        break;
      case 'r':
        args->port = optarg;
        break;
      case 'R':
        args->proxyport = optarg;
        break;
      case 'S':
        args->proxyhost = optarg;
        break;
      case 'u':
        args->user = optarg;
        break;
      case 'n':
        args->nmea = optarg;
        break;
      case 'D':
        args->serdevice = optarg;
        break;
      case 'l':
        args->serlogfile = optarg;
        break;
      case 'M':
        args->mode = Mode(optarg);
        if (args->mode == 0) {
          std::printf("Mode %s unknown\n", optarg);
          valid = 0;
        }
        break;
      case 'B': {
        // Number's -1 for a malformed value matches no rate in the table, so it ends in the same
        // message as an unsupported rate, and args keeps its default of 9600.
        const int baud = Number(optarg);
        bool known = false;
        for (int rate : kBaudRates) known = known || rate == baud;
        if (known) {
          args->baud = baud;
        } else {
          std::printf("Baudrate '%s' unknown\n", optarg);
          valid = 0;
        }
        break;
      }
      case 'T':
        if (std::strcmp(optarg, "1") == 0 || std::strcmp(optarg, "2") == 0) {
          args->stopbits = optarg[0] - '0';
        } else {
          std::printf("Stopbits '%s' unknown\n", optarg);
          valid = 0;
        }
        break;
      case 'A': {
        const int bits = Number(optarg);
        if (bits >= 5 && bits <= 8) {
          args->databits = bits;
        } else {
          std::printf("Databits '%s' unknown\n", optarg);
          valid = 0;
        }
        break;
      }
      case 'C':
        args->protocol = SerialGetProtocol(optarg, &ok);
        if (!ok) {
          std::printf("Protocol '%s' unknown\n", optarg);
          valid = 0;
        }
        break;
      case 'Y':
        args->parity = SerialGetParity(optarg, &ok);
        if (!ok) {
          std::printf("Parity '%s' unknown\n", optarg);
          valid = 0;
        }
        break;
      case 'h':
        help = true;
        break;
      default:
        valid = 0;
        break;  // getopt has named the option
    }
  }
  for (int i = optind; i < argc; ++i) {
    const char* error = geturl(argv[i], args);
    if (error != nullptr) {
      std::printf("%s\n", error);
      valid = 0;
    }
  }
  // Asking for help runs nothing: the caller prints the usage.
  return valid && !help ? 1 : 0;
}

// The settings are checked before the open, so a bad combination never touches the device. Once
// the device is open, each failure closes it again and sets Stream to -1, which makes a later
// SerialFree harmless.
const char* SerialInit(serial* port, const char* device, int speed, int stop_bits, SerialProtocol flow,
                       SerialParity parity, int bits) {
  if (port == nullptr || device == nullptr) return "could not open serial port";
  const speed_t rate = Speed(speed);
  // Indexed by bits - 5, so 8 data bits pick the last entry, CS8; the range check on the next line
  // must come before that use.
  static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  if (rate == B0 || bits < 5 || bits > 8 || (stop_bits != 1 && stop_bits != 2)) return "unsupported serial settings";
  // O_NOCTTY keeps the port from becoming the process's controlling terminal, and O_NONBLOCK keeps
  // the open from waiting for a carrier signal.
  port->Stream = open(device, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (port->Stream < 0) return "could not open serial port";
  if (tcgetattr(port->Stream, &port->Termios) != 0) {
    close(port->Stream);
    port->Stream = -1;
    return "could not get serial port attributes";
  }
  // Starting from all zeros gives raw mode: no line editing, echo, signal characters or output
  // translation. CLOCAL ignores the modem control lines and CREAD turns the receiver on.
  termios line{};
  line.c_cflag = kSizes[bits - 5] | CLOCAL | CREAD;
  if (stop_bits == 2) line.c_cflag |= CSTOPB;
  // PARENB alone means even parity; PARODD switches it to odd.
  if (parity == SerialParity_Odd) line.c_cflag |= PARENB | PARODD;
  if (parity == SerialParity_Even) line.c_cflag |= PARENB;
  if (flow == SerialProtocol_RtsCts) line.c_cflag |= CRTSCTS;
  if (flow == SerialProtocol_XonXoff) line.c_iflag |= IXON | IXOFF;
  line.c_cc[VMIN] = 1;
  line.c_cc[VTIME] = 0;
  cfsetispeed(&line, rate);
  cfsetospeed(&line, rate);
  // Drops what was queued under the old settings. The second flush, after the change, drops what
  // arrived during the switch, which may have been read at the wrong speed.
  tcflush(port->Stream, TCIOFLUSH);
  if (tcsetattr(port->Stream, TCSANOW, &line) != 0) {
    close(port->Stream);
    port->Stream = -1;
    return "could not set serial port attributes";
  }
  tcflush(port->Stream, TCIOFLUSH);
  fcntl(port->Stream, F_SETFL, O_NONBLOCK | O_RDWR);
  return nullptr;
}

void SerialFree(serial* port) {
  if (port == nullptr || port->Stream < 0) return;
  // The saved attributes must go back before the close, while the descriptor is still valid.
  // Setting Stream to -1 afterwards turns a second call into a no-op.
  tcsetattr(port->Stream, TCSANOW, &port->Termios);
  close(port->Stream);
  port->Stream = -1;
}

int SerialRead1(int fd, char* buffer, int size) {
  if (buffer == nullptr || size < 0) return -1;
  const ssize_t n = read(fd, buffer, static_cast<size_t>(size));
  // An empty line on a non-blocking port is not an error, so it is reported as 0 bytes; the other
  // read errors give -1.
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  return static_cast<int>(n);
}

int SerialRead(serial* port, char* buffer, int size) {
  if (port == nullptr) return -1;
  return SerialRead1(port->Stream, buffer, size);
}

int SerialWrite(serial* port, const char* bytes, int length) {
  if (port == nullptr || bytes == nullptr || length < 0) return -1;
  // The port may accept only part of the bytes. The caller has to compare the count with length
  // and send the rest itself.
  const ssize_t n = write(port->Stream, bytes, static_cast<size_t>(length));
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  return static_cast<int>(n);
}
