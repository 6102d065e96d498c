#include "text/text.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velto {
namespace {

// "é" precomposed (NFC) and as e + combining acute (NFD).
const std::string kEAcuteNfc = "\xC3\xA9";
const std::string kEAcuteNfd = "e\xCC\x81";
const std::string kReplacement = "\xEF\xBF\xBD";

TEST(TextAscii, DetectsHighBytesAnywhere) {
  EXPECT_TRUE(text::isAscii(""));
  EXPECT_TRUE(text::isAscii("plain /path with spaces~"));
  // A high byte at every position of a string longer than one 8-byte word.
  std::string s(21, 'a');
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::string t = s;
    t[i] = '\x80';
    EXPECT_FALSE(text::isAscii(t)) << i;
  }
}

TEST(TextRepair, ValidInputUnchangedInvalidBecomesReplacement) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"abc", "abc"},
      {kEAcuteNfc + kEAcuteNfd + "\xF0\x9F\x98\x80", kEAcuteNfc + kEAcuteNfd + "\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + kReplacement + "b"},
      {"\x80\x80", kReplacement + kReplacement},  // lone continuations: one each
      {"\xC3", kReplacement},                     // truncated at the end
      {"\xE2\x82"
       "x",
       kReplacement + "x"},                                          // truncated 3-byte: one U+FFFD
      {"\xC0\xAF", kReplacement + kReplacement},                     // overlong "/"
      {"\xED\xA0\x80", kReplacement + kReplacement + kReplacement},  // surrogate
      {"\xF4\x90\x80\x80", std::string() + kReplacement + kReplacement + kReplacement +
                               kReplacement},  // above U+10FFFF
      {"\xF0\x9F\x98"
       "a",
       kReplacement + "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(text::repairUtf8(c.in), c.out) << c.in;
}

TEST(TextEquivalence, ComparesCanonicalForms) {
  EXPECT_EQ(text::nfc(kEAcuteNfd), kEAcuteNfc);
  EXPECT_EQ(text::nfc("caf" + kEAcuteNfd + "/x"), "caf" + kEAcuteNfc + "/x");
  EXPECT_EQ(text::nfc("plain"), "plain");

  struct Case {
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"abc", "abc", true},
      {"abc", "abd", false},
      {"abc", "ABC", false},
      {kEAcuteNfc, kEAcuteNfd, true},
      {"caf" + kEAcuteNfc, "caf" + kEAcuteNfd, true},
      {kEAcuteNfc, "e", false},
      {"K", "\xE2\x84\xAA", true},  // KELVIN SIGN is canonically "K"
      {"\xFF", "\xFE", true},       // both repair to U+FFFD
      {"\xFF", kReplacement, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::equal(c.a, c.b), c.equal) << c.a << " | " << c.b;
    EXPECT_EQ(text::equal(c.b, c.a), c.equal) << c.b << " | " << c.a;
  }
}

TEST(TextEquivalence, PrefixesAndSuffixes) {
  struct Case {
    std::string s, prefix;
    bool starts;
  };
  const Case prefixes[] = {
      {"/Users/me/x", "/Users/me/", true},
      {"/Users/me", "/Users/me/", false},
      {"/Users/me/x", "", true},
      {"/Users/caf" + kEAcuteNfd + "/x", "/Users/caf" + kEAcuteNfc + "/", true},
      {"/Users/caf" + kEAcuteNfc + "/x", "/Users/caf" + kEAcuteNfd, true},
      // A base letter is not a prefix of the same letter with an accent.
      {kEAcuteNfd + "x", "e", false},
      {kEAcuteNfc, "e", false},
  };
  for (const Case& c : prefixes) EXPECT_EQ(text::startsWith(c.s, c.prefix), c.starts) << c.s;

  EXPECT_TRUE(text::endsWith("name.app", ".app"));
  EXPECT_FALSE(text::endsWith("name.ap", ".app"));
  EXPECT_TRUE(text::endsWith("caf" + kEAcuteNfd, kEAcuteNfc));
  EXPECT_TRUE(text::endsWith("caf" + kEAcuteNfc, "f" + kEAcuteNfd));
  // A combining accent alone is not a suffix of the composed letter.
  EXPECT_FALSE(text::endsWith("caf" + kEAcuteNfc, "\xCC\x81"));
}

