#pragma once

// Finding and reading the will files of the exam log's folder: "will-<application>.json",
// one per application, beside the folder "outbox".

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "exam/log/exam_log_records.hpp"

namespace exam {

// The entries of `folder` whose names are valid UTF-8, begin with "will-" and end with
// ".json", in listing order; none when the folder cannot be listed.
std::vector<std::filesystem::path> will_files(const std::filesystem::path& folder);

// The temporaries that a will write leaves behind when the program ends in the middle of it
// ("will-<application>.json.<16 hexadecimal digits>.tmp"), in listing order.
std::vector<std::filesystem::path> will_temporaries(const std::filesystem::path& folder);

// The will in `file`, or the text of why it does not read (the file cannot be read, or is not
// one will object).
std::expected<Will, std::string> read_will_file(const std::filesystem::path& file);

struct ListedWill {
  std::filesystem::path file;
  std::expected<Will, std::string> will;
};

// Every will file of `folder` with what it reads as, in listing order.
std::vector<ListedWill> list_wills(const std::filesystem::path& folder);

}  // namespace exam
