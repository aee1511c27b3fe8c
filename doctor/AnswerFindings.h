#pragma once
// What a driver's answers to a check get wrong: judged from the calls
// recorded in the check and its outcome.

#include <vector>

#include "recording/CallRecord.h"
#include "recording/Outcome.h"
#include "recording/Finding.h"

std::vector<Finding> ExamineAnswers(const Outcome& outcome, const std::vector<CallRecord>& calls);
