/*
 * Answers an exam portal's HTTP routes from memory: the constructor registers handlers on a
 * FakeServices, and they share one State with the FakeExamPortal methods that seed it and read it
 * back. A handler typically works out the caller's olympiad, takes the state's mutex, gives a
 * queued fault if there is one, and only then looks up data and acts. An exam goes from paid to
 * started to submitted, and answers, marks and the hand-in must carry the signature that holds it.
 * Surveys, announcements, acknowledgements, log lines and the teacher request are one set for all
 * callers.
 */
#include "fakes/fake_exam.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include "fakes/fake_replies.hpp"

namespace fakes {

namespace {

using nlohmann::json;

// Handlers cut the id out of a path by adding the length of the next segment to kBase.size(), so a
// change to a segment's text needs the same change to the number beside its substr.
constexpr std::string_view kBase = "/api/exam/arena-v2";
// Answers that arrive this soon after the writing time are still taken: the client's last
// save leaves just before the end and may be in flight when it comes.
constexpr std::int64_t kLateAnswerGraceMs = 5'000;
// Counted in bytes, not characters. An answer of exactly 65,536 bytes is still taken.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;
// Matches any application in State::visible, so an olympiad_of callback that returns this text
// gives its caller the whole data set.
constexpr std::string_view kEveryOlympiad = "*";
constexpr std::string_view kSurveyPath = "/api/statics/survey/fetch-survey/";
constexpr std::string_view kSurveyAnswerPath = "/api/statics/survey-answer/add-many-survey-answer/";

using replies::message;
// Used when the caller's olympiad cannot be told. Handlers check this before they ask for a fault,
// so a request without credentials does not use one up.
Reply unauthorized() { return message(401, "Unauthorized"); }

// Folds every unusable case into nullopt: a missing key, a value that is not a string, and a body
// that is not an object. The handlers parse with exceptions off, so malformed JSON arrives here as
// a discarded value, fails is_object() and ends as an ordinary missing field.
std::optional<std::string> text_field(const json& body, const char* key) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// "A".."D" only; an empty answer clears the choice.
bool valid_choice(const std::string& a) { return a.empty() || (a.size() == 1 && a[0] >= 'A' && a[0] <= 'D'); }

// The whole text must be one finite number, and an empty text clears the answer. "3.5" passes;
// "12abc" fails because strtod stops at the "a"; "inf" and "nan" parse but fail isfinite, as does
// "1e999", which overflows to infinity.
bool valid_number(const std::string& a) {
  if (a.empty()) return true;
  char* end = nullptr;
  double v = std::strtod(a.c_str(), &end);
  // Comparing with the string's size rather than looking for a terminating zero also refuses a
  // text with a zero byte inside, and a text of blanks only, where strtod leaves end at the start.
  return end == a.c_str() + a.size() && std::isfinite(v);
}

// The length is tested first, then each character by range, so the result does not depend on the
// locale.
bool is_hex24(std::string_view s) {
  return s.size() == 24 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// The question as the exam window sees it. The write counter is left out on purpose of this shape
// and shows up only in state_json.
json question_json(const ExamQuestion& q) {
  json j = {{"_id", q.id},
            {"questionNo", q.number},
            {"answer", q.answer},
            {"markedForReview", q.marked},
            {"hasAnswerRow", q.has_row},
            {"answerType", q.type},
            {"questionText", q.text},
            {"questionDescription", q.description}};
  // The word limits are sent only when set, so a client can tell "no limit" from a limit of 0.
  if (q.min_words) j["minWordCount"] = *q.min_words;
  if (q.max_words) j["maxWordCount"] = *q.max_words;
  return j;
}

// A stored file as the portal names it in a record: the exam window fetches it by these three.
json upload_json(const std::string& file_name, std::string_view entity_type, const std::string& entity_id) {
  return {{"upload", {{"fileName", file_name}, {"entityType", entity_type}, {"entityId", entity_id}}}};
}
// These go into the upload records and are compared again when a picture is fetched, so both sides
// must use the same constants.
constexpr std::string_view kChallengeEntity = "challenge";
constexpr std::string_view kGenerationEntity = "generation";

// Every picture the fake stores is this one: 16 x 16 pixels of one blue.
constexpr std::string_view kPicturePng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x10\x00\x00\x00\x10"
    "\x08\x02\x00\x00\x00\x90\x91\x68\x36\x00\x00\x00\x16\x49\x44\x41\x54\x78\xda\x63\x10\xd1\x88\x22"
    "\x09\x31\x8c\x6a\x18\xd5\x30\x7c\x35\x00\x00\x7a\x7b\x96\x01\x98\x2d\xca\x08\x00\x00\x00\x00\x49"
    "\x45\x4e\x44\xae\x42\x60\x82",
    79);

// Shared by the record and state_json. The generations are not part of it: the client asks for
// them on the my-images routes, and state_json adds them itself.
json challenge_json(const ExamChallenge& c) {
  json j = {{"_id", c.id}, {"name", c.name}, {"category", c.category}};
  j["file"] = c.file.empty() ? json(nullptr) : upload_json(c.file, kChallengeEntity, c.id);
  // Without a quota the key is absent, which means unlimited. With a quota of 5 and 2 used,
  // remaining is 3; a seeded use above the total gives 0, not a negative number.
  if (c.quota) j["quota"] = {{"total", *c.quota}, {"remaining", std::max(0, *c.quota - c.used)}};
  j["submission"] = c.submitted_image ? json{{"imageId", *c.submitted_image}} : json(nullptr);
  return j;
}

// The casts to unsigned char are needed because isspace is undefined for negative values, which
// the bytes of UTF-8 text can be where char is signed. A text of blanks only comes back empty.
std::string trimmed(std::string_view t) {
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  return std::string(t);
}

}  // namespace

// Formats in UTC through gmtime_r, so the result does not depend on the machine's time zone, and
// gmtime_r keeps concurrent handlers off a shared buffer.
std::string iso_ms(std::int64_t unix_ms) {
  std::int64_t s = unix_ms / 1000, ms = unix_ms % 1000;
  // Division rounds toward zero, so times before 1970 leave a negative remainder that has to be
  // borrowed from the seconds: -1 gives s = 0 and ms = -1, then ms = 999 and s = -1, which prints
  // as 1969-12-31T23:59:59.999Z.
  if (ms < 0) ms += 1000, s -= 1;
  std::time_t t = static_cast<std::time_t>(s);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  // strftime's count leaves out the terminating zero, so this write starts on it and joins the
  // milliseconds to the seconds.
  std::snprintf(buf + n, sizeof buf - n, ".%03dZ", static_cast<int>(ms));
  return buf;
}

// The data behind all handlers. Its methods take no lock themselves: the caller must hold the
// mutex, which is not recursive, so a method here that locked it would hang. The options are the
// exception: they are set in the constructor before any handler is registered and are only read
// afterwards.
struct FakeExamPortal::State {
  mutable std::mutex mutex;
  ExamPortalOptions options;
  std::map<std::string, ExamApplication> applications;
  // Holds each key of applications once. add_application keeps the two in step, which is why the
  // loops over this list can use at() without a check.
  std::vector<std::string> order;  // applications in the order they were added
  // Keyed by the survey's "_id".
  std::map<std::string, json> surveys;
  std::map<std::string, json> survey_answers;  // survey id -> the answers it took
  json announcements = json::array();
  std::vector<json> acks;
  std::vector<LogLine> lines;
  struct Fault {
    Reply reply;
    // How many more requests get the reply. A negative count does not run down.
    int times;
  };
  // Route name to its queue of faults; the front one is in force. The names are those the handlers
  // pass to fault(), not URL paths.
  std::map<std::string, std::vector<Fault>> faults;
  // Route name to the number of answers still to be dropped. Only the "submit" and "log" handlers
  // ask for it.
  std::map<std::string, int> lost_answers;
  std::set<std::string> line_keys;  // of the log lines kept, for dropping a repeat
  std::optional<json> teacher_request;
  std::vector<std::string> teacher_answers;
  // Counts over all applications and challenges, so generation ids do not repeat between them.
  int generations_made = 0;
  std::map<std::string, std::string> checkouts;  // checkout session -> the application it pays
  int next_checkout = 1;

