// Fields that render a fixed text and drop what is written to them: the
// placeholder 0 that marks a position without a field, and fixed replies
// of the older web pages.

#include "webjni_codec_fields.h"

namespace webjni {

namespace {

constexpr char Zero[] = "0";
constexpr char Null[] = "null";
constexpr char None[] = "NONE";
constexpr char ZeroFixed[] = "0.000000";
constexpr char WebVersion[] = "web0.9";
constexpr char Maker[] = "Tesrik";
constexpr char One[] = "1";

const CodecRow Rows[] = {
    ReadWrite<Constant<Zero>>("0"),
    ReadWrite<Constant<Null>>("null"),
    ReadWrite<Constant<None>>("NONE"),
    ReadWrite<Constant<ZeroFixed>>("0.000000"),
    ReadWrite<Constant<WebVersion>>("web0.9"),
    ReadWrite<Constant<Maker>>("Tesrik"),
    // Scintillation logs always go out once a second.
    ReadWrite<Constant<One>>("EthIonoScinInterval"),
    ReadWrite<Constant<One>>("RecIonoScinInterval"),
};

}  // namespace

extern const CodecTable ConstantRows = TableOf(Rows);

}  // namespace webjni
