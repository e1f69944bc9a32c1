// The product archives' password, stored only in enciphered form.
#pragma once

// Made with tools/setup-cipher and set at build time (ENCIPHERED_ARCHIVE_PASSWORD); each
// extraction deciphers it anew with DecipherString.
extern const char* const EncipheredArchivePassword;
