#include "tools/lhcall/variant_json.h"

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/packet/packet_error.h"
#include "platform/packet/packet_file.h"
#include "platform/text/encoding.h"
#include "tools/lhcall/packet_json.h"

namespace lh::lhcall {
namespace {

using nlohmann::json;
using namespace com;

// Each level of nested arrays is one level of recursion here, in the
// VARIANT's release and in printing it: kMaxArgumentNesting is far more than
// any argument a client builds (a condition nests two), far less than the
// stack holds.
[[noreturn]] void TooDeep() {
  throw ScriptError("an argument is nested deeper than " + std::to_string(kMaxArgumentNesting) + " arrays");
}

Variant Converted(const json& arg, const VariableLookup& lookup, int depth);

Variant ArrayOf(const json& items, const VariableLookup& lookup, int depth) {
  if (depth > kMaxArgumentNesting) TooDeep();
  SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<std::uint32_t>(items.size()));
  if (!psa) throw ScriptError("cannot allocate an array");
  Variant array = Variant::Array(psa);
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(items.size()); ++i) {
    Variant item = Converted(items[static_cast<std::size_t>(i)], lookup, depth);
    SafeArrayPutElement(psa, &i, &item);
  }
  return array;
}

// Reads the object forms. "var" wins over "vt" and "v" when both are given, and a "vt" outside the
// cases below ends at the last throw.
Variant Typed(const json& arg, const VariableLookup& lookup) {
  if (arg.contains("var")) return Variant(lookup(arg.at("var").get<std::string>()));
  std::string vt = arg.value("vt", "");
  // Fetched on demand, so EMPTY and NULL work without a "v" while the other forms report its
  // absence by name.
  auto v = [&]() -> const json& {
    if (!arg.contains("v")) throw ScriptError("\"" + vt + "\" needs a \"v\"");
    return arg.at("v");
  };
  Variant out;
  if (vt == "EMPTY") return out;
  if (vt == "NULL") return Variant::Null();
  if (vt == "DATE") {
    // The date goes in as text and VariantChangeType parses it, so the accepted spellings are
    // those of that conversion.
    Variant text = Variant::Text(text::utf8_to_utf16(v().get<std::string>()));
    if (Failed(VariantChangeType(&out, &text, 0, VT_DATE))) throw ScriptError("not a date: " + v().dump());
    return out;
  }
  if (vt == "UI1") return Variant::Byte(static_cast<std::uint8_t>(v().get<int>()));
  if (vt == "I2") {
    out.vt = VT_I2;
    out.iVal = static_cast<std::int16_t>(v().get<int>());
    return out;
  }
  if (vt == "I4") return Variant::Int(v().get<std::int32_t>());
  if (vt == "R8") return Variant::Double(v().get<double>());
  if (vt == "BOOL") return Variant::Bool(v().get<bool>());
  if (vt == "BSTR") return Variant::Text(text::utf8_to_utf16(v().get<std::string>()));
  throw ScriptError("unknown argument form " + arg.dump());
}

std::string IsoDate(DATE d) {
  DateParts p = PartsFromDate(d);
  char buf[40];
  // Zero-padded fields give a fixed width for four-digit years: 2024-03-05T14:07:09.000 is 23
  // characters, well within the buffer.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", p.year, p.month, p.day, p.hour, p.minute,
                p.second, p.millisecond);
  return buf;
}

json ArrayToJson(SAFEARRAY* psa, VARTYPE element_type, const ClassNamer& namer) {
  // These start values describe an empty range, so the loop does not run unless the bounds calls
  // supply one.
  std::int32_t lo = 0, hi = -1;
  SafeArrayGetLBound(psa, 1, &lo);
  SafeArrayGetUBound(psa, 1, &hi);
  json items = json::array();
  // Elements are walked for one dimension only; an array with more prints an empty "items" list.
  if (SafeArrayGetDim(psa) == 1) {
    for (std::int32_t i = lo; i <= hi; ++i) {
      void* slot = nullptr;
      SafeArrayPtrOfIndex(psa, &i, &slot);
      VARIANT element;
      if (element_type == VT_VARIANT) {
        items.push_back(VariantToJson(*static_cast<VARIANT*>(slot), namer));
        continue;
      }
      // A bare element has no type of its own, so a VARIANT is built around it: the array's
      // element type as the tag, then the element's bytes, four of them for VT_I4.
      element.vt = element_type;
      std::memcpy(element.raw, slot, SafeArrayGetElemsize(psa));
      items.push_back(VariantToJson(element, namer));  // borrowed: not cleared
    }
  }
  return json{{"vt", "ARRAY"}, {"lbound", lo}, {"items", std::move(items)}};
}

}  // namespace

