// Fuzzes the inspector's reading of daily files. The input is up to three files separated by
// FUZZ_FILE_SEPARATOR, each taken for a daily file: its header, its counts, its records and its
// truncation, whatever they hold. Each file is opened and judged, listed (terminal, CSV, JSON,
// the --check line) and drawn as the day overview with and without solar angles, a UTC offset
// and a selection, and searched for duplicates; then all of them are gathered for an export,
// with every exported field read from every gathered entry. Must hold: no fault; the state is
// the one rule's (DailyStateOf) of the header and length; a listing holds complete entries
// only, in file order, its CSV one row per entry and its JSON valid; the overview writes no
// number that is not finite; a duplicate follows the entry it equals and equals it byte for
// byte; an export takes from each file at most its counted complete entries, its rows are in
// order of their UTC start, each ends no earlier than it starts, and a field that can be
// missing is finite or missing. The whole input is also read as a quality limits file and as a
// quicklook site's manifest, each of which must read back as it is written.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "inspect/common/input_files.h"
#include "inspect/export/export_entries.h"
#include "inspect/listing/daily_listing.h"
#include "inspect/plot/day_overview.h"
#include "inspect/quality/quality_limits.h"
#include "inspect/quality/quality_modes.h"
#include "inspect/quicklook/site_manifest.h"
#include "inspect/repair/daily_duplicates.h"
#include "record/daily_file.h"
#include "record/daily_reader.h"

