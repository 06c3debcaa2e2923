#include "corsprocess_update.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "VandraBridge_C.h"
#include "Vandra_Logger.h"
#include "Vandra_Module.h"
#include "Vandra_Sysroot.h"
#include "Vandra_Utilities_Calc.h"
#include "corsprocess.h"
#include "gpio.h"
#include "mail_service.h"
#include "panel.h"
#include "shm_accessors.h"
#include "uart.h"

CorsUpdateSettings CorsUpdate_Settings;
int get_OemValidRes = 0;
pthread_t GnssTesrikBinaryThreadID = 0;
pthread_t CorsNetServiceManageThreadID = 0;

const char* const OemImageOne = "/brimlab/test/tmp/gnss.bin";
const char* const OemImageArm = "/brimlab/test/tmp/gnss_arm.bin";
const char* const OemImageW6 = "/brimlab/test/tmp/gnss_w6.bin";
const char* const OemImageArmCopy = "/brimlab/test/gnss_arm.bin";
const char* const OemImageW6Copy = "/brimlab/test/gnss_w6.bin";
const char* const PanelImage = "/brimlab/test/tmp/panel.bin";

namespace {

// The board's reset line.
constexpr unsigned kResetLine = 7;
// Bytes of the board's reply buffer a classification looks at.
constexpr std::uint32_t kReplyWindow = 512;
// A reply is at least "$$", two type letters, some bytes, check, CR LF.
constexpr std::size_t kShortestReply = 8;
// Panel waits for a reply: to the handshake and the end frame, to a block.
constexpr unsigned kPanelHandshakeReplyMs = 150;
constexpr unsigned kPanelBlockReplyMs = 100;
// Panel handshakes: retries made at most, and the most allowed for success.
constexpr int kPanelHandshakeTries = 21;
constexpr int kPanelRetryLimit = 10;

const char* const kFailedReason = "Update OEM failed";
const char* const kHandshakeReason = "Upgrade Send SS error!";

void Pause(unsigned milliseconds) {
  const auto scaled = static_cast<unsigned long long>(milliseconds) * CorsUpdate_Settings.PausePercent / 100u;
  if (scaled > 0) std::this_thread::sleep_for(std::chrono::milliseconds(scaled));
}

using Clock = std::chrono::steady_clock;

timespec MonotonicIn(std::chrono::microseconds from_now) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long ns = static_cast<long long>(now.tv_nsec) + from_now.count() * 1000LL;
  now.tv_sec += static_cast<time_t>(ns / 1000000000LL);
  now.tv_nsec = static_cast<long>(ns % 1000000000LL);
  return now;
}

unsigned char Xor(const unsigned char* bytes, std::size_t from, std::size_t to) {
  unsigned char x = 0;
  for (std::size_t i = from; i < to; ++i) x = static_cast<unsigned char>(x ^ bytes[i]);
  return x;
}

void PrintHex(const unsigned char* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) std::printf("%02X ", bytes[i]);
  std::printf("\r\n");
}

// Writes a whole frame to a port that may be non-blocking: a frame cut
// short would corrupt the image, so a full output queue is waited out (up
// to 1 s).
int WriteWhole(int fd, const unsigned char* bytes, std::size_t length) {
  if (fd < 0) return -1;
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(fd, bytes + done, length - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 1000) > 0) continue;
    }
    return -1;
  }
  return static_cast<int>(done);
}

int SendFrame(int destination, const unsigned char* frame, std::size_t length) {
  if (length == 0) return -1;
  if (destination == UpdateToPanel) return WriteWhole(fd_GnssPortC, frame, length);
  if (destination == UpdateToBoard || destination == UpdateToBoardBS) return WriteWhole(fd_GnssPortB, frame, length);
  return -1;
}

// A text command written to the board UART directly.
void WriteBoardLine(const char* line) {
  pthread_mutex_lock(&mut_UartB);
  Write_Port_GnssUartB(line);
  pthread_mutex_unlock(&mut_UartB);
}

// ---- the board's reply state ----

void ClearRepliesLocked() {
  Tesrik_UartInfo_OEM.WriteIndex = 0;
  Tesrik_UartInfo_OEM.ReadIndex = 0;
  get_OemValidRes = UpdateRes_None;
}

