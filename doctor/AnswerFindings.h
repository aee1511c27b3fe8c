#pragma once
// What a driver's answers to a check get wrong: judged from the calls
// recorded in the check and its outcome.

#include <vector>

#include "cli/CallRecord.h"
#include "cli/Outcome.h"
#include "doctor/Finding.h"

std::vector<Finding> ExamineAnswers(const Outcome& outcome, const std::vector<CallRecord>& calls);
