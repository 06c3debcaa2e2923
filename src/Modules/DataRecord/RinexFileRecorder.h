#pragma once
// The file side of RINEX recording: seven text files kept open side by
// side in a recording channel's folder, one per RINEX file type (O
// observations; N GPS, G GLONASS, L Galileo, C BeiDou and J QZSS
// navigation; M meteorological data), named together at the start of a
// file period, each made by its first record, closed together at its end,
// and the folder kept under the channel's size limit by deleting its
// oldest files.
//
// Owned by its recording channel (a member, for the life of the process)
// and driven by it on the event-loop thread; the files' periodic flush runs
// there too. The channel writes each file's header first: a first-write
// flag per file says the file still needs it. The channel clears a flag
// only after the header write returned more than 0; a write that returns 0
// did not reach the file (recorder closed, file that cannot be opened, or a
// disk that refused it, which the file reports in the log).
//
// The base's settings (folder, size and file-count limits, write mode, split
// timer) and its four file events are used; its single inner file is not.
// FileClosedEvent fires once per closed set of files, after their data was
// written out. Destruction runs no event: each file writes out and closes.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Vandra_AsyncStream_File.h"
#include "Vandra_FileRecorder.h"

namespace Vandra_Module {

class RinexFileRecorder : public Vandra::V3::FileRecorder {
 public:
  RinexFileRecorder();

  Vandra::AsyncStream::File ObservationFile;  // O
  Vandra::AsyncStream::File GPSFile;          // N
  Vandra::AsyncStream::File GLONASSFile;      // G
  Vandra::AsyncStream::File GalileoFile;      // L
  Vandra::AsyncStream::File BDSFile;          // C
  Vandra::AsyncStream::File QZSSFile;         // J
  Vandra::AsyncStream::File MeteorologyFile;  // M

  int DBD = 0;                     // 1: BeiDou-only edition, no N, G, L and J files
  bool MeteorologyEnable = false;  // the M file exists (RINEX 3 only)

  // True while the file still needs its header.
  bool Observation_first = true;
  bool GPS_first = true;
  bool GLONASS_first = true;
  bool Galileo_first = true;
  bool BDS_first = true;
  bool QZSS_first = true;
  bool Meteorology_first = true;

  // The file name (below the folder, sub-folders allowed) for a letter.
  std::function<std::string(char)> GetRinexFileName_Callback;

  void SetDBD(int beidouOnly);
  virtual std::string GetRinexFileName(char letter);

  // Start and stop recording. Opening creates no file: the first write or
  // the schedule's FileOpen does.
  void open() override;
  void close() override;

  // Starts a file period: names every enabled file of the set that is
  // closed, then prunes the folder. No file is made here: each is opened
  // (and created) by its first write, so a file that gets no record never
  // exists. A flag is re-armed for each file that holds nothing yet (or is
  // closed); a file opened again under a name that holds data (the
  // channel's clock stepped back into an earlier period) has its header and
  // never gets another: write_file also drops a header text aimed at it.
  void FileOpen();
  // Ends the period: closes the open files and raises the closed-file event;
  // nothing when none is open.
  void FileClose();
  // The files the last FileClose closed: those of its set that were written.
  const std::vector<std::string>& ClosedPaths() const { return closedPaths_; }
  // FileClose then FileOpen (the split timer's work).
  void SplitFile();

  // Writes `text` into one of the seven files. The result is the file's
  // write result: 0 when the recorder is closed, when the file is one this
  // set does not have (BeiDou-only edition, M without meteorology) or
  // cannot be opened, or when the disk refused the data.
  int write_file(std::string text, Vandra::AsyncStream::File* file);
  int write_Observation(std::string text);
  int write_GPS(std::string text);
  int write_GLONASS(std::string text);
  int write_Galileo(std::string text);
  int write_BDS(std::string text);
  int write_QZSS(std::string text);
  int write_Meteorology(std::string text);

  // The file of a letter (O, N, G, L, C, J, M), null for any other.
  Vandra::AsyncStream::File* FileOf(char letter);
  // The first-write flag of a file, null for a file not of this recorder.
  bool* FirstFlagOf(const Vandra::AsyncStream::File* file);
  // Whether the set has this file: O and C always, N, G, L and J unless
  // BeiDou-only, M with meteorology.
  bool Enabled(const Vandra::AsyncStream::File* file) const;

 private:
  struct Slot {
    char letter;
    Vandra::AsyncStream::File* file;
    bool* first;
    std::uint64_t lostSeen;  // the file's LostBytes when last looked at
  };
  Slot slots_[7];
  bool period_ = false;  // FileOpen named the set and no FileClose ended it
  std::vector<std::string> closedPaths_;

  Slot* SlotOf(const Vandra::AsyncStream::File* file);
  // The paths of the current set: pruning never takes a file being written.
  std::vector<std::string> SetPaths() const;
  // Prunes the folder, keeping the current set, and takes what is left as
  // the byte total.
  void Prune();
  bool prune_waits_for_next_set_ = false;
  bool AnyOpen();
  // Open, and something of it on disk or waiting in its buffer.
  static bool HoldsData(Vandra::AsyncStream::File& f);
  void LogFlags();
  // Gives the file its write mode, and a new path when `name` is set (the
  // start of a period), and opens it. False when the open failed.
  bool OpenOne(Slot& s, bool name);
  // Reports data the disk refused since the last look.
  void NoteLoss(Slot& s);
  // A file whose flag says its header was written but that holds nothing
  // (the header went with data the disk refused, or with the file when
  // the pruning took it): re-arms the flag, so that the header is written
  // before the next record. True when it did.
  bool HeaderMissing(Slot& s);
};

}  // namespace Vandra_Module
