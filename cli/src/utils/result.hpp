#pragma once
// Result, Status and make_error are the library-wide convention of base/result.hpp.

#include "base/result.hpp"
