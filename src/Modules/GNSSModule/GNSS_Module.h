#pragma once
// The receiver module: the one object through which the station reaches the
// OEM GNSS board. It owns the board link (GNSS_Module_GNSSIO.h), the receive
// path that turns the board's bytes into messages, the publishers of decoded
// messages and raw chunks, the latest messages and ephemerides, and the log
// negotiation that keeps the board's output equal to what the registered
// consumer filters want.
//
// It also keeps the system clock within 10 s of the board's UTC (from ZDA)
// and holds the station, constellation and antenna settings, each a
// settings object with its own section of the configuration file whose
// setters save and queue their board commands at once.
//
// Ownership and threads:
// - One instance, built by the start-up wiring and kept for the life of the
//   process; every data output and recording channel holds a pointer to it.
//   The link it creates is never destroyed.
// - Everything runs on the event-loop thread, without locks, except
//   SendCommand, which the older code base also calls from its own threads:
//   it only queues a line under the link's lock. Init_Uart/Init_USB run once,
//   before any other module uses SendCommand or SendData.
// - Subscribers of MessagePublisher get a pointer valid only during the
//   call; they copy what they keep. Raw chunks come by const reference.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "GNSSMessage_Filter.h"
#include "GNSS_Antenna.h"
#include "GNSS_BD2RAWEPHEM.h"
#include "GNSS_FrameDispatch.h"
#include "GNSS_GALRAWEPHEM.h"
#include "GNSS_GLORAWEPHEM.h"
#include "GNSS_Message.h"
#include "GNSS_NMEAMessage.h"
#include "GNSS_RANGECMPB.h"
#include "GNSS_RAWEPHEM.h"
#include "GNSS_RTCM3Classes.h"
#include "GNSS_StatusLogs.h"
#include "Vandra_LogBudget.h"
#include "Vandra_Module.h"
#include "Vandra_Module_Config.h"
#include "Vandra_Publisher.h"
#include "Vandra_TimePoint.h"
#include "Vandra_Utilities_String.h"

namespace Vandra_Module {

namespace USB {
class Backend;
}

class GNSS_Module : public Vandra::Module {
 public:
  class GNSSIO;
  class GNSSUart;
  class GNSSUSB;

  // The station position: a base at a fixed position or a rover (section
  // "Station"). Its setters save the section and queue their commands; a
  // station setting queued anew replaces one still waiting for the board.
  //
  // A base needs a position somebody set: 0° N 0° E is what an unset
  // position reads as (the settings' default), never a reference station's
  // place, so the board is never fixed there. A station without one works
  // as a rover and says so in its mode.
  class Station_Config : public Vandra::Module_Config {
   public:
    enum Mode : int32_t { Rover = 1, Base = 2 };

    explicit Station_Config(GNSS_Module* module);
    // Load, save back (missing keys appear with their defaults), Change.
    void Init();
    // Sends the commands of the stored mode; nothing for any other value
    // (0 before the section is loaded). A base without a position set
    // becomes a rover.
    void Change();
    // The commands of the stored mode again, for a board that lost them:
    // nothing saved, nothing logged to the files.
    void SendCommands();
    // Base at this position (degrees, degrees, metres of the ground mark;
    // the antenna's vertical height is added for the board). A value that
    // is not a finite number, or no position (0° N 0° E), is refused:
    // false, nothing stored or sent.
    bool SetStation(double latitude, double longitude, double altitude);
    void SetRover();
    // The antenna changed: a base sends its fixed position again with the
    // new height; a rover has nothing to send.
    void AntennaChanged();
    // Whether a base is in force at this position (to the last digit the
    // board is told), and a rover.
    bool IsBaseAt(double latitude, double longitude, double altitude) const;
    bool IsRover() const { return mode == Rover; }
    // Whether (latitude, longitude) is a position somebody set.
    static bool PositionSet(double latitude, double longitude);
    void SaveJson(Vandra::JSON& section) override;
    void LoadJson(Vandra::JSON& section) override;

    GNSS_Module* module;
    int32_t mode = 0;
    double latitude = 0;
    double longitude = 0;
    double altitude = 0;
  };

