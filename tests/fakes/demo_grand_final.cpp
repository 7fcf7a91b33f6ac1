#include "fakes/demo_grand_final.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include <openssl/sha.h>

#include "fakes/fake_exam.hpp"
#include "fakes/fake_replies.hpp"

namespace fakes {

namespace {

using nlohmann::json;

// The service's ids are ObjectIds, and the client refuses an agreement address of any other form.
constexpr const char* kOpenSeason = "64de0000000000000000f027";
constexpr const char* kPastSeason = "gf-demo-lisbon-2025";
constexpr const char* kProgram = "gf-demo-program-1";
constexpr const char* kPlace = "gf-demo-place-1";
constexpr const char* kGroup = "gf-demo-group-1";
constexpr const char* kTemplate = "64de0000000000000000f0a1";
// The signature of the place's agreement, once signing has started.
constexpr const char* kAgreementSignature = "64de0000000000000000f0b1";
constexpr const char* kPublishableKey = "pk_test_demo";

json organizations() {
  return json::array({{{"_id", "org-estrelia"}, {"slug", "estrelia"}, {"name", "Estrelia Science Olympiad"}},
                      {{"_id", "org-fonmarra"}, {"slug", "fonmarra"}, {"name", "International Fonmarra Olympiad"}}});
}

json open_season() {
  return {{"_id", kOpenSeason},
          {"name", "Grand Final Orlando 2027"},
          {"location", "Orlando, Florida"},
          {"status", "open"},
          {"startDate", "01/02/2027"},
          {"endDate", "06/02/2027"},
          {"currency", "USD"},
          {"organizations",
           json::array({{{"_id", "org-estrelia"}, {"slug", "estrelia"}, {"name", "Estrelia Science Olympiad"}}})},
          {"isIndividualActive", true},
          {"isFlexyActive", false},
          {"selfParticipationMessage", "<p>Six days of finals, workshops and the award ceremony.</p>"},
          {"individualParticipationMessage", "<p>Register on your own and travel with a parent.</p>"},
          {"groupParticipationMessage", "<p>Your teacher registers the whole group.</p>"},
          {"conditions", json::array({{{"title", "Registration conditions"},
                                       {"description", "Read before you apply."},
                                       {"body", "<p>Places are confirmed by the organisers.</p>"}}})}};
}

json past_season() {
  return {{"_id", kPastSeason}, {"name", "Grand Final Lisbon 2025"}, {"location", "Lisbon"},
          {"status", "closed"}, {"startDate", "24/06/2025"},         {"endDate", "30/06/2025"},
          {"currency", "EUR"},  {"organizations", json::array()}};
}

json programs() {
  return json::array({{{"_id", kProgram},
                       {"name", "Orlando programme"},
                       {"date", "1-6 February 2027"},
                       {"isActive", true},
                       {"price", {{"base", 180000}, {"depositAmount", 50000}}}}});
}

struct Payment {
  std::string id;
  std::string kind;
  std::string title;
  std::int64_t amount;
  bool paid = false;
  json guest = nullptr;  // {fullName, dateOfBirth} of a guest ticket
};

// A person's visa step: an appointment date, or the existing-visa choice, and the letter asked.
struct Visa {
  bool has_visa = false;
  std::string appointment_at;  // ISO, empty while none is entered
  std::string invitation_requested_at;
  std::string deposit_due_at, remaining_due_at;

  void add_to(json& gf_state, json& visa_info) const {
    gf_state["alreadyHasVisa"] = has_visa;
    if (!invitation_requested_at.empty()) gf_state["invitationRequestedAt"] = invitation_requested_at;
    if (!deposit_due_at.empty()) gf_state["depositDueAt"] = deposit_due_at;
    if (!remaining_due_at.empty()) gf_state["remainingDueAt"] = remaining_due_at;
    // The organisers' record of the person's visa exists once there is something in it.
    visa_info = nullptr;
    if (!appointment_at.empty()) visa_info["appointmentAt"] = appointment_at;
    if (!invitation_requested_at.empty()) visa_info["invitationRequestedAt"] = invitation_requested_at;
    if (!visa_info.is_null()) visa_info["alreadyHasVisa"] = has_visa;
  }
};

// Someone travelling with the student: added empty, their details filled in afterwards.
struct Companion {
  std::string id;
  json user = {{"needsUpdate", true}};
  std::string birth;
  Visa visa;

