#pragma once

// Code tables of the identity card: nation by code 1-100, sex by code 0-2, finger position by
// code 11-20. Texts are UTF-8. A code outside a table gives empty text; nothing outside the
// arrays is ever read. Compiled into both the program and the print library.

/// Nation name of code 1-100 ("" for unnamed codes and codes outside the table).
const char* NationName(int code);
/// Sex name of code 0-2 ("" outside).
const char* SexName(int code);

#ifndef CODETABLE_NO_FINGERS
/// Finger name of code 11-20 ("" outside, including 0 = no finger).
const char* FingerName(int code);
/// Code 11-20 of the first finger whose name equals `utf8Name` exactly, or 0.
unsigned char FingerCode(const char* utf8Name);
#endif
