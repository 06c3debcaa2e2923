#pragma once
// The station's own NTRIP caster (default port 25001). NTRIP servers
// (sources: the station's uploads, or outside ones) publish a stream under a
// mount point; NTRIP clients that ask for that mount point receive it; a
// "GET / " request gets the source table of the mount points online (in
// the NTRIP 2.0 form, an HTTP/1.1 answer, when the request says
// "Ntrip-Version: Ntrip/2.0"), and the connection ends behind it. Each
// STR line describes its mount point's stream (NtripStreamFacts.h). One
// listening socket serves every role: the request line of the first
// request on a connection (its method and target, never a header) decides
// what the connection is, and the request is read up to its empty line
// however it is split into packets; bytes behind it are the stream.
//
// Sources authenticate: with a credential configured, an NTRIP 1.0 source
// presents the password and an NTRIP 2.0 source the Basic credential; with
// none configured only the station itself (loopback) may publish. Clients
// present the Basic credential when one is configured. A mount point already
// served refuses a second source. An NTRIP 2.0 source's HTTP chunks are
// taken apart: clients receive the bare stream.
//
// Answers, by the client's version (a request with "Ntrip-Version:
// Ntrip/2.0" is NTRIP 2.0): a mount point online gets "ICY 200 OK" and the
// stream byte for byte (1.0), or an HTTP/1.1 200 head with "Content-Type:
// gnss/data" and the stream in HTTP chunks, one per relayed receive (2.0);
// a mount point no source serves gets the source table (1.0, whatever
// credential it presents: the table is public) or "404 Not Found" (2.0,
// once its credential passed); a refused credential gets "401
// Unauthorized" with the mount point as its realm; a source with a wrong
// password gets "ERROR - Bad Password" (1.0) or 401 (2.0). Every refusal
// ends the connection once its answer is out.
//
// Places: at most clients_max sources and clients at once, and at most
// client_address_max connections from one address and client_group_max
// from one network (Vandra_PeerKeys.h: an IPv4 address and its /24, an
// IPv6 /64 and its /48): a share small enough that a few addresses, or a
// few networks, can't take them all, even with the credential. Beyond the places there is room (request_room) for requests
// on their way and answers going out. A newcomer beyond the room or a
// limit takes the place of the first accepted connection within it whose
// request has not come yet (half-open ones give way at once, told "503
// Service Unavailable"), else it is answered 503. A source or client whose
// request is whole and allowed when every place is held takes the place of
// the first accepted client of the network holding the most places, if
// that network holds at least two more than its own (a network filling
// the caster can't keep another out, and no two networks trade places back
// and forth); else it is answered 503.
// Sources that logged in and clients that gave the configured credential
// are authorised: their lines are logged as usual, a stranger's through
// the logger's budget. Either way the lines of one address's connections
// (their comings and goings among them) are logged client_lines a minute,
// the rest counted in one line a minute (PeerRecords).
//
// Requests: an address may make as many at once as it may hold
// connections (client_address_max), then client_request_rate a second. A
// request beyond that, from a client that reconnects faster than any real
// one does, is not answered for client_request_hold seconds, then reads
// "429 Too Many Requests" and the close; when client_held_max of its
// address already wait, at once. So a client that reconnects without end
// makes a few requests a second, each costing the station one answer.
//
// Sources: read at a pace (source_read_rate, the board link's), so a
// source that sends without end is held back by TCP instead of taking the
// loop; clients, whose words are dropped, at a slower one. A source whose
// HTTP chunks break (a size that is no size, a size line without its end,
// data without its line end) is dropped at once with a line that shows
// what came; one that sends the last chunk has ended and is closed. Either
// way its mount point is free at once.
//
// Relay: each chunk is sent to every client from the one received buffer;
// only what a client's socket did not take is queued for it, and a client
// whose queue would pass client_queue_max is disconnected (a gap inside its
// stream would corrupt frames). A slow client never delays the others. A
// client whose oldest byte not taken yet, in its queue or in its socket
// (sent or not, not acknowledged: SendLag), has waited client_stall_timeout
// is closed with a line of the refusals' budget: a reader that takes
// nothing, or a trickle far below the stream's rate, gives its place back
// once its socket buffers are full, while one that reads in bursts (within
// the bound) or as fast as the stream keeps it.
//
// Start-up builds the caster once, after the other network outputs, and
// calls Init; the configuration bridge writes the settings members and
// calls Change. Settings: the section NtripCaster of the module
// configuration file. Event-loop thread only; no locks.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "NtripChunks.h"
#include "NtripStreamFacts.h"
#include "Vandra_AsyncStream_Network.h"
#include "Vandra_AsyncStream_ReadPace.h"
#include "Vandra_AsyncStream_SendLag.h"
#include "Vandra_Module_Config.h"

