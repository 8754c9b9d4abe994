#include "platform/host/dos_clock.h"

#include <cerrno>
#include <ctime>

namespace platform {

namespace {

constexpr int DosEpochYear = 1980;
constexpr long NanosPerHundredth = 10'000'000;
constexpr long NanosPerMilli = 1'000'000;

struct tm LocalTime(std::time_t time) {
  struct tm local {};
  if (::localtime_r(&time, &local) == nullptr) local = tm{};
  return local;
}

}  // namespace

DosDate CurrentDate() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const struct tm local = LocalTime(now.tv_sec);
  return DosDate{static_cast<uint16_t>(local.tm_year + 1900),
                 static_cast<uint8_t>(local.tm_mon + 1), static_cast<uint8_t>(local.tm_mday),
                 static_cast<uint8_t>(local.tm_wday)};
}

DosTime CurrentTime() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const struct tm local = LocalTime(now.tv_sec);
  return DosTime{static_cast<uint8_t>(local.tm_hour), static_cast<uint8_t>(local.tm_min),
                 static_cast<uint8_t>(local.tm_sec > 59 ? 59 : local.tm_sec),
                 static_cast<uint8_t>(now.tv_nsec / NanosPerHundredth)};
}

FileStamp StampOfTime(std::time_t time) {
  const struct tm local = LocalTime(time);
  if (local.tm_year + 1900 < DosEpochYear) return FileStamp{};
  return FileStamp{static_cast<uint16_t>(local.tm_year + 1900),
                   static_cast<uint8_t>(local.tm_mon + 1),
                   static_cast<uint8_t>(local.tm_mday),
                   static_cast<uint8_t>(local.tm_hour),
                   static_cast<uint8_t>(local.tm_min),
                   static_cast<uint8_t>((local.tm_sec > 59 ? 59 : local.tm_sec) & ~1)};
}

void SleepMilliseconds(uint32_t ms) {
  struct timespec remaining {
    static_cast<std::time_t>(ms / 1000), static_cast<long>(ms % 1000) * NanosPerMilli
  };
  while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

uint64_t MonotonicMilliseconds() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 +
         static_cast<uint64_t>(now.tv_nsec / NanosPerMilli);
}

uint64_t MonotonicMicroseconds() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec / 1000);
}

}  // namespace platform