  json to_json(bool invitation_ready) const {
    json gf_state = {{"v2", true}, {"invitationReady", invitation_ready}}, visa_info;
    visa.add_to(gf_state, visa_info);
    json person = {{"_id", id}, {"status", "pending"}, {"user", user}, {"gfState", gf_state}};
    if (!visa_info.is_null()) person["visaInfo"] = visa_info;
    return person;
  }
};

// The agreement of a place: none, sent for signing (a code e-mailed), or signed.
struct Agreement {
  std::string state = "none";
  std::string code;
  std::string signer, place, signed_at;
  int codes_sent = 0;
};

struct Place {
  std::string status = "pending";
  Agreement agreement;
  Visa visa;
  std::vector<Companion> companions;
  std::vector<Payment> payments{{"gf-demo-pay-deposit", "deposit", "Deposit Payment", 50000},
                                {"gf-demo-pay-rest", "remaining", "Remaining Balance", 130000}};

  bool signed_agreement() const { return agreement.state == "signed"; }
  bool deposit_paid() const {
    return std::any_of(payments.begin(), payments.end(),
                       [](const Payment& p) { return p.kind == "deposit" && p.paid; });
  }
  // Payments open once the student accepted the place and its agreement is signed.
  bool payment_open() const { return status == "accepted" && signed_agreement(); }

  json to_json() const {
    const bool open = payment_open();
    json contract = {{"required", true}, {"state", agreement.state}, {"visaStepDone", true}};
    if (agreement.state != "none") contract["signatureId"] = kAgreementSignature;
    if (signed_agreement()) contract["signedAt"] = agreement.signed_at;
    json gf_state = {{"v2", true}, {"contract", contract}, {"paymentOpen", open}, {"invitationReady", deposit_paid()}};
    if (!signed_agreement()) gf_state["paymentBlockedReason"] = "contract";
    json visa_info;
    visa.add_to(gf_state, visa_info);
    json list = json::array();
    for (const auto& p : payments) {
      json payment = {{"_id", p.id},
                      {"kind", p.kind},
                      {"paymentTitle", p.title},
                      {"status", p.paid ? "paid" : "pending"},
                      {"payable", open && !p.paid},
                      {"amount", p.amount}};
      if (!p.guest.is_null()) payment["guest"] = p.guest;
      list.push_back(payment);
    }
    json linked = json::array();
    for (const auto& c : companions) linked.push_back(c.to_json(deposit_paid()));
    json place = {{"_id", kPlace},
                  {"status", status},
                  {"participationGroup", {{"_id", kGroup}}},
                  {"program", {{"name", "Orlando programme"}}},
                  {"paymentIsOpen", open},
                  {"capabilities", {{"addParent", true}, {"deleteParent", true}}},
                  {"linkedParticipants", linked},
                  {"gfState", gf_state},
                  {"payments", list}};
    if (!visa_info.is_null()) place["visaInfo"] = visa_info;
    return place;
  }
};

// A card payment started for some of the place's payments, until it is confirmed.
struct Intent {
  std::vector<std::string> payment_ids;
  std::int64_t amount = 0;
};

struct GrandFinal {
  std::mutex mutex;
  std::mt19937_64 random{std::random_device{}()};
  std::optional<Place> place;
  std::map<std::string, Intent> intents;  // txid -> the payment it pays
  int next_intent = 1;
  int next_id = 1;  // companions and tickets

