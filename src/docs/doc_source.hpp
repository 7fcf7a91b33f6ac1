#pragma once

// Which document the viewer shows and where it comes from (argument `source` of
// `open_document_viewer`), tagged by `kind`. Read only.

#include <string>
#include <variant>

#include "core/json/json.hpp"

namespace docs {

namespace source {
// A file of a site's file service.
struct Upload {
  std::string file_name;
  std::string entity_type;
  std::string entity_id;
  bool grand_final = false;
};
// An absolute https address.
struct Url {
  std::string url;
  bool grand_final = false;
};
// A file uploaded for a group challenge.
struct Ogc {
  std::string file_id;
};
struct GfContract {
  std::string season_id;
  std::string signature_id;
};
struct GfInvitation {
  std::string season_id;
  std::string letter_id;
};

constexpr auto json_fields(core::json::tag<Upload>) {
  using namespace core::json;
  return fields<Upload>("Upload", required("fileName", &Upload::file_name),
                        required("entityType", &Upload::entity_type), required("entityId", &Upload::entity_id),
                        defaulted("grandFinal", &Upload::grand_final));
}
constexpr auto json_fields(core::json::tag<Url>) {
  using namespace core::json;
  return fields<Url>("Url", required("url", &Url::url), defaulted("grandFinal", &Url::grand_final));
}
constexpr auto json_fields(core::json::tag<Ogc>) {
  return core::json::fields<Ogc>("Ogc", core::json::required("fileId", &Ogc::file_id));
}
constexpr auto json_fields(core::json::tag<GfContract>) {
  using namespace core::json;
  return fields<GfContract>("GfContract", required("seasonId", &GfContract::season_id),
                            required("signatureId", &GfContract::signature_id));
}
constexpr auto json_fields(core::json::tag<GfInvitation>) {
  using namespace core::json;
  return fields<GfInvitation>("GfInvitation", required("seasonId", &GfInvitation::season_id),
                              required("letterId", &GfInvitation::letter_id));
}
}  // namespace source

struct DocSource : std::variant<source::Upload, source::Url, source::Ogc, source::GfContract, source::GfInvitation> {
  using variant::variant;
};

constexpr auto json_tags(core::json::tag<DocSource>) {
  return core::json::tags<DocSource>("DocSource", "kind", "upload", "url", "ogc", "gfContract", "gfInvitation");
}

}  // namespace docs
