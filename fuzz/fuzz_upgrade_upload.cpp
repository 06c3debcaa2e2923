// The upgrade upload's multipart cutter and archive check on arbitrary
// bodies: the input's first byte gives the boundary's length, the boundary
// follows, the rest is the body. The part found lies inside the body, ends
// where a delimiter starts, and the archive check never reads outside what
// it is given.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "UpgradeUpload.h"

using namespace Vandra_Module::UpgradeUpload;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t boundaryLength = data[0] % 72;
  if (size < 1 + boundaryLength) return 0;
  const std::string boundary(reinterpret_cast<const char*>(data + 1), boundaryLength);
  const std::string_view body(reinterpret_cast<const char*>(data + 1 + boundaryLength), size - 1 - boundaryLength);

  Part part;
  if (CutFirstPart(body, boundary, part).isOk()) {
    CHECK(!boundary.empty());
    CHECK(part.begin <= body.size() && part.length <= body.size() - part.begin);
    CHECK(body.substr(part.begin + part.length, 4 + boundary.size()) == "\r\n--" + boundary);
    CHECK(body.find("--" + boundary + "--", part.begin + part.length) != std::string_view::npos);
    Contents contents;
    (void)CheckArchive(body.substr(part.begin, part.length), contents);
  }
  Contents contents;
  if (CheckArchive(body, contents).isOk()) CHECK(contents.paths <= kMaxPaths);
  return 0;
}