namespace {

inline constexpr std::string_view FUZZ_FILE_SEPARATOR = "@@next file@@";
inline constexpr std::size_t FUZZ_MAX_FILES = 3;

using brisel::DailyEntrySize;
using brisel::DailyStateOf;
using brisel::EntryReading;
using fuzzsupport::Fail;

// The ways the files are read: as they are; with solar angles, an offset and a selection by
// type and time; and with --force.
std::vector<EntryReading> Readings() {
  std::vector<EntryReading> readings(3);
  readings[1].sza = brisel::LongitudeSense::kWest;
  readings[1].utcOffset.seconds = -19800;
  readings[1].utcOffset.text = "-05:30";
  readings[1].selection.types = (1u << MEAS_SPECTRUM) | (1u << MEAS_DARK);
  readings[1].selection.from = 1493942400;  // 2017-05-05
  readings[1].selection.to = 1494028800;
  readings[2].force = true;
  readings[2].sza = brisel::LongitudeSense::kEast;
  return readings;
}

void CheckState(const std::string& path, std::string_view bytes) {
  brisel::OpenedInput input;
  if (brisel::OpenInput(path, false, input) != 0) {
    Fail("a regular file the harness wrote cannot be opened");
  }
  DailyFileHeader header{};
  const std::size_t held = std::min(bytes.size(), sizeof header);
  // A header value the file ends inside of reads as 0.
  if (held >= 4) {
    std::memcpy(&header.recordCount, bytes.data(), 4);
  }
  if (held >= 8) {
    std::memcpy(&header.pixelCount, bytes.data() + 4, 4);
  }
  const brisel::DailyFileState expected =
      DailyStateOf(header, static_cast<std::int64_t>(bytes.size()));
  const brisel::DailyFileState& state = input.reader.state;
  if (state.length != expected.length || state.completeEntries != expected.completeEntries ||
      state.tailBytes != expected.tailBytes || state.condition != expected.condition) {
    Fail("the reader's state is not the one rule's");
  }
}

// The overview of the listed entries, as --overview draws them: every attribute value of the
// picture free of "nan" and "inf" (the path, which the harness names, holds neither).
void CheckOverview(const brisel::InspectedFile& file, const EntryReading& reading) {
  std::vector<brisel::OverviewEntry> entries;
  for (const brisel::ListedEntry& listed : file.entries) {
    brisel::OverviewEntry& entry = entries.emplace_back();
    entry.record = listed.record;
    entry.mean = listed.statistics.mean;
    if (listed.sun) {
      entry.solarZenith = listed.sun->zenith;
    }
  }
  brisel::OverviewOptions options;
  options.longitudeSense = reading.sza;
  options.clock = reading.sza != brisel::LongitudeSense::kNone ? brisel::OverviewClock::kLocalSolar
                                                               : brisel::OverviewClock::kUtc;
  options.utcOffsetSeconds = reading.utcOffset.seconds;
  std::string svg = brisel::DayOverviewSvg(file.path, entries, options);
  std::transform(svg.begin(), svg.end(), svg.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  for (std::size_t at = svg.find("=\""); at != std::string::npos; at = svg.find("=\"", at + 2)) {
    const std::size_t end = svg.find('"', at + 2);
    const std::string_view value(svg.data() + at + 2, end - at - 2);
    if (value.find("nan") != std::string_view::npos ||
        value.find("inf") != std::string_view::npos) {
      Fail("the overview writes a number that is not finite");
    }
  }
}

void CheckListing(const std::string& path, const EntryReading& reading) {
  brisel::InspectedFile file;
  brisel::QualityJudge judge(brisel::QualityLimits{}, brisel::QualityReadingOf(reading));
  if (brisel::InspectDailyFile(path, reading, file, &judge) != 0) {
    return;  // said on standard error; a huge spectrum that cannot be allocated, say
  }
  for (const brisel::ListedEntry& entry : file.entries) {
    if (entry.quality >= (1u << brisel::kQualityFlagCount) ||
        (entry.quality & brisel::QUALITY_NO_DARK) !=
            (file.entries[0].quality & brisel::QUALITY_NO_DARK)) {
      Fail("a quality mask beyond the flags, or a day's no_dark on some entries only");
    }
  }
  std::int64_t previous = -1;
  for (const brisel::ListedEntry& entry : file.entries) {
    if (entry.index <= previous || entry.index >= file.state.completeEntries) {
      Fail("a listed entry out of order or beyond the complete ones");
    }
    if (entry.times && entry.times->end < entry.times->start) {
      Fail("an entry that ends before it starts");
    }
    previous = entry.index;
  }
  if (!file.notDaily.empty() && !file.entries.empty()) {
    Fail("entries listed of a file that is not a daily file");
  }
  const std::string listing = brisel::ListingText(file) + brisel::CheckLine(file);
  const std::string rows = brisel::CsvRows(file);
  if (static_cast<std::size_t>(std::count(rows.begin(), rows.end(), '\n')) < file.entries.size()) {
    Fail("fewer CSV lines than entries");
  }
  const nlohmann::json json = nlohmann::json::parse(brisel::JsonFileObject(file), nullptr, false);
  if (json.is_discarded() || json["entries"].size() != file.entries.size()) {
    Fail("the JSON of a file does not parse or lacks entries");
  }
  CheckOverview(file, reading);
}

void CheckDuplicates(const std::string& path, std::string_view bytes) {
  brisel::OpenedInput input;
  if (brisel::OpenInput(path, false, input) != 0 || !input.notDaily.empty() ||
      !HasUsableHeader(input.reader.state)) {
    return;
  }
  std::vector<brisel::DuplicateEntry> duplicates;
  if (brisel::FindDuplicates(input.reader.file, input.reader.state, duplicates) != 0) {
    return;
  }
  const std::int64_t size = DailyEntrySize(input.reader.state.header.pixelCount);
  for (const brisel::DuplicateEntry& d : duplicates) {
    if (d.firstIndex >= d.index || d.index >= input.reader.state.completeEntries) {
      Fail("a duplicate before the entry it equals, or beyond the complete ones");
    }
    const auto at = [&](std::int64_t k) {
      return bytes.substr(static_cast<std::size_t>(8 + k * size), static_cast<std::size_t>(size));
    };
    if (at(d.index) != at(d.firstIndex)) {
      Fail("a duplicate that differs from the entry it equals");
    }
  }
}

// The rows of a gathered export: each an entry its file counts and holds whole, in order of
// their UTC starts, none ending before it starts.
void CheckExportRows(const brisel::ExportPlan& plan) {
  std::vector<std::int64_t> taken(plan.sources.size(), 0);
  for (std::size_t r = 0; r < plan.rows.size(); ++r) {
    const brisel::ExportRow& row = plan.rows[r];
    if (row.source >= plan.sources.size() || row.index < 0 ||
        row.index >= plan.sources[row.source].taken) {
      Fail("an exported entry the file's count does not take");
    }
    if (row.times.end < row.times.start ||
        (r > 0 && row.times.start < plan.rows[r - 1].times.start)) {
      Fail("exported entries out of time order, or ending before they start");
    }
    ++taken[row.source];
  }
  for (std::size_t s = 0; s < plan.sources.size(); ++s) {
    const brisel::ExportSource& source = plan.sources[s];
    const brisel::DailyFileState state = DailyStateOf(source.header, source.length);
    if (source.taken != brisel::CountedCompleteEntries(state) || taken[s] > source.taken) {
      Fail("a file gives more entries than it counts and holds whole");
    }
  }
}

// Every field of one gathered entry, as the export writes it: finite or missing where it can
// be missing, and a text no longer than the plan's length for it.
void CheckExportFields(const brisel::ExportPlan& plan, const brisel::ExportedEntry& entry) {
  for (std::size_t i = 0; i < brisel::kExportFieldCount; ++i) {
    const brisel::ExportField& field = brisel::kExportFields[i];
    const brisel::FieldValue value = brisel::ValueOf(field, entry);
    if (field.missing && std::isinf(value.numbers[0])) {
      Fail(std::string("an infinite value where a missing one belongs: ") + field.name);
    }
    if (field.type == brisel::FieldType::kText && value.text.size() > plan.textLengths[i]) {
      Fail(std::string("a text longer than its gathered length: ") + field.name);
    }
  }
}

void CheckExport(const std::vector<std::string>& paths, const EntryReading& reading) {
  brisel::ExportPlan plan;
  brisel::QualityJudge judge(brisel::QualityLimits{}, brisel::QualityReadingOf(reading));
  const int gathered = brisel::GatherExport(paths, reading, false, judge, plan);
  if (gathered == 2) {
    return;
  }
  if (gathered != 0 && gathered != 1) {
    Fail("a gathering status that is none of 0, 1 and 2");
  }
  CheckExportRows(plan);
  // Every row's record read again, as the export does (the spectra are not read here).
  brisel::DailyReader reader;
  std::uint32_t open = UINT32_MAX;
  for (const brisel::ExportRow& row : plan.rows) {
    if (row.source != open) {
      reader = brisel::DailyReader();
      if (OpenDailyReader(plan.sources[row.source].path, reader) != 0) {
        Fail("a gathered file cannot be opened again");
      }
      open = row.source;
    }
    SpectrumRecord record{};
    const std::int64_t at = static_cast<std::int64_t>(DAILY_HEADER_SIZE) +
                            row.index * DailyEntrySize(reader.state.header.pixelCount);
    if (brisel::ReadAt(reader.file, &record, sizeof record, at) !=
            static_cast<std::int64_t>(sizeof record) ||
        brisel::RecordHash(record) != row.recordHash) {
      Fail("a gathered record that is not there again");
    }
    CheckExportFields(plan, brisel::ExportedEntry{record, row, plan.sources[row.source],
                                                  reading.sza, reading.placement});
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::SilenceStdout();
  return 0;
}

// The input read as a quality limits file: what it takes reads back to the same limits.
void CheckQualityLimits(std::string_view text) {
  brisel::QualityLimits limits;
  if (brisel::ParseQualityLimits(text, "limits", limits) != 0) {
    return;
  }
  std::string written;
  for (std::size_t i = 0; i < brisel::kQualityLimitKeyCount; ++i) {
    const char* key = brisel::kQualityLimitKeys[i].key;
    written += std::string(key) + "=" + brisel::QualityLimitText(limits, key) + "\n";
  }
  brisel::QualityLimits again;
  if (brisel::ParseQualityLimits(written, "again", again) != 0 ||
      brisel::QualityLimitsText(again) != brisel::QualityLimitsText(limits)) {
    Fail("quality limits that do not read back as they were written");
  }
}

// The input read as a quicklook site's manifest: what it takes writes back as it was read.
void CheckManifest(std::string_view text) {
  brisel::SiteManifest manifest;
  if (brisel::ParseManifest(text, manifest) != 0) {
    return;
  }
  const std::string written = brisel::ManifestText(manifest);
  brisel::SiteManifest again;
  if (brisel::ParseManifest(written, again) != 0 || brisel::ManifestText(again) != written) {
    Fail("a quicklook manifest that does not read back as it was written");
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string scratch = fuzzsupport::ScratchDirectory();
  static const std::vector<EntryReading> readings = Readings();
  const std::vector<std::string_view> parts =
      fuzzsupport::Split(fuzzsupport::AsText(data, size), FUZZ_FILE_SEPARATOR, FUZZ_MAX_FILES);
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    paths.push_back(scratch + "/day" + std::to_string(i) + ".spe");
    fuzzsupport::WriteFile(paths.back(), parts[i]);
  }
  const fuzzsupport::QuietStderr quiet;
  CheckQualityLimits(fuzzsupport::AsText(data, size));
  CheckManifest(fuzzsupport::AsText(data, size));
  for (std::size_t i = 0; i < parts.size(); ++i) {
    CheckState(paths[i], parts[i]);
    for (const EntryReading& reading : readings) {
      CheckListing(paths[i], reading);
    }
    CheckDuplicates(paths[i], parts[i]);
  }
  for (const EntryReading& reading : readings) {
    CheckExport(paths, reading);
  }
  return 0;
}
