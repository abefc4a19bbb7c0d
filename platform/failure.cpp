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

std::string WithFailureCause(std::string_view firstLine) {
  std::string text(firstLine);
  const std::string cause = TakeFailure();
  if (cause.empty()) return text;
  if (text.empty() || text.back() != '\n') text += "\r\n";
  return text + cause + "\r\n";
}

}  // namespace tessaly
