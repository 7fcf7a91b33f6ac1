// The demo's exams as the client reads them: every olympiad's exam is open now by the core's
// own window computation over the record the portal answers, its paper holds a choice, a number
// and an essay question, and it leads to a survey.
#include <chrono>

#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "exam/time_window.hpp"
#include "fakes/demo.hpp"

namespace {

using nlohmann::json;

TEST(DemoExams, EveryOlympiadHasAnExamOpenNowWithAWholePaper) {
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  fakes::FakeServices fake;
  fakes::ExamPortalOptions options;
  std::string olympiad;
  options.olympiad_of = [&olympiad](const fakes::Recorded&) { return std::optional<std::string>(olympiad); };
  options.now_ms = [now] { return now; };
  fakes::FakeExamPortal portal(fake, options);
  fakes::install_demo_exams(portal, now);

  for (const char* slug : {"fonmarra", "dovrani", "estrelia", "brevolt", "caskene"}) {
    SCOPED_TRACE(slug);
    olympiad = slug;
    const std::string id = fakes::demo_application_id(slug);
    ASSERT_FALSE(id.empty());
    auto raw = fakes::send_raw(fake, "GET /api/exam/arena-v2/application/" + id + "?signature=s HTTP/1.1\r\nHost: " +
                                         fake.host() + "\r\nConnection: close\r\n\r\n");
    auto answer = fakes::split_answer(raw);
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto record = json::parse(answer.body);
    const json& exam = record["application"]["exam"];

    // What the exam window asks the core, as the store builds it.
    json req = {{"session", exam["session"]},
                {"exam", {{"duration", exam["duration"]}, {"examTime", exam["examTime"]}}},
                {"examStart", nullptr},
                {"countryTz", nullptr},
                {"countryIso2", nullptr},
                {"applyTestCountry", true},
                {"serverTiming", record["timing"]}};
    auto read = core::json::from_value<exam::WindowRequest>(req);
    ASSERT_TRUE(read.has_value());
    auto window = exam::compute_exam_window(*read, now);
    EXPECT_TRUE(window.can_start);
    EXPECT_TRUE(window.can_write);
    EXPECT_FALSE(window.awaiting_open);
    EXPECT_FALSE(window.closed);
    EXPECT_FALSE(window.session_date_disagrees);
    // The session's own start agrees with the portal's timing.
    read->server_timing.reset();
    EXPECT_EQ(exam::compute_exam_window(*read, now).opens_at, window.opens_at);

    std::vector<std::string> kinds;
    for (const auto& q : record["questions"]) kinds.push_back(q["answerType"]);
    EXPECT_EQ(kinds, (std::vector<std::string>{"choice", "number", "longText"}));
    EXPECT_EQ(exam["requireScreenRecording"], true);
    EXPECT_EQ(exam["cameraCount"], 1);
  }
}

}  // namespace