  // The six constellation switches and the elevation mask (section
  // "SatelliteSystemControl"); callers write the members, then Change.
  class SatelliteSystemControl : public Vandra::Module_Config {
   public:
    explicit SatelliteSystemControl(GNSS_Module* module);
    // Load, then Change.
    void Init();
    // Saves the section, then SendCommands.
    void Change();
    // A lockout or unlockout per system and, for a mask of at most 90, the
    // cut-off.
    void SendCommands();
    void SaveJson(Vandra::JSON& section) override;
    void LoadJson(Vandra::JSON& section) override;

    GNSS_Module* module;
    bool GPS_Enable = true;
    bool BD2_Enable = true;
    bool BD3_Enable = true;
    bool Glonass_Enable = true;
    bool Galileo_Enable = true;
    bool QZSS_Enable = true;
    int32_t MaskAngle = 0;
  };

  GNSS_Module();
  ~GNSS_Module() override;
  GNSS_Module(const GNSS_Module&) = delete;
  GNSS_Module& operator=(const GNSS_Module&) = delete;

  // "COM" + the port number given to Init_Uart ("COM2"), or "USB": the board
  // port named in every board command.
  std::string PortName;
  GNSSIO* gnssIO = nullptr;
  Vandra::Publisher<GNSS_Message*> MessagePublisher;
  Vandra::Publisher<const std::string&> RawPublisher;
  bool NMEA_Enable = true;
  bool Novatel_Enable = true;
  bool RTCM3_Enable = true;
  bool CMR_Enable = true;
  Vandra::TimePoint LastNMEATime;
  Vandra::TimePoint LastBinaryTime;
  GNSS_GPGGAMessage GGA;
  GNSS_GPZDAMessage ZDA;
  // Board minus system time when the store last set the system clock
  // (none: the clock agreed with the board since), and whether a later ZDA
  // found the clock still that far off.
  std::optional<double> clockSetOffset;
  bool clockSetStuck = false;
  // Whether a ZDA came in its time or was read from the port's queue (the
  // station held, its loop blocked), judged by the monotonic clock alone:
  // only one that came in its time may set the system clock. The rule is
  // the store's (GNSS_Module_Store.cpp).
  struct ZdaTiming {
    struct Seen {
      double board = 0;    // its UTC, seconds since 1970
      double arrival = 0;  // monotonic seconds when it came
    };
    // Judges one ZDA and keeps what the next judgement needs.
    bool CameInItsTime(double board, double arrival);

    std::optional<Seen> inTime;    // the last one that came in its time
    std::optional<Seen> lateFrom;  // the first late one that the later keep pace with
  };
  ZdaTiming zdaTiming;
  GNSS_RPIACCMessage RPIACC;
  GNSS_GPNTRMessage GPNTR;
  GNSS_M925B M925;
  GNSS_PSRPOSB PSRPOS;
  GNSS_PSRDOPB PSRDOP;
  GNSS_TIMEB TIME;
  GNSS_BESTPOSB BESTPOS;
  GNSS_BESTXYZB BESTXYZ;
  GNSS_RANGECMPB RANGECMP;
  std::map<int, GNSS_RAWEPHEM> RAWEPHEM_Map;
  std::map<int, GNSS_GLORAWEPHEM> GLORAWEPHEM_Map;
  std::map<int, GNSS_GALRAWEPHEM> GALRAWEPHEM_Map;
  std::map<int, GNSS_BD2RAWEPHEM> BD2RAWEPHEM_Map;
  std::map<int, GNSS_RTCM1019Message> RTCM1019_Map;
  std::map<int, GNSS_RTCM1020Message> RTCM1020_Map;
  std::map<int, GNSS_RTCM1042Message> RTCM1042_Map;
  std::map<int, GNSS_RTCM1044Message> RTCM1044_Map;
  std::map<int, GNSS_RTCM1045Message> RTCM1045_Map;
  std::map<int, GNSS_RTCM1046Message> RTCM1046_Map;
  // The version label of the latest VERSION reply; empty until the first.
  std::string VersionLabel;
  // What the board has been told to output: per type the interval it was
  // last asked for (the merged one, at most 1 s), 0 for a type unlogged
  // since.
  GNSSMessage_Filter LoggedFilter;
  // The sum of every registered filter, rebuilt by each AutoLog.
  GNSSMessage_Filter MergedFilter;
  // The registered consumers' filters, each at most once; the consumers own
  // them.
  std::vector<GNSSMessage_Filter*> Filters;
  // The module's own wants; GNSS_Init completes and registers it.
  GNSSMessage_Filter OwnFilter;
  Station_Config station;
  SatelliteSystemControl satelliteSystem;
  GNSS_Antenna antenna;

