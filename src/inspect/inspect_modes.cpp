/*
 * Hands a parsed command line to the routine of its mode. RunInspect searches kModeRows for the
 * row whose mode equals options.mode and returns that routine's exit status unchanged. The table
 * holds no state, so adding a mode means adding a row here.
 */
#include "inspect/inspect_modes.h"

#include <cassert>
#include <iterator>

#include "inspect/export/export_modes.h"
#include "inspect/listing/listing_modes.h"
#include "inspect/plot/plot_modes.h"
#include "inspect/quality/quality_modes.h"
#include "inspect/quicklook/quicklook_modes.h"
#include "inspect/repair/repair_modes.h"

namespace brisel {

namespace {

// One mode and the routine that runs it.
struct ModeRow {
  InspectMode mode;
  // A plain function pointer, so the lambdas in the table may not capture anything.
  int (*run)(const InspectOptions& options, const char* version);
};

// The wrappers drop the version for routines that take only the options; RunNetcdfExport and
// RunQuicklook have the full signature and stand directly. Four modes share RunListing, which gets
// the whole options and so can still tell them apart.
const ModeRow kModeRows[] = {
    {InspectMode::kList, [](const InspectOptions& o, const char*) { return RunListing(o); }},
    {InspectMode::kCsv, [](const InspectOptions& o, const char*) { return RunListing(o); }},
    {InspectMode::kJson, [](const InspectOptions& o, const char*) { return RunListing(o); }},
    {InspectMode::kCheck, [](const InspectOptions& o, const char*) { return RunListing(o); }},
    {InspectMode::kSpectrum, [](const InspectOptions& o, const char*) { return RunSpectrum(o); }},
    {InspectMode::kPlot, [](const InspectOptions& o, const char*) { return RunPlot(o); }},
    {InspectMode::kOverview, [](const InspectOptions& o, const char*) { return RunOverview(o); }},
    {InspectMode::kNetcdf, RunNetcdfExport},
    {InspectMode::kDuplicates,
     [](const InspectOptions& o, const char*) { return RunDuplicates(o); }},
    {InspectMode::kRepair, [](const InspectOptions& o, const char*) { return RunRepairs(o); }},
    {InspectMode::kRemoveDuplicates,
     [](const InspectOptions& o, const char*) { return RunRepairs(o); }},
    {InspectMode::kQuality, [](const InspectOptions& o, const char*) { return RunQuality(o); }},
    {InspectMode::kQuicklook, RunQuicklook},
};

}  // namespace

int RunInspect(const InspectOptions& options, const char* version) {
  for (const ModeRow& row : kModeRows) {
    if (row.mode == options.mode) {
      // The first matching row wins; a second row for the same mode would never run.
      return row.run(options, version);
    }
  }
  // Every mode has its row: a mode left without one would fall back to the listing unseen.
  assert(false);
  // Reached only where NDEBUG removes the assert.
  return RunListing(options);
}

}  // namespace brisel