  // A fresh six-digit code, "e-mailed" by printing it where the demo's password is printed.
  std::string send_code(const std::string& to) {
    std::string code = std::to_string(100000 + random() % 900000);
    std::cout << "demo e-mail to " << to << ": agreement code " << code << std::endl;
    return code;
  }
};

// A text field of a JSON body; empty when the body or the field is anything else.
std::string text_in(const std::string& body, const char* key) {
  auto v = json::parse(body, nullptr, false);
  if (!v.is_object()) return {};
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Reply refusal() { return Reply::json(401, {{"message", "Sign in again."}}); }

// A refusal with a code of the service's Grand Final list, whose message the client shows as it
// stands (any other code of that family reads as "update the app"), or with none.
Reply refused(int status, const char* code, const char* message) {
  return Reply::json(status, {{"code", code}, {"message", message}});
}
Reply refused(int status, const char* message) { return Reply::json(status, {{"message", message}}); }
Reply ok() { return Reply::json(200, {{"ok", true}}); }

// The path's segments after `prefix`, split at "/"; none when it does not start with it.
std::vector<std::string> segments_after(const std::string& path, const std::string& prefix) {
  std::vector<std::string> out;
  if (!path.starts_with(prefix)) return out;
  std::string_view rest(path);
  rest.remove_prefix(prefix.size());
  while (!rest.empty()) {
    auto cut = rest.find('/');
    out.emplace_back(rest.substr(0, cut));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return out;
}

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What the visa-date call does to one person: the existing-visa choice ticked or taken back, or
// an appointment date (ISO, not before today) entered; answers the due dates it set.
Reply save_visa(Visa& visa, const std::string& body_text) {
  auto body = json::parse(body_text, nullptr, false);
  if (!body.is_object()) return refused(400, "GF_VISA_DATE_INVALID", "Send the visa choice or an appointment date.");
  const std::int64_t now = replies::wall_ms();
  auto due_dates = [&visa, now] {
    visa.deposit_due_at = iso_ms(now + std::int64_t{3} * 24 * 3600 * 1000);
    visa.remaining_due_at = "2027-01-10T00:00:00.000Z";
    return Reply::json(200, {{"depositDueAt", visa.deposit_due_at}, {"remainingDueAt", visa.remaining_due_at}});
  };
  if (body.contains("date")) {
    const std::string date = body["date"].is_string() ? body["date"].get<std::string>() : "";
    if (date.size() != 10 || date[4] != '-' || date[7] != '-' || !all_digits(date.substr(0, 4)) ||
        !all_digits(date.substr(5, 2)) || !all_digits(date.substr(8, 2)))
      return refused(400, "GF_VISA_DATE_INVALID", "Enter a valid appointment date.");
    if (date < iso_ms(now).substr(0, 10))
      return refused(400, "GF_VISA_DATE_PAST", "The appointment date cannot be in the past.");
    visa.has_visa = false;
    visa.appointment_at = date + "T00:00:00.000Z";
    return due_dates();
  }
  auto has = body.find("alreadyHasVisa");
  if (has == body.end() || !has->is_boolean())
    return refused(400, "GF_VISA_DATE_INVALID", "Send the visa choice or an appointment date.");
  visa.has_visa = has->get<bool>();
  if (visa.has_visa) {
    visa.appointment_at.clear();
    return due_dates();
  }
  visa.invitation_requested_at.clear();
  return Reply::json(200, {{"depositDueAt", nullptr}, {"remainingDueAt", nullptr}});
}

// The invitation letter asked for by a person who ticked the existing-visa choice, once the
// deposit is paid.
Reply request_invitation(Visa& visa, bool deposit_paid) {
  if (!visa.has_visa) return refused(400, "GF_INVITATION_NOT_AVAILABLE", "Choose that you already have a visa first.");
  if (!deposit_paid)
    return refused(400, "GF_INVITATION_NO_INVITEES", "The letter can be requested once the deposit is paid.");
  if (visa.invitation_requested_at.empty()) visa.invitation_requested_at = iso_ms(replies::wall_ms());
  return ok();
}

// The refusal of a ticket's names: a guest's under the service's own code for a guest.
Reply bad_holder(bool guest) {
  return guest ? refused(400, "GF_GUEST_INVALID", "Give the guest's full name and date of birth.")
               : refused(400, "Give the name on the ticket.");
}

constexpr std::array<const char*, 5> kRelations = {"Father", "Mother", "Sister", "Brother", "Relative"};

// A ticket's names: a ceremony ticket needs a first and last name, a guest ticket a full name
// of 2 to 120 characters and a date of birth.
std::optional<std::string> ticket_holder(const json& body, bool guest) {
  if (!body.is_object()) return std::nullopt;
  auto field = [&body](const char* k) {
    auto it = body.find(k);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (guest) {
    std::string name = field("fullName");
    if (name.size() < 2 || name.size() > 120 || field("dateOfBirth").empty()) return std::nullopt;
    return name;
  }
  std::string first = field("firstName"), last = field("lastName");
  if (first.empty() || last.empty()) return std::nullopt;
  return first + " " + last;
}

// The agreement template: a small two-page PDF in the standard Helvetica, each page with a dark
// title bar and a few lines of text, its cross-reference table counted from the bytes written.
std::string agreement_pdf() {
  auto page_text = [](int n) {
    std::string t =
        "0.11 0.12 0.23 rg 56 760 500 36 re f\n"
        "BT /F1 18 Tf 1 1 1 rg 68 772 Td (Grand Final agreement) Tj ET\n"
        "BT /F1 11 Tf 0 0 0 rg 56 720 Td 16 TL\n";
    if (n == 1)
      t += "(Grand Final Orlando 2027, 1-6 February 2027.) Tj T* "
           "(The participant takes part in the finals, workshops and the award ceremony.) Tj T* "
           "(The organisers confirm each place before payments are due.) Tj\n";
    else
      t += "(The participant and, for a student under 18, a parent or legal guardian) Tj T* "
           "(sign this agreement before the deposit is paid.) Tj T* (End of the agreement.) Tj\n";
    t += "ET\nBT /F1 9 Tf 0.4 0.4 0.4 rg 280 40 Td (Page " + std::to_string(n) + " of 2) Tj ET\n";
    return t;
  };
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 6 0 R >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 7 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
  };
  for (int n : {1, 2}) {
    auto t = page_text(n);
    objects.push_back("<< /Length " + std::to_string(t.size()) + " >>\nstream\n" + t + "endstream");
  }
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t at : offsets) {
    char line[21];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

std::string digest_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : digest) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 15]);
  }
  return hex;
}

}  // namespace

