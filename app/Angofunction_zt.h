#pragma once
// The settings decoder: host, user and password in SRV.INI are stored with
// each character shifted down by a digit of a fixed 12-digit key.
#include <string>

// The key the deployed settings files were written with.
extern const char* const kSettingKey;

// value and result: CP932 bytes.
std::string DecodeSetting(const std::string& value);
std::string DecodeSettingWithKey(const std::string& value, const std::string& key);

// The inverse for ASCII text. Answers false (and an English reason) when
// the encoded form would not come back the same through an INI file.
bool EncodeSetting(const std::string& plain, std::string& encoded, std::string& reason);