  // Seconds per tick of the board link, read when the link starts. One
  // second on the board; tests shorten it so that the link's waits (31 ticks
  // for a switch to data mode, the board-silence watch) take moments.
  double LinkTickSeconds = 1.0;

  // Opens the serial board link on `device` ("/dev/ttyS3"), board port
  // COM<port>, target rate `baud`, then Init().
  void Init_Uart(std::string device, int port, int baud);
  // Opens the USB board link (vendor and product id), then Init().
  void Init_USB(int vendorId, int productId);
  // The same over another USB back end (tests: a fake device).
  void Init_USB(int vendorId, int productId, USB::Backend& backend);
  // Fills the message-type table, starts the link, subscribes the
  // latest-message store (first of all subscribers) and loads the
  // constellation, antenna and station settings, queuing their commands.
  void Init();

  // Queues one board command: the text formatted with the arguments (a
  // literal of the program), ended with CR LF. The line goes out when the
  // link is in command mode, one per tick. A text holding a control byte
  // other than a trailing line end never reaches the board (refused and
  // logged). Safe from any thread.
  template <typename... Args>
  void SendCommand(const std::string& format, Args... args) {
    QueueCommand(Vandra::Utilities_String::format(format, args...));
  }
  // The text as it stands ('%' sent unchanged).
  void SendCommand(const std::string& text);
  // Drops the queued lines, not yet sent, that begin with one of
  // `prefixes`: a setting about to be queued anew makes them moot, and
  // the board then gets its latest value once.
  void Supersede(std::initializer_list<const char*> prefixes);
  // A command line typed by a data channel's peer at `address` (numeric;
  // `from`: the channel's name), queued behind the station's own commands
  // within the link's bounds per address and network; false when it was
  // refused. Event-loop thread.
  bool SendPeerCommand(const std::string& address, const std::string& text, const std::string& from);
  // The log lines about peers' command lines (each passed or refused one,
  // its write and the board's reply): ten a minute one by one, the rest
  // counted in the link's once-a-minute summary.
  Vandra::LogBudget peerLog{10, 60};
  // The log lines about the board's replies that answer no line the link
  // wrote (a board repeating itself, a line looped back): ten a minute,
  // the rest counted in the link's once-a-minute summary. Answers are
  // logged one by one: they come no faster than the link writes.
  Vandra::LogBudget replyLog{10, 60};
  // Correction data for the board, written while the link is in data mode.
  void SendData(std::string data);

  // Log negotiation: register or remove a consumer's filter, then bring the
  // board in step with the merged wants.
  void AddFilter(GNSSMessage_Filter* filter);
  void deleteFilter(GNSSMessage_Filter* filter);
  void AutoLog();
  // Queues the log (interval > 0) or unlog command for one type.
  void Log(GNSS_Message_Type type, double interval);
  // The module's own wants, registered on the board's first answer.
  void GNSS_Init();
  // True for a log name that may stand in a board command: printable ASCII
  // without blanks.
  static bool IsBoardWord(const std::string& word);

  // Receive path: one received byte, in order (event-loop thread).
  void Decode_Optimized(unsigned char byte);
  // The same for a whole received chunk: the frames, their order and every
  // result are those of the bytes one by one, at a fraction of the cost.
  // Its frames carry the moment of the read and whether it was a backlog.
  void Decode_Optimized(const char* data, std::size_t size);
  // The lines about logs whose body does not decode, ten a minute; and
  // those of the framers about frames that fail their checks.
  Vandra::LogBudget undecodedLog{10, 60};
  GNSS_FrameDispatch::FaultLog& FrameFaults() { return frames.faults; }

