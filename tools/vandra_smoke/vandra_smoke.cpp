// Shows that the framework base works on this machine: formats a few values,
// prints the time in UTC and local time, converts units and logs one line of
// each level to the console.

#include <cstdio>

#include "Vandra_Logger.h"
#include "Vandra_TimePoint.h"
#include "Vandra_Units.h"
#include "Vandra_Utilities.h"
#include "Vandra_Utilities_String.h"

int main() {
  using namespace Vandra::Units_of_Information_Literals;
  using namespace Vandra::Units_of_Time_Literals;
  namespace S = Vandra::Utilities_String;

  // Console output as the framework start-up will set it for "--verbose",
  // with lines written by the logging thread.
  Vandra::Logger* logger = Vandra::Vandra_Logger::getInstance();
  logger->printer.ThreadMode = false;
  logger->printer.Enable = true;
  logger->printer.Started = true;

  Vandra::Random::Init();
  const Vandra::TimePoint now = Vandra::TimePoint::Now();
  std::printf("%s\n", S::format("format: %d-%s %.3f %%", 7, "x", 2.5).c_str());
  std::printf("UTC:    %s\n", now.Format_UTC("yyyy-MM-dd HH:mm:ss.SSS").c_str());
  std::printf("local:  %s (UTC%+.2f)\n", now.Format_Local("yyyy-MM-dd HH:mm:ss.SSS").c_str(),
              Vandra::UTC::Get_System_TimeZone_Hour());
  std::printf("units:  100_MB = %s, 1_GiB = %s, 1_day = %llu s, 250_ms = %.3f s\n",
              Vandra::Utilities_Units::HumanSize(100_MB).c_str(), Vandra::Utilities_Units::HumanSize(1_GiB).c_str(),
              static_cast<unsigned long long>(1_day), 250_ms);
  std::printf("uptime: %lld s, random suffix %d\n", static_cast<long long>(Vandra::Utilities::GetSystemUptime()),
              Vandra::Random::Get(1000, 9999, 1));
  std::fflush(stdout);

  VLOG_200("", "Program Start");
  VLOG_300("Smoke", "time stamp %lld", static_cast<long long>(now.Timestamp()));
  VLOG_WARNING("a warning line");
  VLOG_ERROR("an error line");
  Vandra::DebugPrint_Cout(300, "Smoke", "\33[94m") << "stream-style line, " << 42;
  Vandra::Vandra_Logger::Log(200, std::string("Smoke hex dump\r\n"));
  now.align(60).Print();
  std::fflush(stdout);
  return 0;
}
