#include "inspect/quicklook/quicklook_modes.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "inspect/common/input_files.h"
#include "inspect/common/operator_note.h"
#include "inspect/common/output_target.h"
#include "inspect/common/small_text_file.h"
#include "inspect/export/export_metadata.h"
#include "inspect/quality/day_quality.h"
#include "inspect/quality/quality_limits.h"
#include "inspect/quicklook/site_day.h"
#include "inspect/quicklook/site_manifest.h"
#include "inspect/quicklook/site_pages.h"
#include "platform/file_status.h"
#include "platform/files.h"

namespace brisel {

namespace {

// One run over the site.
struct SiteRun {
  std::string directory;  // the site's
  EntryReading reading;   // the command line's, with the station's position
  StationMetadata metadata;
  QualityLimits limits;
  std::string made;                 // the options that shape the pages
  std::string now;                  // "YYYY-MM-DDThh:mm:ssZ"
  std::string version;              // of this program
  std::vector<std::string> inputs;  // every daily file given or found, never written over
  int status = 0;
  std::size_t pages = 0;      // day pages made in this run
  std::size_t unchanged = 0;  // day pages given and left as they were
};

std::string InSite(const SiteRun& run, const std::string& name) {
  return run.directory + "/" + name;
}

// The site's directory, made when it is missing (its parent must exist). Returns 0, or 2 after
// a line on standard error.
[[nodiscard]] int PrepareDirectory(const std::string& directory) {
  const PathKind kind = QueryPath(directory);
  if (kind == PathKind::kDirectory) {
    return 0;
  }
  if (kind != PathKind::kMissing) {
    Tell(directory, "the quicklook site's directory is not a directory; nothing written");
    return 2;
  }
  errno = 0;
  if (MakeDirectory(directory) != 0) {
    Tell(directory, "cannot make the quicklook site's directory: " +
                        ReasonText(errno, "the directory could not be made"));
    return 2;
  }
  return 0;
}

// The site's manifest, when it has one. Returns 0, or 2 after a line on standard error for a
// manifest that cannot be read or is none.
[[nodiscard]] int ReadManifest(const SiteRun& run, SiteManifest& manifest) {
  const std::string path = InSite(run, kManifestName);
  if (QueryPath(path) == PathKind::kMissing) {
    return 0;
  }
  std::string text;
  std::string reason;
  if (ReadSmallTextFile(path, text, reason) != 0) {
    Tell(path, "cannot read the quicklook site's manifest: " + reason + "; nothing written");
    return 2;
  }
  if (ParseManifest(text, manifest) != 0) {
    Tell(path,
         "not the manifest of a quicklook site (or a damaged one); nothing written "
         "(remove it to make the site anew)");
    return 2;
  }
  return 0;
}

// What shapes the pages besides the daily files, in one line: a page made under other options
// is made again.
std::string MadeText(const SiteRun& run) {
  const EntryReading& r = run.reading;
  const EntrySelection& s = r.selection;
  const StationPlacement& p = r.placement;
  const auto number = [](const std::optional<double>& value) {
    return value ? std::to_string(*value) : std::string("-");
  };
  return "version=" + run.version + " sza=" +
         (r.sza == LongitudeSense::kNone   ? "-"
          : r.sza == LongitudeSense::kEast ? "east"
                                           : "west") +
         " utc-offset=" + r.utcOffset.text + " force=" + (r.force ? "1" : "0") +
         " types=" + std::to_string(s.types) + " from=" + (s.from ? IsoText(*s.from) : "-") +
         " to=" + (s.to ? IsoText(*s.to) : "-") + " station=" + number(p.latitude) + "," +
         number(p.longitudeEast) + (p.always ? ",always" : "") +
         " name=" + run.metadata.stationName.value_or("-") +
         " limits=" + QualityLimitsText(run.limits);
}

// "YYYY-MM-DD" of the date in a daily file's name, or none.
std::optional<std::string> DateOfFile(const std::string& path) {
  const std::optional<std::chrono::year_month_day> date = DayOfDailyName(path);
  if (!date) {
    return std::nullopt;
  }
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date->year()),
                static_cast<unsigned>(date->month()), static_cast<unsigned>(date->day()));
  return text;
}

