// Every table of codec rows, one per area of the station. An area's rows
// join the codec by one line here; a field name stands in one table only.

#include "webjni_codec.h"

namespace webjni {

extern const CodecTable ConstantRows;
extern const CodecTable TcpChannelRows;

const CodecTable* const CodecTables[] = {
    &ConstantRows,
    &TcpChannelRows,
    nullptr,
};

}  // namespace webjni
