// PeerSettings: a changed peer or login reopens a live client at once.
#include "Vandra_AsyncStream_PeerSettings.h"

namespace Vandra {
namespace AsyncStream {

void PeerSettings::Apply(Client& client, const std::string& host, int port, const std::string& login) {
  const bool moved = host != client.host || port != client.port;
  if (!moved && login == login_) return;
  login_ = login;
  const bool was_open = client.isOpened();
  // Closed first, so that Set only stores the new peer (and drops what was
  // queued for the old one) instead of reopening a second time.
  if (was_open) client.close();
  client.Set(host, port);
  if (was_open) client.open();
}

}  // namespace AsyncStream
}  // namespace Vandra
