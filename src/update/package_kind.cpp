/*
 * Turns the marker in the executable into a package kind, and the kind into the facts shown to the
 * student. package_facts describes a kind in general; package_facts_here starts from that and
 * withdraws the ability to install when the platform layer says this copy cannot do it. An
 * unrecognised marker ends as unmanaged, which never installs.
 */
#include "update/package_kind.hpp"

#include <string>

#include "platform/updater.hpp"

namespace update {
namespace {

// Read through a volatile reference so that the compiler cannot fold the text the packaging
// step may have replaced in the file; kept in the executable even though nothing else uses it.
[[gnu::used]] volatile char marker_bytes[] = "__CORVANTIS_PACKAGE_VAR_UNK";

std::string marker_text() {
  std::string out;
  // Stops before the terminating zero: the array has 28 bytes and the marker 27 characters.
  for (std::size_t i = 0; i + 1 < sizeof(marker_bytes); ++i) out += marker_bytes[i];
  return out;
}

constexpr std::string_view kSystemPassword =
    "Your computer will ask for your password, because this package is installed for everyone who uses it.";

}  // namespace

PackageKind package_kind_of(std::string_view marker) {
  constexpr std::string_view kVar = "_VAR_";
  // The length is tested first, so the substr calls stay in range. 19 + 5 + 3 = 27, which means a
  // replaced code must keep its three letters.
  if (marker.size() != kMarkerPrefix.size() + kVar.size() + 3 || !marker.starts_with(kMarkerPrefix) ||
      marker.substr(kMarkerPrefix.size(), kVar.size()) != kVar)
    return PackageKind::unmanaged;
  auto code = marker.substr(kMarkerPrefix.size() + kVar.size());
  if (code == "MSI") return PackageKind::msi;
  if (code == "NSS") return PackageKind::nsis;
  if (code == "DEB") return PackageKind::deb;
  if (code == "RPM") return PackageKind::rpm;
  if (code == "APP") return PackageKind::appimage;
  // The built-in "UNK" ends here, so an executable that was never marked does not try to update
  // itself. No code yields flatpak.
  return PackageKind::unmanaged;
}

PackageKind bundle_type() { return package_kind_of(marker_text()); }

PackageFacts package_facts_here(PackageKind kind) {
  PackageFacts facts = package_facts(kind);
  // Clears the three flags together, so the pages do not announce a restart or a password prompt
  // for an install that cannot happen. The package name stays. The note is only a view, so it must
  // be a lasting text.
  auto cannot = [&facts](std::string_view note) {
    facts.can_install = false;
    facts.closes_the_app = false;
    facts.asks_for_permission = false;
    facts.note = note;
  };
  // Such a kind keeps its own note, which already says where its updates come from.
  if (!facts.can_install) return facts;
  // For example, deb starts with can_install true; if the platform does not install it itself, the
  // result is still named "deb" but has can_install false and the system package note.
  if (!platform::installs_itself(facts.package)) {
    cannot(kSystemPackageNote);
  } else if (!platform::runs_from_package(facts.package)) {
    cannot(kNotFromAppImageNote);
  }
  return facts;
}

PackageFacts package_facts(PackageKind kind) {
  switch (kind) {
    case PackageKind::msi:
      return {"msi", true, true, true,
              "Windows will ask for permission, Corvantis will close while the installer runs, then reopen."};
    case PackageKind::nsis:
      return {"nsis", true, true, false, "Corvantis will close while the installer runs, then reopen."};
    case PackageKind::deb:
      return {"deb", true, false, true, kSystemPassword};
    case PackageKind::rpm:
      return {"rpm", true, false, true, kSystemPassword};
    case PackageKind::appimage:
      return {"appimage", true, false, false, "Corvantis will replace its own AppImage file and reopen."};
    case PackageKind::flatpak:
      return {"flatpak", false, false, false,
              "This copy of Corvantis was installed with Flatpak, which updates it for you. Run `flatpak update "
              "org.selvane.Corvantis`, or use your software centre."};
    case PackageKind::unmanaged:
      // Leaves the switch for the shared answer below, which also covers a value outside the
      // enumeration.
      break;
  }
  return {"unmanaged", false, false, false,
          "This copy of Corvantis was installed by your package manager, which owns its files. Update it the same "
          "way you installed it."};
}

}  // namespace update
