// The write-out of the log and recording files before the station goes
// down.
#include "VandraBridge_FileFlush.h"

#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>

#include "DataRecord.h"
#include "VandraBridge.h"
#include "VandraBridge_Pause.h"
#include "Vandra_AsyncStream_IO.h"
#include "Vandra_AsyncStream_Timer.h"
#include "Vandra_Logger.h"

namespace {

// The log and every recording file written out. Loop thread: those files
// are the loop's.
void FlushFiles() {
  Vandra::Vandra_Logger::getInstance()->logwriter.recorder.BufferFlush();
  for (auto* record : glo_dataRecords) {
    if (record == nullptr) continue;
    record->recorder.file.BufferFlush();
    auto& rinex = record->rinexrecorder;
    rinex.ObservationFile.BufferFlush();
    rinex.GPSFile.BufferFlush();
    rinex.GLONASSFile.BufferFlush();
    rinex.GalileoFile.BufferFlush();
    rinex.BDSFile.BufferFlush();
    rinex.QZSSFile.BufferFlush();
    rinex.MeteorologyFile.BufferFlush();
  }
}

}  // namespace

// On the loop thread the flush runs at once; from any other thread it is
// handed to the loop and awaited, so that the buffered data is on disk
// before the station goes down, whoever asked for it.
void VandraBridge_FlushFiles() {
  if (Vandra::AsyncStream::IO::Get_Golbal_Epoll()->InLoopThread()) {
    FlushFiles();
  } else {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> flushed = done->get_future();
    Vandra::V2::AsyncStream::Event::Creat([done] {
      FlushFiles();
      done->set_value();
    });
    if (flushed.wait_for(std::chrono::duration<double>(VandraBridge_FlushWaitSeconds())) !=
        std::future_status::ready) {
      VLOG_WARNING("The event loop did not flush the files before the station went down");
    }
  }
  ::sync();
}