Variant JsonToVariant(const json& arg, const VariableLookup& lookup) { return Converted(arg, lookup, 0); }

void CheckStepNesting(const json& step) {
  // The step object and its list of arguments come before an argument's own levels.
  const int limit = kMaxArgumentNesting + 2;
  std::vector<std::pair<const json*, int>> pending{{&step, 1}};
  while (!pending.empty()) {
    auto [value, depth] = pending.back();
    pending.pop_back();
    if (!value->is_structured()) continue;
    if (depth > limit) TooDeep();
    for (const auto& item : *value) pending.emplace_back(&item, depth + 1);
  }
}

namespace {

Variant Converted(const json& arg, const VariableLookup& lookup, int depth) {
  if (arg.is_null()) return Variant::Null();
  if (arg.is_boolean()) return Variant::Bool(arg.get<bool>());
  if (arg.is_number_integer()) {
    auto n = arg.get<std::int64_t>();
    if (n < INT32_MIN || n > INT32_MAX) throw ScriptError("integer out of the 32-bit range: " + arg.dump());
    return Variant::Int(static_cast<std::int32_t>(n));
  }
  if (arg.is_number()) return Variant::Double(arg.get<double>());
  if (arg.is_string()) return Variant::Text(text::utf8_to_utf16(arg.get<std::string>()));
  if (arg.is_array()) return ArrayOf(arg, lookup, depth + 1);
  if (arg.is_object()) return Typed(arg, lookup);
  throw ScriptError("unknown argument form " + arg.dump());
}

}  // namespace

json VariantToJson(const VARIANT& v, const ClassNamer& namer) {
  // Resolved first, since the flag would keep the type from matching the cases below. The copy
  // holds the value itself, so the recursion goes one level.
  if (v.vt & VT_BYREF) {
    Variant value;
    if (Failed(VariantCopyInd(&value, &v))) return json{{"vt", "BYREF"}};
    return VariantToJson(value, namer);
  }
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  // Tried before the general array branch, which would print a packet as a long list of UI1 items.
  if (ByteArrayView(v, &bytes, &size)) {
    try {
      return PacketToJson(packet::decode_packet({bytes, size}));
    } catch (const packet::PacketError&) {
      // Not a packet: printed as the array of bytes it is.
    }
  }
  if (v.vt & VT_ARRAY) return ArrayToJson(v.parray, v.vt & VT_TYPEMASK, namer);
  switch (v.vt) {
    case VT_EMPTY: return json{{"vt", "EMPTY"}};
    case VT_NULL: return json{{"vt", "NULL"}};
    case VT_I2: return json{{"vt", "I2"}, {"v", v.iVal}};
    case VT_I4: return json{{"vt", "I4"}, {"v", v.lVal}};
    case VT_UI1: return json{{"vt", "UI1"}, {"v", v.bVal}};
    case VT_R4: return json{{"vt", "R4"}, {"v", v.fltVal}};
    case VT_R8: return json{{"vt", "R8"}, {"v", v.dblVal}};
    case VT_I8: return json{{"vt", "I8"}, {"v", v.llVal}};
    // CY is an integer count of ten-thousandths: 1234500 prints as 123.45.
    case VT_CY: return json{{"vt", "CY"}, {"v", static_cast<double>(v.cyVal.int64) / 10000.0}};
    case VT_BOOL: return json{{"vt", "BOOL"}, {"v", v.boolVal != 0}};
    case VT_DATE: return json{{"vt", "DATE"}, {"v", IsoDate(v.date)}};
    case VT_BSTR: return json{{"vt", "BSTR"}, {"v", text::utf16_to_utf8(BstrView(v.bstrVal))}};
    case VT_DISPATCH:
    case VT_UNKNOWN: {
      json out{{"vt", v.vt == VT_DISPATCH ? "DISPATCH" : "UNKNOWN"}};
      IDispatch* object = nullptr;
      // Works for both types because IDispatch derives from IUnknown. Success adds a reference,
      // which the Release below gives back; a null or refusing object prints without "class".
      if (v.punkVal && Succeeded(v.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&object)))) {
        out["class"] = namer(object);
        object->Release();
      }
      return out;
    }
    // Other types print their number as "vt", VT_UI4 as "19" for example, and gain a "v" only if
    // they convert to text.
    default: {
      Variant text;
      json out{{"vt", std::to_string(v.vt)}};
      if (Succeeded(VariantChangeType(&text, &v, 0, VT_BSTR)))
        out["v"] = text::utf16_to_utf8(BstrView(text.bstrVal));
      return out;
    }
  }
}

}  // namespace lh::lhcall
