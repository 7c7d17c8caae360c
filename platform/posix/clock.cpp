// Local time: localtime_r on the whole seconds of the moment (the C library reads TZ and the
// zone files), the milliseconds taken from the moment itself.
#include "platform/clock.h"

#include <ctime>

namespace platform {

std::optional<SystemTime> local_time(SystemMoment when) {
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(when); // before 1970 too
    const auto millis = (when - seconds).count();
    const std::time_t whole = static_cast<std::time_t>(seconds.time_since_epoch().count());
    std::tm local{};
    if (localtime_r(&whole, &local) == nullptr)
        return std::nullopt;
    const long long year = static_cast<long long>(local.tm_year) + 1900;
    if (year < 1601 || year > 30827) // the range the calendar struct can hold
        return std::nullopt;
    SystemTime out;
    out.year = static_cast<std::uint16_t>(year);
    out.month = static_cast<std::uint16_t>(local.tm_mon + 1);
    out.day_of_week = static_cast<std::uint16_t>(local.tm_wday);
    out.day = static_cast<std::uint16_t>(local.tm_mday);
    out.hour = static_cast<std::uint16_t>(local.tm_hour);
    out.minute = static_cast<std::uint16_t>(local.tm_min);
    // A leap second shows as the last second of its minute.
    out.second = static_cast<std::uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    out.milliseconds = static_cast<std::uint16_t>(millis);
    return out;
}

std::optional<SystemTime> local_time() {
    return local_time(
        std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()));
}

} // namespace platform
