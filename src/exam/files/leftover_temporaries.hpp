#pragma once

// The temporary files that an end of the program left in the exam page's own folders: a write
// whose process ended between its temporary and its rename (a kill, a power cut, a bound that
// ran out). Swept once at launch, before any page can write: a temporary that reads whole as
// the record it was to become, with no file of that name beside it, is taken as that file; so
// is an unsent answer's whole temporary beside an older answer to the same question, as it is
// the student's later choice. Every other one is removed, as it holds nothing the student was
// told was kept. A draft's text cannot show that it is whole, so its temporaries are always
// removed. Only plain files are looked at: a link is never followed out of the folder.

#include <filesystem>
#include <optional>

namespace exam::files {

// The unsent answers' and essay drafts' folders in `data`, the survey marker's in `config`.
void sweep_leftover_temporaries(const std::optional<std::filesystem::path>& data,
                                const std::optional<std::filesystem::path>& config);

}  // namespace exam::files
