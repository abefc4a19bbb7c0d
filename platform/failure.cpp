#include "platform/failure.h"

namespace tessaly {
namespace {

thread_local std::string t_cause;

}  // namespace

void NoteFailure(std::string_view cause) {
  if (t_cause.empty()) t_cause = cause;
}

void AddFailureDetail(std::string_view detail) {
  if (!t_cause.empty()) t_cause += "\r\n";
  t_cause += detail;
}

std::string TakeFailure() {
  std::string cause;
  cause.swap(t_cause);
  return cause;
}

void ClearFailure() { t_cause.clear(); }

std::string OutOfMemoryCause(uint64_t bytes, std::string_view what) {
  std::string text = "out of memory: could not allocate " + std::to_string(bytes) + " bytes";
  if (!what.empty()) text.append(" for ").append(what);
  return text;
}

void NoteOutOfMemory(uint64_t bytes, std::string_view what) { NoteFailure(OutOfMemoryCause(bytes, what)); }

std::string WithFailureCause(std::string_view firstLine) {
  std::string text(firstLine);
  const std::string cause = TakeFailure();
  if (cause.empty()) return text;
  if (text.empty() || text.back() != '\n') text += "\r\n";
  return text + cause + "\r\n";
}

}  // namespace tessaly
