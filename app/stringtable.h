#pragma once
// The texts of the result codes that the checks report: string-table
// messages the dialogs append to an image name or a path in the log.
#include <string>

namespace tessaly {

// The message of `id`. 3 (a file that cannot be opened) shares the text of
// 206; an id without a text gives ": Error <id>\r\n", so a line always ends.
std::string StringTableText(int id);

}  // namespace tessaly