TEST(TextEquivalence, AfterPrefixCutsByCharacters) {
  struct Case {
    std::string s, prefix;
    std::optional<std::string> rest;
  };
  const Case cases[] = {
      {"/home/u/Music", "/home/u/", "Music"},
      {"/home/u/", "/home/u/", ""},
      {"/home/uv/Music", "/home/u/", std::nullopt},
      {"/home/u", "/home/u/", std::nullopt},
      // Prefix and text in different normal forms.
      {"/home/Ren" + kEAcuteNfd + "/x", "/home/Ren" + kEAcuteNfc + "/", "x"},
      {"/home/Ren" + kEAcuteNfc + "/x", "/home/Ren" + kEAcuteNfd + "/", "x"},
      // The text after the cut keeps its own bytes when nothing joins across it.
      {"/home/u/" + kEAcuteNfd, "/home/u/", kEAcuteNfd},
      // An accent after the cut would join the prefix's last letter.
      {"/home/e" + std::string("\xCC\x81"), "/home/e", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(text::afterPrefix(c.s, c.prefix), c.rest) << c.s;
}

TEST(TextLower, SimpleMappingPerCodePoint) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"Library/Caches", "library/caches"},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},  // Été
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},    // ΣΑ -> σα (no final form)
      {"Stra\xC3\x9F"
       "E",
       "stra\xC3\x9F"
       "e"},              // ß stays one code point
      {"\xC4\xB0", "i"},  // İ -> i, simple mapping
      {"A\xFF", "a" + kReplacement},
  };
  for (const Case& c : cases) EXPECT_EQ(text::lower(c.in), c.out) << c.in;
}

TEST(TextTrim, SpaceSeparatorsAndTabsButNotLineBreaks) {
  const std::string nbsp = "\xC2\xA0";
  const std::string ideographic = "\xE3\x80\x80";
  const std::string lineSeparator = "\xE2\x80\xA8";
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {" \t/Applications\t ", "/Applications"},
      {nbsp + ideographic + "a b" + "\xE2\x80\x83", "a b"},  // NBSP, U+3000, EM SPACE
      {"\n/x\r\n", "\n/x\r\n"},
      {" " + lineSeparator + " x ", lineSeparator + " x"},
      {" \xFF ", kReplacement},
      {" caf" + kEAcuteNfd + " ", "caf" + kEAcuteNfd},
  };
  for (const Case& c : cases) EXPECT_EQ(text::trim(c.in), c.out) << c.in;
}

TEST(TextTrim, WhiteSpaceAndLineBreaksUntilNoneIsLeft) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"\n gdu: permission denied\r\n", "gdu: permission denied"},
      {"\xC2\x85\xC2\xA0\n x \xE2\x80\xA9\t", "x"},  // NEL, NBSP, LF ... PS, TAB
      {"a\nb", "a\nb"},
  };
  for (const Case& c : cases) EXPECT_EQ(text::trimWhiteSpaceAndLineBreaks(c.in), c.out) << c.in;
}

TEST(TextLength, CountsCodePoints) {
  EXPECT_EQ(text::length(""), 0u);
  EXPECT_EQ(text::length("abc"), 3u);
  EXPECT_EQ(text::length(kEAcuteNfc), 1u);
  EXPECT_EQ(text::length(kEAcuteNfd), 2u);
  EXPECT_EQ(text::length("\xF0\x9F\x98\x80x"), 2u);
  EXPECT_EQ(text::length("\xE2\x82x"), 2u);  // a broken sequence counts as one U+FFFD
}

TEST(TextEscapeControls, NothingThatSteersATerminalIsLeft) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"~/Projects/a b.txt", "~/Projects/a b.txt"},
      {"caf" + kEAcuteNfd + " \xE2\x9C\x93", "caf" + kEAcuteNfd + " \xE2\x9C\x93"},  // kept
      {"back\\slash", "back\\slash"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"\x1B[2J\x1B]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07"},  // erase, window title
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7F", "del\\x7F"},
      {"c1 \xC2\x9B"
       "31m",
       "c1 \\u009B31m"},  // the one-byte CSI as a character
      {"raw \x9B"
       "31m",
       "raw \\x9B31m"},  // and as a stray byte
      {"\xE2\x80\xA8line\xE2\x80\xA9", "\\u2028line\\u2029"},
      {"\xE2\x80\xAEgpj.exe", "\\u202Egpj.exe"},  // right-to-left override
      {"\xE2\x81\xA6x\xE2\x81\xA9", "\\u2066x\\u2069"},
      {"broken \xE2\x82", "broken \\xE2\\x82"},
      {"\xD8\x9C"
       "arabic mark",
       "\\u061Carabic mark"},  // Bidi_Control, U+061C
      {"zw\xE2\x80\x8Bsp\xC2\xAD", "zw\\u200Bsp\\u00AD"},
      {"\xEF\xBB\xBF"
       "bom",
       "\\uFEFFbom"},
      {"tag\xF3\xA0\x80\x81", "tag\\U000E0001"},  // tag characters need eight digits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::escapeControls(c.in), c.out) << c.in;
    // Read back, the escapes give the bytes again (a stray backslash stays).
    if (c.in != c.out) {
      EXPECT_EQ(text::unescapeControls(c.out), c.in) << c.out;
    }
  }
}

