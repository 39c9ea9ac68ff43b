// The times of an entry as date-times, and the position of the Sun at the middle of its
// measurement. The record's date and clock times are taken as they were recorded, as universal
// time (as the filing into local solar days takes them); an end time before the start time is
// on the next day.
#pragma once

#include <string>

#include "record/record.h"

// "YYYY-MM-DDThh:mm:ss" (ISO 8601, no zone) of the start and of the end of the measurement.
std::string IsoStart(const SpectrumRecord& record);
std::string IsoEnd(const SpectrumRecord& record);

// Seconds since 1970-01-01 00:00:00 of the start and of the end.
double StartSeconds(const SpectrumRecord& record);
double EndSeconds(const SpectrumRecord& record);

// How the records' longitudes are to be read.
enum class LongitudeSense { kNone, kEast, kWest };  // kNone: no solar angles

// The Sun seen from the record's site at the middle of the measurement.
struct SolarAngles {
  double zenith;   // degrees, 0 overhead
  double azimuth;  // degrees, from north clockwise (90 east, 180 south)
};

// The DayNumber of the time `seconds` since 1970 (days from 1900-12-31 00:00:00 with the time
// of day as fraction).
double DayNumberOfSeconds(double seconds);

// ZEN_SolarPosition at the middle of the measurement of `record`, its longitude read as positive
// toward the east or toward the west as `sense` says (not kNone).
SolarAngles SolarAnglesOf(const SpectrumRecord& record, LongitudeSense sense);
