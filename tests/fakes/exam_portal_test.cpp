// The fake exam portal: a sitting from the record to the hand-in, what each exam call refuses,
// the clock's say over writing, scripted faults, the survey, the exams list and the log.
// Requests are written by hand, as a client would send them.
#include <atomic>
#include <functional>

#include <gtest/gtest.h>

#include "fakes/fake_exam.hpp"

namespace {

using nlohmann::json;

// Drives a fake exam portal with hand-written HTTP requests and checks both the replies and the
// state the portal holds afterwards. The base fixture seeds one application with three questions
// and a survey, and the derived one adds a second application whose paper is two AI challenges.
// Requests pass through one sender that adds the session token, while the signature travels in the
// body or the query and says which window is writing. The portal reads time from the fixture's own
// clock, so a test moves that clock instead of waiting. Answers and generations are taken only
// once the exam has been started, so tests start it first unless the refusal is the point.
constexpr std::int64_t kOpens = 1'800'000'000'000;  // Unix ms
constexpr const char* kApp = "64de0000000000000000a001";
constexpr const char* kChoice = "64de0000000000000000c101";
constexpr const char* kNumber = "64de0000000000000000c102";
constexpr const char* kEssay = "64de0000000000000000c103";
constexpr const char* kSurvey = "64de00000000000000005e01";
constexpr const char* kField = "64de00000000000000005f01";
constexpr const char* kNote = "64de00000000000000005f02";

// Sets only what tells the questions apart. The answer keeps its default, which the tests read
// back as an empty string until a save is taken.
fakes::ExamQuestion question(std::string id, int n, std::string type) {
  fakes::ExamQuestion q;
  q.id = std::move(id);
  q.number = n;
  q.type = std::move(type);
  return q;
}

class Portal : public ::testing::Test {
 protected:
  // Starts one minute into the window, so a plain `start` succeeds at once and the expected times
  // carry that extra 60'000 ms. Atomic, so a callback running on another thread may read it while
  // a test moves it.
  std::atomic<std::int64_t> now{kOpens + 60'000};
  fakes::FakeServices fake;
  // Must stay below `now` and `fake`: it is built from `fake`, and its callbacks read `now`.
  // Members are destroyed in reverse order, so the portal goes first and the clock last.
  fakes::FakeExamPortal portal{fake, options()};

  fakes::ExamPortalOptions options() {
    fakes::ExamPortalOptions o;
    // Maps a session to the organization whose applications it may see. An unknown token or no
    // token gives no value, which the tests see as a 401, while the second known token is a live
    // session of the wrong organization and gets a 404.
    o.olympiad_of = [](const fakes::Recorded& r) -> std::optional<std::string> {
      auto h = r.header("Authorization");
      if (h == "Bearer fonmarra-token") return "fonmarra";
      if (h == "Bearer estrelia-token") return "estrelia";
      return std::nullopt;
    };
    // Reads the clock at each call rather than copying it, so assigning `now` in a test takes
    // effect from the next request.
    o.now_ms = [this] { return now.load(); };
    // A fixed result, so the hand-in reply can be compared exactly: its `recordingCheck` has zero
    // penalty points.
    o.recording_check = [](const fakes::ExamApplication&) {
      return std::optional<json>(json{{"penaltyPoints", 0}, {"missingCameras", 0}, {"missingScreen", false}});
    };
    return o;
  }

  // Runs before each test on a fresh portal, so no test sees another's answers. The window is 60
  // minutes and the writing time 45, so an exam started at the default clock ends 46 minutes after
  // opening, well inside the window.
  void SetUp() override {
    fakes::ExamApplication a;
    a.id = kApp;
    a.organization = "fonmarra";
    a.exam = {{"_id", "64de0000000000000000e001"}, {"examType", "mixed"}, {"examTime", 45}};
    a.questions = {question(kChoice, 1, "choice"), question(kNumber, 2, "number"), question(kEssay, 3, "longText")};
    a.opens_ms = kOpens;
    a.closes_ms = kOpens + 3'600'000;
    // Forty-five minutes in milliseconds, 2'700'000. The exam record above also says 45 in
    // `examTime`, so change the two together.
    a.writing_ms = 45 * 60'000;
    a.survey_id = kSurvey;
    portal.add_application(a);
    // One required field with fixed choices and one optional text field, which lets the survey
    // test tell a missing required answer from a wrong choice.
    portal.add_survey(
        {{"_id", kSurvey},
         {"fields",
          {{{"_id", kField}, {"required", true}, {"fieldType", "radio"}, {"fieldItems", {"Easy", "Hard"}}},
           {{"_id", kNote}, {"required", false}, {"fieldType", "text"}}}}});
  }

  struct Answer : fakes::RawAnswer {
    // Parses without throwing: a body that is not JSON gives a discarded value instead of an
    // exception here.
    json value() const { return json::parse(body, nullptr, false); }
    // Gives an empty string when the object has no `message`. The body has to be a JSON object,
    // because looking up a key with a default throws on any other kind of value.
    std::string message() const { return value().value("message", ""); }
  };
  // Each call is one connection and one request. The length is the byte count of the body, 0 for a
  // GET, and `Connection: close` asks the server to end the connection after its reply.
  Answer send(const std::string& method, const std::string& target, const std::string& body,
              const std::string& token = "fonmarra-token") {
    std::string req =
        method + " " + target + " HTTP/1.1\r\nHost: " + fake.host() +
        "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n";
    // An empty token leaves the whole header out, which is how the tests send a request without a
    // session.
    if (!token.empty()) req += "Authorization: Bearer " + token + "\r\n";
    // The header lines already end in a line break, so the extra one makes the blank line that
    // separates headers from body. The inner braces fill the base part of `Answer`.
    return {fakes::split_answer(fakes::send_raw(fake, req + "\r\n" + body))};
  }
  Answer get(const std::string& target, const std::string& token = "fonmarra-token") {
    return send("GET", target, "", token);
  }
  // Takes the body by value so that the signature can be added to a copy. An empty signature
  // leaves the field out altogether, and the refusal cases rely on that. The target is tied to the
  // first application, so the challenge tests build their own requests.
  Answer exam(const std::string& action, json body, const std::string& signature = "sig-1") {
    if (!signature.empty()) body["signature"] = signature;
    return send("POST", std::string("/api/exam/arena-v2/exam/") + kApp + "/" + action, body.dump());
  }
  Answer answer(const char* question, const std::string& value, const std::string& signature = "sig-1") {
    return exam("answer/set", {{"questionId", question}, {"answer", value}}, signature);
  }
  // Uses an EXPECT because a fatal assertion cannot be used in a function that returns a value.
  // After a bad status the failure is recorded and the caller still goes on with whatever the body
  // held.
  json record(const std::string& signature = "sig-1") {
    auto a = get(std::string("/api/exam/arena-v2/application/") + kApp + "?signature=" + signature);
    EXPECT_EQ(a.status, 200) << a.body;
    return a.value();
  }
  // Asks the portal itself instead of trusting a reply, so a test can prove that a refused write
  // left nothing behind. An unanswered question gives "", an id not on the paper gives "?". The
  // application must exist, as the result is used without a check.
  std::string held(const char* question) {
    // The named local keeps the returned application alive for the whole loop over its questions.
    auto app = portal.application(kApp);
    for (const auto& q : app->questions)
      if (q.id == question) return q.answer;
    return "?";
  }
};

TEST_F(Portal, ASittingFromTheRecordToTheHandIn) {
  auto before = record();
  EXPECT_FALSE(before["application"].contains("examStart"));
  ASSERT_EQ(before["questions"].size(), 3u);
  EXPECT_EQ(before["questions"][2]["answerType"], "longText");
  EXPECT_EQ(before["timing"]["canStart"], true);
  EXPECT_EQ(before["timing"]["windowOpen"], fakes::iso_ms(kOpens));

  ASSERT_EQ(exam("start", json::object()).status, 200);
  EXPECT_EQ(answer(kChoice, "C").status, 200);
  // Answers travel as text even for a number question. The JSON number 51 is refused in the test
  // of refusals.
  EXPECT_EQ(answer(kNumber, "51").status, 200);
  EXPECT_EQ(answer(kEssay, "I liked a puzzle about primes.").status, 200);
  EXPECT_EQ(exam("answer/mark-for-review", {{"questionId", kNumber}, {"markedForReview", true}}).status, 200);

  auto during = record();
  EXPECT_EQ(during["application"]["examStart"], fakes::iso_ms(kOpens + 60'000));
  EXPECT_EQ(during["questions"][0]["answer"], "C");
  EXPECT_EQ(during["questions"][1]["markedForReview"], true);
  EXPECT_EQ(during["questions"][2]["hasAnswerRow"], true);
  // The end is counted from the start, not from the opening: 60'000 + 2'700'000 = 2'760'000 ms
  // after `kOpens`, which is 46 minutes in.
  EXPECT_EQ(during["timing"]["effectiveEnd"], fakes::iso_ms(kOpens + 60'000 + 45 * 60'000));
  EXPECT_EQ(during["signatureChanged"], false);

  auto handed = exam("submit", json::object());
  ASSERT_EQ(handed.status, 200) << handed.body;
  EXPECT_EQ(handed.value()["recordingCheck"]["penaltyPoints"], 0);
  EXPECT_EQ(handed.value()["extensionSubmitted"], false);
  // Once handed in, the exam refuses a second hand-in and any further save with the same message,
  // and the saved "C" must survive the attempt to write "A".
  EXPECT_EQ(exam("submit", json::object()).message(), "Exam already submitted");
  EXPECT_EQ(answer(kChoice, "A").message(), "Exam already submitted");
  EXPECT_EQ(held(kChoice), "C");
  EXPECT_EQ(record()["application"]["examSubmitted"], true);
}

TEST_F(Portal, AHandInWhoseAnswerIsLostIsHandedIn) {
  ASSERT_EQ(exam("start", json::object()).status, 200);
  // The hand-in is carried out and only its reply is dropped. A client that gets nothing back
  // therefore cannot assume failure; sending again tells it, through the "already submitted"
  // message. The loss covers one request, since the repeat is answered.
  portal.lose_answers("submit");
  auto lost = exam("submit", json::object());
  EXPECT_EQ(lost.status, 0) << "the connection closes before any answer: " << lost.body;
  EXPECT_TRUE(portal.application(kApp)->submitted_ms.has_value());
  EXPECT_EQ(exam("submit", json::object()).message(), "Exam already submitted");
}

TEST_F(Portal, RefusesWhatThePortalRefuses) {
  struct Case {
    const char* name;
    // Holds the request as a call, so it goes out inside the loop and not while the table is being
    // built.
    std::function<Answer()> call;
    int status;
    std::string message;
  };
  // Has to come before `start`, since this refusal exists only while the exam is not running.
  ASSERT_EQ(answer(kChoice, "A").message(), "Start the exam first");
  ASSERT_EQ(exam("start", json::object()).status, 200);
  std::vector<Case> cases = {
      {"no session", [&] { return get(std::string("/api/exam/arena-v2/application/") + kApp, ""); }, 401,
       "Unauthorized"},
      {"another olympiad's application",
       [&] {
         // The session is valid but belongs to another organization, so the portal answers as if
         // the application did not exist, with 404 and not 401.
         return get(std::string("/api/exam/arena-v2/application/") + kApp + "?signature=sig-1", "estrelia-token");
       },
       404, "Application not found"},
      {"no signature",
       [&] {
         return exam("answer/set", {{"questionId", kChoice}, {"answer", "A"}}, "");
       },
       400, "A signature is required"},
      {"a choice beyond D", [&] { return answer(kChoice, "E"); }, 400, "Choose one of A, B, C or D"},
      {"a number that is not one", [&] { return answer(kNumber, "fifty"); }, 400, "The answer must be a number"},
      {"an answer that is no text",
       [&] {
         // Sends 51 as a JSON number. The type of the field is refused here with its own message,
         // different from the one for the text "fifty", which is a text but not a number.
         return exam("answer/set", {{"questionId", kNumber}, {"answer", 51}});
       },
       400, "answer must be a text"},
      {"a question not on the paper", [&] { return answer("64de0000000000000000c999", "A"); }, 404,
       "Question not found"},
      {"extra time that was never given", [&] { return exam("extension/start", json::object()); }, 400,
       "There is no extra time to start"},
  };
  for (const auto& c : cases) {
    auto a = c.call();
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    EXPECT_EQ(a.message(), c.message) << c.name;
  }
  // None of the refused calls may have stored anything, so both questions must still be
  // unanswered.
  EXPECT_EQ(held(kChoice), "");
  EXPECT_EQ(held(kNumber), "");
}

// The exam belongs to the signature that started it. A call with another one is not an HTTP error:
// it gets status 200 with `signatureChanged` set and has no effect, so a client must look at the
// flag as well as the status. Only `transfer` moves ownership.
TEST_F(Portal, AnotherSignatureChangesNothingUntilItTakesTheExamBack) {
  ASSERT_EQ(exam("start", json::object()).status, 200);
  ASSERT_EQ(answer(kChoice, "B").status, 200);

  auto elsewhere = answer(kChoice, "D", "sig-2");
  EXPECT_EQ(elsewhere.status, 200);
  EXPECT_EQ(elsewhere.value()["signatureChanged"], true);
  // This hand-in is ignored too. If it had counted, the save after the transfer below would be
  // refused as already submitted.
  EXPECT_EQ(exam("submit", json::object(), "sig-2").value()["signatureChanged"], true);
  EXPECT_EQ(held(kChoice), "B");
  EXPECT_EQ(record("sig-2")["signatureChanged"], true);
  EXPECT_EQ(exam("start", json::object(), "sig-2").value()["signatureChanged"], true)
      << "a second start is no take-over";

  ASSERT_EQ(exam("transfer", json::object(), "sig-2").status, 200);
  // In a save that is taken, the flag is absent rather than false, so the test asks for the key
  // and not its value.
  EXPECT_EQ(answer(kChoice, "D", "sig-2").value().contains("signatureChanged"), false);
  EXPECT_EQ(held(kChoice), "D");
  EXPECT_EQ(answer(kChoice, "A", "sig-1").value()["signatureChanged"], true) << "the first window lost it";
}

TEST_F(Portal, TheClockDecidesWhenThePaperShowsAndWritingEnds) {
  // One second before opening: the record can be read, but it has no questions and the exam cannot
  // be started.
  now = kOpens - 1000;
  auto early = record();
  EXPECT_TRUE(early["questions"].empty()) << "no paper before the window opens";
  EXPECT_EQ(early["timing"]["canStart"], false);
  EXPECT_EQ(exam("start", json::object()).message(), "The exam has not started yet");

  // The opening moment itself counts as open. Starting here puts the end of writing at exactly
  // `kOpens` plus 45 minutes, which the next steps measure from.
  now = kOpens;
  ASSERT_EQ(exam("start", json::object()).status, 200);
  now = kOpens + 45 * 60'000 + 4'000;  // just after the end: a last save in flight is taken
  EXPECT_EQ(answer(kNumber, "51").status, 200);
  // The record already says writing is over while a late save is still accepted, so the allowance
  // shows only in what the save route does.
  EXPECT_EQ(record()["timing"]["canWrite"], false);
  // Four seconds past the end the remaining time reads 0; it does not go negative.
  EXPECT_EQ(record()["timing"]["remainingMs"], 0);
  // Six seconds late is refused where four were accepted, so the allowance ends somewhere between
  // the two. A change to it in the portal must stay in that range or move these two times.
  now = kOpens + 45 * 60'000 + 6'000;
  EXPECT_EQ(answer(kNumber, "52").message(), "Exam time has ended");
  EXPECT_EQ(held(kNumber), "51");
  EXPECT_EQ(exam("submit", json::object()).status, 200) << "handing in stays open after the writing time";

  // Exactly the closing time. From this moment the application is listed among the old ones and no
  // longer among the active ones.
  now = kOpens + 3'600'000;
  auto list = get("/api/user/my/overview?getNativeApplications=true").value();
  EXPECT_TRUE(list["activeApplications"].empty());
  ASSERT_EQ(list["oldApplications"].size(), 1u);
  EXPECT_EQ(list["oldApplications"][0]["native"]["examSubmitted"], true);
}

TEST_F(Portal, ScriptedFaultsAnswerInPlaceOfTheRouteThenItRecovers) {
  ASSERT_EQ(exam("start", json::object()).status, 200);
  // The last argument is how many requests get the scripted reply. The first two saves get 503 and
  // the third reaches the real route.
  portal.fail("answer/set", fakes::Reply::json(503, {{"message", "busy"}}), 2);
  EXPECT_EQ(answer(kChoice, "A").status, 503);
  EXPECT_EQ(answer(kChoice, "B").status, 503);
  EXPECT_EQ(held(kChoice), "");
  EXPECT_EQ(answer(kChoice, "C").status, 200);
  EXPECT_EQ(held(kChoice), "C");
  // A write sent again after its reply was lost answers as the first did and holds one answer.
  EXPECT_EQ(answer(kChoice, "C").status, 200);
  EXPECT_EQ(held(kChoice), "C");
  // Four saves were sent: two met the fault and two stored "C". The counter goes up for a repeated
  // equal answer as well, so it counts accepted writes, not changes.
  EXPECT_EQ(portal.application(kApp)->questions[0].writes, 2) << "the faulted writes are not taken";

  // A count of -1 keeps the fault on until `clear_faults`, however many requests come.
  portal.fail("record", fakes::Reply::json(500, {{"message", "down"}}), -1);
  EXPECT_EQ(get(std::string("/api/exam/arena-v2/application/") + kApp).status, 500);
  EXPECT_EQ(get(std::string("/api/exam/arena-v2/application/") + kApp).status, 500);
  portal.clear_faults();
  // These reads carry no signature, so the record can be fetched without one, unlike a save.
  EXPECT_EQ(get(std::string("/api/exam/arena-v2/application/") + kApp).status, 200);
}

TEST_F(Portal, TheSurveyTakesOneCompleteSetOfAnswers) {
  auto poll = get(std::string("/api/exam/arena-v2/poll/") + kApp + "/fetch");
  ASSERT_EQ(poll.value()["survey"]["_id"], kSurvey);
  const std::string path = std::string("/api/statics/survey-answer/add-many-survey-answer/") + kSurvey + "?examId=e";
  // Only the optional note is answered. `json::array` keeps the body a list, since plain braces
  // around a single element may not yield an array.
  EXPECT_EQ(send("POST", path, json::array({{{"field", kNote}, {"answer", "fine"}}}).dump()).message(),
            "A required question has no answer");
  EXPECT_EQ(send("POST", path, json::array({{{"field", kField}, {"answer", "Medium"}}}).dump()).message(),
            "Not one of the choices");
  EXPECT_EQ(send("POST", path, json::array().dump()).status, 400);
  // Accepted although three attempts came before it: a refused set does not use up the one answer
  // a survey takes.
  auto sent =
      send("POST", path,
           json::array({{{"field", kField}, {"answer", "Hard"}}, {{"field", kNote}, {"answer", "fine"}}}).dump());
  ASSERT_EQ(sent.status, 200) << sent.body;
  EXPECT_EQ(send("POST", path, json::array({{{"field", kField}, {"answer", "Easy"}}}).dump()).message(),
            "You have already answered this survey");

  auto survey = get(std::string("/api/statics/survey/fetch-survey/") + kSurvey + "?examId=e&preview=false").value();
  EXPECT_TRUE(survey.contains("response"));
  // Answers are kept in the order they were sent, so index 0 is the choice field. "Hard" also
  // shows that the refused second set did not replace the first.
  EXPECT_EQ(portal.survey_answers()[kSurvey][0]["answer"], "Hard");
}

TEST_F(Portal, KeepsLogLinesAndNoticeAcknowledgements) {
  EXPECT_EQ(send("POST", "/api/utils/log/set",
                 json{{"action", "Exam started"}, {"application", kApp}, {"details", {{"seq", 1}}}}.dump())
                .status,
            200);
  // Neither this line nor the next one, sent without a session, may be kept. The count of one
  // below proves it.
  EXPECT_EQ(send("POST", "/api/utils/log/set", json{{"application", kApp}}.dump()).status, 400)
      << "a line needs an action";
  EXPECT_EQ(send("POST", "/api/utils/log/set", json{{"action", "x"}}.dump(), "").status, 401);
  ASSERT_EQ(portal.log_lines().size(), 1u);
  EXPECT_EQ(portal.log_lines()[0].details["seq"], 1);

  // A repeat is known by its application, tab, number and time; a later attempt of it still is.
  auto stamped = [&](int seq, const char* at, int attempt) {
    json details = {{"tabId", "t1"}, {"seq", seq}, {"clientAt", at}, {"attempt", attempt}};
    return send("POST", "/api/utils/log/set",
                json{{"action", "Saved"}, {"application", kApp}, {"details", details}}.dump())
        .status;
  };
  EXPECT_EQ(stamped(2, "2026-12-19T10:00:00.000Z", 1), 200);
  EXPECT_EQ(stamped(2, "2026-12-19T10:00:00.000Z", 2), 200) << "a repeat is answered as taken";
  EXPECT_EQ(stamped(2, "2026-12-19T10:00:01.000Z", 1), 200);
  EXPECT_EQ(stamped(3, "2026-12-19T10:00:00.000Z", 1), 200);
  // One line from the start of the test plus three of the four stamped ones. The second call
  // differs only in `attempt`, so it is dropped, while a new time or a new number makes a new
  // line.
  ASSERT_EQ(portal.log_lines().size(), 4u);
  EXPECT_EQ(portal.log_lines()[1].details["attempt"], 1) << "the first of a repeat is the one kept";

  EXPECT_TRUE(get("/api/file/recording/v1/disclosure").value()["acknowledged"].empty());
  // An acknowledgement has to name the version it is for; the surface alone is not enough.
  EXPECT_EQ(send("POST", "/api/file/recording/v1/disclosure/ack", json{{"surface", "desktop"}}.dump()).status, 400);
  EXPECT_EQ(send("POST", "/api/file/recording/v1/disclosure/ack",
                 json{{"version", "rec-2026-10"}, {"surface", "desktop"}, {"applicationId", kApp}}.dump())
                .status,
            200);
  EXPECT_EQ(get("/api/file/recording/v1/disclosure").value()["acknowledged"][0]["version"], "rec-2026-10");
}

// A paper of AI challenges: a picture with two generations allowed and a page without limit.
class ChallengePortal : public Portal {
 protected:
  static constexpr const char* kPaper = "64de0000000000000000a0c1";
  static constexpr const char* kPicture = "64de0000000000000000cc01";
  static constexpr const char* kPage = "64de0000000000000000cc02";

  // Keeps the first application as well, because one refusal case needs an exam that has no
  // challenges.
  void SetUp() override {
    Portal::SetUp();
    fakes::ExamApplication a;
    a.id = kPaper;
    a.organization = "fonmarra";
    a.exam = {{"_id", "64de0000000000000000e0c1"}, {"examType", "challenges"}};
    fakes::ExamChallenge picture;
    picture.id = kPicture;
    picture.name = "A lighthouse";
    picture.file = "lighthouse.png";
    // A limit of two is small enough to run out within a test. The page below sets no quota and no
    // file, which its record shows as a missing `quota` and a null `file`.
    picture.quota = 2;
    fakes::ExamChallenge page;
    page.id = kPage;
    page.category = "vibecoding";
    a.challenges = {picture, page};
    a.opens_ms = kOpens;
    a.closes_ms = kOpens + 3'600'000;
    a.writing_ms = 30 * 60'000;
    portal.add_application(a);
  }
  // Carries no signature, unlike `hand_in`, so generating is not tied to the window that started
  // the exam. The kind is part of the path and has to fit the challenge: "image" for a picture,
  // "html" for a page.
  Answer generate(const char* kind, const char* challenge, const std::string& prompt) {
    return send("POST", std::string("/api/file/bedrock/generate/") + kind,
                json{{"prompt", prompt}, {"applicationId", kPaper}, {"challengeId", challenge}}.dump());
  }
  Answer my_images(const char* list, const char* challenge) {
    return send("POST", std::string("/api/imagination/") + list + "/fetch/my-images",
                json{{"applicationId", kPaper}, {"challengeId", challenge}}.dump());
  }
  Answer hand_in(const char* challenge, const std::string& image, const std::string& signature = "sig-1") {
    return send("POST", std::string("/api/exam/arena-v2/exam/") + kPaper + "/challenge/submit",
                json{{"challengeId", challenge}, {"imageId", image}, {"signature", signature}}.dump());
  }
  // The picture a record's `file` names, fetched the way the exam window fetches it.
  Answer picture(const json& file, const std::string& token = "fonmarra-token") {
    // `at` throws when the record names no upload, so the test fails here instead of asking for a
    // file with an empty name.
    const json& u = file.at("upload");
    // The parts are put into the query as they are, so a file name with a space or an `&` would
    // have to be encoded first. The token goes in both the query and the header; an empty one
    // gives a 401.
    return get("/api/file/s3/fetch/file?fileName=" + u.at("fileName").get<std::string>() +
                   "&entityType=" + u.at("entityType").get<std::string>() +
                   "&entityId=" + u.at("entityId").get<std::string>() + "&access_token=" + token,
               token);
  }
  json paper() {
    auto a = get(std::string("/api/exam/arena-v2/application/") + kPaper + "?signature=sig-1");
    EXPECT_EQ(a.status, 200) << a.body;
    return a.value();
  }
};

TEST_F(ChallengePortal, GenerationsSpendTheQuotaUnlessReusedAndOneIsHandedIn) {
  EXPECT_EQ(generate("image", kPicture, "a lighthouse").message(), "Start the exam first");
  ASSERT_EQ(
      send("POST", std::string("/api/exam/arena-v2/exam/") + kPaper + "/start", R"({"signature":"sig-1"})").status,
      200);
  // The parentheses around the expected value keep its commas from being read as further macro
  // arguments.
  EXPECT_EQ(paper()["challenges"][0]["quota"], (json{{"total", 2}, {"remaining", 2}}));

  auto first = generate("image", kPicture, "  a lighthouse at night ");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.value()["reused"], false);
  const std::string first_id = first.value()["image"]["_id"];
  EXPECT_EQ(first.value()["image"]["prompt"], "a lighthouse at night") << "the prompt is taken trimmed";
  EXPECT_TRUE(first.value()["image"].contains("file"));

  // The same text as the trimmed first prompt, so it finds that generation and returns it under
  // the same id instead of making a new one.
  auto again = generate("image", kPicture, "a lighthouse at night");
  EXPECT_EQ(again.value()["reused"], true);
  EXPECT_EQ(again.value()["image"]["_id"], first_id);
  EXPECT_EQ(paper()["challenges"][0]["quota"]["remaining"], 1) << "a reused generation costs nothing";

  auto second = generate("image", kPicture, "a lighthouse in a storm");
  ASSERT_EQ(second.status, 200);
  // The quota goes from 2 to 1 with the first picture, stays at 1 for the reused one and reaches 0
  // with the second, so a third new prompt is refused.
  EXPECT_EQ(generate("image", kPicture, "a third one").message(),
            "Maximum image generation limit reached for this challenge");
  auto listed = my_images("image", kPicture).value()["images"];
  // Two entries and not three: the reused generation adds nothing to the list.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["_id"], second.value()["image"]["_id"]) << "newest first";

  auto page = generate("html", kPage, "a fair page");
  ASSERT_EQ(page.status, 200);
  EXPECT_TRUE(page.value()["image"].contains("outputHtml"));
  EXPECT_FALSE(paper()["challenges"][1].contains("quota")) << "no limit set";
  EXPECT_EQ(my_images("vibe-coding", kPage).value()["images"].size(), 1u);

  EXPECT_EQ(hand_in(kPicture, "64de0000000000000000ffff").message(),
            "That generation does not belong to this challenge");
  // The foreign signature gets the flag and nothing is handed in, which is why the same call with
  // the owning signature can still succeed next.
  EXPECT_EQ(hand_in(kPicture, first_id, "sig-2").value()["signatureChanged"], true);
  ASSERT_EQ(hand_in(kPicture, first_id).status, 200);
  EXPECT_EQ(paper()["challenges"][0]["submission"]["imageId"], first_id);
  EXPECT_TRUE(paper()["challenges"][1]["submission"].is_null());
  EXPECT_EQ(hand_in(kPicture, first_id).message(), "This challenge has already been submitted");
  // The quota is used up by now as well, yet the reply speaks of the submission, so that check
  // comes before the quota check.
  EXPECT_EQ(generate("image", kPicture, "later").message(), "This challenge has already been submitted");
}

TEST_F(ChallengePortal, RefusesGenerationsThePortalRefusesAndAnswersScriptedFaults) {
  ASSERT_EQ(
      send("POST", std::string("/api/exam/arena-v2/exam/") + kPaper + "/start", R"({"signature":"sig-1"})").status,
      200);
  struct Case {
    const char* name;
    std::function<Answer()> call;
    int status;
    std::string message;
  };
  std::vector<Case> cases = {
      {"a blank prompt", [&] { return generate("image", kPicture, "   "); }, 400, "A prompt is required"},
      {"a page asked of a picture challenge", [&] { return generate("html", kPicture, "p"); }, 400,
       "This challenge makes pictures, not pages"},
      {"a picture asked of a page challenge", [&] { return generate("image", kPage, "p"); }, 400,
       "This challenge makes pages, not pictures"},
      {"a challenge not on the paper", [&] { return generate("image", "64de0000000000000000cc99", "p"); }, 404,
       "Challenge not found"},
      {"no session", [&] { return send("POST", "/api/file/bedrock/generate/image", "{}", ""); }, 401, "Unauthorized"},
      {"an exam with no challenges",
       [&] {
         // This exam was never started either. The reply about challenges shows that the kind of
         // exam is checked before whether it is running.
         return send("POST", std::string("/api/exam/arena-v2/exam/") + kApp + "/challenge/submit",
                     json{{"challengeId", kPicture}, {"imageId", "x"}, {"signature", "sig-1"}}.dump());
       },
       400, "This exam has no challenges"},
  };
  for (const auto& c : cases) {
    auto a = c.call();
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    EXPECT_EQ(a.message(), c.message) << c.name;
  }

  // Without a count a fault answers one request only, so the second call of each kind below
  // reaches the real route.
  portal.fail("generate", fakes::Reply::json(503, {{"message", "The generator is busy."}}));
  portal.fail("my-images", fakes::Reply::json(500, {{"message", "down"}}));
  EXPECT_EQ(generate("image", kPicture, "a lighthouse").status, 503);
  EXPECT_EQ(my_images("image", kPicture).status, 500);
  EXPECT_EQ(paper()["challenges"][0]["quota"]["remaining"], 2) << "a faulted generation costs nothing";
  EXPECT_EQ(generate("image", kPicture, "a lighthouse").status, 200);
  EXPECT_EQ(my_images("image", kPicture).value()["images"].size(), 1u);

  // Started at 1 minute with 30 to write, the exam ends at minute 31, which is exactly this time.
  // A generation is refused from that very moment, while a text answer is still taken a few
  // seconds later.
  now = kOpens + 60'000 + 30 * 60'000;  // the writing time of an exam started a minute in
  EXPECT_EQ(generate("image", kPicture, "late").message(), "Exam time has ended");
}

TEST_F(ChallengePortal, ServesTheReferenceAndEachPictureGenerationByTheUploadTheirRecordsName) {
  ASSERT_EQ(
      send("POST", std::string("/api/exam/arena-v2/exam/") + kPaper + "/start", R"({"signature":"sig-1"})").status,
      200);
  // The record does not hold the picture itself, only the three values that name it: file name,
  // entity type and entity id. They must be passed on unchanged to fetch it.
  const json reference = paper()["challenges"][0]["file"];
  EXPECT_EQ(reference,
            (json{{"upload", {{"fileName", "lighthouse.png"}, {"entityType", "challenge"}, {"entityId", kPicture}}}}));
  EXPECT_TRUE(paper()["challenges"][1]["file"].is_null()) << "a challenge without a reference names none";
  const json made = generate("image", kPicture, "a lighthouse").value()["image"]["file"];
  ASSERT_TRUE(made.contains("upload")) << made;
  EXPECT_EQ(my_images("image", kPicture).value()["images"][0]["file"], made);

  for (const json& file : {reference, made}) {
    auto a = picture(file);
    ASSERT_EQ(a.status, 200) << file;
    EXPECT_EQ(a.header("Content-Type"), "image/png");
    EXPECT_TRUE(a.body.starts_with("\x89PNG\r\n\x1a\n")) << "a picture a browser can draw";
  }

  // Each copy changes a single value of a working name, so the 404s show that the entity id and
  // the file name both have to match.
  json elsewhere = made;
  elsewhere["upload"]["entityId"] = kPage;
  json unknown = made;
  unknown["upload"]["fileName"] = "other.png";
  EXPECT_EQ(picture(elsewhere).status, 404) << "a file is found under its own entity only";
  EXPECT_EQ(picture(unknown).status, 404);
  EXPECT_EQ(picture(reference, "").status, 401);

  // One fault covers the reference and the generated picture, since both are fetched through the
  // same route.
  portal.fail("picture", fakes::Reply::json(503, {{"message", "The file service is busy."}}), -1);
  EXPECT_EQ(picture(reference).status, 503);
  EXPECT_EQ(picture(made).status, 503) << "a failure switched on stays on";
  portal.clear_faults();
  EXPECT_EQ(picture(made).status, 200);
}

TEST_F(Portal, ATeacherRequestShowsInTheOverviewUntilAnswered) {
  const std::string overview = "/api/user/my/overview?getNativeApplications=true";
  EXPECT_FALSE(get(overview).value().contains("pendingSupervisor"));
  EXPECT_TRUE(get("/api/user/relation/pending").value()["pending"].is_null());
  // With no request waiting there is nothing to approve, so the answer is 404.
  EXPECT_EQ(send("POST", "/api/user/relation/approve", "").status, 404);

  portal.set_teacher_request(json{{"supervisor", {{"firstName", "Ada"}, {"lastName", "Lovelace"}}},
                                  {"requestedAt", "2027-01-01T10:00:00.000Z"},
                                  {"expiresAt", "2027-02-01T10:00:00.000Z"}});
  auto listed = get(overview).value();
  EXPECT_EQ(listed["pendingSupervisor"]["supervisorName"], "Ada Lovelace");
  EXPECT_EQ(listed["pendingSupervisor"]["expiresAt"], "2027-02-01T10:00:00.000Z");
  EXPECT_EQ(get("/api/user/relation/pending").value()["pending"]["supervisor"]["lastName"], "Lovelace");

  // The fault takes the place of one approval. Nothing is recorded and the request stays open, so
  // the same call can be sent again and then counts once.
  portal.fail("relation/approve", fakes::Reply::json(409, {{"message", "already linked"}}));
  EXPECT_EQ(send("POST", "/api/user/relation/approve", "").status, 409);
  EXPECT_TRUE(portal.teacher_answers().empty());
  ASSERT_EQ(send("POST", "/api/user/relation/approve", "").status, 200);
  EXPECT_EQ(portal.teacher_answers(), std::vector<std::string>{"approve"});
  EXPECT_FALSE(get(overview).value().contains("pendingSupervisor"));
}

}  // namespace
