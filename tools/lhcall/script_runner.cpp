#include "tools/lhcall/script_runner.h"

#include <dlfcn.h>

#include <cstdio>

#include "platform/com/activation.h"
#include "platform/com/dispatch.h"
#include "platform/com/error_info.h"
#include "platform/com/registry.h"
#include "platform/packet/binary_packet.h"
#include "platform/packet/client_data_set.h"
#include "platform/packet/packet_error.h"
#include "platform/packet/packet_file.h"
#include "platform/text/encoding.h"
#include "tools/lhcall/packet_json.h"
#include "tools/lhcall/variant_json.h"

namespace lh::lhcall {
namespace {

using nlohmann::json;
using namespace com;

std::string HexCode(HRESULT hr) {
  char buf[16];
  // The cast gives the unsigned argument that %X requires; failure codes are negative as HRESULTs
  // and print as eight digits, such as 0x80020006.
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

std::string Utf8(BSTR b) { return text::utf16_to_utf8(BstrView(b)); }

json Failure(HRESULT hr, const std::string& description, const std::string& source) {
  return json{{"ok", false}, {"hresult", HexCode(hr)}, {"description", description}, {"source", source}};
}

// A failed call's answer, with the thread's error information when there is one.
json FailureFromErrorInfo(HRESULT hr) {
  std::string description, source;
  IErrorInfo* info = nullptr;
  // Without an error object both texts stay empty and the answer carries the code alone. The
  // object and the two strings it returns belong to this function, which is why they are released
  // below.
  if (GetErrorInfo(0, &info) == S_OK && info) {
    BSTR d = nullptr, s = nullptr;
    info->GetDescription(&d);
    info->GetSource(&s);
    description = Utf8(d);
    source = Utf8(s);
    SysFreeString(d);
    SysFreeString(s);
    info->Release();
  }
  return Failure(hr, description, source);
}

json Success(json result) { return json{{"ok", true}, {"result", std::move(result)}}; }

// The reference points into the step itself, so it is good only as long as the step lives.
const std::string& StringField(const json& step, const char* name) {
  auto it = step.find(name);
  if (it == step.end() || !it->is_string()) throw ScriptError(std::string("the step needs a text \"") + name + "\"");
  return it->get_ref<const std::string&>();
}

// The class an object belongs to, named after the registered interface it
// answers: IKelProj -> KelProj.
std::string ClassNameOf(IDispatch* object) {
  RegistryTree tree = Registry::Read();
  // The first registered interface the object answers decides the name, so the result depends on
  // the order of the registry keys. An object that answers none of them gets an empty name.
  for (const auto& key : tree.SubKeys("Interface")) {
    auto iid = ParseGuid(key);
    // Skipped because any dispatch object answers these two, and a match would say nothing about
    // its class.
    if (!iid || *iid == IID_IDispatch || *iid == IID_IUnknown) continue;
    void* p = nullptr;
    if (Failed(object->QueryInterface(*iid, &p))) continue;
    // A successful query adds a reference. Only the fact that it succeeded is needed, so the
    // reference is given back at once.
    static_cast<IUnknown*>(p)->Release();
    std::string name = tree.GetValue("Interface\\" + key, "").value_or("");
    return name.size() > 1 && name[0] == 'I' ? name.substr(1) : name;
  }
  return "";
}

// The byte view points into the VARIANT, which must therefore stay alive until decode_packet
// returns.
packet::DataPacket PacketOf(const VARIANT& v, const std::string& name) {
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  if (!ByteArrayView(v, &bytes, &size)) throw ScriptError("\"" + name + "\" holds no packet");
  return packet::decode_packet({bytes, size});
}

Variant PacketVariant(const packet::DataPacket& p) {
  auto bytes = packet::encode_binary(p);
  return ByteArrayVariant(bytes.data(), bytes.size());
}

// Moves the client data set to the record whose fields equal `where`.
void LocateWhere(packet::ClientDataSet& cds, const json& where) {
  if (!where.is_object() || where.empty()) throw ScriptError("\"where\" needs at least one field");
  std::string names;
  std::vector<packet::Value> values;
  for (const auto& [field, arg] : where.items()) {
    std::string gbk_name = text::utf8_to_cp936(field);
    // Names and values are gathered in the same pass so that their positions agree: a "where" with
    // ID 1 and LISTID 3 gives "ID;LISTID" and the values 1, 3.
    names += (names.empty() ? "" : ";") + gbk_name;
    values.push_back(JsonToValue(cds.fields()[cds.field_index(gbk_name)], arg));
  }
  if (!cds.locate(names, values)) throw packet::PacketError("no record where " + where.dump());
}

void SetFields(packet::ClientDataSet& cds, const json& fields) {
  if (!fields.is_object()) throw ScriptError("field values must be an object");
  for (const auto& [field, arg] : fields.items()) {
    std::string gbk_name = text::utf8_to_cp936(field);
    std::size_t index = cds.field_index(gbk_name);
    // The field definition goes along with the JSON value so that it is coerced to that field's
    // type before it is stored.
    cds.set_value(index, JsonToValue(cds.fields()[index], arg));
  }
}

}  // namespace

ScriptRunner::ScriptRunner() = default;
ScriptRunner::~ScriptRunner() {
  // Objects are released before the libraries are asked to unload, since a library with live
  // objects has to stay. Left to the member's own destructor, the release would come after this
  // body, too late for the call below.
  vars_.clear();
  CoFreeUnusedLibraries();
}

const VARIANT& ScriptRunner::Lookup(const std::string& name) const {
  auto it = vars_.find(name);
  if (it == vars_.end()) throw ScriptError("nothing is kept as \"" + name + "\"");
  return it->second;
}

// The pointer is borrowed from the kept variable and gains no reference. It is valid while that
// name still holds the object.
IDispatch* ScriptRunner::ObjectOf(const std::string& name) const {
  const VARIANT& v = Lookup(name);
  if (v.vt != VT_DISPATCH || !v.pdispVal) throw ScriptError("\"" + name + "\" is not an object");
  return v.pdispVal;
}

// Takes the value over. Without "as" it is destroyed on return, which releases an object nobody
// kept; with a name already in use, the earlier value is replaced and released.
void ScriptRunner::Keep(const json& step, Variant value) {
  if (step.contains("as")) vars_[StringField(step, "as")] = std::move(value);
}

json ScriptRunner::Printed(const VARIANT& v) const { return VariantToJson(v, &ClassNameOf); }

std::string ScriptRunner::CheckedPath(const std::string& path) const { return path_check_ ? path_check_(path) : path; }

// The methods that open files name that parameter "FileName"; its position
// comes from the object itself, so no list of methods is kept here.
void ScriptRunner::CheckFileNameArgument(IDispatch* object, const std::u16string& method, const json& args,
                                         const json& named, std::vector<Variant>& argv) const {
  if (!path_check_) return;
  std::u16string method_name = method, parameter = u"FileName";
  OLECHAR* names[] = {method_name.data(), parameter.data()};
  DISPID ids[2] = {DISPID_UNKNOWN, DISPID_UNKNOWN};
  if (Failed(object->GetIDsOfNames(IID_NULL, names, 2, 0, ids)) || ids[1] < 0) return;
  // rgvarg holds the named arguments first, then the positional ones last-first.
  Variant* argument = nullptr;
  std::size_t i = 0;
  for (const auto& [name, arg] : named.items()) {
    if (com::EqualsNoCase(text::utf8_to_utf16(name), parameter)) argument = &argv[i];
    ++i;
  }
  const auto position = static_cast<std::size_t>(ids[1]);
  if (!argument && position < args.size()) argument = &argv[named.size() + args.size() - 1 - position];
  if (!argument) return;
  if (argument->vt != VT_BSTR) throw PathRefused("a file name must be a text");
  *argument = Variant::Text(text::utf8_to_utf16(CheckedPath(Utf8(argument->bstrVal))));
}

json ScriptRunner::Run(const json& step) {
  if (!step.is_object()) throw ScriptError("a step is a JSON object");
  CheckStepNesting(step);
  if (step.contains("regsvr")) return RegisterStep(StringField(step, "regsvr"), "DllRegisterServer");
  if (step.contains("unregsvr")) return RegisterStep(StringField(step, "unregsvr"), "DllUnregisterServer");
  if (step.contains("create")) return Create(step);
  if (step.contains("call")) return Call(step);
  if (step.contains("dispid")) return DispatchIds(step);
  if (step.contains("edit")) return Edit(step);
  if (step.contains("load")) return Load(step);
  if (step.contains("save")) return Save(step);
  if (step.contains("release")) return Release(step);
  throw ScriptError("unknown step " + step.dump());
}

json ScriptRunner::RegisterStep(const std::string& library, const char* entry) {
  // RTLD_NOW resolves functions at load time, so a missing one shows up here as a failed load and
  // not in the middle of the registration. RTLD_LOCAL keeps the library's symbols from serving
  // others.
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return Failure(CO_E_DLLNOTFOUND, ::dlerror(), library);
  auto fn = reinterpret_cast<DllRegisterServerFn>(::dlsym(handle, entry));
  json out;
  if (!fn) {
    out = Failure(CO_E_ERRORINDLL, std::string("no ") + entry, library);
  } else {
    HRESULT hr = fn();
    // The error information is read before dlclose, while the library that may have created the
    // error object is still loaded.
    out = Succeeded(hr) ? json{{"ok", true}} : FailureFromErrorInfo(hr);
  }
  ::dlclose(handle);
  return out;
}

json ScriptRunner::Create(const json& step) {
  const std::string& prog_id = StringField(step, "create");
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(text::utf8_to_utf16(prog_id), &clsid);
  if (Failed(hr)) return Failure(hr, "class not registered: " + prog_id, "lhcall");
  IDispatch* object = nullptr;
  hr = CoCreateInstance(clsid, nullptr, IID_IDispatch, reinterpret_cast<void**>(&object));
  if (Failed(hr)) return FailureFromErrorInfo(hr);
  Variant value;
  value.vt = VT_DISPATCH;
  value.pdispVal = object;  // owns the reference CoCreateInstance handed out
  // Printed first, because the next line moves the value away.
  json printed = Printed(value);
  Keep(step, std::move(value));
  return Success(std::move(printed));
}

json ScriptRunner::DispatchIds(const json& step) {
  const std::string& target = StringField(step, "dispid");
  // The first dot divides the target: "srv.GeProjLock" is the object kept as "srv" and the method
  // GeProjLock.
  auto dot = target.find('.');
  if (dot == std::string::npos) throw ScriptError("\"dispid\" names OBJECT.METHOD");
  IDispatch* object = ObjectOf(target.substr(0, dot));
  std::vector<std::u16string> names{text::utf8_to_utf16(target.substr(dot + 1))};
  for (const auto& p : step.value("params", json::array())) names.push_back(text::utf8_to_utf16(p.get<std::string>()));
  std::vector<OLECHAR*> raw;
  // These pointers lead into the strings of names, so names must not change from here until the
  // lookup is done.
  for (auto& n : names) raw.push_back(n.data());
  // Filled in advance so that a name the object leaves unresolved prints as DISPID_UNKNOWN and not
  // as 0, which is a valid id.
  std::vector<DISPID> ids(names.size(), DISPID_UNKNOWN);
  HRESULT hr = object->GetIDsOfNames(IID_NULL, raw.data(), static_cast<UINT>(raw.size()), 0, ids.data());
  json out{{"ok", Succeeded(hr)}, {"dispid", ids[0]}, {"params", std::vector<DISPID>(ids.begin() + 1, ids.end())}};
  if (Failed(hr)) out["hresult"] = HexCode(hr);
  return out;
}

json ScriptRunner::Call(const json& step) {
  const std::string& target = StringField(step, "call");
  auto dot = target.find('.');
  if (dot == std::string::npos) throw ScriptError("\"call\" names OBJECT.METHOD");
  IDispatch* object = ObjectOf(target.substr(0, dot));
  std::u16string method = text::utf8_to_utf16(target.substr(dot + 1));

  json args = step.value("args", json::array());
  json named = step.value("named", json::object());
  if (!args.is_array() || !named.is_object()) throw ScriptError("\"args\" is an array, \"named\" an object");
  std::vector<std::u16string> names{method};
  for (const auto& [name, arg] : named.items()) names.push_back(text::utf8_to_utf16(name));
  std::vector<OLECHAR*> raw;
  for (auto& n : names) raw.push_back(n.data());
  std::vector<DISPID> ids(names.size());
  HRESULT hr = object->GetIDsOfNames(IID_NULL, raw.data(), static_cast<UINT>(raw.size()), 0, ids.data());
  if (Failed(hr)) return Failure(hr, "unknown name in " + target, "lhcall");

  // rgvarg: named arguments first, then the positional ones last-first.
  VariableLookup lookup = [this](const std::string& n) -> const VARIANT& { return Lookup(n); };
  std::vector<Variant> argv;
  for (const auto& [name, arg] : named.items()) argv.push_back(JsonToVariant(arg, lookup));
  for (auto it = args.rbegin(); it != args.rend(); ++it) argv.push_back(JsonToVariant(*it, lookup));
  CheckFileNameArgument(object, method, args, named, argv);
  DISPPARAMS params{argv.data(), ids.data() + 1, static_cast<UINT>(argv.size()), static_cast<UINT>(named.size())};
  Variant result;
  EXCEPINFO info;
  UINT arg_err = 0;
  hr = object->Invoke(ids[0], IID_NULL, 0, DISPATCH_METHOD, &params, &result, &info, &arg_err);
  if (hr == DISP_E_EXCEPTION) {
    json out = Failure(info.scode, Utf8(info.bstrDescription), Utf8(info.bstrSource));
    ClearExcepInfo(info);
    return out;
  }
  if (Failed(hr)) {
    json out = FailureFromErrorInfo(hr);
    if (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND) out["argument"] = arg_err;
    return out;
  }
  json printed = Printed(result);
  Keep(step, std::move(result));
  return Success(std::move(printed));
}

json ScriptRunner::Edit(const json& step) {
  const std::string& name = StringField(step, "edit");
  const json& ops = step.at("ops");
  if (!ops.is_array()) throw ScriptError("\"ops\" is an array");
  // Works on a decoded copy, so the kept packet stays as it was and a later edit of the same name
  // starts from the unedited rows.
  packet::ClientDataSet cds;
  try {
    cds.load(PacketOf(Lookup(name), name));
    for (const auto& op : ops) {
      if (op.contains("insert")) {
        // Each change is opened by append or edit, filled, and completed by post; the fields can
        // be set only in between.
        cds.append();
        SetFields(cds, op.at("insert"));
        cds.post();
      } else if (op.contains("modify")) {
        LocateWhere(cds, op.at("modify").at("where"));
        cds.edit();
        SetFields(cds, op.at("modify").at("set"));
        cds.post();
      } else if (op.contains("delete")) {
        LocateWhere(cds, op.at("delete").at("where"));
        cds.remove();
      } else {
        throw ScriptError("unknown edit operation " + op.dump());
      }
    }
  } catch (const packet::PacketError& e) {
    // One failing operation gives up the whole step. The delta is built after the loop, so nothing
    // is kept, not even the operations that had succeeded.
    return Failure(E_INVALIDARG, e.what(), "lhcall");
  } catch (const text::EncodingError& e) {
    // A text the databases' code page cannot hold.
    return Failure(E_INVALIDARG, e.what(), "lhcall");
  }
  // Only the changes are returned and kept, not the full set of rows.
  Variant delta = PacketVariant(cds.delta());
  json printed = Printed(delta);
  Keep(step, std::move(delta));
  return Success(std::move(printed));
}

json ScriptRunner::Load(const json& step) {
  try {
    Variant value = PacketVariant(packet::load_packet_file(CheckedPath(StringField(step, "load"))));
    json printed = Printed(value);
    Keep(step, std::move(value));
    return Success(std::move(printed));
  } catch (const packet::PacketError& e) {
    return Failure(E_INVALIDARG, e.what(), "lhcall");
  }
}

json ScriptRunner::Save(const json& step) {
  const std::string& name = StringField(step, "save");
  const std::string format = step.value("format", "binary");
  const packet::PacketFormat f = format == "binary"     ? packet::PacketFormat::binary
                                 : format == "xml"      ? packet::PacketFormat::xml
                                 : format == "xml-utf8" ? packet::PacketFormat::xml_utf8
                                                        : throw ScriptError("format is \"binary\", \"xml\" or \"xml-utf8\"");
  try {
    packet::save_packet_file(CheckedPath(StringField(step, "file")), PacketOf(Lookup(name), name), f);
  } catch (const packet::PacketError& e) {
    return Failure(E_INVALIDARG, e.what(), "lhcall");
  }
  return json{{"ok", true}};
}

json ScriptRunner::Release(const json& step) {
  const std::string& name = StringField(step, "release");
  if (!vars_.erase(name)) throw ScriptError("nothing is kept as \"" + name + "\"");
  // Has to follow the erase: the library can unload only after the last reference to its objects
  // is gone, and other names may still hold some.
  CoFreeUnusedLibraries();
  return json{{"ok", true}};
}

}  // namespace lh::lhcall
