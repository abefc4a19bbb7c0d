// The main dialog's log pane: time-stamped lines that, in a command-line
// job, also go to the job's output.
#include <cstdio>

#include "app/qvxmptessalydlg.h"

namespace tessaly {

std::string CQVXMPTessalyDlg::GetLogTimeStamp() const {
  const LocalTime now = env_.host.clock.Now();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "[%.2d:%.2d:%.2d]", now.hour, now.minute, now.second);
  return stamp;
}

void CQVXMPTessalyDlg::AppendLog(std::string_view text, bool stamped) {
  // One stamp for the pane and the output, so both carry the same bytes.
  std::string line = stamped ? GetLogTimeStamp() : std::string();
  line += text;
  m_strLog += line;
  // The view shows the whole text and keeps its end (the newest line) in view.
  SetWindowText(IDC_EDIT_LOG, m_strLog);
  if (m_bCmdJob) WriteOutput(line);
}

void CQVXMPTessalyDlg::WriteOutput(std::string_view text) { env_.output(text); }

}  // namespace tessaly
