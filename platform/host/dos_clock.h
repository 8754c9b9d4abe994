// Date, time and waiting from the host's clock, in DOS form.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/dos_types.h"

namespace platform {

DosDate CurrentDate();  // local date (function 2Ah)
DosTime CurrentTime();  // local time, hundredths from the sub-second part (2Ch)

// A host modification time as the DOS directory keeps it: local time, the
// seconds rounded down to an even number. Years before 1980 read as 1980-01-01 00:00:00.
FileStamp StampOfTime(std::time_t time);

// Sleeps (never spins) for ms milliseconds, also when signals interrupt it.
void SleepMilliseconds(uint32_t ms);

// A clock that never goes back, in milliseconds, for time limits.
uint64_t MonotonicMilliseconds();
// The same clock in microseconds, for measuring short spans.
uint64_t MonotonicMicroseconds();

}  // namespace platform