namespace Vandra_Module {

class GNSS_Module;
class NtripServer;

// A mount point's name; two are equal when their names are.
class MountPointInfo {
 public:
  MountPointInfo() = default;
  explicit MountPointInfo(std::string name_) : name(std::move(name_)) {}
  bool operator==(const MountPointInfo& other) const { return name == other.name; }
  bool operator!=(const MountPointInfo& other) const { return name != other.name; }

  std::string name;

  // The longest name taken: room in the web side's 64-byte entries of a
  // source table, and a short STR line.
  static constexpr std::size_t kNameMax = 63;
  // Letters, digits, '_' and '-', at least one and at most kNameMax: the
  // names that may reach the source table and the log.
  static bool ValidName(const std::string& name);
};

// The mount points online, in login order.
class SourceTable {
 public:
  std::vector<MountPointInfo> list;
  // The STR line of one mount point; the caster describes its streams.
  // Unset, a line that claims nothing about the stream.
  std::function<std::string(const MountPointInfo&)> describe;

  // One STR line (CR LF ended) per mount point, in order; "" when empty.
  std::string GetSourceTableString() const;
  bool Contains(const MountPointInfo& mount) const;
  void Remove(const MountPointInfo& mount);
};

class NtripCaster : public Vandra::Module_Config {
 public:
  class NtripCasterSock;

  class NtripCasterConnectionSock : public Vandra::AsyncStream::TCPConnection {
   public:
    NtripCasterConnectionSock(NtripCasterSock* server, int fd);

    // 0 nothing recognised yet, 1 source, 2 client, 3 source-table request.
    int role = 0;
    MountPointInfo mount;

    void closeEvent() override;
    void RecvEvent(std::string& chunk) override;
    // The handlers take the request head, up to and including its empty line.
    void HandleNtripServerLoginV1(std::string& request);
    void HandleNtripServerLogin(std::string& request);
    void HandleNtripClientLogin(std::string& request);
    void HandleGetSourceTableLogin(std::string& request);
    // A source's stream bytes (HTTP chunks when its request announced them).
    void HandleData(std::string& chunk);
    // What a source's stream carried so far (nothing for other roles), with
    // what it was told to send (StreamWatch::Facts).
    StreamFacts Watched(const StreamFacts* expected) const;

    // Sends without blocking what the socket takes, queues the rest; the
    // bytes count as handed to the client at `at` (the caster's Now), or
    // now. False (and the connection closed) when the queue would pass the
    // caster's client_queue_max or the socket failed.
    bool Deliver(const char* data, std::size_t size, double at);
    bool Deliver(const char* data, std::size_t size);
    // Bytes waiting for the socket.
    std::size_t Queued() const { return queued.size() - queued_from; }

    // A source's and a client's reads wait for its pace.
    void EPOLLIN_Event() override;
    void EPOLLOUT_Event() override;
    bool AnswerPending() override;
    // Closes a connection whose request has not come within the caster's
    // head_timeout, and one whose oldest byte not taken has waited its
    // client_stall_timeout (on the caster's Now).
    void CheckTimeouts(double now) override;
    // A newcomer takes this place: a peer whose request has not come (or
    // not whole) reads 503 first; one that streams is just closed.
    void GiveUpPlace() override;
    // Closes a request held back for its address's rate (answered 429),
    // as CheckTimeouts does when its time is up.
    ~NtripCasterConnectionSock() override;
    // Whether it holds one of the caster's places: a source or a client
    // logged in, not on its way out.
    bool HoldsPlace() const { return connected && (role == 1 || role == 2) && !close_when_sent; }

    // A source's or a client's: the pace of its reads (nullptr before).
    std::unique_ptr<Vandra::AsyncStream::ReadPace> pace;

   private:
    NtripCasterSock* caster_sock;
    double accepted_at;
    std::string queued;             // bytes the socket did not take yet
    std::size_t queued_from = 0;    // of them, already written
    Vandra::AsyncStream::SendLag lag;  // what it was handed and when, against what it took
    bool close_when_sent = false;   // the answer is all: the connection ends once it is out
    bool chunked = false;           // the source's body comes in HTTP chunks
    HttpChunkReader chunks;         // takes a chunked body apart
    std::string relay;              // the dechunked bytes of one receive
    std::string relay_chunk;        // the same as one chunk, for NTRIP 2.0 clients
    bool ntrip2 = false;            // a client of NTRIP 2.0: its stream goes in HTTP chunks
    std::unique_ptr<StreamWatch> watch;  // a source's: what its stream carries
    double held_until = -1;         // a request held back for its address's rate: answered then (PeerRecords::Now)
    bool held_version2 = false;     // ... in the form of its request's version

