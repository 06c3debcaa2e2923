// Every table of codec rows, one per area of the station. An area's rows
// join the codec by one line here; a field name stands in one table only.

#include "webjni_codec.h"

namespace webjni {

extern const CodecTable ConstantRows;
extern const CodecTable TcpChannelRows;
extern const CodecTable NetworkRows;
extern const CodecTable RecChannelRows;
extern const CodecTable SerialPortRows;
extern const CodecTable TrackingRows;
extern const CodecTable LiveStatusRows;
extern const CodecTable SatelliteCountRows;
extern const CodecTable ConnectivityRows;
extern const CodecTable StationBaseRows;
extern const CodecTable NtripRows;
extern const CodecTable RequestRows;

const CodecTable* const CodecTables[] = {
    &ConstantRows,
    &TcpChannelRows,
    &NetworkRows,
    &RecChannelRows,
    &SerialPortRows,
    &TrackingRows,
    &LiveStatusRows,
    &SatelliteCountRows,
    &ConnectivityRows,
    &StationBaseRows,
    &NtripRows,
    &RequestRows,
    nullptr,
};

}  // namespace webjni