void install_demo_grand_final(FakeServices& fake, std::string student_id,
                              std::function<bool(const Recorded&)> signed_in) {
  auto gf = std::make_shared<GrandFinal>();
  // Each route answers only the demo student's live session.
  auto route = [&fake, signed_in](std::string method, std::string path, std::function<Reply(const Recorded&)> answer) {
    fake.on(std::move(method), std::move(path), [signed_in, answer = std::move(answer)](const Recorded& r) {
      return signed_in(r) ? answer(r) : refusal();
    });
  };
  const std::string season = std::string("/api/gf/") + kOpenSeason;

  route("GET", "/api/utils/organization/organization-data",
        [](const Recorded&) { return Reply::json(200, organizations()); });
  route("GET", "/api/gf/season/all-seasons/supervisor", [](const Recorded&) {
    return Reply::json(200, {{"total", 2}, {"result", json::array({open_season(), past_season()})}});
  });
  route("GET", std::string("/api/gf/season/fetch/") + kOpenSeason,
        [](const Recorded&) { return Reply::json(200, open_season()); });
  route("GET", std::string("/api/gf/season/fetch/") + kPastSeason,
        [](const Recorded&) { return Reply::json(200, past_season()); });
  route("GET", season + "/program/fetch", [](const Recorded&) { return Reply::json(200, programs()); });
  route("GET", std::string("/api/gf/") + kPastSeason + "/program/fetch",
        [](const Recorded&) { return Reply::json(200, json::array()); });
  for (const char* id : {kOpenSeason, kPastSeason}) {
    route("GET", std::string("/api/gf/") + id + "/participant/" + student_id + "/my-participation",
          [gf, id](const Recorded&) {
            std::lock_guard l(gf->mutex);
            json place = gf->place && std::string(id) == kOpenSeason ? gf->place->to_json() : json(nullptr);
            return Reply::json(200, {{"participation", place}});
          });
  }
  route("POST", season + "/ind-participant/add-me", [gf](const Recorded& r) {
    if (text_in(r.body, "type") != "individual" || text_in(r.body, "programId") != kProgram)
      return Reply::json(400, {{"message", "Choose a programme of this season."}, {"code", "GF_TRACK_INACTIVE"}});
    std::lock_guard l(gf->mutex);
    if (gf->place)
      return Reply::json(409,
                         {{"message", "You already have a place in this season."}, {"code", "GF_HAS_PARTICIPATION"}});
    gf->place = Place{};
    return Reply::json(200, {{"ok", true}});
  });
  route("POST", season + "/participant/user/" + student_id + "/participant-id/" + kPlace + "/set-response",
        [gf](const Recorded& r) {
          auto action = text_in(r.body, "action");
          std::lock_guard l(gf->mutex);
          if (!gf->place) return Reply::json(404, {{"message", "This place no longer exists."}});
          if (action == "accept")
            gf->place->status = "accepted";
          else if (action == "decline")
            gf->place.reset();
          else
            return Reply::json(400, {{"message", "Answer accept or decline."}});
          return Reply::json(200, {{"ok", true}});
        });
  // The agreement of the place: what the signing sheet reads first, and the template it draws.
  auto pdf = std::make_shared<const std::string>(agreement_pdf());
  route("GET", season + "/contract/current", [gf, pdf](const Recorded& r) {
    std::lock_guard l(gf->mutex);
    if (!gf->place || form_value(form_pairs(r.query), "participantId") != std::optional<std::string>(kPlace))
      return Reply::json(404, {{"message", "This place no longer exists."}});
    json current = {{"state", gf->place->agreement.state},
                    {"canSign", !gf->place->signed_agreement()},
                    {"template", {{"_id", kTemplate}, {"sha256", digest_hex(*pdf)}}},
                    {"needsBirth", false},
                    {"signerRole", "self"},
                    {"prefill", {{"accountEmail", "demo.student@example.org"}, {"accountEmailUsable", true}}},
                    {"codeTo", {{"needsEmail", false}}}};
    if (gf->place->agreement.state != "none") current["signatureId"] = kAgreementSignature;
    return Reply::json(200, current);
  });
  route("GET", season + "/contract/template/" + kTemplate + "/pdf",
        [pdf](const Recorded&) { return Reply::text(200, *pdf, "application/pdf"); });
  // Signing: the start e-mails a code to the account's address, a resend e-mails a new one, and
  // the sign call with the code signs the agreement, after which the place's payments open.
  auto contract_error = [](int status, const char* code, const char* message) {
    return Reply::json(status, {{"code", code}, {"message", message}});
  };
  auto code_sent = [](const std::string& to) {
    return json{
        {"signatureId", kAgreementSignature}, {"sentTo", to}, {"expiresInSeconds", 1800}, {"resendInSeconds", 60}};
  };
  route("POST", season + "/contract/start", [gf, pdf, contract_error, code_sent](const Recorded& r) {
    auto body = json::parse(r.body, nullptr, false);
    std::lock_guard l(gf->mutex);
    if (!gf->place || !body.is_object() || body.value("participantId", "") != kPlace)
      return Reply::json(404, {{"message", "This place no longer exists."}});
    Agreement& a = gf->place->agreement;
    if (a.state == "signed")
      return contract_error(409, "GF_CONTRACT_ALREADY_SIGNED", "The agreement is already signed.");
    if (body.value("templateId", "") != kTemplate || body.value("templateSha256", "") != digest_hex(*pdf))
      return contract_error(409, "GF_CONTRACT_TEMPLATE_STALE", "The agreement has changed. Read it again.");
    if (body.value("readToEnd", false) != true)
      return contract_error(400, "GF_CONTRACT_NOT_READ", "Read the agreement to the end first.");
    const json signer = body.value("signer", json::object());
    std::string name = signer.is_object() ? signer.value("fullName", "") : "";
    std::string place = body.value("place", "");
    if (name.size() < 2) return contract_error(400, "GF_CONTRACT_SIGNER_INVALID", "Give the signer's full name.");
    if (place.size() < 2) return contract_error(400, "GF_CONTRACT_PLACE_REQUIRED", "Give the place of signing.");
    a.state = "pending";
    a.signer = name;
    a.place = place;
    a.codes_sent = 1;
    a.code = gf->send_code("demo.student@example.org");
    return Reply::json(200, code_sent("d***@example.org"));
  });
  // Resend and sign need a signing under way: none started, or signed already, is refused.
  auto not_signing = [contract_error](const GrandFinal& g) -> std::optional<Reply> {
    if (!g.place || g.place->agreement.state == "none")
      return Reply::json(404, {{"message", "Start signing the agreement first."}});
    if (g.place->agreement.state == "signed")
      return contract_error(409, "GF_CONTRACT_ALREADY_SIGNED", "The agreement is already signed.");
    return std::nullopt;
  };
  route("POST", season + "/contract/" + kAgreementSignature + "/resend",
        [gf, contract_error, code_sent, not_signing](const Recorded&) {
          std::lock_guard l(gf->mutex);
          if (auto refused = not_signing(*gf)) return *refused;
          Agreement& a = gf->place->agreement;
          if (a.codes_sent >= 5)
            return contract_error(429, "GF_CONTRACT_CODE_LIMIT", "Too many codes were sent. Start again.");
          ++a.codes_sent;
          a.code = gf->send_code("demo.student@example.org");
          return Reply::json(200, code_sent("d***@example.org"));
        });
  route("POST", season + "/contract/" + kAgreementSignature + "/sign",
        [gf, pdf, contract_error, not_signing](const Recorded& r) {
          auto body = json::parse(r.body, nullptr, false);
          std::lock_guard l(gf->mutex);
          if (auto refused = not_signing(*gf)) return *refused;
          Agreement& a = gf->place->agreement;
          if (!body.is_object() || body.value("code", "") != a.code)
            return contract_error(400, "GF_CONTRACT_CODE_INVALID",
                                  "That code is not right. Check the e-mail and try again.");
          if (!body.value("signaturePng", "").starts_with("data:image/png;base64,"))
            return contract_error(400, "GF_CONTRACT_SIGNATURE_INVALID", "Draw the signature again.");
          if (body.value("templateSha256", "") != digest_hex(*pdf))
            return contract_error(409, "GF_CONTRACT_TEMPLATE_STALE", "The agreement has changed. Read it again.");
          a.state = "signed";
          a.signed_at = iso_ms(replies::wall_ms());
          a.code.clear();
          return Reply::json(200, {{"signatureId", kAgreementSignature}, {"mailed", true}});
        });
  // The signed copy: the template as the service stamps it, only once it is signed.
  route("GET", season + "/contract/" + kAgreementSignature + "/signed-pdf", [gf, pdf](const Recorded&) {
    std::lock_guard l(gf->mutex);
    if (!gf->place || !gf->place->signed_agreement())
      return Reply::json(404, {{"message", "This agreement is not signed."}});
    return Reply::text(200, *pdf, "application/pdf");
  });

  // The card payment of the place's open payments: an intent for the payments asked, which the
  // payment window's hand-over then confirms.
  route("POST", "/api/payment/stripe/payment-intent", [gf](const Recorded& r) {
    auto body = json::parse(r.body, nullptr, false);
    std::lock_guard l(gf->mutex);
    if (form_value(form_pairs(r.query), "seasonId") != std::optional<std::string>(kOpenSeason) || !gf->place)
      return Reply::json(404, {{"message", "There is no place to pay for in this season."}});
    if (!gf->place->payment_open())
      return Reply::json(400, {{"code", "GF_CONTRACT_REQUIRED"}, {"message", "Sign the agreement first."}});
    const json ids = body.is_object() ? body.value("paymentIds", json()) : json();
    if (!ids.is_array() || ids.empty()) return Reply::json(400, {{"message", "Choose what to pay."}});
    Intent intent;
    for (const auto& id : ids) {
      auto p = std::find_if(gf->place->payments.begin(), gf->place->payments.end(),
                            [&](const Payment& p) { return id.is_string() && id.get<std::string>() == p.id; });
      if (p == gf->place->payments.end() || p->paid)
        return Reply::json(400, {{"code", "GF_PAYMENT_NOT_PAYABLE"}, {"message", "This payment cannot be paid now."}});
      intent.payment_ids.push_back(p->id);
      intent.amount += p->amount;
    }
    const std::string txid = "gf-demo-tx-" + std::to_string(gf->next_intent++);
    const std::int64_t amount = intent.amount;
    gf->intents[txid] = std::move(intent);
    return Reply::json(200, {{"clientSecret", "pi_demo_" + txid + "_secret"},
                             {"publishableKey", kPublishableKey},
                             {"txid", txid},
                             {"amount", amount},
                             {"baseAmount", amount},
                             {"transactionFee", 0},
                             {"currency", "usd"}});
  });
  // The card went through on the payment page; the confirmation records it as the webhook would.
  route("POST", "/api/payment/stripe/confirm-intent", [gf](const Recorded& r) {
    auto txid = text_in(r.body, "txid");
    std::lock_guard l(gf->mutex);
    auto it = gf->intents.find(txid);
    if (text_in(r.body, "seasonId") != kOpenSeason || it == gf->intents.end() || !gf->place)
      return Reply::json(404, {{"message", "There is no such payment."}});
    for (auto& p : gf->place->payments)
      if (std::find(it->second.payment_ids.begin(), it->second.payment_ids.end(), p.id) != it->second.payment_ids.end())
        p.paid = true;
    gf->intents.erase(it);
    return Reply::json(200, {{"paid", true}});
  });
  route("GET", season + "/challenge-arena/mine", [](const Recorded&) {
    return Reply::json(200, {{"arenas", json::array()}});
  });
  route("GET", season + "/season-challenge/fetch-participant-challenges/" + kPlace, [](const Recorded&) {
    return Reply::json(200, {{"challenges", json::array()}});
  });
  route("GET", std::string("/api/exam/certificate/fetch-by-participant/") + kPlace, [](const Recorded&) {
    return Reply::json(200, {{"certificates", json::array()}});
  });
  route("GET", std::string("/api/exam/report/fetch-by-participant/") + kPlace, [](const Recorded&) {
    return Reply::json(200, {{"reports", json::array()}});
  });

  // The travel sections of an accepted place: the visa step of the student and of each
  // companion, the people travelling with the student, and award-ceremony and guest tickets.
  // Ids other than the place's (companions, tickets) are made here, so these routes read them
  // from the path.
  const std::string participant = season + "/participant/";
  const std::string group = participant + kGroup + "/";
  auto route_prefix = [&fake, signed_in](std::string method, std::string prefix,
                                         std::function<std::optional<Reply>(const Recorded&)> answer) {
    fake.on_prefix(method, prefix, [method, signed_in, answer = std::move(answer)](const Recorded& r) {
      if (!signed_in(r)) return refusal();
      if (auto a = answer(r)) return *a;
      std::cerr << "no route: " << method << " " << r.path << std::endl;
      return Reply::json(404, {{"message", "no route"}});
    });
  };
  // The person the path names: the student's place or one of its companions.
  auto visa_of = [](GrandFinal& g, const std::string& id) -> Visa* {
    if (!g.place) return nullptr;
    if (id == kPlace) return &g.place->visa;
    for (auto& c : g.place->companions)
      if (c.id == id) return &c.visa;
    return nullptr;
  };
  auto companion = [](GrandFinal& g, const std::string& id) {
    return std::find_if(g.place->companions.begin(), g.place->companions.end(),
                        [&](const Companion& c) { return c.id == id; });
  };
  auto payment = [](GrandFinal& g, const std::string& id) {
    return std::find_if(g.place->payments.begin(), g.place->payments.end(),
                        [&](const Payment& p) { return p.id == id; });
  };
  route_prefix("PUT", participant, [=](const Recorded& r) -> std::optional<Reply> {
    auto seg = segments_after(r.path, participant);
    std::lock_guard l(gf->mutex);
    if (seg.size() == 2 && seg[1] == "visa-date") {
      Visa* visa = visa_of(*gf, seg[0]);
      if (!visa) return Reply::json(404, {{"message", "This place no longer exists."}});
      return save_visa(*visa, r.body);
    }
    if (seg.size() < 3 || seg[0] != kGroup) return std::nullopt;
    if (!gf->place) return Reply::json(404, {{"message", "This place no longer exists."}});
    auto body = json::parse(r.body, nullptr, false);
    if (seg.size() == 4 && seg[1] == "parent-participant-id" && seg[3] == "update-details") {
      auto c = companion(*gf, seg[2]);
      if (c == gf->place->companions.end())
        return Reply::json(404, {{"message", "This person is not on the booking."}});
      auto field = [&body](const char* k) {
        return body.is_object() && body.contains(k) && body[k].is_string() ? body[k].get<std::string>() : std::string();
      };
      const std::string title = field("title"), birth = field("birth");
      const bool relation = std::find(kRelations.begin(), kRelations.end(), title) != kRelations.end();
      if (!relation || field("firstName").empty() || field("lastName").empty() || field("email").empty() ||
          field("phone").empty() || birth.size() != 10 || birth[2] != '/' || birth[5] != '/')
        return refused(400, "Fill in every detail of this person.");
      c->user = {{"title", title},          {"firstName", field("firstName")}, {"lastName", field("lastName")},
                 {"email", field("email")}, {"phone", field("phone")},         {"needsUpdate", false}};
      c->birth = birth;
      return ok();
    }
    if (seg.size() == 3 && (seg[1] == "update-award-ceremony-user" || seg[1] == "update-guest-ceremony")) {
      const bool guest = seg[1] == "update-guest-ceremony";
      auto p = payment(*gf, seg[2]);
      if (p == gf->place->payments.end() || (p->kind == "guest") != guest)
        return Reply::json(404, {{"message", "This ticket is not on your fee list."}});
      if (p->paid) return refused(409, "A paid ticket cannot be changed here.");
      auto holder = ticket_holder(body, guest);
      if (!holder) return bad_holder(guest);
      p->title = p->title.substr(0, p->title.find(" for ")) + " for " + *holder;
      if (guest) p->guest = {{"fullName", *holder}, {"dateOfBirth", body["dateOfBirth"]}};
      return ok();
    }
    return std::nullopt;
  });
  route_prefix("POST", participant, [=](const Recorded& r) -> std::optional<Reply> {
    auto seg = segments_after(r.path, participant);
    std::lock_guard l(gf->mutex);
    if (seg.size() == 2 && seg[1] == "invitation-request") {
      Visa* visa = visa_of(*gf, seg[0]);
      if (!visa) return Reply::json(404, {{"message", "This place no longer exists."}});
      return request_invitation(*visa, gf->place->deposit_paid());
    }
    if (seg.size() != 3 || seg[0] != kGroup) return std::nullopt;
    if (!gf->place || seg[2] != kPlace) return Reply::json(404, {{"message", "This place no longer exists."}});
    if (gf->place->status != "accepted") return refused(400, "GF_PARTICIPANT_INACTIVE", "Accept your place first.");
    if (seg[1] == "add-parent-to-me") {
      if (gf->place->companions.size() >= 4)
        return refused(400, "GF_FORBIDDEN", "At most four people can travel with you.");
      gf->place->companions.push_back({"gf-demo-companion-" + std::to_string(gf->next_id++)});
      return ok();
    }
    if (seg[1] == "add-award-ceremony" || seg[1] == "add-guest-ceremony") {
      const bool guest = seg[1] == "add-guest-ceremony";
      auto body = json::parse(r.body, nullptr, false);
      auto holder = ticket_holder(body, guest);
      if (!holder) return bad_holder(guest);
      Payment p{"gf-demo-pay-ticket-" + std::to_string(gf->next_id++), "", "", 0};
      if (guest) {
        p.kind = "guest";
        p.title = "External Guest Ceremony Ticket for " + *holder;
        p.amount = 12000;
        p.guest = {{"fullName", *holder}, {"dateOfBirth", body["dateOfBirth"]}};
      } else if (body.value("package", "") == "transfers") {
        p.kind = "transfers";
        p.title = "Transfers + Award Ceremony Package for " + *holder;
        p.amount = 24000;
      } else if (body.value("package", "") == "ceremony") {
        p.kind = "ceremony";
        p.title = "Award Ceremony Ticket for " + *holder;
        p.amount = 9000;
      } else {
        return refused(400, "Choose the ceremony ticket or the transfers package.");
      }
      gf->place->payments.push_back(std::move(p));
      return ok();
    }
    return std::nullopt;
  });
  route_prefix("DELETE", group, [=](const Recorded& r) -> std::optional<Reply> {
    auto seg = segments_after(r.path, group);
    std::lock_guard l(gf->mutex);
    if (!gf->place) return Reply::json(404, {{"message", "This place no longer exists."}});
    if (seg.size() == 3 && seg[0] == "parent-participant-id" && seg[2] == "delete-parent") {
      auto c = companion(*gf, seg[1]);
      if (c == gf->place->companions.end())
        return Reply::json(404, {{"message", "This person is not on the booking."}});
      gf->place->companions.erase(c);
      return ok();
    }
    if (seg.size() == 2 && (seg[0] == "remove-award-ceremony" || seg[0] == "remove-guest-ceremony")) {
      const bool guest = seg[0] == "remove-guest-ceremony";
      auto p = payment(*gf, seg[1]);
      if (p == gf->place->payments.end() || (p->kind == "guest") != guest ||
          (p->kind != "guest" && p->kind != "ceremony" && p->kind != "transfers"))
        return Reply::json(404, {{"message", "This ticket is not on your fee list."}});
      if (p->paid) return refused(409, "Only tickets you have not paid for can be removed.");
      gf->place->payments.erase(p);
      return ok();
    }
    return std::nullopt;
  });
  // The outside platforms of a place the student holds, accepted or not yet: CodeCombat's link is
  // a page of this fake (the provider window opens it as it would the platform's), Codementum has
  // given no link yet.
  route("GET", participant + kPlace + "/external/redirect-link", [&fake, gf](const Recorded& r) {
    const auto type = form_value(form_pairs(r.query), "type");
    {
      std::lock_guard l(gf->mutex);
      if (!gf->place) return Reply::json(404, {{"message", "This place no longer exists."}});
    }
    if (type == std::optional<std::string>("coco"))
      return Reply::json(200, {{"url", "https://127.0.0.1:" + std::to_string(fake.port()) + "/demo/codecombat/play"}});
    if (type == std::optional<std::string>("codementum")) return Reply::json(200, {{"url", ""}});
    return refused(400, "Ask for CodeCombat or Codementum.");
  });
  fake.on("GET", "/demo/codecombat/play", [](const Recorded&) {
    return Reply::text(200,
                       "<!doctype html><html><head><meta charset=utf-8><title>CodeCombat</title></head>"
                       "<body><h1>CodeCombat</h1><p>The demo's Grand Final level.</p></body></html>",
                       "text/html; charset=utf-8");
  });
}

}  // namespace fakes
