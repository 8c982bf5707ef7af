#pragma once

// The replay record of the secured command SMS, "secured_sms_tags": one line
// of 32 hex digits per verified command (its GCM tag), newest last. Read once
// into memory (the newest SMS_SECURED_REPLAY_TAGS are refused); a new tag is
// appended and flushed before its command runs, and when the file holds
// SMS_SECURED_REPLAY_LINES lines it is replaced whole by the newest
// SMS_SECURED_REPLAY_TAGS. A cut append leaves a part
// line that the next read drops (the file is then replaced whole). The file
// is looked at again only once the file layer counted a change: one that
// changed under the record (removed, replaced, another size) is read again
// and what both held is kept.
//
// Callers: the secured SMS cipher, tests.

#include <stdint.h>

// 1 when the tag was not seen before and is now recorded; 0 when it was seen
// (logged) or cannot be recorded: a command that cannot be remembered is not
// run.
int sms_replay_record(const uint8_t *tag);
// Test seam: forget the memory (as a restart does).
void sms_replay_reset_for_restart(void);
