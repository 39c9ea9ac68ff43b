// Reading back the SVG documents the inspector draws, as a test sees them: every element with
// its attributes, the class of the group it lies in and, for a text, what it says; every number
// an attribute holds; and the estimated extent of a text.
#pragma once

#include <cmath>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace svgreading {

struct Element {
  std::string name;                               // "circle", "text", ...
  std::map<std::string, std::string> attributes;  // as written, entities not decoded
  std::string group;  // class of the innermost enclosing <g> that has one, else empty
  std::string text;   // of a <text>: its character data
  double Number(const std::string& attribute) const {
    const auto found = attributes.find(attribute);
    return found == attributes.end() ? NAN : std::strtod(found->second.c_str(), nullptr);
  }
  std::string Class() const {
    const auto found = attributes.find("class");
    return found == attributes.end() ? std::string() : found->second;
  }
};

// The elements of `svg` in document order. Groups are elements too.
inline std::vector<Element> Elements(const std::string& svg) {
  std::vector<Element> elements;
  std::vector<std::string> groups;  // classes of the open groups
  const std::regex tag(
      R"(<(/?)([A-Za-z][A-Za-z0-9:-]*)((?:\s+[A-Za-z][A-Za-z0-9:-]*="[^"]*")*)\s*(/?)>)");
  const std::regex attribute(R"re(([A-Za-z][A-Za-z0-9:-]*)="([^"]*)")re");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), tag); it != std::sregex_iterator();
       ++it) {
    const std::smatch& m = *it;
    const std::string name = m[2];
    if (m[1] == "/") {
      if (name == "g" && !groups.empty()) {
        groups.pop_back();
      }
      continue;
    }
    Element element;
    element.name = name;
    const std::string list = m[3];
    for (auto a = std::sregex_iterator(list.begin(), list.end(), attribute);
         a != std::sregex_iterator(); ++a) {
      element.attributes[(*a)[1]] = (*a)[2];
    }
    for (auto g = groups.rbegin(); g != groups.rend(); ++g) {
      if (!g->empty()) {
        element.group = *g;
        break;
      }
    }
    if (name == "text" && m[4] != "/") {
      const std::size_t start = static_cast<std::size_t>(m.position(0) + m.length(0));
      element.text = svg.substr(start, svg.find("</text>", start) - start);
    }
    if (name == "g" && m[4] != "/") {
      groups.push_back(element.Class());
    }
    elements.push_back(element);
  }
  return elements;
}

// The elements of `svg` whose class or group's class is `name`.
inline std::vector<Element> InClass(const std::string& svg, const std::string& name) {
  std::vector<Element> found;
  for (const Element& e : Elements(svg)) {
    if (e.group == name || e.Class() == name) {
      found.push_back(e);
    }
  }
  return found;
}

// Every number written in an attribute value of `svg` (coordinates, sizes, path data), with
// the text it was read from; "nan" and "inf" are read as the numbers they stand for.
inline std::vector<std::pair<double, std::string>> AttributeNumbers(const std::string& svg) {
  std::vector<std::pair<double, std::string>> numbers;
  const std::regex value(R"re(="([^"]*)")re");
  const std::regex number(R"([-+]?(?:nan|inf|(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?))",
                          std::regex::icase);
  for (auto v = std::sregex_iterator(svg.begin(), svg.end(), value); v != std::sregex_iterator();
       ++v) {
    const std::string text = (*v)[1];
    if (text.rfind("http", 0) == 0 || text.rfind("url(", 0) == 0) {
      continue;
    }
    for (auto n = std::sregex_iterator(text.begin(), text.end(), number);
         n != std::sregex_iterator(); ++n) {
      numbers.emplace_back(std::strtod(n->str().c_str(), nullptr), n->str());
    }
  }
  return numbers;
}

// Characters of the UTF-8 text `text`, an XML entity counting as one.
inline std::size_t Characters(const std::string& text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '&') {
      i = text.find(';', i);
      if (i == std::string::npos) {
        break;
      }
    } else if ((c & 0xC0) == 0x80) {
      continue;
    }
    ++count;
  }
  return count;
}

// Left and right ends of a text of `characters` at `x` with `anchor` ("start", "middle",
// "end"), at 0.64 of the font size a character, the width of DejaVu Sans's widest letters.
inline std::pair<double, double> Extent(double x, std::size_t characters, double fontSize,
                                        const std::string& anchor) {
  const double width = static_cast<double>(characters) * fontSize * 0.64;
  const double left = anchor == "end" ? x - width : anchor == "middle" ? x - width / 2 : x;
  return {left, left + width};
}

}  // namespace svgreading
