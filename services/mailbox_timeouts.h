// Ringing times of an extension before its mailbox answers and before call
// forwarding on no answer.
#pragma once

bool has_voice_mailbox(int account);
// Seconds: the extension's mb_timeout, else the domain's, else 20; 100000
// without a voice mailbox.
int get_mailbox_timeout(int account);
// Seconds: the extension's cfn_timeout, else the domain's, else 20.
int get_no_answer_timeout(int account);