void ClearReplies() {
  pthread_mutex_lock(&mut_TesrikBinary);
  ClearRepliesLocked();
  pthread_mutex_unlock(&mut_TesrikBinary);
}

int ReplyCode() {
  pthread_mutex_lock(&mut_TesrikBinary);
  const int code = get_OemValidRes;
  pthread_mutex_unlock(&mut_TesrikBinary);
  return code;
}

void SetReplyCode(int code) {
  pthread_mutex_lock(&mut_TesrikBinary);
  get_OemValidRes = code;
  pthread_mutex_unlock(&mut_TesrikBinary);
}

// Waits until the code is 3 or 2 or `limit` has passed; the code then. The
// reply path signals only for 3, so a wrong check byte is seen within 1 ms.
int AwaitReply(std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  pthread_mutex_lock(&mut_TesrikBinary);
  while (get_OemValidRes != UpdateRes_Valid && get_OemValidRes != UpdateRes_BadCheck) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) break;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
    const timespec until = MonotonicIn(std::min(left, std::chrono::microseconds(1000)));
    pthread_cond_clockwait(&GET_UPDATE_RES, &mut_TesrikBinary, CLOCK_MONOTONIC, &until);
  }
  const int code = get_OemValidRes;
  pthread_mutex_unlock(&mut_TesrikBinary);
  return code;
}

// Sends a frame and waits for the board's valid reply. A reply with a wrong
// check byte (it would stay in the buffer and answer every later frame), or
// for a data frame no complete reply in time, empties the buffer and sends
// the frame again, at most ResendLimit times. False when no valid reply
// came.
bool Exchange(const unsigned char* frame, std::size_t length, unsigned limitMs, bool resendOnSilence,
              const char* what) {
  for (unsigned attempt = 0;; ++attempt) {
    SetReplyCode(UpdateRes_None);
    if (SendFrame(UpdateToBoard, frame, length) < 0) {
      VLOG_ERROR("Firmware upload: the %s could not be written to the board", what);
      return false;
    }
    const int code = AwaitReply(std::chrono::milliseconds(limitMs));
    if (code == UpdateRes_Valid) {
      SetReplyCode(UpdateRes_None);
      return true;
    }
    const bool silent = code != UpdateRes_BadCheck;
    if (silent && !resendOnSilence) {
      VLOG_ERROR("Firmware upload: no valid reply to the %s within %u ms", what, limitMs);
      return false;
    }
    if (attempt >= CorsUpdate_Settings.ResendLimit) {
      VLOG_ERROR("Firmware upload: the %s was sent %u times without a valid reply", what, attempt + 1);
      return false;
    }
    std::printf("%s: %s, sent again\r\n", what, silent ? "no complete reply" : "reply with a wrong check byte");
    ClearReplies();
  }
}

bool HandshakeAccepted(int code, int wanted) {
  if (wanted == UpdateRes_Valid) return code == UpdateRes_Valid;
  if (wanted == UpdateRes_W6Handshake) return code == UpdateRes_W6Handshake;
  return code == UpdateRes_Valid || code == UpdateRes_W6Handshake;  // either
}

// Handshakes until the loader answers with the wanted code (3, 4, or 0 for
// either of them). False after HandshakeLimit frames.
bool Handshake(int wanted, bool printEach) {
  unsigned char frame[UpdateHandshakeLength];
  BuildHandshakeFrame(frame);
  for (unsigned sent = 0;; ++sent) {
    if (HandshakeAccepted(ReplyCode(), wanted)) return true;
    if (sent >= CorsUpdate_Settings.HandshakeLimit) return false;
    if (printEach) std::printf("SS\r");
    SendFrame(UpdateToBoard, frame, sizeof frame);
    std::this_thread::sleep_for(std::chrono::microseconds(CorsUpdate_Settings.HandshakeSpacingMicroseconds));
  }
}

bool Start(bool printBs) {
  unsigned char frame[UpdateStartLength];
  const std::size_t length = BuildStartFrame(UpdateToBoard, frame);
  if (printBs) std::printf("BS\r");
  return Exchange(frame, length, CorsUpdate_Settings.StartReplyMilliseconds, false, "start frame");
}

