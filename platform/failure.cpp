#include "platform/failure.h"

#include <cstring>

#include "platform/showntext.h"

namespace tessaly {
namespace {

// The note lives in storage of the thread's own that needs no destructor:
// a thread_local with one makes the C library allocate, on the thread's
// first use of it, to register that destructor, and abort the process when
// it cannot. The first note of a thread may come where memory has run out.
// A cause longer than this (a path or two and a list of files left) is cut
// short with kCutMark, which says so.
constexpr size_t kNoteCapacity = 16 * 1024;

struct Note {
  char text[kNoteCapacity];
  size_t size;
  bool cut;  // nothing more fits: later details are dropped
};

thread_local Note t_note;  // zero-initialised: an empty note

// Appends `part`, cut at a whole character when it does not fit.
void Append(std::string_view part) {
  Note& note = t_note;
  if (note.cut) return;
  const size_t room = kNoteCapacity - note.size;
  if (part.size() <= room) {
    std::memcpy(note.text + note.size, part.data(), part.size());
    note.size += part.size();
    return;
  }
  const size_t keep = WholeCharactersWithin(part, room >= kCutMark.size() ? room - kCutMark.size() : 0);
  std::memcpy(note.text + note.size, part.data(), keep);
  note.size += keep;
  // What was there before may end within the mark's room: the mark then
  // takes the place of its end.
  note.size = WholeCharactersWithin(std::string_view(note.text, note.size), kNoteCapacity - kCutMark.size());
  std::memcpy(note.text + note.size, kCutMark.data(), kCutMark.size());
  note.size += kCutMark.size();
  note.cut = true;
}

}  // namespace

size_t WholeCharactersWithin(std::string_view text, size_t room) noexcept {
  if (text.size() <= room) return text.size();
  // Not within a character: back off its continuation bytes (10xxxxxx) and
  // its first byte.
  size_t keep = room;
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  return keep;
}

size_t CopyKeepingEnd(std::string_view text, std::span<char> into) noexcept {
  if (text.size() <= into.size()) {
    if (!text.empty()) std::memcpy(into.data(), text.data(), text.size());
    return text.size();
  }
  if (into.size() < kCutStartMark.size()) return 0;
  size_t from = text.size() - (into.size() - kCutStartMark.size());
  while (from < text.size() && SplitsShownText(text, from)) ++from;
  std::memcpy(into.data(), kCutStartMark.data(), kCutStartMark.size());
  std::memcpy(into.data() + kCutStartMark.size(), text.data() + from, text.size() - from);
  return kCutStartMark.size() + (text.size() - from);
}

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

std::string WithFailureCause(std::string_view firstLine) {
  std::string text(firstLine);
  const std::string cause = TakeFailure();
  if (cause.empty()) return text;
  if (text.empty() || text.back() != '\n') text += "\r\n";
  return text + cause + "\r\n";
}

}  // namespace tessaly
