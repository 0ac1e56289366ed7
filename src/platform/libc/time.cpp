// 64-bit calendar time and the layer's own broken-down time record.
#include "platform/libc.h"

#include <ctime>

namespace ruk::libc {

namespace {

// Each conversion has its own record, so gmtime does not disturb a localtime result. A second call
// to the same function overwrites the first, so callers must copy what they keep and never free
// it.
tm gmtime_record;
tm localtime_record;

// Copies by field because the layer's tm is a separate type from the host's; anything extra in the
// host record is dropped.
void copy_from_host(tm* out, const ::tm& host)
{
    out->tm_sec = host.tm_sec;
    out->tm_min = host.tm_min;
    out->tm_hour = host.tm_hour;
    out->tm_mday = host.tm_mday;
    out->tm_mon = host.tm_mon;
    out->tm_year = host.tm_year;
    out->tm_wday = host.tm_wday;
    out->tm_yday = host.tm_yday;
    out->tm_isdst = host.tm_isdst;
}

} // namespace

int64_t time(int64_t* out)
{
    int64_t now = static_cast<int64_t>(::time(nullptr));
    if (out != nullptr) {
        *out = now;
    }
    return now;
}

tm* gmtime(const int64_t* time_value)
{
    if (time_value == nullptr) {
        return nullptr;
    }
    time_t host_time = static_cast<time_t>(*time_value);
    ::tm host{};
    // Fails when the year does not fit tm_year; the shared record then keeps its earlier contents.
    if (::gmtime_r(&host_time, &host) == nullptr) {
        return nullptr;
    }
    copy_from_host(&gmtime_record, host);
    return &gmtime_record;
}

tm* localtime(const int64_t* time_value)
{
    if (time_value == nullptr) {
        return nullptr;
    }
    time_t host_time = static_cast<time_t>(*time_value);
    ::tm host{};
    if (::localtime_r(&host_time, &host) == nullptr) {
        return nullptr;
    }
    copy_from_host(&localtime_record, host);
    return &localtime_record;
}

// Reads the fields as UTC: tm_year 70, tm_mon 0, tm_mday 2 gives 86400. A result of -1 can mean
// failure or one second before 1970.
int64_t timegm(const tm* broken_down)
{
    // The host normalises the record it is given: hand it a copy.
    ::tm host{};
    host.tm_sec = broken_down->tm_sec;
    host.tm_min = broken_down->tm_min;
    host.tm_hour = broken_down->tm_hour;
    host.tm_mday = broken_down->tm_mday;
    host.tm_mon = broken_down->tm_mon;
    host.tm_year = broken_down->tm_year;
    host.tm_wday = broken_down->tm_wday;
    host.tm_yday = broken_down->tm_yday;
    host.tm_isdst = broken_down->tm_isdst;
    return static_cast<int64_t>(::timegm(&host));
}

} // namespace ruk::libc