bool End(std::uint32_t crc) {
  unsigned char frame[UpdateFrameLength];
  BuildEndFrame(crc, frame);
  return Exchange(frame, sizeof frame, CorsUpdate_Settings.EndReplyMilliseconds, false, "end frame");
}

// One data block (at most 128 bytes, zero-padded), answered; the running
// image CRC moves on by the padded block.
bool Block(const unsigned char* data, std::size_t length, std::uint32_t& crc) {
  unsigned char frame[UpdateFrameLength];
  BuildDataFrame(UpdateTypeBoardData, data, length, frame);
  if (!Exchange(frame, sizeof frame, CorsUpdate_Settings.BlockReplyMilliseconds, true, "data frame")) return false;
  crc = crc32_calc(frame + UpdateDataOffset, UpdateBlockLength, crc);
  return true;
}

// The board's reset line low for lowMs, then high.
void ResetBoard(unsigned lowMs, bool init) {
  if (init) Tesrik_GPIO_Init(kResetLine, KernelFlag);
  Tesrik_SetGPIO_Low(kResetLine, KernelFlag);
  Pause(lowMs);
  Tesrik_SetGPIO_High(kResetLine, KernelFlag);
}

// ---- images ----

struct ImageFile {
  int fd = -1;
  std::size_t size = 0;
  ImageFile() = default;
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;
  ~ImageFile() {
    if (fd >= 0) ::close(fd);
  }
};

// What the console shows when an image is refused: one text for an image
// that is not there, one for an image that is there but can't be used (null:
// nothing). The log line with the path and the reason comes in any case.
struct ImageTexts {
  const char* missing;
  const char* unusable;
};
constexpr ImageTexts kQuietImage{nullptr, nullptr};
constexpr ImageTexts kOneImageTexts{"Can't find OEM update file 22\r", "Can't find OEM update file 11\r"};

bool RefuseImage(const char* console) {
  if (console != nullptr) std::printf("%s", console);
  return false;
}

