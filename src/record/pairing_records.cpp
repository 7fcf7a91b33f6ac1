#include "record/pairing_records.hpp"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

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
  return Grant{claim.grant_secret,     claim.application_id, claim.slot, claim.slot_label,
               claim.grant_expires_at, std::move(organization)};
}

std::optional<std::string> code_address(std::string_view url) {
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

std::expected<std::string, std::string> qr_svg(std::string_view text) {
  const std::string owned(text);
  errno = 0;
  std::unique_ptr<QRcode, decltype(&QRcode_free)> qr(
      QRcode_encodeString8bit(owned.c_str(), 0, QR_ECLEVEL_M), &QRcode_free);
  if (!qr) {
    return std::unexpected("the address could not be drawn as a QR code: " +
                           std::string(errno ? std::strerror(errno) : "unknown failure"));
  }
  const int width = qr->width;
  const int quiet = 4;
  const int size = width + 2 * quiet;
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + std::to_string(size) + " " +
                    std::to_string(size) + "\" width=\"" + std::to_string(size * 4) + "\" height=\"" +
                    std::to_string(size * 4) + "\" shape-rendering=\"crispEdges\">";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/><path fill=\"#000000\" d=\"";
  for (int y = 0; y < width; ++y) {
    for (int x = 0; x < width;) {
      if (!(qr->data[y * width + x] & 1)) {
        ++x;
        continue;
      }
      int run = 1;
      while (x + run < width && (qr->data[y * width + x + run] & 1)) ++run;
      svg += "M" + std::to_string(x + quiet) + " " + std::to_string(y + quiet) + "h" + std::to_string(run) +
             "v1h-" + std::to_string(run) + "z";
      x += run;
    }
  }
  svg += "\"/></svg>";
  return svg;
}

std::expected<PairingCode, std::string> pairing_code(const SlotTokenResponse& token, std::string slot) {
  auto qr = qr_svg(token.claim_url);
  if (!qr) return std::unexpected(qr.error());
  return PairingCode{token.human_code,      std::move(*qr),   token.code_expires_at,
                     token.expires_at,      std::move(slot),  code_address(token.claim_url)};
}

}  // namespace record
