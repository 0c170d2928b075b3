// The Python program that runs one view recipe inside the container. Its
// source is view_worker.py beside this header, compiled into the library
// byte for byte. It reads {code, file, params} as JSON on standard input,
// extracts the file into the recipe's `data`, calls the recipe's
// render(data, params) and prints one line of JSON: the recipe's object
// (exit status 0) or {"error": ...} (exit status 1). Standard library only;
// it runs on Python 3.11 and 3.12.
#pragma once

#include <string_view>

namespace tesmora::views {

std::string_view view_worker_source();

}  // namespace tesmora::views