// Opens an image and checks it: a readable regular file, not empty, at most
// `limit` bytes (0: any size).
bool OpenImage(const char* boardPath, std::size_t limit, ImageFile& image, const ImageTexts& texts = kQuietImage) {
  const std::string path = Vandra::SysPath(boardPath);
  image.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (image.fd < 0) {
    const int error = errno;
    VLOG_ERROR("Firmware upload: %s can't be opened: %s", boardPath, std::strerror(error));
    return RefuseImage(error == ENOENT ? texts.missing : texts.unusable);
  }
  struct stat st{};
  if (::fstat(image.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    VLOG_ERROR("Firmware upload: %s is not a regular file", boardPath);
    return RefuseImage(texts.unusable);
  }
  image.size = static_cast<std::size_t>(st.st_size);
  if (image.size == 0 || (limit != 0 && image.size > limit)) {
    VLOG_ERROR("Firmware upload: %s holds %zu bytes (1 to %zu allowed)", boardPath, image.size,
               limit != 0 ? limit : static_cast<std::size_t>(-1));
    return RefuseImage(texts.unusable);
  }
  // Readable: an image that opens but can't be read is refused here too.
  unsigned char probe;
  if (::pread(image.fd, &probe, 1, 0) != 1) {
    VLOG_ERROR("Firmware upload: %s can't be read: %s", boardPath, std::strerror(errno));
    return RefuseImage(texts.unusable);
  }
  return true;
}

// Reads count bytes at offset (fewer only at the file's end); -1 on error.
long ReadAt(int fd, unsigned char* into, std::size_t count, off_t offset) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, into + done, count - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

// Copies the image into `boardPath` by the program itself, owner-writable
// and readable by others, never through a link.
bool CopyImage(const ImageFile& image, const char* boardPath) {
  const std::string path = Vandra::SysPath(boardPath);
  const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (out < 0) {
    VLOG_ERROR("Firmware upload: can't create %s: %s", boardPath, std::strerror(errno));
    return false;
  }
  bool ok = ::fchmod(out, 0644) == 0;
  unsigned char buffer[65536];
  for (off_t at = 0; ok && static_cast<std::size_t>(at) < image.size;) {
    const long n = ReadAt(image.fd, buffer, sizeof buffer, at);
    ok = n > 0 && WriteWhole(out, buffer, static_cast<std::size_t>(n)) == n;
    at += n;
  }
  ok = ::close(out) == 0 && ok;
  if (!ok) VLOG_ERROR("Firmware upload: the copy %s could not be written", boardPath);
  return ok;
}

bool LoadImage(const ImageFile& image, std::vector<unsigned char>& buffer) {
  buffer.assign(image.size, 0);
  return ReadAt(image.fd, buffer.data(), image.size, 0) == static_cast<long>(image.size);
}

void Remove(const char* boardPath) { ::unlink(Vandra::SysPath(boardPath).c_str()); }

// ---- OEM-board sequences ----

// The board's reset, the reply buffer emptied, the handshake and the start.
// Null, or the reason for the reboot that follows a failure.
const char* OpenLoader(int wanted, bool printEach) {
  if (!Handshake(wanted, printEach)) return kHandshakeReason;
  if (!Start(printEach)) return kFailedReason;
  return nullptr;
}

// Waits 5 s unless the board's last reply is still there, reports success,
// gives the board time to start its new firmware, resets it and reboots.
void Finish() {
  if (ReplyCode() != UpdateRes_Valid) Pause(5000);
  FirmwareSetCorsCBUProgress(100);
  FirmwareSetCorsUpdateOEM(2);
  Pause(70000);
  ResetBoard(1000, false);
  Vandra_Bridge_Reboot("Update OEM");
}

const char* RunOneImage(ImageFile& image) {
  std::printf("Start update oem!\r\n");
  CleanDirtyData();
  WriteBoardLine("interfacemode com2 compass compass on\r\n");
  WriteBoardLine("unlogall com2\r\n");
  Pause(1000);
  set_port(fd_GnssPortB, 115200, 8, 'N', 1);
  Pause(1000);
  ResetBoard(2000, true);
  Pause(50);
  ClearReplies();
  if (const char* failure = OpenLoader(0, true)) return failure;

  std::uint32_t crc = 0;
  std::size_t sent = 0;
  unsigned char block[UpdateBlockLength];
  for (;;) {
    const long n = ReadAt(image.fd, block, sizeof block, static_cast<off_t>(sent));
    if (n < 0) return kFailedReason;
    sent += static_cast<std::size_t>(n);
    // A file whose length is a multiple of 128 ends with a block of zeros.
    if (n < static_cast<long>(sizeof block)) std::printf("Last frame len:%ld\r\n", n);
    if (!Block(block, static_cast<std::size_t>(n), crc)) return kFailedReason;
    FirmwareSetCorsCBUProgress(static_cast<int>(std::min<std::size_t>(sent, image.size) * 100 / image.size));
    if (n < static_cast<long>(sizeof block)) break;
  }
  if (!End(crc)) return kFailedReason;
  Remove(OemImageOne);
  Finish();
  return nullptr;
}

// The blocks of one image held in memory; progress runs from `base` over
// half the scale.
bool SendImage(const std::vector<unsigned char>& image, int base, std::uint32_t& crc) {
  const std::size_t size = image.size();
  for (std::size_t offset = 0; offset < size;) {
    const std::size_t length = std::min(UpdateBlockLength, size - offset);
    if (offset + length == size) std::printf("Last frame len:%zu\r\n", length);
    if (!Block(image.data() + offset, length, crc)) return false;
    offset += length;
    FirmwareSetCorsCBUProgress(base + static_cast<int>(offset * 100 / size) / 2);
  }
  return true;
}

const char* RunTwoImages(ImageFile& arm, ImageFile& w6) {
  std::vector<unsigned char> buffer;
  // First image: the board's reset line opens its loader.
  if (!CopyImage(arm, OemImageArmCopy)) return kFailedReason;
  Pause(1000);
  if (!LoadImage(arm, buffer)) return kFailedReason;
  CleanDirtyData();
  pthread_mutex_lock(&mut_UartB);
  Write_Port_GnssUartB("interfacemode com2 compass compass on\r\n");
  Write_Port_GnssUartB("set metefreq 0\r\n");
  pthread_mutex_unlock(&mut_UartB);
  char unlog[32];
  std::snprintf(unlog, sizeof unlog, "unlogall com%d", COMMUNICATE_COM_PORT_NUM);
  VandraBridge_gnssModule_SendCommand(unlog);
  Pause(1000);
  VandraBridge_gnssModule_SendCommand("freset");
  set_port(fd_GnssPortB, 115200, 8, 'N', 1);
  Pause(1000);
  ResetBoard(2000, true);
  Pause(50);
  ClearReplies();
  if (const char* failure = OpenLoader(UpdateRes_Valid, false)) return failure;
  std::uint32_t crc = 0;
  if (!SendImage(buffer, 0, crc) || !End(crc)) return kFailedReason;
  Remove(OemImageArm);
  Remove(OemImageArmCopy);
  if (ReplyCode() != UpdateRes_Valid) Pause(5000);
  Pause(10000);

  // Second image: reset by command.
  crc = 0;
  Pause(10000);
  if (!CopyImage(w6, OemImageW6Copy)) return kFailedReason;
  Pause(1000);
  if (!LoadImage(w6, buffer)) return kFailedReason;
  WriteBoardLine("interfacemode com2 compass compass on\r\n");
  WriteBoardLine("unlogall com2\r\n");
  Pause(1000);
  set_port(fd_GnssPortB, 115200, 8, 'N', 1);
  Pause(1000);
  WriteBoardLine("updatereset\r\n");
  ClearReplies();
  if (const char* failure = OpenLoader(UpdateRes_W6Handshake, false)) return failure;
  if (!SendImage(buffer, 50, crc) || !End(crc)) return kFailedReason;
  Remove(OemImageW6);
  Remove(OemImageW6Copy);
  Finish();
  return nullptr;
}

void ServeOemUpdate() {
  // The presence of the first of two images selects the two-image board.
  const bool two = ::access(Vandra::SysPath(OemImageArm).c_str(), F_OK) == 0;
  ImageFile first, second;
  const bool ready = two ? OpenImage(OemImageArm, OemImageBufferSize, first) &&
                               OpenImage(OemImageW6, OemImageBufferSize, second)
                         : OpenImage(OemImageOne, 0, first, kOneImageTexts);
  if (!ready) {
    // Refused before the board port changes hands: the board keeps working.
    FirmwareSetCorsUpdateOEM(3);
    return;
  }
  VandraBridge_gnssModule_SendCommand("interfacemode com2 compass compass on");
  VandraBridge_gnssModule_SendCommand("unlogall com2");
  Pause(2000);
  Vandra_Bridge_GNSSModule_SetUpgradePort();
  const char* failure = two ? RunTwoImages(first, second) : RunOneImage(first);
  if (failure == nullptr) return;
  // The board port stays with the upload until the host restarts: reboot,
  // so that the board link and its output come back.
  VLOG_ERROR("Firmware upload of the OEM board failed: %s", failure);
  FirmwareSetCorsUpdateOEM(3);
  Vandra_Bridge_Reboot(failure);
}

// ---- panel ----

void ClearPanelRing() {
  pthread_mutex_lock(&mut_panelMsg);
  Tesrik_UartInfo_Panel.WriteIndex = 0;
  Tesrik_UartInfo_Panel.ReadIndex = 0;
  pthread_mutex_unlock(&mut_panelMsg);
}

// The panel's reply, classified as soon as it is complete (ends in CR LF),
// else once `limitMs` has passed.
int AwaitPanelReply(unsigned limitMs) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limitMs);
  unsigned char reply[256];
  for (;;) {
    pthread_mutex_lock(&mut_panelMsg);
    const int count = static_cast<int>(Tesrik_UartInfo_Panel.WriteIndex % 256u);
    std::memcpy(reply, Tesrik_UartInfo_Panel.Data, static_cast<std::size_t>(count));
    pthread_mutex_unlock(&mut_panelMsg);
    const bool complete = count >= 4 && reply[count - 2] == '\r' && reply[count - 1] == '\n';
    if (complete || Clock::now() >= deadline) return CheckPanelResMsg(reply, count);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::uint32_t PanelImageCRCOf(const ImageFile& image) {
  const std::size_t length = image.size > PanelImageHeaderLength ? image.size - PanelImageHeaderLength : 0;
  std::vector<unsigned char> data(length);
  if (ReadAt(image.fd, data.data(), length, PanelImageHeaderLength) != static_cast<long>(length)) return 0;
  return PanelImageCRC(data.data(), length);
}

void PanelFailed() {
  FirmwareSetCorsCBUProgress(255);
  FirmwareSetCorsUpdatePanel(3);
}

void ServePanelUpdate() {
  ImageFile image;
  if (!OpenImage(PanelImage, PanelImageHeaderLength + PanelImageDataLimit, image) ||
      image.size <= PanelImageHeaderLength) {
    if (image.fd >= 0 && image.size <= PanelImageHeaderLength)
      VLOG_ERROR("Firmware upload: %s holds no data behind its header", PanelImage);
    PanelFailed();
    return;
  }
  const std::size_t dataSize = image.size - PanelImageHeaderLength;
  unsigned char frame[UpdateFrameLength];

  Write_Port_GnssUartC("\r\nfreset\r\n");
  Pause(100);
  ClearPanelRing();
  SendGnssUpdateCommand(UpdateToPanel);
  int reply = AwaitPanelReply(kPanelHandshakeReplyMs);
  int retries = 0;
  while (reply != UpdateRes_Valid) {
    ClearPanelRing();
    SendGnssUpdateCommand(UpdateToPanel);
    ++retries;
    reply = AwaitPanelReply(kPanelHandshakeReplyMs);
    if (retries >= kPanelHandshakeTries) break;
  }
  bool failed = retries > kPanelRetryLimit;
  if (failed) std::printf("Panel handshake: %d retries, upload abandoned\r\n", retries);

  if (!failed) {
    unsigned char block[UpdateBlockLength];
    std::size_t offset = 0;
    for (;;) {
      const long n = ReadAt(image.fd, block, sizeof block, static_cast<off_t>(PanelImageHeaderLength + offset));
      if (n < 0) {
        failed = true;
        break;
      }
      if (n == 0) break;
      // A reply that came late for the previous block must not answer this one.
      ClearPanelRing();
      SendUpdateData(block, static_cast<int>(n), UpdateToPanel);
      reply = AwaitPanelReply(kPanelBlockReplyMs);
      if (reply == UpdateRes_Valid) {
        retries = 0;
        offset += static_cast<std::size_t>(n);
        if (n < static_cast<long>(sizeof block)) break;
        FirmwareSetCorsCBUProgress(static_cast<int>(offset * 100 / dataSize));
      } else if (reply == UpdateRes_BadCheck) {
        // The same block again.
        if (++retries > kPanelRetryLimit) {
          std::printf("Panel block at %zu: %d wrong replies, upload abandoned\r\n", offset, retries);
          failed = true;
          break;
        }
      } else {
        offset += static_cast<std::size_t>(n);  // not waited for
        if (n < static_cast<long>(sizeof block)) break;
      }
    }
  }

  ClearPanelRing();
  if (!failed) Pause(2000);
  // The end frame goes out in every case: it takes the panel out of its loader.
  BuildEndFrame(PanelImageCRCOf(image), frame);
  SendFrame(UpdateToPanel, frame, sizeof frame);
  reply = AwaitPanelReply(kPanelHandshakeReplyMs);
  if (failed) Pause(5000);
  ClearPanelRing();
  Tesrik_PanelMsg_Reset();
  if (!failed && reply == UpdateRes_Valid) {
    FirmwareSetCorsCBUProgress(100);
    Remove(PanelImage);
    FirmwareSetCorsUpdatePanel(2);
    std::printf("Update Panel Firmware success!\r\n");
    return;
  }
  VLOG_ERROR("Firmware upload of the front panel failed");
  PanelFailed();
}

}  // namespace

