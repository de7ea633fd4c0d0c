// The engine bridge reports outcomes with the convention both programs share.
#pragma once

#include "base/result.hpp"

namespace nuvra {

using qel::make_error;
using qel::Result;
using qel::Status;

}  // namespace nuvra
