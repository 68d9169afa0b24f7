// Settings forwarded to the server half: kept in order of posting until the
// internal message link carries them.
#include "link/setting_post.h"

std::vector<std::pair<str, str>> posted_settings;

void ctrl_post_setting(const str& name, const str& value) {
    posted_settings.emplace_back(name, value);
}
