#include "Vandra_Utilities_String.h"

#include "Vandra_Logger.h"

namespace Vandra {
namespace Utilities_String {
namespace detail {

void SubstrOutOfRange(std::size_t size, std::uint32_t pos, std::uint32_t len) {
  VLOG_WARNING("safe_substr out_of_range str=%d Bytes, pos=%d, len=%d", static_cast<int>(size),
               static_cast<int>(pos), static_cast<int>(len));
}

}  // namespace detail
}  // namespace Utilities_String
}  // namespace Vandra
