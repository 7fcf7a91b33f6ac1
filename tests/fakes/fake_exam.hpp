#pragma once
// The olympiad portal's exam side as the exam window meets it: the student's exams list, the
// exam record with its paper and timing, starting, taking an exam back, writing and marking
// answers, handing in, the online count, the survey, the recording notice and the proctoring
// log. It answers the way the portal answers, refusing what the portal refuses, and keeps what
// it was sent so a test can read it back.
//
//   fakes::FakeServices fake;
//   fakes::FakeExamPortal portal(fake, {.authorize = ...});
//   portal.add_application(fakes::demo_style_application(...));
//   portal.fail("answer/set", fakes::Reply::json(503, {{"message", "busy"}}), 2);
//   ... the client writes answers ...
//   auto app = portal.application(id);   // app->questions[i].answer, app->submitted, ...
//
// Paths (base "/api/exam/arena-v2"; <id> an application id):
//   GET  /application/<id>?signature=S         the exam record
//   POST /exam/<id>/start                      {signature}
//   POST /exam/<id>/transfer                   {signature}
//   POST /exam/<id>/answer/set                 {questionId, answer, signature}
//   POST /exam/<id>/answer/mark-for-review     {questionId, markedForReview, signature}
//   POST /exam/<id>/submit                     {signature}
//   POST /exam/<id>/extension/start            {signature}
//   POST /exam/<id>/challenge/submit           {challengeId, imageId, signature}
//   GET  /exam/<id>/count-online?tab=T
//   GET  /poll/<id>/fetch
// the AI generation of challenge papers: POST "/api/file/bedrock/generate/image" (and
// "/generate/html" for vibe coding) {prompt, applicationId, challengeId} -> {image, reused},
// POST "/api/imagination/image/fetch/my-images" (and "/api/imagination/vibe-coding/fetch/my-images")
// {applicationId, challengeId} -> {images}; their pictures: GET "/api/file/s3/fetch/file"
// ?fileName&entityType&entityId as a record's `file.upload` names them (a small PNG; fault
// route "picture"); the teacher link: GET "/api/user/relation/pending",
// POST "/api/user/relation/approve" and "/decline";
// and GET "/api/user/my/overview", GET "/api/statics/announcement/student",
// GET "/api/statics/survey/fetch-survey/<survey>", POST
// "/api/statics/survey-answer/add-many-survey-answer/<survey>", GET and POST
// "/api/file/recording/v1/disclosure[/ack]", POST "/api/utils/log/set".
//
// Every call needs a session the authorizer accepts (401 otherwise) and sees only the
// applications of its own olympiad. An exam POST whose signature is not the one the exam was
// started with answers 200 {"signatureChanged": true} and changes nothing, as the portal does.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_services.hpp"