TEST(TextEscapeControls, ReadingBackKeepsWhatIsNoEscape) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"plain", std::nullopt},
      {"back\\slash", std::nullopt},
      {"\\q \\x4 \\xZZ \\u12 \\uD800 end\\", std::nullopt},
      {"a\\x41\\u00e9\\U", "aA\xC3\xA9\\U"},
      {"\\U0011FFFF \\U000E007F", "\\U0011FFFF \xF3\xA0\x81\xBF"},  // past Unicode: kept
      {"\\\\n", "\\\n"},  // a backslash before an escape is kept
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text::unescapeControls(in), out) << in;
}

}  // namespace
// The hidden set is Unicode's: every character of the Bidi_Control property,
// every control and separator of lines and paragraphs, and the invisible
// format characters, checked against utf8proc's tables of the properties;
// and the page's copy of the set names the same ranges.
TEST(TextEscapeControls, TheHiddenSetIsTheProperties) {
  constexpr char32_t kBidiControl[] = {0x061C, 0x200E, 0x200F, 0x202A, 0x202B, 0x202C,
                                       0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069};
  for (char32_t cp : kBidiControl)
    EXPECT_TRUE(text::isHidden(cp)) << std::hex << static_cast<std::uint32_t>(cp);
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const utf8proc_property_t* property = utf8proc_get_property(static_cast<utf8proc_int32_t>(cp));
    const bool explicitBidi = property->bidi_class == UTF8PROC_BIDI_CLASS_LRE ||
                              property->bidi_class == UTF8PROC_BIDI_CLASS_LRO ||
                              property->bidi_class == UTF8PROC_BIDI_CLASS_RLE ||
                              property->bidi_class == UTF8PROC_BIDI_CLASS_RLO ||
                              property->bidi_class == UTF8PROC_BIDI_CLASS_PDF ||
                              property->bidi_class == UTF8PROC_BIDI_CLASS_LRI ||
                              property->bidi_class == UTF8PROC_BIDI_CLASS_RLI ||
                              property->bidi_class == UTF8PROC_BIDI_CLASS_FSI ||
                              property->bidi_class == UTF8PROC_BIDI_CLASS_PDI;
    const bool breaks = property->category == UTF8PROC_CATEGORY_CC ||
                        property->category == UTF8PROC_CATEGORY_ZL ||
                        property->category == UTF8PROC_CATEGORY_ZP;
    const bool invisibleFormat =
        property->category == UTF8PROC_CATEGORY_CF &&
        (cp == 0x00AD || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2060 && cp <= 0x2064) ||
         cp == 0xFEFF || (cp >= 0xE0000 && cp <= 0xE007F));
    if (explicitBidi || breaks || invisibleFormat) {
      EXPECT_TRUE(text::isHidden(cp)) << std::hex << static_cast<std::uint32_t>(cp);
    }
    if (text::isHidden(cp)) {
      std::string encoded;
      encoded.resize(4);
      const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp),
                                          reinterpret_cast<utf8proc_uint8_t*>(encoded.data()));
      encoded.resize(static_cast<std::size_t>(n));
      const std::string escaped = text::escapeControls(encoded);
      EXPECT_EQ(escaped.find_first_not_of("\\xuUtnr0123456789ABCDEF"), std::string::npos)
          << std::hex << static_cast<std::uint32_t>(cp);
      EXPECT_EQ(text::unescapeControls(escaped), encoded)
          << std::hex << static_cast<std::uint32_t>(cp);
    }
  }

  // The regular expression of the window's page and the map view (one
  // file, names.js), read from its source, names the same ranges.
  auto rangesIn = [](const std::string& file, const std::string& head) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pageRanges;
    std::ifstream page(std::string(VELTO_FIXTURES_DIR) + "/../../" + file);
    EXPECT_TRUE(page) << file;
    std::stringstream source;
    source << page.rdbuf();
    const std::string js = source.str();
    const std::size_t start = js.find(head);
    const std::size_t end = js.find("]/gu;", start);
    if (start == std::string::npos || end == std::string::npos) {
      ADD_FAILURE() << file << ": no " << head;
      return pageRanges;
    }
    const std::string cls = js.substr(start + head.size(), end - start - head.size());
    std::size_t at = 0;
    auto one = [&]() -> std::uint32_t {
      EXPECT_EQ(cls.substr(at, 2), "\\u") << cls.substr(at);
      at += 2;
      std::size_t digits = 4;
      if (cls[at] == '{') {
        ++at;
        digits = cls.find('}', at) - at;
      }
      const auto value =
          static_cast<std::uint32_t>(std::stoul(cls.substr(at, digits), nullptr, 16));
      at += digits + (cls[at + digits] == '}' ? 1 : 0);
      return value;
    };
    while (at < cls.size()) {
      const std::uint32_t first = one();
      std::uint32_t last = first;
      if (at < cls.size() && cls[at] == '-') {
        ++at;
        last = one();
      }
      // Neighbouring ranges count as one.
      if (!pageRanges.empty() && pageRanges.back().second + 1 == first)
        pageRanges.back().second = last;
      else
        pageRanges.emplace_back(first, last);
    }
    return pageRanges;
  };
  std::vector<std::pair<std::uint32_t, std::uint32_t>> coreRanges;
  for (const text::CodePointRange& range : text::hiddenCharacters()) {
    if (!coreRanges.empty() && coreRanges.back().second + 1 == range.first)
      coreRanges.back().second = range.last;
    else
      coreRanges.emplace_back(range.first, range.last);
  }
  EXPECT_EQ(rangesIn("src/velto-app/window/names.js", "const hiddenCharacters = /["), coreRanges);
}

}  // namespace velto
