#pragma once
// How this copy of the program was installed, read from a marker text in the executable that
// the packaging step fills in. The kind decides whether the program can update itself and
// what the update bar tells the student about the install.
#include <string_view>

namespace update {

enum class PackageKind { msi, nsis, deb, rpm, appimage, flatpak, unmanaged };

// The marker as this build carries it: the 19-character prefix, "_VAR_" and a three-letter
// code; the packaging step overwrites the code in the executable.
inline constexpr std::string_view kMarkerPrefix = "__CORVANTIS_PACKAGE";

// The kind of a marker text: one of the codes "MSI", "NSS", "DEB", "RPM", "APP" after the
// prefix and "_VAR_", the whole text exactly 27 characters; any other text is unmanaged.
PackageKind package_kind_of(std::string_view marker);

// The kind of this executable.
PackageKind bundle_type();

// What the pages are told about a kind.
struct PackageFacts {
  std::string_view package;  // the kind's name on the wire
  bool can_install = false;
  bool closes_the_app = false;
  bool asks_for_permission = false;
  std::string_view note;
};

PackageFacts package_facts(PackageKind kind);

// What this system's install can do: a kind whose package it cannot put in place itself (a
// .deb or .rpm on Linux, owned by the system's package manager) cannot install here, and
// says where its updates come from.
inline constexpr std::string_view kSystemPackageNote =
    "This copy of Corvantis came as a system package, so it cannot install updates itself. Updates come "
    "through your system's package manager or software centre.";
// An AppImage kind whose program was not started from an AppImage file has nothing to
// replace: it cannot install either, and says so.
inline constexpr std::string_view kNotFromAppImageNote =
    "This copy of Corvantis was not started from its AppImage file, so it cannot install updates itself. Start "
    "Corvantis from its AppImage file to install them.";
PackageFacts package_facts_here(PackageKind kind);

}  // namespace update