namespace fakes {

struct ExamQuestion {
  std::string id;    // 24 hexadecimal digits, as the portal's ids are
  int number = 0;    // questionNo
  std::string type;  // "choice" (A to D), "number", "text" or "longText"
  std::string text;  // questionText (HTML)
  std::string description;
  std::optional<int> min_words, max_words;
  // What the student wrote, as the portal holds it.
  std::string answer;
  bool marked = false;
  bool has_row = false;  // an answer row exists (written at least once)
  int writes = 0;        // answer writes the portal took for it (a repeat counts again)
};

// An AI challenge of a challenge paper: the student generates pictures (or, for vibe coding,
// pages) from prompts, picks one and hands it in. A prompt given again answers the earlier
// generation marked `reused`, which does not count against the quota.
struct ExamChallenge {
  std::string id;  // 24 hexadecimal digits
  std::string name;
  std::string category = "sd";                 // "sd": pictures (generate/image); "vibecoding": pages (generate/html)
  std::string file;                            // the reference picture's file name; empty: none
                                               // (the record gives {upload: {fileName, entityType, entityId}})
  std::optional<int> quota;                    // generations allowed; none: no limit
  int used = 0;                                // generations counted against the quota
  std::vector<nlohmann::json> generations;     // newest first: {_id, category, file | outputHtml, prompt}
  std::optional<std::string> submitted_image;  // the generation handed in
};

struct ExamApplication {
  std::string id;            // the application id
  std::string organization;  // the olympiad it belongs to; empty: every olympiad
  nlohmann::json exam;       // the portal's exam record: _id, session, duration (hours),
                             // examTime (minutes), examType, cameraCount, requireScreenRecording, ...
  nlohmann::json listing;    // more fields of the exams-list entry (category, language, date, ...)
  std::vector<ExamQuestion> questions;
  std::vector<ExamChallenge> challenges;     // a challenge paper: no questions, these instead
  std::int64_t opens_ms = 0, closes_ms = 0;  // the entry window, Unix ms
  std::int64_t writing_ms = 0;               // the writing time from the start
  std::optional<std::string> survey_id;
  // An exam with a fee: its payment on the portal and the price in minor units. Unpaid, the
  // portal refuses to start it; a card payment through the portal's checkout pays it.
  std::string payment_id;
  std::int64_t price = 0;
  bool paid = true;
  // What the student did.
  std::optional<std::int64_t> started_ms, submitted_ms;
  std::string signature;  // the exam signature the exam was started or taken back with
  int transfers = 0;
  std::optional<nlohmann::json> recording_check;  // the hand-in's answer about the recording
};

// A line of the proctoring log as the portal kept it. A line sent again with the same
// application and the same "tabId", "seq" and "clientAt" in its details is answered as taken
// and not kept twice, as the portal drops a repeat.
struct LogLine {
  std::string action;
  nlohmann::json application;  // text or null
  nlohmann::json details;
};

struct ExamPortalOptions {
  // The olympiad of a request's session, or none when the portal refuses the session. Unset:
  // any bearer token is a session that sees every olympiad.
  std::function<std::optional<std::string>(const Recorded&)> olympiad_of;
  // Unix ms of the portal's clock; the wall clock when unset.
  std::function<std::int64_t()> now_ms;
  // The recording check of a hand-in (penaltyPoints, missingCameras, missingScreen), from what
  // the recording service holds for the application; none: the portal has nothing to say.
  std::function<std::optional<nlohmann::json>(const ExamApplication&)> recording_check;
};

class FakeExamPortal {
 public:
  FakeExamPortal(FakeServices& fake, ExamPortalOptions options);
  ~FakeExamPortal();
  FakeExamPortal(const FakeExamPortal&) = delete;
  FakeExamPortal& operator=(const FakeExamPortal&) = delete;

  void add_application(ExamApplication application);
  // A survey record (_id, name, description, fields [{_id, label, required, status,
  // fieldType, fieldItems}]) reachable through an application's survey_id.
  void add_survey(nlohmann::json survey);
  void add_announcement(nlohmann::json announcement);

  // The next `times` requests to `route` get `reply` instead of their answer. Routes: "record",
  // "start", "transfer", "answer/set", "mark-for-review", "submit", "extension/start",
  // "challenge/submit", "count-online", "poll", "survey", "survey-answer", "disclosure",
  // "disclosure/ack", "log", "overview", "announcements", "generate", "my-images", "picture",
  // "relation/pending", "relation/approve", "relation/decline", "payment/init". A negative
  // count: every request.
  void fail(std::string route, Reply reply, int times = 1);
  void clear_faults();
  // The next `times` requests to `route` are acted on but their answer is lost: the connection
  // closes before it, as when a network drops on the way back. Routes: "log" (the line is
  // kept), "submit" (the exam is handed in).
  void lose_answers(std::string route, int times = 1);

  // A teacher who asked to be linked ({supervisor: {firstName, lastName}, requestedAt,
  // expiresAt}), shown in the overview as `pendingSupervisor` until the student answers; none
  // takes it back.
  void set_teacher_request(std::optional<nlohmann::json> request);
  // The student's answers to teacher requests, in order: "approve" or "decline".
  std::vector<std::string> teacher_answers() const;

  std::optional<ExamApplication> application(const std::string& id) const;
  std::vector<LogLine> log_lines() const;
  // The answers each survey received: survey id -> [{field, answer}].
  nlohmann::json survey_answers() const;
  std::vector<nlohmann::json> disclosure_acks() const;
  // Everything above as JSON, for the executable's control address.
  nlohmann::json state_json() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// An ISO 8601 UTC time with milliseconds, as the portal writes times.
std::string iso_ms(std::int64_t unix_ms);

}  // namespace fakes
