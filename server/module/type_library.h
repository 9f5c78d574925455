#pragma once
// The LedgerHub 1.0 type library: its fixed GUIDs and the description of
// its interfaces and classes that registration and dispatch read.
#include <string_view>

#include "platform/com/dispatch.h"

namespace lh::server {

// Chosen once; never change them: clients and registries hold them.
inline constexpr com::GUID LIBID_LedgerHub{0xDAC3DED7, 0xC5CA, 0x4475, {0xBA, 0x36, 0xD3, 0xCD, 0x65, 0xED, 0x4B, 0x8A}};
inline constexpr com::GUID IID_IKelCostServer{0xBDDE5ADD, 0xCAD4, 0x42EE, {0xA9, 0xCC, 0x6F, 0x94, 0x74, 0xD8, 0x3F, 0xC8}};
inline constexpr com::GUID CLSID_KelCostServer{0x51D29EA6, 0x7A7E, 0x4691, {0xAB, 0x7A, 0x24, 0xC3, 0x78, 0x2B, 0xC7, 0xD9}};
inline constexpr com::GUID IID_IKelProj{0xF33C2CCE, 0x232A, 0x4FF9, {0xA8, 0xBE, 0x83, 0x44, 0x77, 0xD7, 0x51, 0x63}};
inline constexpr com::GUID CLSID_KelProj{0xA0F8A540, 0x5256, 0x4C03, {0x93, 0x52, 0xBC, 0xC5, 0xD6, 0xC3, 0xF7, 0xEA}};
// The component category of application servers, which the socket and web
// transports list.
inline constexpr com::GUID CATID_AppServers{0xCBFEA777, 0xAE29, 0x45E6, {0x8B, 0x8C, 0x53, 0xB2, 0x59, 0x95, 0xFF, 0x20}};
// The data-provider interface, as its own type library publishes it.
inline constexpr com::GUID IID_IAppServer{0x1AEFCC20, 0x7A24, 0x11D2, {0x98, 0xB0, 0xC6, 0x9B, 0xEB, 0x4B, 0x5B, 0x6D}};

inline constexpr std::u16string_view kLibraryName = u"LedgerHub";
inline constexpr std::u16string_view kLibraryHelp = u"LedgerHub Library";
inline constexpr int kLibraryMajor = 1;
inline constexpr int kLibraryMinor = 0;

const com::InterfaceEntry& KelCostServerEntry();
const com::InterfaceEntry& KelProjEntry();

struct CoClassEntry {
  std::u16string_view name;
  com::CLSID clsid;
  std::u16string_view doc;
  const com::InterfaceEntry& (*default_interface)();
};
const CoClassEntry& KelCostServerClass();
const CoClassEntry& KelProjClass();

// "LedgerHub." followed by the class name.
std::u16string ProgIdOf(const CoClassEntry& coclass);

}  // namespace lh::server