  // The now_ms option replaces the system clock, which lets a test move an exam through its window
  // without waiting. Handlers call it with the mutex held, so it must not call back into the
  // FakeExamPortal methods that lock.
  std::int64_t now() const {
    if (options.now_ms) return options.now_ms();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  // Takes one use of the front fault of a route, or gives nullopt when the request should be
  // handled normally. Handlers return the reply before they touch any exam data, so a failed
  // request changes nothing, unlike one whose answer is lost.
  std::optional<Reply> fault(const std::string& route) {
    auto it = faults.find(route);
    if (it == faults.end() || it->second.empty()) return std::nullopt;
    auto& f = it->second.front();
    // Copied before the erase below, which destroys the fault that f refers to.
    Reply r = f.reply;
    // The test for a positive count comes first so that a negative one is left as it is and stays
    // in force until clear_faults. A count of 2 serves two requests: it drops to 1, then to 0, and
    // the second removes the fault.
    if (f.times > 0 && --f.times == 0) it->second.erase(it->second.begin());
    return r;
  }

  // Whether this request to `route`, already acted on, loses its answer (lose_answers).
  bool lose_answer(const std::string& route) {
    // Call this only after the change has been stored: the point is a request that took effect
    // while its sender saw a broken connection.
    auto it = lost_answers.find(route);
    if (it == lost_answers.end() || it->second <= 0) return false;
    --it->second;
    return true;
  }

  // An application without an organization belongs to every olympiad. Otherwise the names must be
  // equal, unless the caller holds the "*" that sees everything.
  static bool visible(const ExamApplication& a, const std::string& olympiad) {
    return a.organization.empty() || olympiad == kEveryOlympiad || a.organization == olympiad;
  }

  // The application of that id in the caller's olympiad; another olympiad's is unknown.
  ExamApplication* find(const std::string& id, const std::string& olympiad) {
    auto it = applications.find(id);
    if (it == applications.end()) return nullptr;
    // The same null as for an unknown id, so callers answer 404 in both cases. The pointer leads
    // into the map and is for use while the mutex is held.
    if (!visible(it->second, olympiad)) return nullptr;
    return &it->second;
  }

  // The end of writing is the earlier of the personal time and the window's close. With a window
  // until 12:00 and 60 minutes of writing, a start at 10:15 ends at 11:15, while a start at 11:30
  // ends at 12:00. Before the start only the close counts.
  static std::int64_t exam_end(const ExamApplication& a) {
    if (!a.started_ms) return a.closes_ms;
    std::int64_t end = *a.started_ms + a.writing_ms;
    return std::min(end, a.closes_ms);
  }

  // The clock block that the record and count-online share, so both tell the client the same thing
  // for the same moment. The window is half open: at opens_ms it is in, at closes_ms it is out.
  json timing(const ExamApplication& a, std::int64_t now) const {
    const bool in_window = a.opens_ms <= now && now < a.closes_ms;
    const bool submitted = a.submitted_ms.has_value();
    json t = {{"serverNow", iso_ms(now)},           {"timezone", "UTC"},
              {"durationType", "dynamic"},          {"windowOpen", iso_ms(a.opens_ms)},
              {"windowClose", iso_ms(a.closes_ms)}, {"canStart", in_window && !submitted},
              {"canSubmit", now >= a.opens_ms},     {"hasExtension", false},
              {"activeExtension", nullptr}};
    if (a.started_ms) {
      std::int64_t end = exam_end(a);
      t["effectiveEnd"] = iso_ms(end);
      // Kept at 0 once the end has passed. With an end at 11:00 and a time of 10:50 this is
      // 600,000. The grace for late answers is not included, so a client sees writing stop at the
      // end itself.
      t["remainingMs"] = std::max<std::int64_t>(0, end - now);
      t["canWrite"] = !submitted && now < end;
    } else {
      // There is no personal end before the start, so effectiveEnd and remainingMs are left out
      // and writing depends on the window alone.
      t["canWrite"] = in_window && !submitted;
    }
    return t;
  }

  // The optional times are left out rather than sent as null, so the presence of examStart or
  // submitDate says that the step has happened.
  json application_json(const ExamApplication& a) const {
    json j = {{"_id", a.id},
              {"examSubmitted", a.submitted_ms.has_value()},
              {"paid", a.paid},
              {"participated", a.submitted_ms.has_value()},
              {"exam", a.exam}};
    if (a.started_ms) j["examStart"] = iso_ms(*a.started_ms);
    if (a.submitted_ms) j["submitDate"] = iso_ms(*a.submitted_ms);
    return j;
  }

  // The caller passes in the time so that the paper's release and the timing block are judged at
  // one and the same moment.
  json record(const ExamApplication& a, const std::string& signature, std::int64_t now) const {
    // Both lists are sent even before the window opens, but empty.
    json questions = json::array(), challenges = json::array();
    // The paper is handed out once the window has opened.
    if (now >= a.opens_ms) {
      for (const auto& q : a.questions) questions.push_back(question_json(q));
      for (const auto& c : a.challenges) challenges.push_back(challenge_json(c));
    }
    // signatureChanged tells a window that another one now holds the exam. It stays false before
    // the start and while no signature is stored; after that, any other signature, or none in the
    // query, makes it true.
    return {{"application", application_json(a)},
            {"questions", questions},
            {"challenges", challenges},
            {"timing", timing(a, now)},
            {"extensions", json::array()},
            {"signatureChanged", a.started_ms.has_value() && !a.signature.empty() && a.signature != signature}};
  }

  // One row of the student's overview. The exam must be a JSON object here, since value() throws
  // on other types.
  json overview_entry(const ExamApplication& a) const {
    json native = {{"participated", a.submitted_ms.has_value()},
                   {"examSubmitted", a.submitted_ms.has_value()},
                   {"uuid", a.id},
                   {"exam", a.exam}};
    if (a.started_ms) native["examStart"] = iso_ms(*a.started_ms);
    if (a.submitted_ms) native["submitDate"] = iso_ms(*a.submitted_ms);
    // The seeded listing is the base and the computed fields are written over it, so a test can
    // add display fields but cannot make the row disagree with the application's real state.
    json entry = a.listing.is_object() ? a.listing : json::object();
    entry["applicationId"] = a.id;
    entry["examId"] = a.exam.value("_id", "");
    entry["paid"] = a.paid;
    // Only an application with a payment id can be found by the payment route, so a price without
    // one is not shown.
    if (!a.payment_id.empty()) {
      entry["paymentId"] = a.payment_id;
      entry["price"] = a.price;
    }
    entry["participated"] = a.submitted_ms.has_value();
    entry["examWindowEnd"] = iso_ms(a.closes_ms);
    entry["examStartTime"] = iso_ms(a.opens_ms);
    entry["examType"] = a.exam.value("examType", "");
    entry["native"] = native;
    return entry;
  }
};

namespace {

// The exam POSTs: "<id>/<action>" after "/exam/".
struct ExamTarget {
  std::string id, action;
};

// Splits at the first slash only, so "64ab/answer/set" gives the id "64ab" and the action
// "answer/set". No slash, or nothing before it, gives nullopt. The id is decoded after the split,
// so an encoded slash inside it does not move the border. The count-online GET uses it too.
std::optional<ExamTarget> exam_target(std::string_view rest) {
  auto slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  return ExamTarget{percent_decode(rest.substr(0, slash), false), std::string(rest.substr(slash + 1))};
}

}  // namespace

// Every handler holds its own reference to the State, so the handlers stay valid after this object
// is gone. The portal helper further down refers to the FakeServices itself.
FakeExamPortal::FakeExamPortal(FakeServices& fake, ExamPortalOptions options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  auto s = state_;
  auto olympiad = [s](const Recorded& r) -> std::optional<std::string> {
    // Called before a handler takes the mutex. A nullopt from it makes the handler answer 401.
    if (s->options.olympiad_of) return s->options.olympiad_of(r);
    // Without a way to tell olympiads apart, any bearer token sees every olympiad.
    auto h = r.header("Authorization");
    // "Bearer " is 7 characters long, so a header of exactly that size has an empty token and
    // counts as no login.
    if (!h || !h->starts_with("Bearer ") || h->size() == 7) return std::nullopt;
    return std::string(kEveryOlympiad);
  };

  fake.on_prefix("GET", std::string(kBase) + "/application/", [s, olympiad](const Recorded& r) {
    auto who = olympiad(r);
    if (!who) return unauthorized();
    std::lock_guard l(s->mutex);
    if (auto f = s->fault("record")) return *f;
    // 13 is the length of "/application/".
    auto id = percent_decode(std::string_view(r.path).substr(kBase.size() + 13), false);
    auto* a = s->find(id, *who);
    if (!a) return message(404, "Application not found");
    // A query without a signature reads as an empty one, which counts as a changed signature once
    // a signed exam has started.
    auto signature = form_value(form_pairs(r.query), "signature").value_or("");
    return Reply::json(200, s->record(*a, signature, s->now()));
  });

  fake.on_prefix("GET", std::string(kBase) + "/poll/", [s, olympiad](const Recorded& r) {
    auto who = olympiad(r);
    if (!who) return unauthorized();
    std::lock_guard l(s->mutex);
    if (auto f = s->fault("poll")) return *f;
    // 6 is the length of "/poll/", and the same number below is the length of "/fetch". What lies
    // between them is the application's id.
    std::string_view rest = std::string_view(r.path).substr(kBase.size() + 6);
    if (!rest.ends_with("/fetch")) return message(404, "Not found");
    auto* a = s->find(percent_decode(rest.substr(0, rest.size() - 6), false), *who);
    if (!a) return message(404, "Application not found");
    if (!a->survey_id) return Reply::json(200, {{"survey", nullptr}});
    return Reply::json(200, {{"survey", {{"_id", *a->survey_id}}}});
  });

  // Only reads: it needs no signature and does not touch the exam, so a client can ask for it at
  // any time to set its clock.
  fake.on_prefix("GET", std::string(kBase) + "/exam/", [s, olympiad](const Recorded& r) {
    auto who = olympiad(r);
    if (!who) return unauthorized();
    auto target = exam_target(std::string_view(r.path).substr(kBase.size() + 6));
    if (!target || target->action != "count-online") return message(404, "Not found");
    std::lock_guard l(s->mutex);
    if (auto f = s->fault("count-online")) return *f;
    auto* a = s->find(target->id, *who);
    if (!a) return message(404, "Application not found");
    return Reply::json(200, {{"onlineCount", 1}, {"timing", s->timing(*a, s->now())}});
  });

  fake.on_prefix("POST", std::string(kBase) + "/exam/", [s, olympiad](const Recorded& r) {
    auto who = olympiad(r);
    if (!who) return unauthorized();
    auto target = exam_target(std::string_view(r.path).substr(kBase.size() + 6));
    static const std::vector<std::string> actions = {
        "start", "transfer", "answer/set", "answer/mark-for-review", "submit", "extension/start", "challenge/submit"};
    // Unknown actions are refused before the fault lookup, so only the listed ones can be made to
    // fail.
    if (!target || std::find(actions.begin(), actions.end(), target->action) == actions.end())
      return message(404, "Not found");
    // The name for fail() differs from the path in this one case: use "mark-for-review", but
    // "answer/set" for answers.
    std::string route = target->action == "answer/mark-for-review" ? "mark-for-review" : target->action;
    auto body = json::parse(r.body, nullptr, false);
    std::lock_guard l(s->mutex);
    if (auto f = s->fault(route)) return *f;
    auto* a = s->find(target->id, *who);
    if (!a) return message(404, "Application not found");
    auto signature = text_field(body, "signature");
    // Asked of every action, including those that end in a fixed refusal further down.
    if (!signature || signature->empty()) return message(400, "A signature is required");
    const std::int64_t now = s->now();
    // Taken once, before any change, so the checks below all judge the exam as it was when the
    // request came in.
    const bool submitted = a->submitted_ms.has_value();

    if (route == "start") {
      if (!a->paid) return message(403, "This exam is not paid for yet");
      if (submitted) return message(400, "Exam already submitted");
      if (now < a->opens_ms) return message(400, "The exam has not started yet");
      // A repeated start, such as a reloaded window, leaves started_ms alone; setting it again
      // would hand out fresh writing time. This stands before the check of the close, so a window
      // that already holds the exam still gets its plain 200 afterwards. Another signature is told
      // of the change and has to use "transfer".
      if (a->started_ms) {
        if (a->signature != *signature) return Reply::json(200, {{"signatureChanged", true}});
        return Reply::json(200, json::object());
      }
      if (now >= a->closes_ms) return message(400, "Exam time has ended");
      a->started_ms = now;
      a->signature = *signature;
      return Reply::json(200, json::object());
    }
    // Moves the exam to another window: from here on the old signature gets signatureChanged from
    // the checks below. The start time stays, so a transfer gains no writing time.
    if (route == "transfer") {
      if (!a->started_ms) return message(400, "The exam has not been started");
      if (submitted) return message(400, "Exam already submitted");
      a->signature = *signature;
      // Counts each accepted call, also one that repeats the signature already stored.
      a->transfers += 1;
      return Reply::json(200, json::object());
    }
    if (route == "extension/start") return message(400, "There is no extra time to start");
    if (route == "challenge/submit" && a->challenges.empty()) return message(400, "This exam has no challenges");

    // The rest works on a started exam, from the window that holds it.
    if (!a->started_ms) return message(400, "Start the exam first");
    // Refused with status 200 and nothing saved, so a client has to look at the body to learn that
    // its answer was not taken.
    if (a->signature != *signature) return Reply::json(200, {{"signatureChanged", true}});

    if (route == "challenge/submit") {
      auto challenge_id = text_field(body, "challengeId");
      auto image_id = text_field(body, "imageId");
      if (!challenge_id || !image_id) return message(400, "challengeId and imageId are required");
      auto c = std::find_if(a->challenges.begin(), a->challenges.end(),
                            [&](const ExamChallenge& x) { return x.id == *challenge_id; });
      if (c == a->challenges.end()) return message(404, "Challenge not found");
      if (submitted) return message(400, "Exam already submitted");
      // The same grace as for answers, though "generate" gives none: with an end at 11:00:00.000 a
      // picture can be handed in until 11:00:04.999, but no new one made from 11:00:00.000 on.
      if (now >= State::exam_end(*a) + kLateAnswerGraceMs) return message(400, "Exam time has ended");
      // The choice is final: once submitted_image is set, this route and the generate route both
      // refuse the challenge.
      if (c->submitted_image) return message(400, "This challenge has already been submitted");
      // The image must come from this challenge's own list; one made for another challenge of the
      // same exam is refused.
      bool made = std::any_of(c->generations.begin(), c->generations.end(),
                              [&](const json& g) { return g.value("_id", "") == *image_id; });
      if (!made) return message(400, "That generation does not belong to this challenge");
      c->submitted_image = *image_id;
      return Reply::json(200, json::object());
    }

    // There is no check of the time here, so a paper can still be handed in after the writing time
    // or the window has ended.
    if (route == "submit") {
      if (submitted) return message(400, "Exam already submitted");
      // Stored before the answer may be dropped. A client that lost the answer and sends again
      // gets "Exam already submitted", the case a test with lose_answers("submit", 1) sets up.
      a->submitted_ms = now;
      // Handed in, and the answer lost on the way back.
      if (s->lose_answer("submit")) return Reply::close();
      // The application's own recording_check wins over the option's callback, and null means
      // neither gave one. The callback sees the application already submitted and runs with the
      // mutex held, so it must not call FakeExamPortal methods that lock.
      json check = nullptr;
      if (a->recording_check)
        check = *a->recording_check;
      else if (s->options.recording_check)
        if (auto c = s->options.recording_check(*a)) check = *c;
      return Reply::json(200, {{"extensionSubmitted", false}, {"examResults", nullptr}, {"recordingCheck", check}});
    }

    // Only "mark-for-review" and "answer/set" get this far, and both need a question of this exam.
    auto question_id = text_field(body, "questionId");
    if (!question_id) return message(400, "questionId is required");
    auto q = std::find_if(a->questions.begin(), a->questions.end(),
                          [&](const ExamQuestion& x) { return x.id == *question_id; });
    if (q == a->questions.end()) return message(404, "Question not found");
    if (submitted) return message(400, "Exam already submitted");
    // With an end at 11:00:00.000, a write at 11:00:04.999 is taken and one at 11:00:05.000 is
    // refused.
    if (now >= State::exam_end(*a) + kLateAnswerGraceMs) return message(400, "Exam time has ended");

    if (route == "mark-for-review") {
      auto it = body.find("markedForReview");
      // Only a JSON boolean will do; the text "true" or the number 1 is refused, and the mark
      // stays as it was.
      if (it == body.end() || !it->is_boolean()) return message(400, "markedForReview must be true or false");
      q->marked = it->get<bool>();
      return Reply::json(200, json::object());
    }
    // answer/set
    auto answer = text_field(body, "answer");
    if (!answer) return message(400, "answer must be a text");
    if (answer->size() > kMaxAnswerBytes) return message(413, "The answer is too long");
    // The types "choice" and "number" are checked; an answer to any other type is stored as it
    // came.
    if (q->type == "choice" && !valid_choice(*answer)) return message(400, "Choose one of A, B, C or D");
    if (q->type == "number" && !valid_number(*answer)) return message(400, "The answer must be a number");
    // Setting an answer is idempotent: a repeat of the same write answers as the first did.
    q->answer = *answer;
    // Set also by an empty answer, so a cleared question differs from one that was never answered.
    q->has_row = true;
    // Counts every accepted write, repeats included, so a test can see how often the client saved.
    q->writes += 1;
    q->marked = false;  // a new answer clears the review mark, as the portal does
    return Reply::json(200, json::object());
  });

  fake.on("GET", "/api/user/my/overview", [s, olympiad](const Recorded& r) {
    auto who = olympiad(r);
    if (!who) return unauthorized();
    std::lock_guard l(s->mutex);
    if (auto f = s->fault("overview")) return *f;
    json active = json::array(), old = json::array();
    const std::int64_t now = s->now();
    // Goes by the order of adding, not by id. An application is old once it is submitted or its
    // window has closed; one whose personal writing time ran out inside an open window is still
    // listed as active.
    for (const auto& id : s->order) {
      const auto& a = s->applications.at(id);
      if (!State::visible(a, *who)) continue;
      (a.submitted_ms || now >= a.closes_ms ? old : active).push_back(s->overview_entry(a));
    }
    json answer = {
        {"activeApplications", active}, {"applications", json::array()}, {"oldApplications", old},    {"grade", 9},
        {"firstName", "Demo"},          {"lastName", "Student"},         {"username", "demo.student"}};
    if (s->teacher_request) {
      // The request must be a JSON object. Names that are missing become empty texts and a missing
      // expiry becomes null.
      const json supervisor = s->teacher_request->value("supervisor", json::object());
      answer["pendingSupervisor"] = {
          {"supervisorName", supervisor.value("firstName", "") + " " + supervisor.value("lastName", "")},
          {"expiresAt", s->teacher_request->value("expiresAt", json(nullptr))}};
    }
    return Reply::json(200, answer);
  });

  // Card payments of an exam's fee: the start answers the portal's hosted checkout page for an
  // unpaid exam, and paying there (a POST of the page's form) marks the exam paid, as the
  // payment provider's webhook does, then returns to the portal's exams with "payment-success".
  // Every portal host of a test build is this fake.
  auto portal = [&fake] { return "https://" + fake.host(); };
  fake.on("POST", "/api/payment/stripe/init", [s, olympiad, portal](const Recorded& r) {
    auto who = olympiad(r);
    if (!who) return unauthorized();
    auto body = json::parse(r.body, nullptr, false);
    std::lock_guard l(s->mutex);
    if (auto f = s->fault("payment/init")) return *f;
    // value() throws on anything but an object, so an unreadable body is turned into null first
    // and then refused by the check below.
    const json ids = body.is_object() ? body.value("paymentIds", json()) : json();
    if (!ids.is_array() || ids.size() != 1 || !ids[0].is_string()) return message(400, "Choose one payment");
    ExamApplication* a = nullptr;
    // Searches by payment id, as the client does not send the application's id here. The search
    // does not stop at a match, so payment ids should be unique.
    for (auto& [id, app] : s->applications)
      if (!app.payment_id.empty() && app.payment_id == ids[0].get<std::string>() && State::visible(app, *who)) a = &app;
    if (!a) return message(404, "Payment not found");
    // No session is made for a paid exam, which keeps a second payment from being started.
    if (a->paid) return Reply::json(200, {{"noPayment", true}, {"alreadyPaid", true}});
    // Gives cs_demo_1, cs_demo_2 and so on. Each call makes a new session, and earlier ones for
    // the same exam stay open until they are paid.
    const std::string session = "cs_demo_" + std::to_string(s->next_checkout++);
    s->checkouts[session] = a->id;
    return Reply::json(200, {{"url", portal() + "/pay/" + session}, {"sessionId", session}});
  });
  // A fixed refusal for any logged-in caller; it looks at neither the code nor the state.
  fake.on("GET", "/api/payment/discounts/preview", [olympiad](const Recorded& r) {
    if (!olympiad(r)) return unauthorized();
    return Reply::json(400,
                       {{"code", "LOYALTY_CODE_NOT_ACTIVE"}, {"message", "This code was already used or cancelled"}});
  });
  // The session in the path, after the 5 characters of "/pay/", is all that picks the application
  // here; no olympiad is asked for. Viewing the page changes nothing.
  fake.on_prefix("GET", "/pay/", [s](const Recorded& r) {
    const std::string session = r.path.substr(5);
    std::lock_guard l(s->mutex);
    auto it = s->checkouts.find(session);
    if (it == s->checkouts.end()) return Reply::text(404, "<!doctype html><p>This payment has ended.</p>", "text/html");
    const auto& a = s->applications.at(it->second);
    // The price is in hundredths and is split by hand to keep two decimals: 1205 gives "12", ".",
    // "0" and "5", so 12.05, while 1250 gives 12.50.
    return Reply::text(200,
                       "<!doctype html><title>Demo checkout</title><h1>Demo checkout</h1><p>Exam fee: " +
                           std::to_string(a.price / 100) + "." + (a.price % 100 < 10 ? "0" : "") +
                           std::to_string(a.price % 100) +
                           "</p><form method=post><button>Pay with the demo card</button></form>",
                       "text/html");
  });
  fake.on_prefix("POST", "/pay/", [s, portal](const Recorded& r) {
    const std::string session = r.path.substr(5);
    std::lock_guard l(s->mutex);
    auto it = s->checkouts.find(session);
    if (it == s->checkouts.end()) return message(404, "This payment has ended");
    // Must come before the erase, which ends the iterator. With the session gone, a second payment
    // or a reload of the page answers 404.
    s->applications.at(it->second).paid = true;
    s->checkouts.erase(it);
    // A 303 makes the browser follow with a GET, so the form is not posted again to the page it
    // returns to.
    Reply back = Reply::text(303, "", "");
    back.headers.emplace_back("Location", portal() + "/olympiad/exams?payment-success=" + session);
    return back;
  });

  fake.on("GET", "/api/user/relation/pending", [s, olympiad](const Recorded& r) {
    if (!olympiad(r)) return unauthorized();
    std::lock_guard l(s->mutex);
    if (auto f = s->fault("relation/pending")) return *f;
    // Answers null when no request is set; a set one is passed on as it was seeded.
    return Reply::json(200, {{"pending", s->teacher_request.value_or(json(nullptr))}});
  });

  // Each handler captures its own copy of the action, since the loop variable is gone by the time
  // a request arrives.
  for (std::string action : {"approve", "decline"}) {
    fake.on("POST", "/api/user/relation/" + action, [s, olympiad, action](const Recorded& r) {
      if (!olympiad(r)) return unauthorized();
      std::lock_guard l(s->mutex);
      if (auto f = s->fault("relation/" + action)) return *f;
      if (!s->teacher_request) return message(404, "There is no pending request");
      // The request is used up by the first answer, so a second approve or decline gets 404 and
      // teacher_answers holds one entry for each request answered.
      s->teacher_request.reset();
      s->teacher_answers.push_back(action);
      return Reply::json(200, json::object());
    });
  }

  // AI generation. A picture challenge generates through "image", a vibe-coding one through
  // "html"; the same prompt again answers the earlier generation, marked reused, for free.
  for (std::string kind : {"image", "html"}) {
    fake.on("POST", "/api/file/bedrock/generate/" + kind, [s, olympiad, kind](const Recorded& r) {
      auto who = olympiad(r);
      if (!who) return unauthorized();
      auto body = json::parse(r.body, nullptr, false);
      std::lock_guard l(s->mutex);
      // Both kinds share this fault name, so a fault set for "generate" hits whichever comes
      // first.
      if (auto f = s->fault("generate")) return *f;
      auto* a = s->find(text_field(body, "applicationId").value_or(""), *who);
      if (!a) return message(404, "Application not found");
      auto challenge_id = text_field(body, "challengeId").value_or("");
      auto c = std::find_if(a->challenges.begin(), a->challenges.end(),
                            [&](const ExamChallenge& x) { return x.id == challenge_id; });
      if (c == a->challenges.end()) return message(404, "Challenge not found");
      // The two sides must agree: "vibecoding" goes with "html" and every other category with
      // "image". A mix is refused before anything is counted.
      if ((c->category == "vibecoding") != (kind == "html"))
        return message(400, kind == "html" ? "This challenge makes pictures, not pages"
                                           : "This challenge makes pages, not pictures");
      const std::int64_t now = s->now();
      if (!a->started_ms) return message(400, "Start the exam first");
      if (a->submitted_ms) return message(400, "Exam already submitted");
      if (now >= State::exam_end(*a)) return message(400, "Exam time has ended");
      if (c->submitted_image) return message(400, "This challenge has already been submitted");
      const std::string prompt = trimmed(text_field(body, "prompt").value_or(""));
      if (prompt.empty()) return message(400, "A prompt is required");
      // Stands before the quota check, so a known prompt is answered even when the quota is used
      // up. Prompts are compared after trimming, so " a cat " finds the generation made for "a
      // cat".
      for (const auto& g : c->generations)
        if (g.value("prompt", "") == prompt) return Reply::json(200, {{"image", g}, {"reused", true}});
      if (c->quota && c->used >= *c->quota)
        return message(400, "Maximum image generation limit reached for this challenge");
      // 18 fixed characters and 6 hex digits make the 24 of an id, plus the terminating zero. The
      // mask keeps the counter to 6 digits, so the text fits the buffer; the first id ends in
      // 000001.
      char id[25];
      std::snprintf(id, sizeof id, "64de00000000000000%06x", ++s->generations_made & 0xffffff);
      json g = {{"_id", id}, {"category", c->category}, {"prompt", prompt}};
      if (kind == "html")
        g["outputHtml"] = "<!doctype html><title>Generated</title><p>" + prompt + "</p>";
      else
        g["file"] = upload_json(std::string("generation-") + id + ".png", kGenerationEntity, id);
      // The newest comes first, and my-images hands the list out in this order.
      c->generations.insert(c->generations.begin(), g);
      // The quota goes by this counter and not by the length of the list, so a test can seed a
      // partly used quota without making up generations.
      c->used += 1;
      return Reply::json(200, {{"image", g}, {"reused", false}});
    });
  }

  // Both lists answer alike, whatever the challenge's category; an exam that is not started or
  // already submitted can still be read.
  for (std::string list : {"image", "vibe-coding"}) {
    fake.on("POST", "/api/imagination/" + list + "/fetch/my-images", [s, olympiad](const Recorded& r) {
      auto who = olympiad(r);
      if (!who) return unauthorized();
      auto body = json::parse(r.body, nullptr, false);
      std::lock_guard l(s->mutex);
      if (auto f = s->fault("my-images")) return *f;
      auto* a = s->find(text_field(body, "applicationId").value_or(""), *who);
      if (!a) return message(404, "Application not found");
      auto challenge_id = text_field(body, "challengeId").value_or("");
      for (const auto& c : a->challenges)
        if (c.id == challenge_id) return Reply::json(200, {{"images", c.generations}});
      return message(404, "Challenge not found");
    });
  }

  // The pictures of challenge papers: a challenge's reference and each picture generation, by
  // the file name, entity type and entity id their records give.
  fake.on("GET", "/api/file/s3/fetch/file", [s, olympiad](const Recorded& r) {
    auto who = olympiad(r);
    if (!who) return unauthorized();
    const FormPairs q = form_pairs(r.query);
    const std::string name = form_value(q, "fileName").value_or("");
    const std::string type = form_value(q, "entityType").value_or("");
    const std::string entity = form_value(q, "entityId").value_or("");
    std::lock_guard l(s->mutex);
    if (auto f = s->fault("picture")) return *f;
    // Built by the same function as the stored records, so one comparison covers file name, entity
    // type and entity id, and all three must match.
    const json wanted = upload_json(name, type, entity);
    for (const auto& id : s->order) {
      const auto& a = s->applications.at(id);
      if (!State::visible(a, *who)) continue;
      for (const auto& c : a.challenges) {
        bool held = !c.file.empty() && challenge_json(c)["file"] == wanted;
        // A page generation has no "file" and gives null here, which cannot equal the wanted
        // object.
        for (const auto& g : c.generations) held = held || g.value("file", json()) == wanted;
        if (held) return Reply::text(200, std::string(kPicturePng), "image/png");
      }
    }
    return message(404, "File not found");
  });

  fake.on("GET", "/api/statics/announcement/student", [s, olympiad](const Recorded& r) {
    if (!olympiad(r)) return unauthorized();
    std::lock_guard l(s->mutex);
    if (auto f = s->fault("announcements")) return *f;
    return Reply::json(200, s->announcements);
  });

  fake.on_prefix("GET", std::string(kSurveyPath), [s, olympiad](const Recorded& r) {
    if (!olympiad(r)) return unauthorized();
    std::lock_guard l(s->mutex);
    if (auto f = s->fault("survey")) return *f;
    auto id = percent_decode(std::string_view(r.path).substr(kSurveyPath.size()), false);
    auto it = s->surveys.find(id);
    if (it == s->surveys.end()) return message(404, "Survey not found");
    // A copy, so the student's answers are added to the reply and not to the seeded survey.
    json survey = it->second;
    if (auto answered = s->survey_answers.find(id); answered != s->survey_answers.end())
      survey["response"] = answered->second;
    return Reply::json(200, survey);
  });

  fake.on_prefix("POST", std::string(kSurveyAnswerPath), [s, olympiad](const Recorded& r) {
    if (!olympiad(r)) return unauthorized();
    std::lock_guard l(s->mutex);
    if (auto f = s->fault("survey-answer")) return *f;
    auto id = percent_decode(std::string_view(r.path).substr(kSurveyAnswerPath.size()), false);
    auto it = s->surveys.find(id);
    if (it == s->surveys.end()) return message(404, "Survey not found");
    // A survey takes one set of answers in all, whoever sends it; a second is refused and the
    // first stays.
    if (s->survey_answers.contains(id)) return message(400, "You have already answered this survey");
    auto body = json::parse(r.body, nullptr, false);
    if (!body.is_array() || body.empty()) return message(400, "Answers must be a non-empty list");
    // One arm of the choice is a temporary, so this binds to a copy of the fields that lives until
    // the handler returns. The pointers from field_of lead into that copy.
    const json& fields = it->second.contains("fields") ? it->second["fields"] : json::array();
    auto field_of = [&](const std::string& fid) -> const json* {
      for (const auto& f : fields)
        if (f.value("_id", "") == fid) return &f;
      return nullptr;
    };
    // Collected apart and stored only after every check has passed, so one bad answer leaves the
    // survey unanswered and the client can send the full list again.
    json kept = json::array();
    for (const auto& a : body) {
      auto field = text_field(a, "field");
      auto answer = text_field(a, "answer");
      if (!field || !answer || !is_hex24(*field)) return message(400, "Each answer needs a field and an answer");
      const json* f = field_of(*field);
      if (!f || f->value("status", "") == "closed") return message(400, "Unknown survey field");
      if (f->value("fieldType", "") == "radio") {
        const json& items = f->contains("fieldItems") ? (*f)["fieldItems"] : json::array();
        // The choice must equal one of the field's items exactly; a radio field seeded without
        // items accepts nothing.
        if (std::find(items.begin(), items.end(), json(*answer)) == items.end())
          return message(400, "Not one of the choices");
      }
      kept.push_back({{"field", *field}, {"answer", *answer}});
    }
    for (const auto& f : fields) {
      // A closed field cannot be answered, as the loop above refuses it, so it must not be
      // demanded here either.
      if (!f.value("required", false) || f.value("status", "") == "closed") continue;
      bool given =
          std::any_of(kept.begin(), kept.end(), [&](const json& k) { return k["field"] == f.value("_id", ""); });
      if (!given) return message(400, "A required question has no answer");
    }
    s->survey_answers[id] = kept;
    return Reply::json(200, {{"saved", kept.size()}});
  });

  fake.on("GET", "/api/file/recording/v1/disclosure", [s, olympiad](const Recorded& r) {
    if (!olympiad(r)) return unauthorized();
    std::lock_guard l(s->mutex);
    if (auto f = s->fault("disclosure")) return *f;
    return Reply::json(200, {{"acknowledged", s->acks}});
  });

  fake.on("POST", "/api/file/recording/v1/disclosure/ack", [s, olympiad](const Recorded& r) {
    if (!olympiad(r)) return unauthorized();
    std::lock_guard l(s->mutex);
    if (auto f = s->fault("disclosure/ack")) return *f;
    auto body = json::parse(r.body, nullptr, false);
    auto version = text_field(body, "version");
    if (!version || version->empty()) return message(400, "version is required");
    // The time comes from the portal's clock, not from the client. Each acknowledgement adds an
    // entry, also for a version already acknowledged.
    json ack = {{"version", *version}, {"surface", text_field(body, "surface").value_or("")}, {"at", iso_ms(s->now())}};
    if (auto app = text_field(body, "applicationId")) ack["applicationId"] = *app;
    s->acks.push_back(ack);
    return Reply::json(200, json::object());
  });

  fake.on("POST", "/api/utils/log/set", [s, olympiad](const Recorded& r) {
    if (!olympiad(r)) return unauthorized();
    std::lock_guard l(s->mutex);
    if (auto f = s->fault("log")) return *f;
    auto body = json::parse(r.body, nullptr, false);
    auto action = text_field(body, "action");
    if (!action || action->empty()) return message(400, "action is required");
    // A body with an action is an object, so looking up its keys is valid from here on. A missing
    // application is kept as null and missing details as an empty object.
    json application = body.contains("application") ? body["application"] : json(nullptr);
    if (!application.is_string() && !application.is_null()) return message(400, "application must be a text");
    json details = body.contains("details") ? body["details"] : json::object();
    if (!details.is_object()) return message(400, "details must be an object");
    // A repeat (a line sent again after its answer was lost) is known by where and when the
    // client made it; a line without those keys cannot be told from a new one.
    const bool keyed = details.contains("tabId") && details.contains("seq") && details.contains("clientAt");
    // Dumping an array keeps the parts apart: tab "1" with seq 12 and tab "11" with seq 2 would
    // look the same if simply joined. The action is not part of the key, so two lines with the
    // same four values count as one.
    const std::string key =
        keyed ? json::array({application, details["tabId"], details["seq"], details["clientAt"]}).dump()
              : std::string();
    // insert().second is false for a key already seen, and the repeat is then dropped but still
    // answered with 200. Lines without the keys skip the set and are all kept.
    if (!keyed || s->line_keys.insert(key).second) s->lines.push_back({*action, application, details});
    // After the line and its key are stored. With one lost answer the client sends the line again,
    // gets 200, and log_lines holds it once.
    if (s->lose_answer("log")) return Reply::close();
    return Reply::json(200, json::object());
  });
}

FakeExamPortal::~FakeExamPortal() = default;

// Adding an id again replaces the whole application, with its answers, start and submission, but
// leaves its place in the order.
void FakeExamPortal::add_application(ExamApplication application) {
  std::lock_guard l(state_->mutex);
  // A copy, because the application is moved away in the same call that needs the id as its key.
  std::string id = application.id;
  if (!state_->applications.contains(id)) state_->order.push_back(id);
  state_->applications.insert_or_assign(id, std::move(application));
}

// The survey must be a JSON object. Replacing one does not remove answers already stored under its
// id, so it still counts as answered.
void FakeExamPortal::add_survey(nlohmann::json survey) {
  std::lock_guard l(state_->mutex);
  std::string id = survey.value("_id", "");
  state_->surveys.insert_or_assign(id, std::move(survey));
}

void FakeExamPortal::add_announcement(nlohmann::json announcement) {
  std::lock_guard l(state_->mutex);
  state_->announcements.push_back(std::move(announcement));
}

// Adds to what is left from earlier calls: 1 and then 2 drop three answers. The request is still
// carried out, which is the difference from fail().
void FakeExamPortal::lose_answers(std::string route, int times) {
  std::lock_guard l(state_->mutex);
  state_->lost_answers[std::move(route)] += times;
}

// Faults for one route queue up. A 500 for 2 requests and then a 503 for 1 answer the first two
// with 500, the third with 503 and the fourth normally. A negative count holds until clear_faults
// and keeps back whatever is queued behind it.
void FakeExamPortal::fail(std::string route, Reply reply, int times) {
  // A count of 0 must not be queued: fault() only removes an entry when its count drops to 0 from
  // above, so this one would stay for good.
  if (times == 0) return;
  std::lock_guard l(state_->mutex);
  state_->faults[std::move(route)].push_back({std::move(reply), times});
}

// Ends both kinds of trouble and leaves exams, surveys and log lines as they are.
void FakeExamPortal::clear_faults() {
  std::lock_guard l(state_->mutex);
  state_->faults.clear();
  state_->lost_answers.clear();
}

// A nullopt withdraws the request; the answers given to earlier ones are kept.
void FakeExamPortal::set_teacher_request(std::optional<nlohmann::json> request) {
  std::lock_guard l(state_->mutex);
  state_->teacher_request = std::move(request);
}

std::vector<std::string> FakeExamPortal::teacher_answers() const {
  std::lock_guard l(state_->mutex);
  return state_->teacher_answers;
}

// A copy taken under the lock, so a test can examine it while requests go on. Changing it does not
// change the portal; use add_application for that.
std::optional<ExamApplication> FakeExamPortal::application(const std::string& id) const {
  std::lock_guard l(state_->mutex);
  auto it = state_->applications.find(id);
  if (it == state_->applications.end()) return std::nullopt;
  return it->second;
}

std::vector<LogLine> FakeExamPortal::log_lines() const {
  std::lock_guard l(state_->mutex);
  return state_->lines;
}

nlohmann::json FakeExamPortal::survey_answers() const {
  std::lock_guard l(state_->mutex);
  json out = json::object();
  for (const auto& [id, answers] : state_->survey_answers) out[id] = answers;
  return out;
}

std::vector<nlohmann::json> FakeExamPortal::disclosure_acks() const {
  std::lock_guard l(state_->mutex);
  return state_->acks;
}

// One snapshot of the whole state under a single lock, so its parts fit together. It shows what
// the routes hold back, such as write counts and the stored signature, and lists the questions and
// challenges even before the window opens.
nlohmann::json FakeExamPortal::state_json() const {
  std::lock_guard l(state_->mutex);
  json apps = json::array();
  for (const auto& id : state_->order) {
    const auto& a = state_->applications.at(id);
    json questions = json::array();
    for (const auto& q : a.questions)
      questions.push_back({{"_id", q.id},
                           {"questionNo", q.number},
                           {"answerType", q.type},
                           {"answer", q.answer},
                           {"markedForReview", q.marked},
                           {"hasAnswerRow", q.has_row},
                           {"writes", q.writes}});
    json challenges = json::array();
    for (const auto& c : a.challenges) {
      json j = challenge_json(c);
      // Added here because challenge_json leaves the generations out.
      j["generations"] = c.generations;
      challenges.push_back(std::move(j));
    }
    apps.push_back({{"applicationId", a.id},
                    {"organization", a.organization},
                    {"examStart", a.started_ms ? json(iso_ms(*a.started_ms)) : json(nullptr)},
                    {"submitDate", a.submitted_ms ? json(iso_ms(*a.submitted_ms)) : json(nullptr)},
                    {"signature", a.signature},
                    {"transfers", a.transfers},
                    {"questions", questions},
                    {"challenges", challenges}});
  }
  json lines = json::array();
  for (const auto& line : state_->lines)
    lines.push_back({{"action", line.action}, {"application", line.application}, {"details", line.details}});
  json answers = json::object();
  for (const auto& [id, a] : state_->survey_answers) answers[id] = a;
  return {{"applications", apps},
          {"surveyAnswers", answers},
          {"disclosureAcks", state_->acks},
          {"logLines", lines},
          {"teacherRequest", state_->teacher_request.value_or(json(nullptr))},
          {"teacherAnswers", state_->teacher_answers}};
}

}  // namespace fakes