// ---- frames and checks ----

unsigned char CalCheckSum(const unsigned char* frame) { return Xor(frame, 2, UpdateCheckOffset); }

std::uint32_t crc32_calc(const unsigned char* data, std::uint32_t length, std::uint32_t seed) {
  return __builtin_bswap32(Vandra::Utilities_Calc::CRC32_PemuGNSS(data, length, seed));
}

std::uint32_t PanelImageCRC(const unsigned char* data, std::size_t length) {
  const std::size_t covered = length / UpdateBlockLength * UpdateBlockLength + UpdateBlockLength;
  std::uint32_t crc = Vandra::Utilities_Calc::CRC32_PemuGNSS(data, length, 0);
  static const unsigned char zeros[UpdateBlockLength] = {};
  return Vandra::Utilities_Calc::CRC32_PemuGNSS(zeros, covered - length, crc);
}

std::size_t BuildHandshakeFrame(unsigned char* frame) {
  const unsigned char head[] = {0x24, 0x24, 0x53, 0x53, 0x18, 0x02, 0x31, 0x36};
  std::memcpy(frame, head, sizeof head);
  frame[8] = Xor(frame, 2, 8);
  frame[9] = 0x0D;
  frame[10] = 0x0A;
  return UpdateHandshakeLength;
}

