#include "record/pairing_records.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <qrencode.h>

#include "core/crypto.hpp"

namespace record {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool forbidden_in_host(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u == 0x7f) return true;
  return std::strchr("#/<>?@[\\]^|", c) != nullptr;
}

}  // namespace

Grant grant_from_claim(const ClaimResponse& claim, std::string organization) {
  return Grant{claim.grant_secret, claim.application_id,   claim.slot,
               claim.slot_label,   claim.grant_expires_at, std::move(organization)};
}

std::optional<std::string> pairing_code_address(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme;
  for (char c : url.substr(0, colon)) scheme.push_back(lower(c));
  int default_port;
  if (scheme == "https") {
    default_port = 443;
  } else if (scheme == "http") {
    default_port = 80;
  } else {
    return std::nullopt;
  }
  std::string_view rest = url.substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host = authority, port;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (auto c = authority.find(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
    for (char ch : host) {
      if (forbidden_in_host(ch)) return std::nullopt;
    }
  } else {
    for (char ch : host) {
      if (forbidden_in_host(ch)) return std::nullopt;
    }
  }
  if (host.empty()) return std::nullopt;

  std::string out;
  for (char c : host) out.push_back(lower(c));
  if (!port.empty()) {
    long value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
      if (value > 65535) return std::nullopt;
    }
    if (value != default_port) out += ":" + std::to_string(value);
  }
  return out + "/hop-in";
}

int qr_unit(int modules) {
  const int total = modules + 2 * kQrQuietModules;
  if (total <= 0) return 1;
  return std::max(1, (kQrMinSide + total - 1) / total);
}

std::expected<std::string, std::string> pairing_qr_svg(std::string_view address) {
  const std::string owned(address);
  errno = 0;
  // The encoder's own segmentation needs a C string; an address holding a NUL byte is drawn
  // whole in byte mode instead of being cut at it.
  QRcode* raw = owned.find('\0') == std::string::npos
                    ? QRcode_encodeString(owned.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1)
                    : QRcode_encodeData(static_cast<int>(owned.size()),
                                        reinterpret_cast<const unsigned char*>(owned.data()), 0, QR_ECLEVEL_M);
  std::unique_ptr<QRcode, decltype(&QRcode_free)> qr(raw, &QRcode_free);
  if (!qr) {
    const int e = errno;
    return std::unexpected("the pairing code could not be drawn: " +
                           std::string(e ? std::strerror(e) : "the encoder gave no reason"));
  }
  const int width = qr->width;
  const int unit = qr_unit(width);
  const std::string side = std::to_string(unit * (width + 2 * kQrQuietModules));
  const std::string u = std::to_string(unit);
  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + side + "\" height=\"" + side +
         "\" viewBox=\"0 0 " + side + " " + side + "\" shape-rendering=\"crispEdges\">";
  svg += "<rect x=\"0\" y=\"0\" width=\"" + side + "\" height=\"" + side + "\" fill=\"#ffffff\"/>";
  svg += "<path fill=\"#000000\" d=\"";
  for (int row = 0; row < width; ++row) {
    for (int col = 0; col < width; ++col) {
      if (!(qr->data[row * width + col] & 1)) continue;
      svg += "M" + std::to_string((col + kQrQuietModules) * unit) + " " +
             std::to_string((row + kQrQuietModules) * unit) + "h" + u + "v" + u + "h-" + u + "v-" + u;
    }
  }
  svg += "\"/></svg>";
  return svg;
}

std::expected<std::string, std::string> draw_pairing_qr(std::string_view address) {
  auto svg = pairing_qr_svg(address);
  if (!svg) return std::unexpected(svg.error());
  return "data:image/svg+xml;base64," + core::base64_encode(std::string_view(*svg));
}

std::expected<PairingCode, std::string> pairing_code(const SlotTokenResponse& token, std::string slot) {
  auto qr = draw_pairing_qr(token.claim_url);
  if (!qr) return std::unexpected(qr.error());
  return PairingCode{token.human_code, std::move(*qr),  token.code_expires_at,
                     token.expires_at, std::move(slot), pairing_code_address(token.claim_url)};
}

}  // namespace record
