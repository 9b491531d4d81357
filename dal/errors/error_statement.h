// The ERROR statement (StatementCode 90): ERROR [code [, secondary [, text [, item1
// [, item2]]]]], every argument an embedded value; a NULL or empty text or item counts
// as not given.
//   no argument          the session's current error is raised again (a session
//                        without one stops the process unless ERRORCTL switch 1)
//   only the current code the current error is raised again with its details
//   otherwise            the error is recorded (class 1, the current line) and raised
#pragma once

namespace qx::vm {

// The executor of command slot 90; 0.
int error_stat();

}  // namespace qx::vm
