#include "platform/jet/text_index_key.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lh::jet {

namespace {

// The weights of U+0000..U+00FF, one code per character:
//   S<hex>        simple: these bytes in the key;
//   I<hex>,<hex>  with an accent: the base bytes, plus accent bytes in the
//                 key's second part;
//   U<hex>        set apart (control characters, apostrophe, hyphen): no
//                 base bytes, a positioned record in the key's last part;
//   X             ignored.
// Characters above take two more codes (general_legacy_ext.inc): P<hex>, a
// combining mark, adds to the accent byte before it; Z<hex>,<hex>,<flag>, a
// kana, has base and accent bytes and a two-bit code in a part of its own.
constexpr std::array<const char*, 256> kLatin1Codes = {
    "X",     "U3",    "U4",    "U5",    "U6",    "U7",    "U8",    "U9",     // 00
    "UA",    "S803",  "S804",  "S805",  "S806",  "S807",  "UB",    "UC",     // 08
    "UD",    "UE",    "UF",    "U10",   "U11",   "U12",   "U13",   "U14",    // 10
    "U15",   "U16",   "U17",   "U18",   "U19",   "U1A",   "U1B",   "U1C",    // 18
    "S7",    "S9",    "SA",    "SC",    "SE",    "S10",   "S12",   "U80",    // 20
    "S14",   "S16",   "S18",   "S2C",   "S1A",   "U82",   "S1C",   "S1E",    // 28
    "S36",   "S38",   "S3A",   "S3C",   "S3E",   "S40",   "S42",   "S44",    // 30
    "S46",   "S48",   "S20",   "S22",   "S2E",   "S30",   "S32",   "S24",    // 38
    "S26",   "S4A",   "S4C",   "S4D",   "S4F",   "S51",   "S53",   "S55",    // 40
    "S57",   "S59",   "S5B",   "S5C",   "S5E",   "S60",   "S62",   "S64",    // 48
    "S66",   "S68",   "S69",   "S6B",   "S6D",   "S6F",   "S71",   "S73",    // 50
    "S75",   "S76",   "S78",   "S27",   "S29",   "S2A",   "S2B02", "S2B03",  // 58
    "S2B07", "S4A",   "S4C",   "S4D",   "S4F",   "S51",   "S53",   "S55",    // 60
    "S57",   "S59",   "S5B",   "S5C",   "S5E",   "S60",   "S62",   "S64",    // 68
    "S66",   "S68",   "S69",   "S6B",   "S6D",   "S6F",   "S71",   "S73",    // 70
    "S75",   "S76",   "S78",   "S2B09", "S2B0B", "S2B0D", "S2B0F", "U1D",    // 78
    "U1E",   "U1F",   "U20",   "U21",   "U22",   "U23",   "U24",   "U25",    // 80
    "U26",   "U27",   "U28",   "U29",   "U2A",   "U2B",   "U2C",   "U2D",    // 88
    "U2E",   "U2F",   "U30",   "U31",   "U32",   "U33",   "U34",   "U35",    // 90
    "U36",   "U37",   "U38",   "U39",   "U3A",   "U3B",   "U3C",   "U3D",    // 98
    "S802",  "S2B10", "S34A6", "S34A7", "S34A8", "S34A9", "S2B11", "S34AA",  // A0
    "S2B12", "S34AB", "I4A,3", "S3305", "S34AC", "U83",   "S34AD", "S2B13",  // A8
    "S34AE", "S3304", "S3A",   "S3C",   "S2B14", "S34AF", "S34B0", "S34B1",  // B0
    "S2B15", "S38",   "I64,3", "S3307", "S3712", "S3716", "S371A", "S2B16",  // B8
    "I4A,F", "I4A,E", "I4A,12", "I4A,19", "I4A,13", "I4A,1A", "S4A51", "I4D,1C",  // C0
    "I51,F", "I51,E", "I51,12", "I51,13", "I59,F", "I59,E", "I59,12", "I59,13",   // C8
    "I4F,68", "I62,19", "I64,F", "I64,E", "I64,12", "I64,19", "I64,13", "S3309",  // D0
    "I64,21", "I6F,F", "I6F,E", "I6F,12", "I6F,13", "I76,E", "S6D57", "S6B6B",    // D8
    "I4A,F", "I4A,E", "I4A,12", "I4A,19", "I4A,13", "I4A,1A", "S4A51", "I4D,1C",  // E0
    "I51,F", "I51,E", "I51,12", "I51,13", "I59,F", "I59,E", "I59,12", "I59,13",   // E8
    "I4F,68", "I62,19", "I64,F", "I64,E", "I64,12", "I64,19", "I64,13", "S330A",  // F0
    "I64,21", "I6F,F", "I6F,E", "I6F,12", "I6F,13", "I76,E", "S6D57", "I76,13",   // F8
};

// Characters from first onward, count of them, whose weights rise from weight.
struct IdeographRun {
  char16_t first;
  std::uint16_t weight;
  std::uint16_t count;
};

// Must stay sorted by first, since ideograph_weight searches it by bisection.
constexpr IdeographRun kIdeographRuns[] = {
#include "platform/jet/general_legacy_cjk.inc"
};

// Blocks of characters from U+0100 on: first code point, codes in order.
struct CodeBlock {
  char16_t first;
  const char* codes;
};

constexpr CodeBlock kExtendedBlocks[] = {
#include "platform/jet/general_legacy_ext.inc"
};

enum class Kind { Ignored, Simple, Accented, SetApart, AccentModifier, Kana };

struct Weight {
  Kind kind = Kind::Ignored;
  Bytes base, extra;
  std::uint8_t modifier = 0;   // AccentModifier: added to the accent byte before it
  std::uint8_t kana_flag = 0;  // Kana: its two-bit code in the key's kana part
};

// An odd number of digits gets a leading zero, so "7" becomes 07 and "803" becomes 08 03.
Bytes hex_bytes(std::string_view hex) {
  std::string h(hex);
  if (h.size() % 2) h.insert(h.begin(), '0');
  Bytes out;
  for (std::size_t i = 0; i < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

constexpr std::uint8_t kSmallKana = 0x02;
constexpr std::uint8_t kPlainKana = 0x03;

Weight parse_code(std::string_view code) {
  Weight w;
  std::string_view rest = code.substr(1);
  switch (code[0]) {
    case 'S': w.kind = Kind::Simple; w.base = hex_bytes(rest); break;
    case 'U': w.kind = Kind::SetApart; w.extra = hex_bytes(rest); break;
    case 'P': w.kind = Kind::AccentModifier; w.modifier = hex_bytes(rest).at(0); break;
    case 'I': {
      std::size_t comma = rest.find(',');
      w.kind = Kind::Accented;
      w.base = hex_bytes(rest.substr(0, comma));
      w.extra = hex_bytes(rest.substr(comma + 1));
      break;
    }
    case 'Z': {
      std::size_t first = rest.find(','), second = rest.find(',', first + 1);
      w.kind = Kind::Kana;
      w.base = hex_bytes(rest.substr(0, first));
      std::string_view extra = rest.substr(first + 1, second - first - 1);
      if (!extra.empty()) w.extra = hex_bytes(extra);
      w.kana_flag = rest.substr(second + 1) == "1" ? kSmallKana : kPlainKana;
      break;
    }
    default: break;
  }
  return w;
}

const std::array<Weight, 256>& latin1_weights() {
  // Built once, on the first call, and kept for the life of the program, so pointers into it stay
  // valid.
  static const std::array<Weight, 256> table = [] {
    std::array<Weight, 256> t;
    for (std::size_t i = 0; i < 256; ++i) t[i] = parse_code(kLatin1Codes[i]);
    return t;
  }();
  return table;
}

struct ParsedBlock {
  char16_t first;
  std::vector<Weight> weights;
};

const std::vector<ParsedBlock>& extended_weights() {
  static const std::vector<ParsedBlock> blocks = [] {
    std::vector<ParsedBlock> out;
    for (const CodeBlock& b : kExtendedBlocks) {
      ParsedBlock p{b.first, {}};
      std::string_view codes = b.codes;
      while (!codes.empty()) {
        std::size_t end = std::min(codes.find(' '), codes.size());
        std::string_view code = codes.substr(0, end);
        codes.remove_prefix(std::min(end + 1, codes.size()));
        if (code.starts_with("X*")) p.weights.resize(p.weights.size() + std::stoul(std::string(code.substr(2))));
        else p.weights.push_back(parse_code(code));
      }
      out.push_back(std::move(p));
    }
    return out;
  }();
  return blocks;
}

const Weight* extended_weight(char16_t c) {
  const auto& blocks = extended_weights();
  auto it = std::upper_bound(blocks.begin(), blocks.end(), c, [](char16_t v, const ParsedBlock& b) { return v < b.first; });
  if (it == blocks.begin()) return nullptr;
  --it;
  std::size_t offset = static_cast<std::size_t>(c - it->first);
  return offset < it->weights.size() ? &it->weights[offset] : nullptr;
}

// Ideograph weights count up through each run, skipping low bytes 00 and 01.
std::optional<std::uint16_t> ideograph_weight(char16_t c) {
  const IdeographRun* end = std::end(kIdeographRuns);
  // Finds the first run that starts after c; the run before it is the only one that can hold c.
  const IdeographRun* run = std::upper_bound(std::begin(kIdeographRuns), end, c,
                                             [](char16_t v, const IdeographRun& r) { return v < r.first; });
  if (run == std::begin(kIdeographRuns)) return std::nullopt;
  --run;
  unsigned offset = static_cast<unsigned>(c - run->first);
  // c lies in a gap between two runs or past the last one.
  if (offset >= run->count) return std::nullopt;
  unsigned high = run->weight >> 8, low = run->weight & 0xFF;
  // The low byte of a run's weight must be at least 02, or this subtraction can wrap. From weight
  // 81FE, offset 3 gives 252 + 3 = 255 steps, so one carry and low byte 03: 8203.
  unsigned steps = low - 2 + offset;  // low bytes 02..FF: 254 per high byte
  return static_cast<std::uint16_t>(((high + steps / 254) << 8) | (2 + steps % 254));
}

constexpr std::uint8_t kEndText = 0x01;
constexpr std::uint8_t kEndExtra = 0x00;
constexpr std::uint8_t kAccentPlaceholder = 0x02;
constexpr std::uint8_t kSetApartMidfix = 0x06;
constexpr std::uint8_t kKanaStart = 0x80;
constexpr std::uint8_t kKanaSuffix[] = {0xFF, 0x02, 0x80, 0xFF, 0x80};
constexpr std::uint8_t kKanaBeforeSetApart = 0xFF;

// The accents part of a key: one entry per base character up to the last
// accented one, plain characters as placeholders.
struct Accents {
  Bytes bytes;                // never empty once anything was added
  std::size_t chars = 0;      // base characters the bytes account for
  std::size_t lead_free = 0;  // a modifier that found no accent to add to
  void add(std::size_t position, const Weight& w) {
    if (chars < position) {
      bytes.insert(bytes.end(), position - chars, kAccentPlaceholder);
      chars = position;
    }
    if (!w.extra.empty()) {
      bytes.insert(bytes.end(), w.extra.begin(), w.extra.end());
      ++chars;
    } else if (!bytes.empty()) {
      bytes.back() = static_cast<std::uint8_t>(bytes.back() + w.modifier);
    } else {
      bytes.push_back(w.modifier);
      lead_free = 1;
    }
  }
};

// Kana codes, three to a byte behind a common prefix; trailing plain ones
// are left out.
void append_kana_codes(Bytes& key, std::vector<std::uint8_t> codes) {
  while (!codes.empty() && codes.back() == kPlainKana) codes.pop_back();
  for (std::size_t i = 0; i < codes.size(); i += 3) {
    std::uint8_t b = kKanaStart;
    for (std::size_t k = 0; k < 3 && i + k < codes.size(); ++k) b = static_cast<std::uint8_t>(b | (codes[i + k] << (2 * (2 - k))));
    key.push_back(b);
  }
  key.insert(key.end(), std::begin(kKanaSuffix), std::end(kKanaSuffix));
}

}  // namespace

std::optional<Bytes> general_text_key(std::u16string_view text) {
  if (text.size() > 255) text = text.substr(0, 255);
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);

  Bytes key, set_apart;
  Accents accents;
  std::vector<std::uint8_t> kana;
  std::size_t placed = 0;  // characters that wrote base bytes
  for (char16_t c : text) {
    Weight ideograph;
    const Weight* w = nullptr;
    if (c < 0x100) {
      w = &latin1_weights()[c];
    } else if (auto iw = ideograph_weight(c)) {
      ideograph.kind = Kind::Simple;
      ideograph.base = {static_cast<std::uint8_t>(*iw >> 8), static_cast<std::uint8_t>(*iw & 0xFF)};
      w = &ideograph;
    } else {
      w = extended_weight(c);
      if (!w) return std::nullopt;
    }
    std::size_t position = placed;
    if (!w->base.empty()) {
      key.insert(key.end(), w->base.begin(), w->base.end());
      ++placed;
    }
    if (w->kind == Kind::Accented || w->kind == Kind::AccentModifier || (w->kind == Kind::Kana && !w->extra.empty()))
      accents.add(position, *w);
    if (w->kind == Kind::Kana) kana.push_back(w->kana_flag);
    if (w->kind == Kind::SetApart) {
      // Where it stood, counted in base characters plus accent bytes.
      std::size_t at = accents.bytes.empty() ? position : accents.bytes.size() + position - accents.chars - accents.lead_free;
      unsigned offset = (7 + 4 * static_cast<unsigned>(at)) | 0x8000;
      set_apart.push_back(static_cast<std::uint8_t>(offset >> 8));
      set_apart.push_back(static_cast<std::uint8_t>(offset & 0xFF));
      set_apart.push_back(kSetApartMidfix);
      set_apart.insert(set_apart.end(), w->extra.begin(), w->extra.end());
    }
  }
  key.push_back(kEndText);
  Bytes& extra = accents.bytes;
  while (!extra.empty() && extra.back() <= kAccentPlaceholder) extra.pop_back();
  key.insert(key.end(), extra.begin(), extra.end());
  if (!kana.empty() || !set_apart.empty()) {
    key.push_back(kEndText);
    key.push_back(kEndText);
    if (!kana.empty()) {
      append_kana_codes(key, kana);
      if (!set_apart.empty()) key.push_back(kKanaBeforeSetApart);
    }
    if (!set_apart.empty()) {
      key.push_back(kEndText);
      key.insert(key.end(), set_apart.begin(), set_apart.end());
    }
  }
  key.push_back(kEndExtra);
  return key;
}

}  // namespace lh::jet
