#pragma once

// Where the program's web-process extension lives (linux/web_extension/), which makes every web
// process of the page non-dumpable as the program itself is.

#include <optional>
#include <string>

namespace kuredora::shell {

// The folder holding the extension, next to the program's own executable: in the build folder or
// where the program is installed. Only a folder owned by root or by this user, writable by nobody
// else, counts: WebKit loads every library in it into the page's process. Nothing when none is
// found, and `problem` then says what was looked at.
std::optional<std::string> web_extension_folder(std::string& problem);

}  // namespace kuredora::shell
