// The name of the process's local time zone, as the system zone database knows it.
#pragma once

#include <optional>
#include <string>

namespace tollvane::calendar {

// Where the zone name may come from; readZoneSources() fills this from the process.
struct ZoneSources {
    std::optional<std::string> tzVariable;  // $TZ, absent when unset
    std::string localtimeLink;              // target of /etc/localtime, empty when no symlink
    std::string timezoneFile;               // content of /etc/timezone, empty when none
};

// The zone name ("Europe/Berlin") in the order the C library picks the zone: $TZ when set
// (a leading ':', a zoneinfo directory prefix and a posix/ or right/ variant are dropped), else the
// /etc/localtime symlink's target below a "zoneinfo/" directory, else /etc/timezone. Empty when
// none of them names a zone: $TZ set to a rule such as "CET-1CEST" or to the empty text, or no
// source at all. The name is not checked against the zone database here.
std::string localZoneName(const ZoneSources& sources);

// The value TZ must take for the process's clock to read civil time: when the zone in use is
// the leap-second ("right/") variant of a zone database zone, named by $TZ (as a name or a
// path) or, with TZ unset, by the /etc/localtime symlink, the same zone without leap seconds
// ("right/Europe/Berlin" gives "Europe/Berlin", a path its "…/zoneinfo/Europe/Berlin"). None
// when the zone in use counts no leap seconds.
std::optional<std::string> civilZoneVariable(const ZoneSources& sources);

ZoneSources readZoneSources();

}  // namespace tollvane::calendar