// The days given: the first daily file of each date. A file whose name holds no date, and a
// second file of a date, are told on standard error (status 1) and left out.
std::map<std::string, std::string> GivenDays(SiteRun& run) {
  std::map<std::string, std::string> given;
  for (const std::string& path : run.inputs) {
    const std::optional<std::string> date = DateOfFile(path);
    if (!date) {
      Tell(path,
           "its name holds no date (PREFIX_YYYYMMDD.EXT, as the converter names daily "
           "files); no page made");
      run.status = std::max(run.status, 1);
    } else if (const auto [at, added] = given.emplace(*date, path); !added) {
      Tell(path, "a second daily file of " + *date + " beside " + at->second +
                     "; a site is one station's, so only the first has a page");
      run.status = std::max(run.status, 1);
    }
  }
  return given;
}

// The stamp of the daily file `path`, or "-" when it has no status.
std::string StampOf(const std::string& path) {
  FileStatus status;
  return !path.empty() && QueryFileStatus(path, status) == 0 && status.kind == PathKind::kRegular
             ? FileStamp(status)
             : "-";
}

// The days of the site: those of the manifest whose page is still there, with the days given in
// place of theirs, in the order of their dates, linked to their neighbours.
std::vector<SiteDay> PlanDays(const SiteRun& run, const SiteManifest& manifest,
                              const std::map<std::string, std::string>& given) {
  std::map<std::string, SiteDay> days;
  for (const SiteDay& day : manifest.days) {
    if (given.count(day.date) != 0 ||
        QueryPath(InSite(run, DayPageName(day.date))) == PathKind::kRegular) {
      days[day.date] = day;
    }
  }
  for (const auto& [date, path] : given) {
    SiteDay& day = days[date];
    day.date = date;
    day.path = path;
  }
  std::vector<SiteDay> ordered;
  for (auto& [date, day] : days) {
    ordered.push_back(std::move(day));
  }
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    ordered[i].previous = i == 0 ? "" : ordered[i - 1].date;
    ordered[i].next = i + 1 == ordered.size() ? "" : ordered[i + 1].date;
  }
  return ordered;
}

// Writes `bytes` as the site's file `name` of `kind`, after the checks that keep it off data.
// Returns 0, or 2 after a line on standard error.
[[nodiscard]] int WriteSiteFile(const SiteRun& run, const std::string& name, OutputKind kind,
                                const std::string& bytes) {
  const OutputTarget target = TargetOf(InSite(run, name), kind);
  if (CheckOutputTarget(target, run.inputs) != 0) {
    return 2;
  }
  return WriteOutput(target, bytes);
}

// The title of a day's page: the station's name of the metadata, else its records' site.
std::string StationTitle(const SiteRun& run, const std::string& site) {
  return run.metadata.stationName ? *run.metadata.stationName
         : site.empty()           ? std::string("Brisel quicklook")
                                  : site;
}

// Makes the page of `day` and its pictures anew from its daily file (a page that says why when
// the file cannot be read), and fills what the manifest keeps of it; `read` is what
// ReadSiteDay returned. Returns 0, or 2 when a file of the site cannot be written.
[[nodiscard]] int MakeDayPage(const SiteRun& run, QualityJudge& judge, SiteDay& day, int& read) {
  SiteDayReading reading;
  read = ReadSiteDay(day.path, day.date, run.reading, judge, reading);
  DayPageFacts& facts = reading.facts;
  facts.station = StationTitle(run, reading.site);
  facts.date = day.date;
  facts.previous = day.previous;
  facts.next = day.next;
  facts.made = run.now;
  facts.version = run.version;
  if ((facts.read &&
       WriteSiteFile(run, OverviewName(day.date), OutputKind::kSvg, reading.overviewSvg) != 0) ||
      (!reading.spectraSvg.empty() &&
       WriteSiteFile(run, SpectraName(day.date), OutputKind::kSvg, reading.spectraSvg) != 0) ||
      WriteSiteFile(run, DayPageName(day.date), OutputKind::kHtml, DayPageHtml(facts)) != 0) {
    return 2;
  }
  day.entries = static_cast<std::int64_t>(facts.quality.masks.size());
  day.flagged = static_cast<std::int64_t>(
      std::count_if(facts.quality.masks.begin(), facts.quality.masks.end(),
                    [](std::uint32_t mask) { return mask != 0; }));
  day.consistent = facts.read && facts.state == "consistent";
  day.site = reading.site;
  return 0;
}