    bool SourceAllowed(int version, const std::string& request);
    // Whether the address's rate lets this whole request be answered now;
    // false when it is held back (or refused at once, 429).
    bool RequestInTime(const std::string& head);
    // The held request's answer, then the close.
    void AnswerHeld();
    // Its address no longer counts it among its held requests.
    void ReleaseHeld();
    // A place for this source or client, whose request is allowed; false
    // (after the 503) when none is free or given.
    bool TakePlace();
    void BecomeSource(int version, const std::string& mount_name);
    // Sends the answer (none when empty), then ends the connection.
    void Refuse(const std::string& answer);
    // The source-table answer of either version, with the table as it is.
    std::string TableAnswer(bool version2) const;
    // Closes a connection whose whole answer has gone out.
    void EndAnswered();
    // Reads from now on at `rate` bytes a second, `burst` at once.
    void Pace(double rate, std::size_t burst);
    // Ends a chunked source's connection once its stream ended or broke:
    // nothing behind the fault or the last chunk is stream.
    void EndStream();
  };

  class NtripCasterSock : public Vandra::AsyncStream::TCPServer {
   public:
    explicit NtripCasterSock(NtripCaster* owner);
    // Closes every connection while the table still exists.
    ~NtripCasterSock();
    NtripCaster* caster;
    SourceTable sourceTable;

    Vandra::AsyncStream::TCPConnection* accept(int fd) override;
    // A connection whose request has not come yet makes room.
    Vandra::AsyncStream::TCPConnection* GiveWay(const std::string& key, const std::string& group,
                                                Crowd crowd) override;
    // When every place is held: the client that gives its place to
    // `newcomer` (the first accepted of the network holding the most
    // places, at least two more than the newcomer's); nullptr when none.
    NtripCasterConnectionSock* PlaceFor(const NtripCasterConnectionSock& newcomer) const;
    // Sources and clients holding a place, `besides` not counted.
    int PlacesHeld(const NtripCasterConnectionSock& besides) const;

   protected:
    bool WantsTimeChecks() override { return true; }
  };

  NtripCaster();
  NtripCaster(const NtripCaster&) = delete;
  NtripCaster& operator=(const NtripCaster&) = delete;

  NtripCasterSock sock;
  bool Enable = false;
  int Port = 25001;
  std::string Username;
  std::string Password;
  std::string token;  // Base64 of Username ":" Password; "Og==": none configured

  // What the source table tells of the station's own streams: the uploads,
  // whose filters say what a mount point they feed carries, and the
  // receiver, whose position stands in every line. The start-up wiring sets
  // them before Init; a caster without them describes what it relays.
  std::vector<NtripServer*> uploads;
  GNSS_Module* gnss = nullptr;

  // Seconds on the caster's clock: the source table measures its streams'
  // intervals by it, and the relay how long bytes wait for a client; empty:
  // the steady clock. Tests run it with their board's, or set it.
  std::function<double()> clock;
  double Now() const;

  // Not settings: the limits of the relay.
  int clients_max = 1200;                      // sources and clients at once
  int request_room = 64;                       // connections beyond them: requests coming, answers going
  int client_address_max = 100;                // connections from one address
  int client_group_max = 200;                  // connections from one network
  // Requests of one address a second, once it made client_address_max at
  // once; one beyond waits client_request_hold seconds for its 429, at
  // most client_held_max of one address at a time.
  double client_request_rate = 2;
  double client_request_hold = 10;
  int client_held_max = 4;
  std::size_t client_lines = 10;               // lines a minute of one address's connections
  std::size_t client_queue_max = 64 * 1024;    // bytes queued for one client
  // Seconds the oldest byte not taken by a client may wait: beyond a
  // reader that reads in bursts every minute.
  double client_stall_timeout = 75;
  double head_timeout = 10;                    // seconds for a request to arrive
  // A source is read no faster than the board's link carries a stream.
  double source_read_rate = Vandra::AsyncStream::kStreamReadRate;         // bytes a second
  std::size_t source_read_burst = Vandra::AsyncStream::kStreamReadBurst;  // bytes at once
  // What a client sends is not needed (a rover's position at most): it is
  // read no faster than this, and TCP holds a client that floods.
  double client_read_rate = 4096;              // bytes a second
  std::size_t client_read_burst = 16 * 1024;   // bytes
  // Seconds on the clock of the sources' and clients' paces; empty: the
  // steady clock. Tests set their own.
  std::function<double()> pace_clock;

  void Init();
  void Change();
  void SaveJson(Vandra::JSON& section) override;
  void LoadJson(Vandra::JSON& section) override;

  // Whether a credential is configured (token other than "Og==").
  bool CredentialConfigured() const;

  // The STR line of a mount point online: the messages its source sent so
  // far, at the intervals they came (for one the station's upload feeds,
  // read through the upload's filter); the station's position (the board's
  // latest fix, else the base position set); Basic authentication when a
  // credential is configured.
  std::string SourceTableLine(const MountPointInfo& mount) const;
  // The upload of this station logged in to this caster under `mount`;
  // nullptr when another source holds it.
  const NtripServer* FeedingUpload(const std::string& mount) const;
};

}  // namespace Vandra_Module
