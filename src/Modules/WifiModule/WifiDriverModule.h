#pragma once
// The Wi-Fi chip's kernel driver module of the newer models, as a path under
// the system root. The access point loads it; its presence alone is what
// tells the device identity and the start of the older code base that the
// station is of a newer model. A constant, for any thread.

namespace Vandra_Module {

inline constexpr char WifiDriverModuleFile[] = "/lib/modules/4.9.109-linux4sam_5.8+/8723du.ko";

}  // namespace Vandra_Module