// Whether the page of the given `day` (its stamps taken) is still what a page made now would
// be: made under the same options from the same files, with the same neighbours.
[[nodiscard]] bool StillCurrent(const SiteRun& run, const SiteManifest& manifest,
                                const SiteDay& day) {
  if (manifest.made != run.made) {
    return false;
  }
  for (const SiteDay& old : manifest.days) {
    if (old.date == day.date) {
      return old.path == day.path && old.stamp == day.stamp && old.before == day.before &&
             old.previous == day.previous && old.next == day.next &&
             QueryPath(InSite(run, DayPageName(day.date))) == PathKind::kRegular &&
             QueryPath(InSite(run, OverviewName(day.date))) == PathKind::kRegular;
    }
  }
  return false;
}

// Makes the pages of the days given that are not current, keeping what the manifest knows of
// the others. Returns 2 when a file of the site could not be written, else 0.
[[nodiscard]] int MakeDayPages(SiteRun& run, const SiteManifest& manifest,
                               const std::map<std::string, std::string>& given,
                               std::vector<SiteDay>& days) {
  QualityJudge judge(run.limits, QualityReadingOf(run.reading));
  for (SiteDay& day : days) {
    if (given.count(day.date) == 0) {
      continue;
    }
    // The stamps before the reading: a file that changes meanwhile is made again next time.
    day.stamp = StampOf(day.path);
    day.before = StampOf(PreviousDayPath(day.path));
    if (StillCurrent(run, manifest, day)) {
      ++run.unchanged;
    } else {
      int read = 0;
      if (MakeDayPage(run, judge, day, read) != 0) {
        return 2;
      }
      run.status = std::max(run.status, read);
      ++run.pages;
    }
    run.status = std::max(run.status, day.flagged > 0 ? 1 : 0);
  }
  return 0;
}

// The index and the manifest, written when they changed or are missing. Returns 0, or 2.
[[nodiscard]] int WriteSiteIndex(const SiteRun& run, const SiteManifest& manifest,
                                 const std::vector<SiteDay>& days) {
  SiteManifest now{run.made, days};
  const std::string text = ManifestText(now);
  const bool changed = text != ManifestText(manifest) || run.pages > 0;
  if (changed || QueryPath(InSite(run, kIndexName)) != PathKind::kRegular) {
    std::map<std::string, std::size_t> sites;
    std::string common;
    for (const SiteDay& day : days) {
      if (!day.site.empty() && ++sites[day.site] > sites[common]) {
        common = day.site;
      }
    }
    if (WriteSiteFile(run, kIndexName, OutputKind::kHtml,
                      IndexPageHtml(StationTitle(run, common), days, run.now, run.version)) != 0) {
      return 2;
    }
  }
  return changed ? WriteSiteFile(run, kManifestName, OutputKind::kManifest, text) : 0;
}

// The run's settings: the station's metadata and position, the limits and the site's
// directory. Returns 0, or 2 after a message.
[[nodiscard]] int SetUp(const InspectOptions& options, SiteRun& run) {
  if ((!options.metadata.empty() && LoadMetadata(options.metadata, run.metadata) != 0) ||
      ReadingWithStation(options.reading, run.metadata, run.reading) != 0 ||
      (!options.qualityLimits.empty() &&
       LoadQualityLimits(options.qualityLimits, run.limits) != 0) ||
      PrepareDirectory(run.directory) != 0) {
    return 2;
  }
  run.made = MadeText(run);
  run.now = NowIsoText();
  DirectoryId site{};
  const std::optional<DirectoryId> leftOut =
      QueryDirectoryId(run.directory, site) == 0 ? std::optional(site) : std::nullopt;
  int status = 0;
  for (const std::string& path : options.paths) {
    status = FindDailyFiles(path, run.inputs, leftOut) != 0 ? 2 : status;
  }
  return status;
}

}  // namespace

int RunQuicklook(const InspectOptions& options, const char* version) {
  SiteRun run;
  run.directory = options.output;
  run.version = version;
  SiteManifest manifest;
  if (SetUp(options, run) != 0 || ReadManifest(run, manifest) != 0) {
    return 2;
  }
  const std::map<std::string, std::string> given = GivenDays(run);
  std::vector<SiteDay> days = PlanDays(run, manifest, given);
  if (MakeDayPages(run, manifest, given, days) != 0 || WriteSiteIndex(run, manifest, days) != 0) {
    return 2;
  }
  std::printf("%s: %zu %s on the site, %zu %s made, %zu unchanged\n", run.directory.c_str(),
              days.size(), days.size() == 1 ? "day" : "days", run.pages,
              run.pages == 1 ? "page" : "pages", run.unchanged);
  return run.status;
}

}  // namespace brisel