  // The latest-message store, subscribed first to MessagePublisher: keeps a
  // copy of the latest GGA, ZDA, 925, PSRPOS, PSRDOP and BESTXYZ and of the
  // latest ephemeris per satellite, and sets the system clock from a ZDA
  // that came in its time more than 10 s away from it
  // (TimePoint::SetToSystem runs "date -s": a test that feeds such a ZDA
  // runs in the sandbox, with its stand-in).
  void GNSS_Message_Callback(GNSS_Message* message);
  // The clock rule alone: true when `board` (a ZDA's UTC) and the system
  // time `now` differ by more than 10 s and `board` is a plausible time.
  static bool ClockNeedsSetting(const Vandra::TimePoint& board, const Vandra::TimePoint& now);

  // Queues the settings commands again (constellations, antenna, station),
  // for a board that lost them in a reset. Nothing is saved: no setting
  // changed.
  void ResendSettings();
  // A board back from away (a reset, a port opened again): what waits of
  // an earlier set-up is dropped, and the settings and the whole merged
  // set of logs are queued once, as lines of a repeat set-up.
  void SetUpAgain();

  // Frame handlers of the receive path; each frame lives for the call.
  void nmeaDecode(GNSS_NMEAMessage& frame);
  void novatelDecode(GNSS_NovatelMessage& frame);
  void rtcm3Decode(GNSS_RTCM3Message& frame);
  void cmrDecode(GNSS_CMRMessage& frame);
  void versionMessagelDecode(GNSS_VersionMessage& reply);
  void CommandAcceptedMessageDecode(GNSS_CommandAcceptedMessage& reply);

  // Board-reset watch, driven by the link's tick: the longest interval the
  // board was asked for (at most 1 s each), 0 when no log is negotiated.
  double LongestLoggedInterval() const;
  // Ticks without any frame from the board after which a board that had
  // negotiated logs is taken for reset: three times the longest interval,
  // at least 10 s, and never fewer than 10 ticks.
  int SilenceLimitTicks() const;
  // The board fell silent: forget what it was told, probe it again and
  // send the merged set once it answers.
  void BoardSilent();
  // The board's port `port` hung up, failed or cannot be opened (`what`
  // says which): said once (unless `say` is false: the link counts it); a
  // board that had been set up is forgotten as by BoardSilent, and the one
  // that answers on the port opened again is set up as at a start.
  void BoardPortLost(const std::string& port, const char* what, bool say = true);
  // Ticks between two attempts to open a port that is gone: a few seconds,
  // at least one tick; and those ticks in seconds.
  int ReopenTicks() const;
  double ReopenSeconds() const;
  // Unanswered probes after which the port is opened again by its path:
  // as long as the link ever waits for the board's answer (31 s), so a
  // board that answers at all is never let go of.
  int UnansweredReopenTicks() const;
  // The lines of a board away (its port gone, its probe unanswered): one
  // when it goes, a count of the probes and attempts at most once a
  // minute, one when it answers again. Tests set the clock.
  Vandra::LogBudget awayLog{0, 60};

  // Whether GNSS_Init has run (once per process, on the first answer).
  bool GNSS_Init_Done = false;
  // Set by BoardSilent: the next VERSION reply that brings the link to
  // command mode sends the merged set again.
  bool ResendOnAnswer = false;

 private:
  void QueueCommand(std::string text);
  // The data framers that may take bytes now: none while the link still
  // probes for the board, else those enabled.
  unsigned DataFramers() const;
  template <typename Frame>
  void Publish(Frame& frame);
  // Publishes a message built from a frame when its decode succeeded, else
  // logs and drops it: a failed decode must not replace good values.
  template <typename Message>
  void PublishDecoded(Message& message, bool decoded);

  // The read being decoded: when it came and whether it was a backlog.
  double readArrival = -1;
  bool readBacklog = false;
  GNSS_FrameDispatch frames;
  // Owns the link behind gnssIO (closed and freed with the module).
  std::unique_ptr<GNSSIO> link;
};

}  // namespace Vandra_Module
