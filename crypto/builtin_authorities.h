// The built-in list of trusted root authorities, as PEM texts.
#pragma once

extern const char* const builtin_server_authorities[];
extern const int builtin_server_authority_count;
