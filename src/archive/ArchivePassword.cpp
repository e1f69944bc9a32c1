/*
 * Holds the archive password, enciphered, as a build-time macro's value.
 */
#include "ArchivePassword.h"

const char* const EncipheredArchivePassword = ENCIPHERED_ARCHIVE_PASSWORD_VALUE;
