#pragma once
// The command-table row of the Windows enrolment.
#include <vector>

#include "commands/command_table.hpp"

namespace hz {

void append_windows_enrollment_rows(std::vector<CommandRow>& table);  // ombix_enroll_windows

}  // namespace hz
