#pragma once

// One exam answer not yet handed to the portal: one file per application and question in the
// answers outbox (compact), and the `exam_outbox_pending` answer that lists them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace exam {

struct PendingAnswer {
  std::string application_id;
  std::string question_id;
  std::string value;
  std::optional<std::string> organization;
  std::optional<std::string> signature;  // the device signature sent with the answer
  std::int64_t at = 0;                   // when it was put in the outbox, Unix ms (no offset)
  friend bool operator==(const PendingAnswer&, const PendingAnswer&) = default;
};

constexpr auto json_fields(core::json::tag<PendingAnswer>) {
  using namespace core::json;
  using P = PendingAnswer;
  return fields<P>("PendingAnswer", required("applicationId", &P::application_id),
                   required("questionId", &P::question_id), required("value", &P::value),
                   optional("organization", &P::organization), optional("signature", &P::signature),
                   required("at", &P::at));
}

// A question whose newest answer an end of the program cut off before it reached the disk, and
// when that answer was put (its `at`); none when the mark of the cut does not read.
struct CutOffAnswer {
  std::string question_id;
  std::optional<std::int64_t> at;
  friend bool operator==(const CutOffAnswer&, const CutOffAnswer&) = default;
};

constexpr auto json_fields(core::json::tag<CutOffAnswer>) {
  using namespace core::json;
  using C = CutOffAnswer;
  return fields<C>("CutOffAnswer", required("questionId", &C::question_id), optional("at", &C::at));
}

// The answer of `exam_outbox_pending`: the application's kept answers, and the questions whose
// kept answer could not be read back (a damaged file, dropped now or at an earlier look and not
// answered since, one the disk would not give, or one an end cut off), so the room can ask for
// those again rather than show them empty without a word. Those an end cut off are listed again
// in `cut`, with the time of the answer lost: an essay draft written after it holds that text.
struct OutboxListing {
  std::vector<PendingAnswer> answers;   // by question id, byte order
  std::vector<std::string> unreadable;  // question ids, byte order
  std::vector<CutOffAnswer> cut;        // by question id, byte order; each also in `unreadable`
  friend bool operator==(const OutboxListing&, const OutboxListing&) = default;
};

constexpr auto json_fields(core::json::tag<OutboxListing>) {
  using namespace core::json;
  using L = OutboxListing;
  return fields<L>("OutboxListing", required("answers", &L::answers), required("unreadable", &L::unreadable),
                   required("cut", &L::cut));
}

}  // namespace exam
