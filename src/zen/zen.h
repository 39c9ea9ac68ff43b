// The time and solar module on its own: the JulianSeconds calendar (record dates and times to
// seconds and back to year, month and day), the time of day, the DayNumber scale and the
// position of the Sun for a site. Include this one header and link the library brisel.
#pragma once

#include <brisel/zen/calendar.h>
#include <brisel/zen/solar.h>
