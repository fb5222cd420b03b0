#pragma once
// Small helpers shared by the foundation tests.
#include "support/NativeError.h"

using qvn::test::NativeErrorOf;
