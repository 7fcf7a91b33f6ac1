#pragma once
// Settings are closed while an exam is open, that is while a window labelled "exam" exists.
#include <expected>
#include <string>
#include <string_view>

#include "platform/windows.hpp"

namespace settings {

inline constexpr std::string_view kClosedForExam =
    "Settings are closed while an exam is open. Hand in, or close the exam window, and open Settings again.";

// The first step of every Settings command that changes something: with an exam window open
// it logs the refusal and fails with the sentence for the student.
std::expected<void, std::string> refuse_while_exam_open(const platform::Windows& windows);

}  // namespace settings
