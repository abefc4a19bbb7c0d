#include "platform/failure.h"

#include <cstring>

namespace tessaly {
namespace {

// The note lives in storage of the thread's own that needs no destructor:
// a thread_local with one makes the C library allocate, on the thread's
// first use of it, to register that destructor, and abort the process when
// it cannot. The first note of a thread may come where memory has run out.
// A cause longer than this (a path or two and a list of files left) is cut
// short with kCut, which says so.
constexpr size_t kNoteCapacity = 16 * 1024;
constexpr std::string_view kCut = " [...]";

struct Note {
  char text[kNoteCapacity];
  size_t size;
  bool cut;  // nothing more fits: later details are dropped
};

thread_local Note t_note;  // zero-initialised: an empty note

// Appends `part`, cutting it at a whole UTF-8 character when it does not
// fit, so that a cut name still shows as text.
void Append(std::string_view part) {
  Note& note = t_note;
  if (note.cut) return;
  const size_t room = kNoteCapacity - note.size;
  if (part.size() <= room) {
    std::memcpy(note.text + note.size, part.data(), part.size());
    note.size += part.size();
    return;
  }
  size_t keep = room >= kCut.size() ? room - kCut.size() : 0;
  // Not within a character: back off its continuation bytes (10xxxxxx) and
  // its first byte.
  if (keep < part.size() && (static_cast<unsigned char>(part[keep]) & 0xC0) == 0x80) {
    while (keep > 0 && (static_cast<unsigned char>(part[keep]) & 0xC0) == 0x80) --keep;
  }
  std::memcpy(note.text + note.size, part.data(), keep);
  note.size += keep;
  // What was there before may end within the mark's room: the mark then
  // takes the place of its end.
  if (note.size > kNoteCapacity - kCut.size()) {
    note.size = kNoteCapacity - kCut.size();
    while (note.size > 0 && (static_cast<unsigned char>(note.text[note.size]) & 0xC0) == 0x80) --note.size;
  }
  std::memcpy(note.text + note.size, kCut.data(), kCut.size());
  note.size += kCut.size();
  note.cut = true;
}

}  // namespace

void NoteFailure(std::string_view cause) {
  if (t_note.size == 0) Append(cause);
}

void AddFailureDetail(std::string_view detail) {
  if (t_note.size != 0) Append("\r\n");
  Append(detail);
}

std::string TakeFailure() {
  std::string cause(t_note.text, t_note.size);  // may throw: the note is kept then
  ClearFailure();
  return cause;
}

void ClearFailure() {
  t_note.size = 0;
  t_note.cut = false;
}

std::string OutOfMemoryCause(uint64_t bytes, std::string_view what) {
  std::string text = "out of memory: could not allocate " + std::to_string(bytes) + " bytes";
  if (!what.empty()) text.append(" for ").append(what);
  return text;
}

// Put together in the note itself: noting a lack of memory allocates
// nothing.
void NoteOutOfMemory(uint64_t bytes, std::string_view what) {
  if (t_note.size != 0) return;
  char digits[24];
  char* end = digits + sizeof digits;
  char* first = end;
  do {
    *--first = static_cast<char>('0' + bytes % 10);
    bytes /= 10;
  } while (bytes != 0);
  Append("out of memory: could not allocate ");
  Append(std::string_view(first, static_cast<size_t>(end - first)));
  Append(" bytes");
  if (!what.empty()) {
    Append(" for ");
    Append(what);
  }
}

std::string WithFailureCause(std::string_view firstLine) {
  std::string text(firstLine);
  const std::string cause = TakeFailure();
  if (cause.empty()) return text;
  if (text.empty() || text.back() != '\n') text += "\r\n";
  return text + cause + "\r\n";
}

}  // namespace tessaly
