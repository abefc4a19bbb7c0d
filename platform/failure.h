#pragma once
// Why a step failed, in plain words, for the line under the message the
// user sees ("WritePacket error!" is what failed; this says on which file or
// value and why). The integer results of the writers and readers stay as
// they are; the cause travels beside them: the code that finds a failure
// notes it here (with the system's error text where there is one), and the
// command that reports the failure takes it. A command clears the note
// before the step it reports on, so a note never outlives its step.
//
// The note belongs to the calling thread, as errno does: a step and its
// report run on one thread. It is kept in fixed storage of the thread, so
// that noting allocates nothing (a cause may be noted where memory has run
// out); a cause longer than 16 KiB is cut at a whole character and ends in
// " [...]".
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tessaly {

// Records `cause` unless a cause is already noted: the first failure found
// is the most specific one, and the layers above it only pass it on.
// The debug trace keeps its own lines; the note is for the user.
void NoteFailure(std::string_view cause);
// Adds a line to the noted cause (what a step that stopped part way left
// behind, for example).
void AddFailureDetail(std::string_view detail);
// The noted cause, empty when there is none; the note is cleared.
std::string TakeFailure();
void ClearFailure();

// What a cut text ends in, in place of what did not fit.
inline constexpr std::string_view kCutMark = " [...]";
// What a text that keeps its end starts with, in place of what did not fit.
inline constexpr std::string_view kCutStartMark = "[...] ";
// The length of the longest start of `text` of at most `room` bytes that
// ends on a whole UTF-8 character: a cut name still shows as text.
size_t WholeCharactersWithin(std::string_view text, size_t room) noexcept;
// Copies `text` into `into` when it fits; otherwise kCutStartMark, then as
// much of the end of `text` as fits after it, starting at a whole UTF-8
// character and at no escape's middle (SplitsShownText): the end of a path
// is its file's name. Returns the bytes written; allocates nothing.
size_t CopyKeepingEnd(std::string_view text, std::span<char> into) noexcept;

// "<first line>" + "<cause>\r\n" when a cause is noted (taken); the first
// line gains its line end when it has none. Without a cause the text is
// returned as it is.
std::string WithFailureCause(std::string_view firstLine);

}  // namespace tessaly