std::size_t BuildStartFrame(int destination, unsigned char* frame) {
  unsigned char head[] = {0x24, 0x24, 0x41, 0x54, 0x18, 0x00};
  if (destination == UpdateToBoardBS || destination == UpdateToPanel) {
    head[2] = 0x42;
    head[3] = 0x53;
    head[4] = destination == UpdateToPanel ? 0x20 : 0x18;
  } else if (destination != UpdateToBoard) {
    return 0;
  }
  std::memcpy(frame, head, sizeof head);
  frame[6] = Xor(frame, 2, 6);
  frame[7] = 0x0D;
  frame[8] = 0x0A;
  return UpdateStartLength;
}

std::size_t BuildDataFrame(unsigned char type, const unsigned char* data, std::size_t length, unsigned char* frame) {
  const unsigned char head[] = {0x24, 0x24, 0x53, 0x58, type, 0x85, 0x00, 0x00, 0x00, 0x00, 0x80};
  std::memcpy(frame, head, sizeof head);
  std::memset(frame + UpdateDataOffset, 0, UpdateBlockLength);
  if (data != nullptr) std::memcpy(frame + UpdateDataOffset, data, std::min(length, UpdateBlockLength));
  frame[UpdateCheckOffset] = CalCheckSum(frame);
  frame[UpdateCheckOffset + 1] = 0x0D;
  frame[UpdateCheckOffset + 2] = 0x0A;
  return UpdateFrameLength;
}

