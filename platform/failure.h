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
#include <cstdint>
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

// The cause of a run that could not have the memory it needed: "out of
// memory: could not allocate <bytes> bytes for <what>". A run that runs out
// of memory fails with this cause under its step's first line, never aborts.
std::string OutOfMemoryCause(uint64_t bytes, std::string_view what);
// Notes OutOfMemoryCause(bytes, what) as the step's failure.
void NoteOutOfMemory(uint64_t bytes, std::string_view what);

// "<first line>" + "<cause>\r\n" when a cause is noted (taken); the first
// line gains its line end when it has none. Without a cause the text is
// returned as it is.
std::string WithFailureCause(std::string_view firstLine);

}  // namespace tessaly
