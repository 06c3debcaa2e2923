#pragma once
// Receiver captures turned into a RINEX set the way a RINEX recording
// channel does it: every binary log framed, the compressed range logs and
// raw ephemerides decoded (ephemeris epochs filled as the receive path
// fills them), each file's header written before its first record, and the
// text written through the RINEX file recorder. For the recording tests
// and the conversion benchmark; header-only, free of gtest (link
// `datarecord`).

#include <map>
#include <string>

#include "GNSSFrames.h"
#include "GNSS_BD2RAWEPHEM.h"
#include "GNSS_EphemerisEpoch.h"
#include "GNSS_GALRAWEPHEM.h"
#include "GNSS_GLORAWEPHEM.h"
#include "GNSS_RANGECMPB.h"
#include "GNSS_RAWEPHEM.h"
#include "GNSS_StatusLogs.h"
#include "GNSS_Utilities.h"
#include "RinexConvert.h"
#include "RinexFileRecorder.h"

namespace station_test {

// The reference epochs of the raw ephemerides, as the receiver's receive
// path sets them.
template <typename Ephemeris>
void FillEpoch(Ephemeris& e) {
  e.Epoch = Vandra_Module::EphemerisEpoch(e);
}

// One RINEX set written from a capture into a folder; the files are named
// "<stem>.<letter>".
class CaptureToRinex {
 public:
  CaptureToRinex(const std::string& folder, Vandra_Module::RinexConvert::Version version, const std::string& stem = "capture")
      : folder_(folder) {
    Vandra_Module::GNSS_Message_Type::Init();
    convert.Set(version, true, true, true, true, true);
    recorder.MeteorologyEnable = version != Vandra_Module::RinexConvert::RINEX_2_10;
    recorder.GetRinexFileName_Callback = [stem](char letter) { return stem + "." + letter; };
    recorder.Set(folder, 3600, 1LL << 40, 10000, false, Vandra::AsyncStream::File::Write_Buffered_Flush, 60);
    recorder.open();
  }

  std::string Path(char letter) const {
    const auto* f = const_cast<Vandra_Module::RinexFileRecorder&>(recorder).FileOf(letter);
    return f ? f->path : "";
  }

  // Frames, decodes, converts and writes every log of `bytes`.
  void Record(const std::string& bytes) {
    Vandra::V3::Message_Decoder<Vandra_Module::GNSS_NovatelMessage> decoder;
    for (char b : bytes) {
      decoder.add(b);
      if (decoder.any()) Dispatch(decoder.get());
    }
  }

  // Closes the set: every file written out.
  void Close() { recorder.close(); }

  Vandra_Module::RinexConvert convert;
  Vandra_Module::RinexFileRecorder recorder;
  double x = 0, y = 0, z = 0;  // the receiver's position, once a BESTXYZ told it
  int epochs = 0, records = 0;

 private:
  template <typename Header>
  void Put(Vandra::AsyncStream::File* file, Header header, std::string text) {
    bool* first = recorder.FirstFlagOf(file);
    if (*first && recorder.write_file(header(), file) > 0) *first = false;
    recorder.write_file(std::move(text), file);
  }

  // One decoded ephemeris, its epoch filled, into its file.
  template <typename Ephemeris, typename Header>
  void Write(Ephemeris e, Vandra::AsyncStream::File* file, Header header,
              std::string (Vandra_Module::RinexConvert::*record)(const Ephemeris*)) {
    if (!e.Decoded) return;
    FillEpoch(e);
    Put(file, header, (convert.*record)(&e));
    ++records;
  }

  void Dispatch(const Vandra_Module::GNSS_NovatelMessage& frame) {
    using namespace Vandra_Module;
    const Vandra::TimePoint clock = frame.time;
    auto glc = [&](const char* system) { return [=] { return convert.Generate_Rinex_Head_GLC(clock, system, 0); }; };
    switch (frame.messageType.id.To<int>()) {
      case 241: {
        GNSS_BESTXYZB p(frame);
        x = p.X, y = p.Y, z = p.Z;
        break;
      }
      case 140: {
        GNSS_RANGECMPB log(frame);
        Put(&recorder.ObservationFile,
            [&] { return convert.Generate_Rinex_Head_O(clock, x, y, z, 0, "", "", 1.0, "", 0, 3); },
            convert.RANGECMPB_To_Rinex(&log));
        ++epochs;
        break;
      }
      case 41:
      case 1331: {
        GNSS_RAWEPHEM e(frame);
        if (e.IsQZSS)
          Write(e, &recorder.QZSSFile, glc("J: QZSS             "), &RinexConvert::RAWEPHEM_To_Rinex);
        else
          Write(e, &recorder.GPSFile, [&] { return convert.Generate_Rinex_Head_N(clock, 0); },
                 &RinexConvert::RAWEPHEM_To_Rinex);
        break;
      }
      case 792: {
        const GNSS_GLORAWEPHEM e(frame);
        // The frequency numbers the observation header lists, as the channel keeps them.
        if (e.Decoded && e.Slot >= 1 && e.Slot <= 24) convert.glonassFrequencies[e.Slot] = e.FrequencyChannel;
        Write(e, &recorder.GLONASSFile, glc("R: GLONASS          "), &RinexConvert::GLORAWEPHEM_To_Rinex);
        break;
      }
      case 1122:
        Write(GNSS_GALRAWEPHEM(frame), &recorder.GalileoFile, glc("E: Galileo          "),
               &RinexConvert::GALRAWEPHEM_To_Rinex);
        break;
      case 412:
        Write(GNSS_BD2RAWEPHEM(frame), &recorder.BDSFile, glc("C: BeiDou           "),
               &RinexConvert::BD2RAWEPHEM_To_Rinex);
        break;
      default:
        break;
    }
  }

  std::string folder_;
};

}  // namespace station_test
