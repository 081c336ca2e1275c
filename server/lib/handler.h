// The one signature every route handler has.
#pragma once

#include <httplib.h>

#include <functional>

#include "app.h"
#include "http.h"

namespace quillet {

using Request = httplib::Request;
using Response = httplib::Response;
using ContentReader = httplib::ContentReader;

}  // namespace quillet
