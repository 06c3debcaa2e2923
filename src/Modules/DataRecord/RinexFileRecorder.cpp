#include "RinexFileRecorder.h"

#include <sys/stat.h>

#include "Vandra_Logger.h"
#include "Vandra_Utilities_Dir.h"

namespace Vandra_Module {

using Vandra::AsyncStream::File;

RinexFileRecorder::RinexFileRecorder()
    : IO(""),
      slots_{{'O', &ObservationFile, &Observation_first, 0}, {'N', &GPSFile, &GPS_first, 0},
             {'G', &GLONASSFile, &GLONASS_first, 0},         {'L', &GalileoFile, &Galileo_first, 0},
             {'C', &BDSFile, &BDS_first, 0},                 {'J', &QZSSFile, &QZSS_first, 0},
             {'M', &MeteorologyFile, &Meteorology_first, 0}} {
  GetRinexFileName_Callback = [](char) { return std::string(); };
}

void RinexFileRecorder::SetDBD(int beidouOnly) { DBD = beidouOnly; }

std::string RinexFileRecorder::GetRinexFileName(char letter) { return GetRinexFileName_Callback(letter); }

File* RinexFileRecorder::FileOf(char letter) {
  for (Slot& s : slots_)
    if (s.letter == letter) return s.file;
  return nullptr;
}

RinexFileRecorder::Slot* RinexFileRecorder::SlotOf(const File* file) {
  for (Slot& s : slots_)
    if (s.file == file) return &s;
  return nullptr;
}

bool* RinexFileRecorder::FirstFlagOf(const File* file) {
  Slot* s = SlotOf(file);
  return s ? s->first : nullptr;
}

bool RinexFileRecorder::Enabled(const File* file) const {
  if (file == &ObservationFile || file == &BDSFile) return true;
  if (file == &GPSFile || file == &GLONASSFile || file == &GalileoFile || file == &QZSSFile) return DBD != 1;
  if (file == &MeteorologyFile) return MeteorologyEnable;
  return false;
}

bool RinexFileRecorder::AnyOpen() {
  for (Slot& s : slots_)
    if (s.file->isOpened()) return true;
  return false;
}

void RinexFileRecorder::LogFlags() {
  VLOG_200("", "O:%d G:%d GL:%d GA:%d B:%d Q:%d M:%d", Observation_first, GPS_first, GLONASS_first, Galileo_first,
           BDS_first, QZSS_first, Meteorology_first);
}

bool RinexFileRecorder::OpenOne(Slot& s, bool name) {
  if (name || s.file->path.empty()) s.file->Set(Folder + "/" + GetRinexFileName(s.letter));
  s.file->SetWriteMode(WriteMode, WriteModeArgument);
  s.file->open();
  s.lostSeen = s.file->LostBytes;
  return s.file->isOpened();
}

void RinexFileRecorder::FileOpen() {
  VLOG_300(name, "FileRecorder FileOpen");
  FileWillOpenEvent();
  // The period's names are fixed now, by the channel's clock; each file is
  // made by its first record. A system the board sends no ephemeris of
  // leaves no empty file (a set of them every period, thousands a day).
  for (Slot& s : slots_) {
    if (!s.file->isOpened() && Enabled(s.file)) s.file->Set(Folder + "/" + GetRinexFileName(s.letter));
  }
  period_ = true;
  // A file that holds something has its header: a period's name opened
  // again (the channel's clock stepped back into it) goes on at its end,
  // and a second header there would cut the file in two for every reader.
  for (Slot& s : slots_) *s.first = !HoldsData(*s.file);
  LogFlags();
  Prune();
  FileOpenedEvent();
}

void RinexFileRecorder::FileClose() {
  period_ = false;
  if (!AnyOpen()) return;
  VLOG_300(name, "FileRecorder FileClose");
  FileWillCloseEvent();
  closedPaths_.clear();
  for (Slot& s : slots_) {
    if (!s.file->isOpened()) continue;
    closedPaths_.push_back(s.file->path);
    s.file->close();  // writes the buffer out first
    if (s.file->LostBytes != s.lostSeen) {
      VLOG_ERROR("RINEX file %s closed without its last %llu bytes", s.file->path.c_str(),
                 static_cast<unsigned long long>(s.file->LostBytes - s.lostSeen));
      s.lostSeen = s.file->LostBytes;
    }
  }
  for (Slot& s : slots_) *s.first = true;
  LogFlags();
  FileClosedEvent();
}

void RinexFileRecorder::Prune() {
  TotalSize = Vandra::Utilities_Dir::DeleteOldFile(Folder, MaxSize, MaxFileCount, SetPaths());
  // Still over: only the current set is left, which no pruning may take.
  // The folder is looked at again when the next set opens, not at every
  // write until then.
  prune_waits_for_next_set_ = TotalSize > MaxSize;
}

std::vector<std::string> RinexFileRecorder::SetPaths() const {
  std::vector<std::string> paths;
  for (const Slot& s : slots_)
    if (!s.file->path.empty()) paths.push_back(s.file->path);
  return paths;
}

void RinexFileRecorder::SplitFile() {
  FileClose();
  FileOpen();
  VLOG_300(name, "FileRecorder Split %s", file.path.c_str());
}

void RinexFileRecorder::open() {
  if (opened) return;
  VLOG_300(name, "FileRecorder Open %s", file.path.c_str());
  if (SplitEnable) {
    timer.ExpireEvent_Callback = [this](int) {
      VLOG_200("", "Tesrik_FileRecorder_Timer::RecvEvent");
      SplitFile();
    };
    timer.Set(SplitSeconds, true, true, true);
    timer.open();
  }
  opened = true;
}

void RinexFileRecorder::close() {
  if (!opened) return;
  FileClose();
  // The set just closed stays: it is the newest data, and its push may be
  // reading it now.
  Prune();
  timer.close();
  opened = false;
  VLOG_300(name, "FileRecorder Closed");
}

namespace {
// Nothing of the file on disk and nothing waiting in its buffer.
bool Empty(File& f) {
  struct stat st {};
  return f.isOpened() && f.buffer.empty() && fstat(fileno(f.stream), &st) == 0 && st.st_size == 0;
}

// The text starts with the line every RINEX header starts with.
bool IsHeader(const std::string& text) {
  static const char kLabel[] = "RINEX VERSION / TYPE";
  return text.size() >= 80 && text.compare(60, sizeof kLabel - 1, kLabel) == 0;
}
}  // namespace

bool RinexFileRecorder::HoldsData(File& f) { return f.isOpened() && !Empty(f); }

void RinexFileRecorder::NoteLoss(Slot& s) {
  if (s.file->LostBytes == s.lostSeen) return;
  VLOG_ERROR("RINEX file %s: %llu bytes not written", s.file->path.c_str(),
             static_cast<unsigned long long>(s.file->LostBytes - s.lostSeen));
  s.lostSeen = s.file->LostBytes;
}

bool RinexFileRecorder::HeaderMissing(Slot& s) {
  if (*s.first || !Empty(*s.file)) return false;
  *s.first = true;
  VLOG_ERROR("RINEX file %s lost its header: it is written again before the next record", s.file->path.c_str());
  return true;
}

int RinexFileRecorder::write_file(std::string text, File* target) {
  if (!isOpened()) return 0;
  Slot* s = SlotOf(target);
  if (s == nullptr) return 0;
  // A file this set does not have is never opened: re-running FileOpen
  // for it would re-arm the flags of the open files and put a second
  // header into the middle of each.
  if (!Enabled(target)) return 0;
  if (!target->isOpened()) {
    // The first record of this file in its period (or a retry of an open
    // that failed), under the name the period gave it; its flag is armed.
    if (!period_) FileOpen();
    if (!OpenOne(*s, false)) return 0;
    // A name of an earlier period opened again (the channel's clock stepped
    // back into it) has its header already.
    if (HoldsData(*target)) *s->first = false;
  }
  NoteLoss(*s);
  // A record for a file whose header is gone waits: the header comes first.
  if (HeaderMissing(*s)) return 0;
  // A header made before this write opened the file finds it holding data
  // already: it has its header, and the text counts as written.
  if (IsHeader(text) && HoldsData(*target)) {
    *s->first = false;
    return static_cast<int>(text.size());
  }
  const std::int64_t length = static_cast<std::int64_t>(text.size());
  TotalSize += length;
  const int result = target->write(std::move(text));
  NoteLoss(*s);
  if (TotalSize > MaxSize && !prune_waits_for_next_set_) {
    // Over the limit: this file alone is closed, the oldest files go, and
    // writing goes on at the end of the same path (or in a new file of
    // that name if the pruning took it).
    target->close();
    Prune();
    target->open();
    NoteLoss(*s);
  }
  HeaderMissing(*s);
  return result;
}

int RinexFileRecorder::write_Observation(std::string text) { return write_file(std::move(text), &ObservationFile); }
int RinexFileRecorder::write_GPS(std::string text) { return write_file(std::move(text), &GPSFile); }
int RinexFileRecorder::write_GLONASS(std::string text) { return write_file(std::move(text), &GLONASSFile); }
int RinexFileRecorder::write_Galileo(std::string text) { return write_file(std::move(text), &GalileoFile); }
int RinexFileRecorder::write_BDS(std::string text) { return write_file(std::move(text), &BDSFile); }
int RinexFileRecorder::write_QZSS(std::string text) { return write_file(std::move(text), &QZSSFile); }
int RinexFileRecorder::write_Meteorology(std::string text) { return write_file(std::move(text), &MeteorologyFile); }

}  // namespace Vandra_Module
