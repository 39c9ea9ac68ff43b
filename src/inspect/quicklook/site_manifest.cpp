/*
 * Writes and reads back the text that keeps a site's state between runs: a signature line, a line
 * of the options the pages were made under, then a tab-separated line per day. Escaping keeps tabs
 * and line ends out of the fields, so the reader can split at the raw characters before it undoes
 * the escapes. ManifestText and ParseDay must agree on the order of the fields. ParseManifest
 * takes the whole text or leaves the manifest empty.
 */
#include "inspect/quicklook/site_manifest.h"

#include <charconv>

#include "inspect/common/output_target.h"

namespace brisel {

namespace {

constexpr std::string_view kVersionLine = "1";
constexpr std::size_t kDayFields = 11;  // "day" and the ten of SiteDay

// `text` with backslash, tab, CR and LF written as \\, \t, \r and \n.
std::string Escaped(std::string_view text) {
  // The backslash is escaped too, or a path holding a backslash followed by t would come back with
  // a tab.
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The text that Escaped wrote as `text`; false for an escape Escaped never writes.
[[nodiscard]] bool Unescaped(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) {
      return false;
    }
    const char c = text[i];
    if (c != '\\' && c != 't' && c != 'r' && c != 'n') {
      return false;
    }
    out += c == '\\' ? '\\' : c == 't' ? '\t' : c == 'r' ? '\r' : '\n';
  }
  return true;
}

// The fields of a line separated by tabs.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  while (true) {
    const std::size_t tab = line.find('\t');
    // Empty fields are kept, as the first day has no previous and the last no next. The views
    // point into the caller's text, which must outlive them.
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) {
      return fields;
    }
    line.remove_prefix(tab + 1);
  }
}

[[nodiscard]] bool Count(std::string_view text, std::int64_t& value) {
  // The whole field must be a number: "12x" stops early and is refused, as are an empty field and
  // a negative count.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

// One day's line: "day", date, path, stamp, before, previous, next, entries, flagged,
// consistent (0 or 1) and site.
[[nodiscard]] bool ParseDay(const std::vector<std::string_view>& fields, SiteDay& day) {
  // The number of fields is checked first, which keeps the indexing here and below in range.
  if (fields.size() != kDayFields || fields[0] != "day" || !Count(fields[7], day.entries) ||
      !Count(fields[8], day.flagged) || (fields[9] != "0" && fields[9] != "1")) {
    return false;
  }
  day.consistent = fields[9] == "1";
  std::string* const texts[] = {&day.date,     &day.path, &day.stamp, &day.before,
                                &day.previous, &day.next, &day.site};
  // Pairs with texts by position; fields 7 to 9 are taken above, so site is at 10.
  const std::size_t at[] = {1, 2, 3, 4, 5, 6, 10};
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    if (!Unescaped(fields[at[i]], *texts[i])) {
      return false;
    }
  }
  return day.date.size() == 10 && !day.path.empty();
}

}  // namespace

// Stamps are only compared for equality, so a change of size, either time or inode makes a day's
// page anew.
std::string FileStamp(const FileStatus& status) {
  return std::to_string(status.size) + ":" + std::to_string(status.modifiedNs) + ":" +
         std::to_string(status.changedNs) + ":" + std::to_string(status.inode);
}

std::string ManifestText(const SiteManifest& manifest) {
  std::string text = std::string(kManifestSignature) + std::string(kVersionLine) + "\n";
  text += "made\t" + Escaped(manifest.made) + "\n";
  for (const SiteDay& day : manifest.days) {
    text += "day\t" + Escaped(day.date) + "\t" + Escaped(day.path) + "\t" + Escaped(day.stamp) +
            "\t" + Escaped(day.before) + "\t" + Escaped(day.previous) + "\t" + Escaped(day.next) +
            "\t" + std::to_string(day.entries) + "\t" + std::to_string(day.flagged) + "\t" +
            (day.consistent ? "1" : "0") + "\t" + Escaped(day.site) + "\n";
  }
  return text;
}

int ParseManifest(std::string_view text, SiteManifest& manifest) {
  manifest = SiteManifest{};
  // The line end is part of the match, so version "1" does not accept a first line ending in "10".
  const std::string first = std::string(kManifestSignature) + std::string(kVersionLine) + "\n";
  if (!text.starts_with(first)) {
    return 1;
  }
  text.remove_prefix(first.size());
  bool made = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      manifest = SiteManifest{};
      return 1;  // a manifest is written whole, every line ended
    }
    const std::vector<std::string_view> fields = Fields(text.substr(0, end));
    text.remove_prefix(end + 1);
    SiteDay day;
    // The options line must come once and before the days: a second one falls through to ParseDay,
    // which refuses its two fields.
    if (!made && fields.size() == 2 && fields[0] == "made" && Unescaped(fields[1], manifest.made)) {
      made = true;
    } else if (made && ParseDay(fields, day)) {
      manifest.days.push_back(std::move(day));
    } else {
      manifest = SiteManifest{};
      return 1;
    }
  }
  // A signature line alone is refused.
  return made ? 0 : 1;
}

}  // namespace brisel