std::size_t BuildEndFrame(std::uint32_t crc, unsigned char* frame) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(crc), static_cast<unsigned char>(crc >> 8),
                                  static_cast<unsigned char>(crc >> 16), static_cast<unsigned char>(crc >> 24)};
  return BuildDataFrame(UpdateTypeEnd, bytes, sizeof bytes, frame);
}

int SendBsCommand(int destination) {
  unsigned char frame[UpdateStartLength];
  return SendFrame(destination, frame, BuildStartFrame(destination, frame));
}

int SendGnssUpdateCommand(int destination) {
  unsigned char frame[UpdateHandshakeLength];
  return SendFrame(destination, frame, BuildHandshakeFrame(frame));
}

int SendUpdateData(const unsigned char* data, int length, int destination) {
  unsigned char frame[UpdateFrameLength];
  const std::size_t n = length < 0 ? 0 : static_cast<std::size_t>(length);
  return SendFrame(destination, frame, BuildDataFrame(UpdateTypePanelData, data, n, frame));
}

int SendMsgEndCommand(const char* imagePath, int destination) {
  ImageFile image;
  std::uint32_t crc = 0;
  bool ok = false;
  if (imagePath != nullptr) {
    image.fd = ::open(Vandra::SysPath(imagePath).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st{};
    if (image.fd >= 0 && ::fstat(image.fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::size_t>(st.st_size) <= PanelImageHeaderLength + PanelImageDataLimit) {
      image.size = static_cast<std::size_t>(st.st_size);
      crc = PanelImageCRCOf(image);
      ok = true;
    }
  }
  unsigned char frame[UpdateFrameLength];
  BuildEndFrame(crc, frame);
  const int written = SendFrame(destination, frame, sizeof frame);
  return ok ? written : -1;
}

int CheckOemResMsg() {
  UartInfo& ring = Tesrik_UartInfo_OEM;
  const std::uint32_t held = (ring.WriteIndex + UartBufferSize - ring.ReadIndex) % UartBufferSize;
  if (held < kShortestReply) return UpdateRes_Incomplete;
  const std::uint32_t count = std::min(held, kReplyWindow);
  unsigned char bytes[kReplyWindow];
  for (std::uint32_t i = 0; i < count; ++i) bytes[i] = ring.Data[(ring.ReadIndex + i) % UartBufferSize];

  std::uint32_t start = 0;
  while (start + 1 < count && !(bytes[start] == '$' && bytes[start + 1] == '$')) ++start;
  if (start + 1 >= count) return UpdateRes_Incomplete;
  std::uint32_t end = start + 2;  // the CR of the first CR LF after "$$"
  while (end + 1 < count && !(bytes[end] == '\r' && bytes[end + 1] == '\n')) ++end;
  if (end + 1 >= count || end + 2 - start < kShortestReply) return UpdateRes_Incomplete;

  const unsigned char* reply = bytes + start;
  const std::size_t length = end + 2 - start;  // with CR LF
  if (reply[length - 3] != Xor(reply, 2, length - 3)) return UpdateRes_BadCheck;
  int result = UpdateRes_Valid;
  if (reply[2] == 'S' && reply[3] == 'S') {
    PrintHex(reply, length);
    if (reply[6] == '0') {
      std::printf("RES_W6_SUCCESS\r");
      result = UpdateRes_W6Handshake;
    }
  } else if (!(reply[2] == 'S' && reply[3] == 'X')) {
    PrintHex(reply, length);
  }
  ring.WriteIndex = 0;
  ring.ReadIndex = 0;
  return result;
}

void CollectOemReply(const char* data, int length) {
  pthread_mutex_lock(&mut_TesrikBinary);
  MessageToUartBuffer(reinterpret_cast<const unsigned char*>(data), static_cast<std::uint32_t>(length),
                      &Tesrik_UartInfo_OEM);
  pthread_cond_signal(&OemRingFilled);
  if (FirmwareReadCorsUpdateOEMState() == 1) {
    get_OemValidRes = CheckOemResMsg();
    if (get_OemValidRes == UpdateRes_Valid) pthread_cond_signal(&GET_UPDATE_RES);
  }
  pthread_mutex_unlock(&mut_TesrikBinary);
}

int CheckPanelResMsg(const unsigned char* data, int count) {
  if (data == nullptr || count < 4) return UpdateRes_Incomplete;
  const std::size_t n = static_cast<std::size_t>(count);
  if (data[0] == '$' && data[n - 2] == '\r' && data[n - 1] == '\n' && data[n - 3] == Xor(data, 2, n - 3))
    return UpdateRes_Valid;
  return UpdateRes_BadCheck;
}

int WaitGnssResMsg(const unsigned char* data, int count) {
  if (data == nullptr || count < 2) return 0;
  const std::size_t n = static_cast<std::size_t>(count);
  std::size_t start = 0;
  while (start + 1 < n && !(data[start] == '$' && data[start + 1] == '$')) ++start;
  if (start + 1 >= n) return 0;
  std::size_t end = start + 2;
  while (end + 1 < n && !(data[end] == '\r' && data[end + 1] == '\n')) ++end;
  if (end + 1 >= n || end < start + 5) return 3;
  const unsigned char* reply = data + start;
  const std::size_t length = end + 2 - start;
  if (reply[length - 3] != Xor(reply, 2, length - 3)) return 2;
  return reply[2] == 'S' && reply[3] == 'S' ? 1 : 2;
}

// ---- the thread ----

namespace {

void CancelAndJoin(pthread_t& thread) {
  if (thread == 0) return;
  pthread_cancel(thread);
  pthread_join(thread, nullptr);
  thread = 0;
}

}  // namespace

void CleanDirtyData() {
  CancelAndJoin(CorsNetServiceManageThreadID);
  if (MailThreadID != 0) DestroyMailServiceThread();
  CancelAndJoin(GnssTesrikBinaryThreadID);
}

void CorsUpdatePass() {
  if ((FirmwareReadCorsJavaStartState() & 0xFF) == 0) Pause(5000);
  if (FirmwareReadCorsUpdateOEMState() == 1) ServeOemUpdate();
  if (FirmwareReadCorsUpdatePanelState() == 1) {
    ServePanelUpdate();
    Pause(5000);
  }
  Pause(1000);
}

void* CorsUpdateThread(void*) {
  Vandra::AsyncStream::Signal::Block();
  for (;;) CorsUpdatePass();
  return nullptr;
}
