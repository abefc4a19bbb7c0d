/*
 * Checks names read from a packet as plain file names and words the refusal for those that are
 * not.
 */
#include "core/tailformat.h"

#include "platform/showntext.h"

namespace tessaly {

std::string NotPlainNameText(const std::string& name, std::string_view where) {
  return "the name \"" + ShownName(name) + "\" in " + std::string(where) +
         " is not a plain file name (it is empty, \".\" or \"..\", or holds '/', '\\' or NUL)";
}

bool IsPlainFileName(const std::string& name) {
  // The view's length of 3 keeps the NUL in the searched set; a plain literal would end before it.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

}  // namespace tessaly
