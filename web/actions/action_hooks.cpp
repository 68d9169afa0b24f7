// The web actions' hooks and their answers while unset.
#include "web/actions/action_hooks.h"

web_action_hook_table web_action_hooks;

void send_welcome_email(int account_id) {
    if (web_action_hooks.email_welcome) web_action_hooks.email_welcome(account_id);
}

bool is_valid_wav_file(const str& bytes) {
    return web_action_hooks.is_valid_wav && web_action_hooks.is_valid_wav(bytes);
}
