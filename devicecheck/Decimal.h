#pragma once
// Moved: the text helpers are their own layer now.
#include "text/Decimal.h"
