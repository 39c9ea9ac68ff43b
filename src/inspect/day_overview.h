// A day at a glance: one picture of a daily file, the mean of each spectrum against the time of
// day, coloured by measurement type, and below it the viewing elevation of each entry against
// the same time axis, with the solar zenith angle on a second axis when it is known.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "record/record.h"

// One entry of the picture.
struct OverviewEntry {
  SpectrumRecord record;
  float mean;                         // of its spectrum; not finite: no point in the top panel
  std::optional<double> solarZenith;  // degrees, when the solar angles were asked for
};

// The SVG document of the day of the daily file `path` holding `entries` (in file order). The
// time axis is the hour of the middle of each measurement from midnight of the earliest date.
// The mean axis is logarithmic when every finite mean is positive and they span two decades or
// more. Every text is kept inside the canvas. Never fails.
std::string DayOverviewSvg(const std::string& path, const std::vector<OverviewEntry>& entries);
