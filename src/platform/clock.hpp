#pragma once

#include <cstdint>
#include <string>

namespace kiln::platform {

// Current local time as "%Y-%m-%d %H:%M:%S".
std::string local_timestamp();

// Wall-clock milliseconds since 1970-01-01 UTC.
std::int64_t wall_clock_ms();

// Milliseconds of a monotonic clock (from an unspecified start), for intervals that must not jump
// with the wall clock.
std::int64_t monotonic_ms();

}  // namespace kiln::platform
