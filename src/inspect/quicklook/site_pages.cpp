/*
 * Builds the site's two kinds of page as strings; nothing here opens or writes a file. DayPageHtml
 * and IndexPageHtml begin with Head, append their sections in reading order and end with Foot. The
 * sections of a day draw on its facts or its FileQuality, whose records, masks and indices run in
 * parallel: position i means the same entry in all three. The index works from the SiteDay list
 * alone and draws a calendar for each month that holds a day. ShareClass and ShareText turn the
 * same two counts into a colour and a text on both kinds of page.
 */
#include "inspect/quicklook/site_pages.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>

#include "inspect/common/entry_time.h"
#include "inspect/common/output_text.h"

namespace brisel {

namespace {

// One style sheet for every page: readable on a desk and on a phone, the calendar's colours
// those of ShareClass.
constexpr const char* kStyle = R"(<style>
body{font-family:"DejaVu Sans",Helvetica,Arial,sans-serif;color:#1a1a1a;background:#fff;
margin:0 auto;padding:0.75rem 1rem 2rem;max-width:960px;line-height:1.4}
h1{font-size:1.5rem;margin:0.5rem 0}h2{font-size:1.2rem;margin:1.5rem 0 0.5rem}
h3{font-size:1rem;margin:1rem 0 0.4rem}
a{color:#0b5394}nav{display:flex;flex-wrap:wrap;gap:0.4rem 1.2rem;padding:0.4rem 0;
border-bottom:1px solid #ddd}
.date{color:#555;font-weight:normal}
.summary{font-size:1.05rem;padding:0.5rem 0.7rem;border-radius:4px}
.site{font-size:1.05rem}
figure{margin:0.5rem 0}img{max-width:100%;height:auto;border:1px solid #eee}
figcaption{color:#555;font-size:0.9rem}
table{border-collapse:collapse}th,td{padding:0.2rem 0.6rem;border-bottom:1px solid #e4e4e4;
text-align:left;vertical-align:top}th{background:#f4f4f4}
td.n,th.n{text-align:right;font-variant-numeric:tabular-nums}
.scroll{overflow-x:auto}.flag0{color:#888}.warn{color:#a00000;font-weight:bold}
.calendar{table-layout:fixed;width:100%;max-width:640px}
.calendar th{text-align:center;font-weight:normal;color:#555;background:none}
.calendar td{height:3.6rem;padding:0;border:2px solid #fff;text-align:center}
.calendar a,.calendar span.day{display:block;height:100%;text-decoration:none;color:#1a1a1a;
padding:0.15rem 0}
.calendar .number{display:block;font-weight:bold}
.calendar .count,.calendar .share{display:block;font-size:0.75rem}
.q0{background:#cdeccd}.q1{background:#e6f2bf}.q2{background:#fbe6a2}.q3{background:#f8c68f}
.q4{background:#f1a0a0}.empty{background:#ececec}
.calendar td.damaged{box-shadow:inset 0 0 0 2px #a00000}.calendar .alert{color:#a00000}
.calendar td.off{color:#b0b0b0;background:#fafafa}.calendar td.off .number{font-weight:normal}
code.option,.nowrap{white-space:nowrap}
.flags .meaning{display:block;font-size:0.85rem;color:#555}.flags tr.flag0 .meaning{color:#999}
.legend span{display:inline-block;padding:0.1rem 0.5rem;margin:0.1rem;border-radius:3px}
footer{margin-top:2rem;color:#666;font-size:0.85rem}
</style>
)";

// A text of a file, a record or the command line, for HTML.
std::string Html(std::string_view text) { return XmlText(Utf8Text(text)); }

// A text of this program's own for HTML, each option it names ("--sza") kept on one line.
std::string OwnHtml(std::string_view text) {
  // Each round takes the text up to the next "--", then the option itself, and drops both from the
  // front. "needs --sza here" gives "needs ", then "--sza" as code, and " here" in the second
  // round.
  std::string html;
  while (!text.empty()) {
    const std::size_t option = text.find("--");
    // Without a further option the position is npos, and substr then takes the whole rest, so the
    // last stretch is written before the loop is left.
    html += Html(text.substr(0, option));
    if (option == std::string_view::npos) {
      break;
    }
    // Starting behind the two hyphens makes every round consume at least two characters, so a "--"
    // standing alone cannot keep the loop going for ever.
    std::size_t end = option + 2;
    // The cast is needed because isalnum is undefined for a negative char, which a byte of a UTF-8
    // sequence can be.
    while (end < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[end])) != 0 || text[end] == '-')) {
      ++end;
    }
    html += "<code class=\"option\">" + Html(text.substr(option, end - option)) + "</code>";
    text.remove_prefix(end);
  }
  return html;
}

// A date or a time kept on one line.
std::string Unbroken(const std::string& text) {
  return "<span class=\"nowrap\">" + Html(text) + "</span>";
}

// Leaves the body open, so a page is complete only once Foot is appended. The style sheet goes in
// as it is, while the title is escaped.
std::string Head(const std::string& title) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         Html(title) + "</title>\n" + kStyle + "</head>\n<body>\n";
}

// The time and the version come from the caller; no clock is read here, so equal arguments give an
// equal page.
std::string Foot(const std::string& made, const std::string& version) {
  return "<footer>Made by Brisel_Inspect " + Html(version) + " on " + Unbroken(made) +
         ".</footer>\n</body>\n</html>\n";
}

// "1 234 567": a count with its thousands apart.
std::string Grouped(std::int64_t value) {
  std::string digits = std::to_string(value);
  // Works from the right, with `at` counting the bytes left of the last separator, so the
  // multi-byte separators already inserted do not shift it. For 1234567 it inserts at 4, then at
  // 1, and stops with `at` 1. The sign raises the limit by one: "-123" stays whole instead of
  // becoming a minus sign, a gap and 123. The separator is a no-break space, which keeps the
  // number on one line.
  for (std::size_t at = digits.size(); at > 3 + (digits[0] == '-' ? 1 : 0); at -= 3) {
    digits.insert(at - 3, "\u202f");
  }
  return digits;
}

// A text that does not scan gives the zero date, whose month 0 makes ok() false. One that scans
// may still be no real day, such as "2023-02-30", so callers must test ok() before they convert
// the result.
std::chrono::year_month_day DateOf(const std::string& date) {
  unsigned year = 0;
  unsigned month = 0;
  unsigned day = 0;
  if (std::sscanf(date.c_str(), "%4u-%2u-%2u", &year, &month, &day) != 3) {
    return {};
  }
  return {std::chrono::year(static_cast<int>(year)), std::chrono::month(month),
          std::chrono::day(day)};
}

// "Friday": the weekday of a date.
const char* WeekdayName(const std::string& date) {
  static const char* const kNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                       "Thursday", "Friday", "Saturday"};
  const std::chrono::year_month_day ymd = DateOf(date);
  // c_encoding counts from Sunday as 0, which is the order of kNames. ok() comes first because the
  // conversion to sys_days has no specified result for an invalid date; such a date gives "".
  return ymd.ok() ? kNames[std::chrono::weekday(std::chrono::sys_days(ymd)).c_encoding()] : "";
}

// The neighbours come as dates and become file names through DayPageName. A missing one leaves a
// span in place of the link, so the bar keeps its three items.
std::string DaysNav(const DayPageFacts& facts) {
  std::string nav = "<nav>\n<a class=\"calendar-link\" href=\"index.html\">All days</a>\n";
  nav += facts.previous.empty()
             ? std::string("<span class=\"previous none\">no earlier day</span>\n")
             : "<a class=\"previous\" rel=\"prev\" href=\"" + DayPageName(facts.previous) +
                   "\">\u2190 " + facts.previous + "</a>\n";
  nav += facts.next.empty() ? std::string("<span class=\"next none\">no later day</span>\n")
                            : "<a class=\"next\" rel=\"next\" href=\"" + DayPageName(facts.next) +
                                  "\">" + facts.next + " \u2192</a>\n";
  return nav + "</nav>\n";
}

// Counts an entry once however many flags its mask holds. The counts in FlagTable can therefore
// add up to more than this: one entry with two flags is 1 here and 1 in each of two rows there.
std::int64_t FlaggedOf(const FileQuality& quality) {
  std::int64_t flagged = 0;
  for (const std::uint32_t mask : quality.masks) {
    flagged += mask != 0 ? 1 : 0;
  }
  return flagged;
}

// The entries and flagged entries per measurement type, in the order of the types' codes.
std::string TypeTable(const FileQuality& quality) {
  std::map<std::int32_t, std::pair<std::int64_t, std::int64_t>> counts;
  for (std::size_t i = 0; i < quality.records.size(); ++i) {
    // A type seen for the first time starts at 0 and 0, and the references change the pair inside
    // the map. The map's ordering by key is what puts the rows in the order of the codes.
    auto& [entries, flagged] = counts[quality.records[i].measurementType];
    ++entries;
    flagged += quality.masks[i] != 0 ? 1 : 0;
  }
  std::string rows;
  for (const auto& [type, count] : counts) {
    rows += "<tr><td>" + Html(MeasurementTypeText(type)) + "</td><td class=\"n\">" +
            Grouped(count.first) + "</td><td class=\"n\">" + Grouped(count.second) + "</td></tr>\n";
  }
  return "<h2>Measurements</h2>\n<table class=\"types\">\n<tr><th>type</th><th class=\"n\">"
         "entries</th><th class=\"n\">flagged</th></tr>\n" +
         (rows.empty() ? std::string("<tr><td colspan=\"3\">no entry</td></tr>\n") : rows) +
         "</table>\n";
}

// The count of entries of each flag, with what it means, and why it was not judged.
std::string FlagTable(const FileQuality& quality) {
  std::string rows;
  // Goes through the whole flag table, so a flag that no entry carries still gets its row, greyed
  // by the class "flag0".
  for (std::size_t f = 0; f < kQualityFlagCount; ++f) {
    const QualityFlag& flag = kQualityFlags[f];
    std::int64_t count = 0;
    for (const std::uint32_t mask : quality.masks) {
      count += (mask & flag.mask) != 0 ? 1 : 0;
    }
    // An empty text means there is nothing to explain. Otherwise the reason stands beside the
    // count, so that a 0 is not taken for a judgement that was never made.
    const std::string why = NotJudgedText(flag, quality.judged);
    rows += std::string("<tr class=\"") + (count == 0 ? "flag0" : "warn") + "\"><td>" + flag.name +
            "<span class=\"meaning\">" + OwnHtml(flag.meaning) +
            (why.empty() ? std::string() : " <em>(" + OwnHtml(why) + ")</em>") +
            "</span></td><td class=\"n\">" + Grouped(count) + "</td></tr>\n";
  }
  return "<h2>Quality</h2>\n<table class=\"flags\">\n<tr><th>flag, and when it is set</th>"
         "<th class=\"n\">entries</th></tr>\n" +
         rows + "</table>\n";
}

// The flags set on the day's entries with their counts, the most frequent first, as
// "no_dark 178, saturated 2"; "" when none is set.
std::string FlagCounts(const FileQuality& quality) {
  std::vector<std::pair<std::int64_t, const char*>> counts;
  for (std::size_t f = 0; f < kQualityFlagCount; ++f) {
    const std::int64_t count =
        std::count_if(quality.masks.begin(), quality.masks.end(),
                      [&](std::uint32_t mask) { return (mask & kQualityFlags[f].mask) != 0; });
    if (count > 0) {
      counts.emplace_back(count, kQualityFlags[f].name);
    }
  }
  // Being stable, the sort leaves flags with equal counts in the order of kQualityFlags, so the
  // text is the same from run to run.
  std::stable_sort(counts.begin(), counts.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::string text;
  for (const auto& [count, name] : counts) {
    text += (text.empty() ? "" : ", ") + std::string(name) + " " + Grouped(count);
  }
  return text;
}

// An angle of a record, or "–" when it is not finite.
std::string AngleText(float value) {
  if (!std::isfinite(value)) {
    return "\u2013";
  }
  char text[32];
  // %g drops trailing zeros: 90 gives "90°" and 2.5 gives "2.5°". Its six significant digits with
  // sign and exponent, and the two bytes of the degree sign, fit well within the buffer.
  std::snprintf(text, sizeof text, "%g\u00b0", static_cast<double>(value));
  return text;
}

// The flagged entries in the order of their start times (those without a valid one last), the
// first kListedFlagged of them.
std::string FlaggedList(const FileQuality& quality) {
  // Positions are sorted, not the records, so that records, masks and indices stay aligned and can
  // be looked up by the same i below.
  std::vector<std::size_t> flagged;
  for (std::size_t i = 0; i < quality.masks.size(); ++i) {
    if (quality.masks[i] != 0) {
      flagged.push_back(i);
    }
  }
  if (flagged.empty()) {
    return "<h3>Flagged entries</h3>\n<p>No entry is flagged.</p>\n";
  }
  // Times that are not finite become the largest value and so go last. Left as NaN they would
  // break the ordering that the sort requires of its comparison.
  const auto start = [&](std::size_t i) {
    const double seconds = StartSeconds(quality.records[i]);
    return std::isfinite(seconds) ? seconds : HUGE_VAL;
  };
  // The sort runs before the list is cut, so the rows shown are the earliest flagged entries.
  // Entries with equal start times, or with none, keep their order in `quality`.
  std::stable_sort(flagged.begin(), flagged.end(),
                   [&](std::size_t a, std::size_t b) { return start(a) < start(b); });
  std::string rows;
  for (std::size_t k = 0; k < flagged.size() && k < kListedFlagged; ++k) {
    const std::size_t i = flagged[k];
    const SpectrumRecord& record = quality.records[i];
    // The number shown is taken from indices, not from the position i in these arrays.
    rows += "<tr><td class=\"n\">" + std::to_string(quality.indices[i]) + "</td><td>" +
            Html(MeasurementTypeText(record.measurementType)) + "</td><td>" +
            Html(TimeText(record.startTime)) + "</td><td class=\"n\">" +
            AngleText(record.elevation) + "</td><td>" + Html(QualityNames(quality.masks[i])) +
            "</td></tr>\n";
  }
  // The subtraction is reached only when there are more than kListedFlagged, so the unsigned
  // difference cannot wrap. With 620 flagged entries the table has 500 rows and the line says "and
  // 120 more".
  const std::string more =
      flagged.size() > kListedFlagged
          ? "<p>and " + Grouped(static_cast<std::int64_t>(flagged.size() - kListedFlagged)) +
                " more; <code>Brisel_Inspect --quality</code> lists them all.</p>\n"
          : std::string();
  return "<h3>Flagged entries</h3>\n<div class=\"scroll\"><table class=\"flagged\">\n<tr><th "
         "class=\"n\">entry</th><th>type</th><th>start</th><th class=\"n\">elevation</th>"
         "<th>flags</th></tr>\n" +
         rows + "</table></div>\n" + more;
}

// A day without representative spectra gets no link to a picture. With some, the picture must lie
// beside the page under SpectraName, and the caption lists in text what was chosen, in the order
// given.
std::string SpectraSection(const DayPageFacts& facts) {
  if (facts.spectra.empty()) {
    return "<h2>Representative spectra</h2>\n<p>No entry to show.</p>\n";
  }
  std::string items;
  for (const ShownSpectrum& shown : facts.spectra) {
    items += "<li>" + Html(shown.roles) + ": entry " + std::to_string(shown.index) + ", " +
             Html(MeasurementTypeText(shown.record.measurementType)) + " at " +
             Html(TimeText(shown.record.startTime)) + ", elevation " +
             AngleText(shown.record.elevation) + "</li>\n";
  }
  return "<h2>Representative spectra</h2>\n<figure><a href=\"" + SpectraName(facts.date) +
         "\"><img src=\"" + SpectraName(facts.date) +
         "\" width=\"860\" alt=\"Representative spectra of " + facts.date +
         ": the first and last zenith measurements and the brightest and darkest spectra, "
         "counts against pixel\"></a><figcaption><ul>\n" +
         items + "</ul></figcaption></figure>\n";
}

std::string FileSection(const DayPageFacts& facts) {
  // The text itself is compared: any wording other than exactly "consistent" is shown as a
  // warning. Whoever changes the wording that fills `state` must change it here too.
  const bool consistent = facts.state == "consistent";
  return "<h2>Daily file</h2>\n<table class=\"file\">\n<tr><th>file</th><td>" + Html(facts.path) +
         "</td></tr>\n<tr><th>state</th><td" + (consistent ? "" : " class=\"warn\"") + ">" +
         Html(facts.state) + "</td></tr>\n<tr><th>size</th><td>" + Grouped(facts.length) +
         " bytes</td></tr>\n</table>\n";
}

std::string MonthName(unsigned month) {
  static const char* const kNames[] = {"January",   "February", "March",    "April",
                                       "May",       "June",     "July",     "August",
                                       "September", "October",  "November", "December"};
  // Months count from 1, the array from 0. A number outside 1 to 12 gives "" instead of a read
  // beyond the array.
  return month >= 1 && month <= 12 ? kNames[month - 1] : "";
}

// One day of the calendar: a link to its page, or its number alone.
std::string CalendarCell(const SiteDay* day, unsigned number) {
  if (day == nullptr) {
    return "<td class=\"off\"><span class=\"day\"><span class=\"number\">" +
           std::to_string(number) + "</span></span></td>";
  }
  // The colour and the damage are separate classes, so a day with a tenth of its entries flagged
  // and an inconsistent file is "q2 damaged": the colour of its share inside a red frame.
  const std::string cls =
      std::string(ShareClass(day->flagged, day->entries)) + (day->consistent ? "" : " damaged");
  return "<td class=\"day " + cls + "\"><a href=\"" + DayPageName(day->date) + "\" title=\"" +
         day->date + ": " + Grouped(day->entries) + " entries, " +
         ShareText(day->flagged, day->entries) + " flagged" +
         (day->consistent ? "" : ", daily file not consistent") + "\"><span class=\"number\">" +
         std::to_string(number) + (day->consistent ? "" : "<span class=\"alert\">!</span>") +
         "</span><span class=\"count\">" + Grouped(day->entries) + "</span><span class=\"share\">" +
         ShareText(day->flagged, day->entries) + "</span></a></td>";
}

// The calendar of one month, weeks from Monday, its days of the site linked.
std::string MonthCalendar(std::chrono::year_month month,
                          const std::map<std::string, const SiteDay*>& days) {
  // `month` must be a valid one, as the conversion to sys_days needs; IndexPageHtml passes only
  // months taken from dates that are ok().
  const std::chrono::sys_days first{month / std::chrono::day(1)};
  // The ISO encoding runs from Monday 1 to Sunday 7, so `lead` is the 0 to 6 empty cells before
  // the 1st. May 2024 begins on a Wednesday and gives 2.
  const unsigned lead = std::chrono::weekday(first).iso_encoding() - 1;
  const unsigned length = static_cast<unsigned>((month / std::chrono::last).day());
  std::string rows = "<tr>";
  for (unsigned i = 0; i < lead; ++i) {
    rows += "<td></td>";
  }
  for (unsigned number = 1; number <= length; ++number) {
    char date[16];
    // The days are looked up by this text, so its zero padding must match the "YYYY-MM-DD" of
    // SiteDay::date exactly; a date written otherwise would show as a day without a page.
    std::snprintf(date, sizeof date, "%04d-%02u-%02u", static_cast<int>(month.year()),
                  static_cast<unsigned>(month.month()), number);
    const auto found = days.find(date);
    rows += CalendarCell(found == days.end() ? nullptr : found->second, number);
    // A new row starts after each Sunday, except when that Sunday ends the month: the row is
    // closed below, and a break here would leave an empty one.
    if ((lead + number) % 7 == 0 && number != length) {
      rows += "</tr>\n<tr>";
    }
  }
  // Fills the last week. With lead 2 and 31 days the remainder is 5, so two cells complete the
  // five weeks; a remainder of 0 means the week is full already and adds none.
  for (unsigned i = (lead + length) % 7; i != 0 && i < 7; ++i) {
    rows += "<td></td>";
  }
  return "<section class=\"month\">\n<h2>" + MonthName(static_cast<unsigned>(month.month())) + " " +
         std::to_string(static_cast<int>(month.year())) +
         "</h2>\n<table class=\"calendar\">\n<tr><th>Mon</th><th>Tue</th><th>Wed</th><th>Thu</th>"
         "<th>Fri</th><th>Sat</th><th>Sun</th></tr>\n" +
         rows + "</tr>\n</table>\n</section>\n";
}

// The limits are written out here a second time and the colours come from the classes in kStyle,
// so a change of the steps in ShareClass must be made here as well.
std::string Legend() {
  return "<p class=\"legend\">Share of flagged entries: <span class=\"q0\">none</span>"
         "<span class=\"q1\">up to 5 %</span><span class=\"q2\">up to 25 %</span>"
         "<span class=\"q3\">up to 50 %</span><span class=\"q4\">more</span>"
         "<span class=\"empty\">no entry</span>; a red frame: the daily file is not "
         "consistent.</p>\n";
}

}  // namespace

const char* ShareClass(std::int64_t flagged, std::int64_t entries) {
  if (entries <= 0) {
    return "empty";
  }
  const double share = static_cast<double>(flagged) / static_cast<double>(entries);
  // The first test is on the count, not the share, so "q0" means exactly none: 1 in 100000 is
  // already "q1". The upper limits belong to their class: 5 of 100 is "q1", 6 of 100 is "q2".
  return flagged == 0    ? "q0"
         : share <= 0.05 ? "q1"
         : share <= 0.25 ? "q2"
         : share <= 0.5  ? "q3"
                         : "q4";
}

std::string ShareText(std::int64_t flagged, std::int64_t entries) {
  if (entries <= 0) {
    return "\u2013";
  }
  const double percent = 100.0 * static_cast<double>(flagged) / static_cast<double>(entries);
  char text[32];
  // Shares between 0 and 10 % keep one decimal, so that small ones can be told apart: 4 of 1000
  // gives "0.4 %", 12 of 100 gives "12 %", and none gives "0 %".
  std::snprintf(text, sizeof text, percent > 0 && percent < 10 ? "%.1f %%" : "%.0f %%", percent);
  return text;
}

// These names are both the links in the pages and the names the files must have. Changing a suffix
// would leave pages already written with links to the former names.
std::string DayPageName(const std::string& date) { return date + ".html"; }
std::string OverviewName(const std::string& date) { return date + "-overview.svg"; }
std::string SpectraName(const std::string& date) { return date + "-spectra.svg"; }

std::string DayPageHtml(const DayPageFacts& facts) {
  const auto entries = static_cast<std::int64_t>(facts.quality.masks.size());
  const std::int64_t flagged = FlaggedOf(facts.quality);
  std::string html = Head(facts.station + ", " + facts.date);
  html += DaysNav(facts);
  html += "<h1>" + Html(facts.station) + " <span class=\"date nowrap\">" + WeekdayName(facts.date) +
          " " + facts.date + "</span></h1>\n";
  // Ends the page before the counts and pictures, which would otherwise present a day that could
  // not be read as a day of no entries. The links to the neighbouring days are in already, and
  // `state` gives the reason.
  if (!facts.read) {
    html += "<p class=\"summary warn\">The daily file of this day could not be read: " +
            Html(facts.state) + "</p>\n";
    return html + FileSection(facts) + Foot(facts.made, facts.version);
  }
  const std::string flags = FlagCounts(facts.quality);
  // The summary's background uses the calendar's classes. For 180 entries of which 2 are saturated
  // it is "q1" and reads "180 entries, 2 flagged (1.1 %): saturated 2", followed by the file's
  // state.
  html += std::string("<p class=\"summary ") + ShareClass(flagged, entries) + "\">" +
          Grouped(entries) + (entries == 1 ? " entry, " : " entries, ") + Grouped(flagged) +
          " flagged (" + ShareText(flagged, entries) + ")" + (flags.empty() ? "" : ": " + flags) +
          "; daily file " + Html(facts.state) + "</p>\n";
  // Linked for every day that was read, even one without entries, so a picture named by
  // OverviewName has to exist for each of them.
  html += "<figure><a href=\"" + OverviewName(facts.date) + "\"><img src=\"" +
          OverviewName(facts.date) + "\" width=\"900\" alt=\"Day overview of " + facts.date +
          ": the mean of each spectrum and the viewing elevation against the hour of the "
          "day\"></a></figure>\n";
  html += TypeTable(facts.quality) + FlagTable(facts.quality) + FlaggedList(facts.quality);
  html += SpectraSection(facts) + FileSection(facts);
  return html + Foot(facts.made, facts.version);
}

std::string IndexPageHtml(const std::string& station, const std::vector<SiteDay>& days,
                          const std::string& made, const std::string& version) {
  std::string html = Head(station + ": quicklook");
  html += "<h1>" + Html(station) + "</h1>\n";
  std::int64_t entries = 0;
  std::int64_t flagged = 0;
  // Holds pointers into `days`, valid because the vector is not changed during the call.
  std::map<std::string, const SiteDay*> byDate;
  for (const SiteDay& day : days) {
    entries += day.entries;
    flagged += day.flagged;
    byDate[day.date] = &day;
  }
  // Must come before the calls of back() and front() below, which are undefined for an empty
  // vector.
  if (days.empty()) {
    return html + "<p>No day yet.</p>\n" + Foot(made, version);
  }
  const SiteDay& latest = days.back();
  // The share is that of all entries together, not the mean of the days' shares: 10 flagged of 10
  // on one day and 0 of 90 on another give "10 %", not "50 %".
  html += "<p class=\"site\">" + Grouped(static_cast<std::int64_t>(days.size())) +
          (days.size() == 1 ? " day, " : " days, from ") +
          (days.size() == 1 ? Unbroken(latest.date)
                            : Unbroken(days.front().date) + " to " + Unbroken(latest.date)) +
          "; " + Grouped(entries) + " entries, " + ShareText(flagged, entries) + " flagged.</p>\n";
  html += "<p class=\"latest\">Latest day: <a href=\"" + DayPageName(latest.date) + "\">" +
          Unbroken(latest.date) + "</a>, " + Grouped(latest.entries) + " entries, " +
          ShareText(latest.flagged, latest.entries) + " flagged" +
          (latest.consistent ? "" : ", daily file not consistent") + ".</p>\n";
  std::vector<std::chrono::year_month> months;
  // Going backwards through the ordered days puts the latest month first, and comparing with the
  // last month added is enough to list each once. Months without a day get no calendar.
  for (auto day = days.rbegin(); day != days.rend(); ++day) {
    const std::chrono::year_month_day date = DateOf(day->date);
    const std::chrono::year_month month{date.year(), date.month()};
    // A day whose date is not valid adds no month, though its entries are in the totals above.
    if (date.ok() && (months.empty() || months.back() != month)) {
      months.push_back(month);
    }
  }
  for (const std::chrono::year_month& month : months) {
    html += MonthCalendar(month, byDate);
  }
  return html + Legend() + Foot(made, version);
}

}  // namespace brisel
