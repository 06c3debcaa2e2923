// The device-info, power-control and connection-test handlers.

#include <cstdlib>
#include <mutex>

#include "DeviceManager.h"
#include "GNSS_Module.h"
#include "T820Pro_HTTPServer.h"
#include "Vandra_Module.h"
#include "Vandra_Units.h"
#include "Vandra_Utilities.h"

namespace Vandra_Module {

using Vandra::HTTP_Request_Message;
using Vandra::JSON;
using M = T820Pro_HTTPServerModule;
using namespace Vandra::Units_of_Information_Literals;

void M::API_Test(const HTTP_Request_Message&, Reply& reply) {
  JSON body(JSON::Object);
  // In single precision: JSON prints a float as its shortest text, so a
  // hundredth reads as one (0.56), where the double nearest 0.56 prints
  // with sixteen digits as 0.5600000000000001.
  for (const char* key : {"AccX", "AccY", "AccZ"}) body[key] = static_cast<float>(random() % 100) / 100.0f;
  reply.Indented(body);
}

void M::API_DeviceInfo_Get(const HTTP_Request_Message&, Reply& reply) {
  JSON body(JSON::Object);
  if (deviceManager != nullptr) {
    std::lock_guard<std::recursive_mutex> hold(deviceManager->Lock);
    body["SN"] = deviceManager->SN;
    body["Platform"] = deviceManager->Platform;
    body["Product"] = deviceManager->Product;
    body["Hardware_Version"] = deviceManager->Hardware_Version;
    body["Product_Branch"] = deviceManager->Product_Branch;
    body["Firmware_Version"] = deviceManager->Firmware_Version;
  }
  body["GNSSModule_Version"] = gnss != nullptr ? gnss->VersionLabel : std::string();
  body["Uptime"] = Vandra::Utilities::GetSystemUptime();
  reply.OneLine(body);
}

void M::API_PowerControl_Set(const HTTP_Request_Message& request, Reply& reply) {
  JSON root = ParseAndLogBody(request);
  JSON command = root["Command"];
  DeviceManager::Hook hook;
  std::string reason;
  if (command.Kind() == JSON::String && deviceManager != nullptr) {
    const std::string word = command.To<std::string>();
    std::lock_guard<std::recursive_mutex> hold(deviceManager->Lock);
    if (word == "Reboot") {
      hook = deviceManager->Reboot;
      reason = "Web Reboot";
    } else if (word == "Shutdown") {
      hook = deviceManager->Shutdown;
      reason = "Web Shutdown";
    } else if (word == "Restore") {
      hook = deviceManager->Restore;
      reason = "Web Restore";
    }
  }
  // The client hears the answer before the board goes down, and the hook's
  // pause runs off the loop, so the flush it hands to the loop is done
  // before the reboot.
  reply.Send("");
  if (hook) Vandra::Thread::Creat([hook, reason] { hook(reason); });
}

void M::API_Test1(const HTTP_Request_Message&, Reply& reply) {
  // The whole body is queued at once: the connection must keep it all.
  reply.connection->send_buffer_max = std::max<uint64_t>(reply.connection->send_buffer_max, 100_MB);
  reply.Send(std::string(5000000, '\x01'), kBytesType);
}

}  // namespace Vandra_Module
