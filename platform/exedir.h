#pragma once
// Where the running program lives. Marker files and the Marrowby library are
// found beside the executable, never through argv[0] or the working folder.
#include <filesystem>
#include <string_view>

namespace tessaly {

// The folder of the running executable (from /proc/self/exe, links
// resolved), or the folder set by SetExecutableDirForTesting.
std::filesystem::path ExecutableDir();

// Lets tests stand a folder of their own in for the executable's folder;
// an empty path restores the real one.
void SetExecutableDirForTesting(const std::filesystem::path& dir);

// 0 when `relative` (e.g. "dll/notready.switch"; '\' is accepted as a
// separator too) exists under the executable's folder, -1 when not. The file
// system is asked anew at every call.
int FindSwitchFile(std::string_view relative);

}  // namespace tessaly
